/*
 * Checks the path functions mostly through tables of input and expected text, with separate cases
 * at the 255-byte limit. The purely textual functions run as plain tests. Those that reach the
 * system use the PathFullTest fixture, which moves the process into a fresh directory and records
 * its name, its parent and its drive, so that expected full paths can be put together at run time.
 * The last test calls the platform function directly, to pin down the counts and the untouched
 * buffer that PathFull depends on.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "korvo/platform/paths.h"
#include "korvo/strings/_str.h"

namespace korvo {
namespace {

BoundedString B(const std::string& text) { return BoundedString(std::string_view(text)); }

struct PathCase {
  const char* path;
  const char* expected;
};

TEST(PathTest, AddDelimiter) {
  const PathCase cases[] = {
      {"C:", "C:"}, {"dir", "dir\\"}, {" dir/ ", "dir/"}, {"C:\\dir\\", "C:\\dir\\"},
      {"", "\\"},   {"   ", "\\"},    {"\t x ", "x\\"},
  };
  for (const PathCase& c : cases) EXPECT_EQ(PathAddDelimiter(c.path).Str(), c.expected) << c.path;
  const std::string full(255, 'a');
  EXPECT_EQ(PathAddDelimiter(B(full)).Str(), full);  // the appended '\' is what gets cut
}

TEST(PathTest, DropDelimiter) {
  // "C:" keeps its colon because ':' is not a directory delimiter; "a:/" keeps its slash because a
  // ':' stands before it.
  const PathCase cases[] = {
      {"C:\\", "C:\\"},
      {"\\", "\\"},
      {"dir\\\\", "dir\\\\"},
      {"dir/", "dir"},
      {" C:\\dir\\ ", "C:\\dir"},
      {"dir", "dir"},
      {"C:", "C:"},
      {"", ""},
      {"/", "/"},
      {"a:/", "a:/"},
  };
  for (const PathCase& c : cases) EXPECT_EQ(PathDropDelimiter(c.path).Str(), c.expected) << c.path;
}

TEST(PathTest, WildcardsAndRelativeNames) {
  EXPECT_TRUE(PathHasWildcards("*.cfg"));
  EXPECT_TRUE(PathHasWildcards("dir\\a?c"));
  EXPECT_FALSE(PathHasWildcards("dir\\abc"));
  EXPECT_FALSE(PathHasWildcards(""));

  struct Case {
    const char* path;
    bool relative;
  };
  const Case cases[] = {
      {"C:\\x", false}, {"\\x", false},  {"/x", false},      {"c:x", false}, {"  \\x", false},
      {"", false},      {"   ", false},  {"x\\y", true},     {" x", true},   {"x", true},
      {"x:", false},    {"..\\x", true}, {".profile", true},
  };
  for (const Case& c : cases) EXPECT_EQ(PathIsRelative(c.path), c.relative) << c.path;
}

TEST(PathTest, FindExtension) {
  struct Case {
    const char* path;
    bool found;
    int32_t position;
  };
  const Case cases[] = {
      {"name.txt", true, 5}, {".profile", true, 1}, {"dir\\.", false, 5},  // the dot is the name
      {"dir\\. ", false, 5},                        // ... followed by blanks only
      {"dir\\..", false, 6},                        // a doubled dot
      {"a..b", false, 3},    {"a.b\\c", false, 2},  // the last dot belongs to a directory
      {"C:.x", true, 3},     {"d.r:x", false, 2},   {"name.", true, 5},  // an empty extension
      {"noext", false, 0},   {"", false, 0},        {"dir\\x.tar.gz", true, 10},
  };
  for (const Case& c : cases) {
    // No valid position is -1, so a call that forgot to store 0 for a path without a dot would
    // show up.
    int32_t position = -1;
    EXPECT_EQ(PathFindExtension(c.path, &position), c.found) << c.path;
    // The position is checked for refused dots as well: "a.b\c" gives false, yet still reports 2.
    EXPECT_EQ(position, c.position) << c.path;
  }
  EXPECT_FALSE(PathFindExtension("name.txt", nullptr));
}

struct ExtensionCase {
  const char* path;
  const char* extension;
  const char* expected;
};

TEST(PathTest, DefaultExtension) {
  // "name." counts as having an extension, an empty one, so nothing is added. In "a.b\c" the dot
  // lies in the directory part, so the file still gets its extension.
  const ExtensionCase cases[] = {
      {"cfg", "INI", "cfg.INI"}, {"cfg", ".INI", "cfg.INI"},  {"cfg", " ", "cfg"},
      {"cfg", "", "cfg"},        {"x.cfg", "INI", "x.cfg"},   {" cfg ", " INI ", "cfg.INI"},
      {"name.", "INI", "name."}, {"a.b\\c", "x", "a.b\\c.x"}, {"cfg", "a.b", "cfga.b"},
  };
  for (const ExtensionCase& c : cases)
    EXPECT_EQ(PathDefaultExtension(c.path, c.extension).Str(), c.expected) << c.path;
}

TEST(PathTest, ChangeExtension) {
  const ExtensionCase cases[] = {
      {"prog.exe", ".INI", "prog.INI"}, {"prog.exe", "", "prog"},
      {"prog.exe", "  ", "prog"},       {"  prog.exe", "INI", "prog.INI"},
      {"name.", "INI", "name.INI"},     {"noext", "INI", "noext.INI"},
      {"a.b\\c", "x", "a.b\\c.x"},      {"dir\\x.tar.gz", "", "dir\\x.tar"},
  };
  for (const ExtensionCase& c : cases)
    EXPECT_EQ(PathChangeExtension(c.path, c.extension).Str(), c.expected) << c.path;
  // The joint and the extension are cut at 255 bytes.
  const std::string name(252, 'a');
  // The dot of ".exe" is at 253, so 252 bytes remain. The joint takes one of the 3 free bytes and
  // "INI" loses its last letter.
  EXPECT_EQ(PathChangeExtension(B(name + ".exe"), "INI").Str(), name + ".IN");
}

TEST(PathTest, Join) {
  struct Case {
    const char* path;
    const char* directory;
    const char* expected;
  };
  // " D: " is trimmed and already ends in a delimiter, so no '\' comes between drive and name.
  const Case cases[] = {
      {"x.cfg", "C:\\dir", "C:\\dir\\x.cfg"},
      {"x.cfg", "C:\\dir\\", "C:\\dir\\x.cfg"},
      {"\\x.cfg", "C:\\dir", "\\x.cfg"},
      {" x.cfg ", "  ", "x.cfg"},
      {"x.cfg", "", "x.cfg"},
      {"", "C:\\dir", ""},
      {"c:x", "C:\\dir", "c:x"},
      {"sub\\x", " D: ", "D:sub\\x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PathJoin(c.path, c.directory).Str(), c.expected) << c.path << " in " << c.directory;
  const std::string directory(250, 'd');
  // 250 bytes and the '\' make 251, which leaves room for just 4 bytes of "name.cfg".
  EXPECT_EQ(PathJoin("name.cfg", B(directory)).Str(), directory + "\\name");
}

TEST(PathTest, Directory) {
  // For "a\\b" with two separators the head keeps both, since PathDropDelimiter leaves a doubled
  // one alone.
  const PathCase cases[] = {
      {"C:\\dir\\f.txt", "C:\\dir"},
      {"C:\\f.txt", "C:\\"},
      {"f.txt", ""},
      {"\\f", "\\"},
      {"a/b/c", "a/b"},
      {"C:f", "C:"},
      {"dir\\", "dir"},
      {"a\\\\b", "a\\\\"},
  };
  for (const PathCase& c : cases) EXPECT_EQ(PathDirectory(c.path).Str(), c.expected) << c.path;
}

// Runs a test inside a fresh directory of its own and goes back afterwards.
class PathFullTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    // Must be read before the directory changes, or TearDown could not go back.
    previous_ = fs::current_path();
    const std::string unique = std::string("korvo_path_") +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = fs::temp_directory_path() / unique;
    // Clears what an interrupted run may have left under the same name.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "sub");
    // Working one level down gives the ".." cases a parent that also belongs to the test.
    fs::current_path(dir_ / "sub");
    // Read back from the system instead of taken from dir_: the temporary path may pass through a
    // symbolic link, and the current directory is then reported in its resolved form.
    current_ = LibraryForm(fs::current_path().string());
    parent_ = LibraryForm(fs::current_path().parent_path().string());
    // The drive of the current directory, on hosts that have drives.
    if (current_.size() >= 2 && current_[1] == ':') drive_ = current_.substr(0, 2);
  }
  void TearDown() override {
    std::error_code ignored;
    // Leaving comes before removing, because Windows refuses to delete a process's current
    // directory. The error_code overloads report failures there instead of throwing.
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }
  // On POSIX hosts std::filesystem gives '/', while PathFull answers with '\'; expected texts need
  // the latter.
  static std::string LibraryForm(std::string path) {
    for (char& c : path)
      if (c == '/') c = '\\';
    return path;
  }

  std::filesystem::path previous_;
  std::filesystem::path dir_;
  std::string current_;
  std::string parent_;
  // Stays empty on hosts without drives, so drive_ + "\\p" is the right expectation on both kinds.
  std::string drive_;
};

TEST_F(PathFullTest, ResolvesAgainstTheCurrentDirectory) {
  // Leaves enough room that no case below reaches the 255-byte limit, where PathFull would return
  // an empty string.
  ASSERT_LT(current_.size(), 200u);
  // A trailing separator survives, repeated ones collapse, and ".." at the root stays at the root.
  const struct {
    const char* path;
    std::string expected;
  } cases[] = {
      {"x.cfg", current_ + "\\x.cfg"},
      {"  x.cfg  ", current_ + "\\x.cfg"},
      {"", current_},
      {"   ", current_},
      {".", current_},
      {"a/../y", current_ + "\\y"},
      {".\\a\\.\\b\\", current_ + "\\a\\b\\"},
      {"a//b", current_ + "\\a\\b"},
      {"..\\z", parent_ + "\\z"},
      {"..", parent_},
      {"\\p\\q\\..\\r", drive_ + "\\p\\r"},
      {"/p/q", drive_ + "\\p\\q"},
      {"\\..\\..", drive_ + "\\"},
      {"\\", drive_ + "\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(PathFull(c.path).Str(), c.expected) << c.path;
}

#ifndef _WIN32
TEST_F(PathFullTest, DropsTheDriveOnHostsWithoutDrives) {
  // A rooted name loses just its drive; "c:x.cfg", having no separator after the colon, is
  // completed by the current directory.
  EXPECT_EQ(PathFull("C:\\dir\\x.cfg").Str(), "\\dir\\x.cfg");
  EXPECT_EQ(PathFull("c:x.cfg").Str(), current_ + "\\x.cfg");
}
#endif

TEST_F(PathFullTest, UpperCaseIsTheCanonicalForm) {
  EXPECT_EQ(PathFullUpper("").Str(), "");
  EXPECT_EQ(PathFullUpper(" \t ").Str(), "");
  // Cyrillic a, be, yo in code page 1251 become their capitals as well.
  const std::string name = "\xE0\xE1\xB8.cfg";
  // The directory part is raised too, so the expected text needs current_ in upper case.
  EXPECT_EQ(PathFullUpper(B(name)).Str(), STrimUpper(B(current_)).Str() + "\\\xC0\xC1\xA8.CFG");
  // No "sub2" was created: the ".." is resolved in the text alone.
  EXPECT_EQ(PathFullUpper("x.cfg"), PathFullUpper("sub2\\..\\X.CFG"));
}

TEST_F(PathFullTest, TooLongGivesTheEmptyString) {
  // A bounded name that fits, whose full path does not: cut, it would name another file.
  const std::string name(255 - 2, 'n');
  // 253 bytes plus a separator leave room for one byte of directory, and the current one is
  // longer.
  EXPECT_EQ(PathFull(B(name)).Str(), "");
  EXPECT_EQ(PathFullUpper(B(name)).Str(), "");
  // Just within 255 bytes it is returned whole.
  const std::string fits(255 - current_.size() - 1, 'f');
  // The directory, one separator and the name add up to exactly 255; with a directory of 40 bytes
  // the name has 214.
  EXPECT_EQ(PathFull(B(fits)).Str(), current_ + "\\" + fits);
}

TEST_F(PathFullTest, PlatformCallFollowsTheBufferContract) {
  const std::string expected = current_ + "\\dir\\name.txt";
  char buffer[300];
  // The filler makes any write visible, and the string comparison below then relies on the call's
  // own terminator.
  std::memset(buffer, '#', sizeof buffer);
  char* file_part = nullptr;
  EXPECT_EQ(PlatformGetFullPathName("dir/name.txt", 300, buffer, &file_part), expected.size());
  EXPECT_EQ(std::string(buffer), expected);
  ASSERT_NE(file_part, nullptr);
  EXPECT_STREQ(file_part, "name.txt");

  // Too small by one (the terminator): the needed size, nothing written.
  std::memset(buffer, '#', sizeof buffer);
  // Success returns the length without the terminator, a short buffer the size with it. Passing
  // needed - 1 offers space for the text but not for its final zero.
  const uint32_t needed = static_cast<uint32_t>(expected.size() + 1);
  EXPECT_EQ(PlatformGetFullPathName("dir\\name.txt", needed - 1, buffer, &file_part), needed);
  EXPECT_EQ(buffer[0], '#');
  // The pointer was set by the first call, so this shows that a refused call clears it.
  EXPECT_EQ(file_part, nullptr);

  // The 5 extra bytes are "\dir\", with the closing separator kept.
  EXPECT_EQ(PlatformGetFullPathName("dir\\", 300, buffer, &file_part), current_.size() + 5);
  EXPECT_EQ(file_part, nullptr);  // a name that ends in a separator has no file part
  // An empty name fails here, which is why PathFull passes "." for a blank path.
  EXPECT_EQ(PlatformGetFullPathName("", 300, buffer, &file_part), 0u);
  EXPECT_EQ(PlatformGetFullPathName(nullptr, 300, buffer, nullptr), 0u);
}

}  // namespace
}  // namespace korvo
