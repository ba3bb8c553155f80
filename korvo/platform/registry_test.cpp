/*
 * Checks registry reads against the contract in the header, with a different part for each
 * platform. The missing-name test runs everywhere. On Windows, values are written under a key of
 * the test's own and read back; on POSIX, the environment is pointed at a temporary home
 * directory, so that the documents folder is worked out from files the test controls. Both
 * fixtures put the process id into their names, which keeps runs at the same time apart.
 */
#include "korvo/platform/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "korvo/platform/process.h"

namespace korvo {
namespace {

const char kShellFolders[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

TEST(RegistryTest, MissingKeyOrValueReadsAsNothing) {
  // Values that no read here would produce, so the checks below show that failed reads left both
  // outputs alone.
  uint32_t type = 99;
  std::string data = "untouched";
  EXPECT_EQ(2u, PlatformRegistryRead(HKEY_CURRENT_USER_ROOT, "Software\\KorvoNoSuchKey\\Deeper",
                                     "Value", &type, &data));
  EXPECT_EQ(2u, PlatformRegistryRead(HKEY_CURRENT_USER_ROOT, kShellFolders, "KorvoNoSuchValue",
                                     &type, &data));
  EXPECT_EQ(99u, type);
  EXPECT_EQ("untouched", data);
  // The key and value names are the ones that exist on POSIX, so the code 6 can only come from the
  // root.
  EXPECT_EQ(6u, PlatformRegistryRead(0, kShellFolders, "Personal", &type, &data));
}

#ifdef _WIN32

// A key of the test's own under the current user, removed again at the end.
class RegistryWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = "Software\\KorvoTest\\Registry" + std::to_string(PlatformProcessId());
  }
  void TearDown() override {
    // The inner key goes first, because a key with subkeys cannot be deleted. The results are not
    // checked: the parent may still hold the key of another run.
    PlatformRegistryDeleteKeyForTest(HKEY_CURRENT_USER_ROOT, key_);
    PlatformRegistryDeleteKeyForTest(HKEY_CURRENT_USER_ROOT, "Software\\KorvoTest");
  }
  std::string key_;
};

TEST_F(RegistryWriteTest, ValuesReadBackAsStored) {
  // stored is what is written and read is what must come back: "abc" with its zero byte goes in as
  // four bytes and returns as three, while number and binary bytes return unchanged. The explicit
  // lengths keep the zero bytes, at which a plain literal would be cut.
  struct Case {
    const char* name;
    uint32_t type;
    std::string stored;
    std::string read;
  } cases[] = {
      {"Text", REG_SZ_TYPE, std::string("abc\0", 4), "abc"},
      {"Expandable", REG_EXPAND_SZ_TYPE, std::string("%SystemRoot%\\x\0", 15), "%SystemRoot%\\x"},
      {"One", REG_DWORD_TYPE, std::string("\x01\x00\x00\x00", 4), std::string("\x01\0\0\0", 4)},
      {"Bytes", REG_BINARY_TYPE, std::string("\x00\xff\x00\x7f\x80", 5),
       std::string("\x00\xff\x00\x7f\x80", 5)},
      {"EmptyText", REG_SZ_TYPE, std::string("\0", 1), ""},
  };
  // ASSERT stops the test here, since reading back values that were not stored would only add
  // noise.
  for (const Case& c : cases)
    ASSERT_EQ(0u,
              PlatformRegistryWriteForTest(HKEY_CURRENT_USER_ROOT, key_, c.name, c.type, c.stored))
        << c.name;
  for (const Case& c : cases) {
    uint32_t type = 0;
    std::string data;
    EXPECT_EQ(0u, PlatformRegistryRead(HKEY_CURRENT_USER_ROOT, key_, c.name, &type, &data))
        << c.name;
    EXPECT_EQ(c.type, type) << c.name;
    EXPECT_EQ(c.read, data) << c.name;
  }
  // The registry ignores letter case in key and value names.
  std::string upper = key_;
  for (char& ch : upper)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  std::string data;
  // A null type is allowed, so only the data is asked for.
  EXPECT_EQ(0u, PlatformRegistryRead(HKEY_CURRENT_USER_ROOT, upper, "TEXT", nullptr, &data));
  EXPECT_EQ("abc", data);
  EXPECT_EQ(2u, PlatformRegistryRead(HKEY_CURRENT_USER_ROOT, key_, "Missing", nullptr, nullptr));
}

TEST_F(RegistryWriteTest, LargeValueIsReadWhole) {
  std::string big(70000, '\0');
  // The pattern repeats every 256 bytes and holds each byte value once per round, zeros included,
  // so a read that stops at a zero byte or returns a short piece does not compare equal.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  ASSERT_EQ(
      0u, PlatformRegistryWriteForTest(HKEY_CURRENT_USER_ROOT, key_, "Big", REG_BINARY_TYPE, big));
  std::string data;
  EXPECT_EQ(0u, PlatformRegistryRead(HKEY_CURRENT_USER_ROOT, key_, "Big", nullptr, &data));
  EXPECT_EQ(big, data);
}

#else

// A platform difference: POSIX has no registry. "Personal" of the Shell Folders key comes from
// the XDG user directories; nothing can be written.
class PersonalFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both variables are saved before either is changed, so that TearDown can put them back.
    Save("HOME", &home_);
    Save("XDG_CONFIG_HOME", &config_);
    root_ = std::filesystem::temp_directory_path() /
            ("korvo-registry-" + std::to_string(PlatformProcessId()));
    std::filesystem::create_directories(root_ / ".config");
    setenv("HOME", root_.c_str(), 1);
    // Without it the configuration is looked for in .config below HOME, which is where WriteDirs
    // puts its file.
    unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    Restore("HOME", home_);
    Restore("XDG_CONFIG_HOME", config_);
    std::filesystem::remove_all(root_);
  }
  static void Save(const char* name, std::pair<bool, std::string>* saved) {
    const char* value = std::getenv(name);
    *saved = {value != nullptr, value != nullptr ? value : ""};
  }
  static void Restore(const char* name, const std::pair<bool, std::string>& saved) {
    if (saved.first)
      setenv(name, saved.second.c_str(), 1);
    else
      unsetenv(name);
  }
  void WriteDirs(const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on file before the
    // next read. Opening it again replaces the earlier content.
    std::ofstream(root_ / ".config" / "user-dirs.dirs") << text;
  }
  std::string Personal() {
    uint32_t type = 0;
    std::string data;
    // Every test that calls this also checks the success code and the value's kind.
    EXPECT_EQ(
        0u, PlatformRegistryRead(HKEY_CURRENT_USER_ROOT, kShellFolders, "Personal", &type, &data));
    EXPECT_EQ(REG_SZ_TYPE, type);
    return data;
  }
  static std::string LibraryForm(std::string path) {
    for (char& c : path)
      if (c == '/') c = '\\';
    return path;
  }
  std::filesystem::path root_;
  std::pair<bool, std::string> home_, config_;
};

TEST_F(PersonalFolderTest, FallsBackToDocumentsInHome) {
  // No user-dirs.dirs was written, so the search finds nothing and the home directory's default is
  // used.
  EXPECT_EQ(LibraryForm(root_.string() + "/Documents"), Personal());
}

TEST_F(PersonalFolderTest, XdgDocumentsDirectoryWins) {
  // The comment and the desktop entry must be passed over, the quotes removed and $HOME replaced
  // by the temporary root.
  WriteDirs(
      "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
      "XDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n");
  EXPECT_EQ(LibraryForm(root_.string() + "/Papiere"), Personal());
  // An absolute path is taken as it stands, with no home directory put before it.
  WriteDirs("XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
  EXPECT_EQ("\\srv\\docs", Personal());
}

TEST_F(PersonalFolderTest, KeyAndValueNamesIgnoreCase) {
  std::string data;
  EXPECT_EQ(0u, PlatformRegistryRead(HKEY_CURRENT_USER_ROOT,
                                     "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\EXPLORER\\"
                                     "SHELL FOLDERS",
                                     "personal", nullptr, &data));
  EXPECT_EQ(LibraryForm(root_.string() + "/Documents"), data);
  // The same names under the other valid root give 2, not the 6 of an unknown root.
  EXPECT_EQ(
      2u, PlatformRegistryRead(HKEY_LOCAL_MACHINE_ROOT, kShellFolders, "Personal", nullptr, &data));
}

TEST_F(PersonalFolderTest, NothingCanBeWritten) {
  // 5 is the access-denied code, returned whatever the arguments are.
  EXPECT_EQ(5u, PlatformRegistryWriteForTest(HKEY_CURRENT_USER_ROOT, "Software\\KorvoTest", "X",
                                             REG_SZ_TYPE, std::string("x\0", 2)));
}

#endif

}  // namespace
}  // namespace korvo
