// The file, registry and environment routines on real files.
#include "korvo/platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvo/core/test_sink.h"
#include "korvo/env/_fio.h"
#include "korvo/env/test_files.h"
#include "korvo/platform/console.h"
#include "korvo/platform/registry.h"

namespace korvo {
namespace {

using testing::Name;
using testing::TempFiles;

// The name with blanks around it, which the routines trim.
Name Padded(const std::string& name) {
  std::string padded(2, ' ');
  padded.append(name).append(1, '\t');
  return padded;
}

TEST(FileRoutines, AttributesAndExistence) {
  TempFiles dir;
  dir.Write("a.cfg", "x");
  dir.MakeDir("sub");
  EXPECT_EQ(-1, FileAttributesOf(""));
  EXPECT_EQ(-1, FileAttributesOf("   "));
  EXPECT_EQ(-1, FileAttributesOf(dir.Path("*.cfg")));
  EXPECT_EQ(-1, FileAttributesOf(dir.Path("missing")));
  EXPECT_EQ(0x20, FileAttributesOf(Padded(dir.Path("a.cfg"))) & 0x3F);  // trimmed
  EXPECT_EQ(0x10, FileAttributesOf(dir.Path("sub")) & 0x30);

  struct Case {
    Name name;
    int32_t mask;
    bool exists;
  } cases[] = {
      {"", 63, false},
      {"  ", 63, false},
      {dir.Path("a.cfg"), 63, true},
      {dir.Path("a.cfg"), 47, true},
      {dir.Path("missing"), 63, false},
      // A directory named without wildcards exists with either mask.
      {dir.Path("sub"), 63, true},
      {dir.Path("sub"), 47, true},
      {dir.Path("*.cfg"), 47, true},
      {dir.Path("*.zip"), 63, false},
      // A search that meets only directories: 63 admits them, 47 does not.
      {dir.Path("su?"), 63, true},
      {dir.Path("su?"), 47, false},
      {Padded(dir.Path("s*")), 63, true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.exists, FileExistsAs(c.name, c.mask)) << c.name;
}

TEST(FileRoutines, SizeAndStampOfAFileHeldElsewhere) {
  TempFiles dir;
  dir.Write("f", "hello");
  EXPECT_EQ(5, FileSizeOf(dir.Path("f")));
  EXPECT_EQ(-1, FileSizeOf(dir.Path("missing")));
  TFileStamp stamp = FileStamp(dir.Path("f"));
  EXPECT_EQ(0x20, stamp.Attributes & 0x3F);
  EXPECT_EQ(5, stamp.Size);
  EXPECT_NE(-1, stamp.WriteTimeHigh);

  PlatformFile held = PlatformOpenFile(dir.Path("f"), PlatformOpenMode::kReadExclusive, nullptr);
  ASSERT_NE(kPlatformNoFile, held);
  EXPECT_EQ(-1, FileSizeOf(dir.Path("f")));
  TFileStamp blocked = FileStamp(dir.Path("f"));
  EXPECT_EQ(stamp.Attributes, blocked.Attributes);
  EXPECT_EQ(-1, blocked.Size);
  EXPECT_EQ(-1, blocked.WriteTimeLow);
  EXPECT_EQ(-1, blocked.WriteTimeHigh);
  PlatformCloseFile(held);

  TFileStamp missing = FileStamp(dir.Path("missing"));
  EXPECT_EQ(-1, missing.Attributes);
  EXPECT_EQ(-1, missing.Size);
  EXPECT_EQ(-1, FileStamp("").Attributes);
}

TEST(FileRoutines, DeleteAndMove) {
  TempFiles dir;
  EXPECT_TRUE(DeleteFileIf(dir.Path("missing"), true));
  EXPECT_FALSE(DeleteFileIf(dir.Path("missing"), false));
  dir.Write("d", "x");
  EXPECT_TRUE(DeleteFileIf(Padded(dir.Path("d")), true));
  EXPECT_EQ(-1, FileAttributesOf(dir.Path("d")));

  dir.Write("a", "from a");
  dir.Write("b", "old b");
  EXPECT_FALSE(MoveFileTo(dir.Path("a"), dir.Path("b"), true));  // kept: both stay
  EXPECT_EQ("from a", dir.Read("a"));
  EXPECT_EQ("old b", dir.Read("b"));
  EXPECT_TRUE(MoveFileTo(dir.Path("a"), dir.Path("b"), false));  // replaced
  EXPECT_EQ("from a", dir.Read("b"));
  EXPECT_EQ(-1, FileAttributesOf(dir.Path("a")));
  EXPECT_TRUE(MoveFileTo(dir.Path("b"), dir.Path("c"), true));
  EXPECT_EQ("from a", dir.Read("c"));
  EXPECT_FALSE(MoveFileTo(dir.Path("missing"), dir.Path("e"), false));
  EXPECT_FALSE(MoveFileTo("", dir.Path("e"), false));
  EXPECT_FALSE(MoveFileTo(dir.Path("c"), " ", false));
  EXPECT_FALSE(MoveFileTo(dir.Path("?"), dir.Path("e"), false));
  EXPECT_FALSE(MoveFileTo(dir.Path("c"), dir.Path("e*"), false));
  EXPECT_EQ("from a", dir.Read("c"));
}

// The move is one replacing move of the names as the existence test reads them (trimmed, in
// any letter case): a move onto the same file keeps it, and a move that fails keeps the
// destination.
TEST(FileRoutines, MovesOntoTheSameFileOrThatFailKeepBothFiles) {
  TempFiles dir;
  dir.MakeDir("sub");
  struct Same {
    std::string file;
    Name source, destination;
  } same[] = {
      {"a.txt", dir.Path("a.txt"), dir.Path("a.txt")},
      {"b.txt", dir.Path("b.txt"), dir.Path("B.TXT")},
      {"c.txt", dir.Path("c.txt"), dir.Path("sub\\..\\c.txt")},
      {"d.txt", Padded(dir.Path("d.txt")), dir.Path("d.txt")},
      {"e.txt", dir.Path("e.txt"), Padded(dir.Path("E.txt"))},
  };
  for (const Same& c : same) {
    dir.Write(c.file, "keep " + c.file);
    EXPECT_TRUE(MoveFileTo(c.source, c.destination, false)) << c.destination;
    EXPECT_EQ("keep " + c.file, dir.Read(c.file)) << c.destination;
    EXPECT_FALSE(MoveFileTo(c.source, c.destination, true)) << c.destination;  // it exists
    EXPECT_EQ("keep " + c.file, dir.Read(c.file)) << c.destination;
  }

  // Blanks around either name are trimmed for the move as for the test of existence.
  dir.Write("f.txt", "from f");
  dir.Write("g.txt", "old g");
  EXPECT_FALSE(MoveFileTo(dir.Path("f.txt"), Padded(dir.Path("g.txt")), true));
  EXPECT_EQ("old g", dir.Read("g.txt"));
  EXPECT_TRUE(MoveFileTo(dir.Path("f.txt"), Padded(dir.Path("g.txt")), false));
  EXPECT_EQ("from f", dir.Read("g.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir.Native("f.txt")));
  EXPECT_TRUE(MoveFileTo(Padded(dir.Path("g.txt")), dir.Path("h.txt"), true));
  EXPECT_EQ("from f", dir.Read("h.txt"));

  // A move that cannot replace the destination leaves it as it was: a directory does not take
  // a file's place, and a directory destination is refused.
  dir.MakeDir("tree");
  EXPECT_FALSE(MoveFileTo(dir.Path("tree"), dir.Path("h.txt"), false));
  EXPECT_EQ("from f", dir.Read("h.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.Native("tree")));
  EXPECT_FALSE(MoveFileTo(dir.Path("h.txt"), dir.Path("tree"), false));
  EXPECT_EQ("from f", dir.Read("h.txt"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Native("tree")));
}

TEST(FileRoutines, AReadOnlyFileIsNeitherDeletedNorReplaced) {
  TempFiles dir;
  dir.Write("ro", "kept");
  dir.Write("new", "new");
  namespace fs = std::filesystem;
  fs::permissions(dir.Native("ro"),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  ASSERT_EQ(1, FileAttributesOf(dir.Path("ro")) & 1);
  EXPECT_FALSE(DeleteFileIf(dir.Path("ro"), true));
  EXPECT_FALSE(DeleteFileIf(dir.Path("ro"), false));
  EXPECT_FALSE(MoveFileTo(dir.Path("new"), dir.Path("ro"), false));
  EXPECT_EQ("kept", dir.Read("ro"));
  EXPECT_EQ("new", dir.Read("new"));
  fs::permissions(dir.Native("ro"), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_TRUE(MoveFileTo(dir.Path("new"), dir.Path("ro"), false));
  EXPECT_EQ("new", dir.Read("ro"));
}

struct Collected {
  std::vector<std::string> lines;
  std::vector<int32_t> numbers;
  int32_t stop_after = -1;
};

void Collect(const BoundedString&, const BoundedString& line, int32_t number, void* user,
             bool* stop) {
  Collected* c = static_cast<Collected*>(user);
  c->lines.push_back(line.Str());
  c->numbers.push_back(number);
  if (number == c->stop_after) *stop = true;
}

TEST(FileRoutines, TextFileLines) {
  TempFiles dir;
  dir.Write("t", "first\r\n\r\n" + std::string(300, 'z') + "\r\nlast without end");
  dir.Write("empty", "");
  for (int32_t buffer : {0, 128, 129, 65536}) {
    Collected c;
    EXPECT_EQ(0, ReadTextFileLines(dir.Path("t"), Collect, &c, buffer));
    EXPECT_EQ((std::vector<std::string>{"first", "", std::string(255, 'z'), "last without end"}),
              c.lines);
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3}), c.numbers);
  }
  Collected empty;
  EXPECT_EQ(0, ReadTextFileLines(dir.Path("empty"), Collect, &empty, 65536));
  EXPECT_TRUE(empty.lines.empty());
  Collected stopped;
  stopped.stop_after = 1;
  EXPECT_EQ(0, ReadTextFileLines(dir.Path("t"), Collect, &stopped, 0));
  EXPECT_EQ(2u, stopped.lines.size());
  EXPECT_EQ(-1, ReadTextFileLines(dir.Path("missing"), Collect, &stopped, 0));
  EXPECT_EQ(-1, ReadTextFileLines(dir.Path("t"), nullptr, nullptr, 0));
}

void Throw(const BoundedString&, const BoundedString&, int32_t number, void*, bool*) {
  if (number == 1) throw std::runtime_error("the callback gave up");
}

TEST(FileRoutines, ACallbackThatThrowsFailsTheRead) {
  TempFiles dir;
  dir.Write("t", "a\r\nb\r\nc\r\n");
  testing::SinkCapture sink;
  int32_t balance = AllocateBalance;
  PlatformSetIOResult(0);
  EXPECT_NE(0, ReadTextFileLines(dir.Path("t"), Throw, nullptr, 1000));
  EXPECT_NE(std::string::npos, sink.all().find("the callback gave up")) << sink.all();
  EXPECT_EQ(0u, PlatformStdIOResult());
  EXPECT_EQ(balance, AllocateBalance);
  // The file was closed: it opens without sharing again.
  PlatformFile file = PlatformOpenFile(dir.Path("t"), PlatformOpenMode::kReadExclusive, nullptr);
  EXPECT_NE(kPlatformNoFile, file);
  PlatformCloseFile(file);
}

TEST(FileRoutines, TextFileLinesKeepTheThreadsErrorStateAndReportFailures) {
  TempFiles dir;
  dir.Write("t", "x\r\n");
  dir.MakeDir("sub");
  int32_t balance = AllocateBalance;
  PlatformSetIOResult(42);
  Collected c;
  EXPECT_EQ(0, ReadTextFileLines(dir.Path("t"), Collect, &c, 1000));
  EXPECT_EQ(42u, PlatformStdIOResult());
  EXPECT_EQ(balance, AllocateBalance);  // the buffer was given back

  // A directory exists but does not open as a text file; a file held without sharing neither.
  EXPECT_EQ(5, ReadTextFileLines(dir.Path("sub"), Collect, &c, 0));
  PlatformFile held = PlatformOpenFile(dir.Path("t"), PlatformOpenMode::kReadExclusive, nullptr);
  EXPECT_EQ(32, ReadTextFileLines(dir.Path("t"), Collect, &c, 0));
  PlatformCloseFile(held);
  EXPECT_EQ(0u, PlatformStdIOResult());
}

TEST(SystemRoutines, EnvironmentText) {
#if defined(_WIN32)
  _putenv_s("KORVO_ENV_TEXT", "some value");
#else
  setenv("KORVO_ENV_TEXT", "some value", 1);
#endif
  EXPECT_EQ("some value", EnvironmentText("KORVO_ENV_TEXT", 16384));
  EXPECT_EQ("some value", EnvironmentText("KORVO_ENV_TEXT", 11));
  EXPECT_EQ("", EnvironmentText("KORVO_ENV_TEXT", 10));  // does not fit with its terminator
  EXPECT_EQ("", EnvironmentText("KORVO_ENV_TEXT", 0));
  EXPECT_EQ("", EnvironmentText("KORVO_NO_SUCH_VARIABLE", 16384));
  EXPECT_EQ("", EnvironmentText("", 16384));
}

TEST(SystemRoutines, IntToRaw4) {
  EXPECT_EQ(std::string("\x01\x00\x00\x00", 4), IntToRaw4(1));
  EXPECT_EQ(std::string("\xFF\xFF\xFF\xFF", 4), IntToRaw4(-1));
  EXPECT_EQ(std::string("\x78\x56\x34\x12", 4), IntToRaw4(0x12345678));
}

TEST(SystemRoutines, RegistryText) {
  EXPECT_EQ("", ReadRegistryText(0, "Software", "x"));
  EXPECT_EQ("", ReadRegistryText(HKEY_CURRENT_USER_ROOT, "", "x"));
  EXPECT_EQ("", ReadRegistryText(HKEY_CURRENT_USER_ROOT, "Software\\KorvoNoSuchKey", "x"));
#if defined(_WIN32)
  const std::string key = "Software\\KorvoEnvTest";
  ASSERT_EQ(0u, PlatformRegistryWriteForTest(HKEY_CURRENT_USER_ROOT, key, "dword", REG_DWORD_TYPE,
                                             std::string("\x01\0\0\0", 4)));
  PlatformRegistryWriteForTest(HKEY_CURRENT_USER_ROOT, key, "text", REG_SZ_TYPE,
                               std::string("abc\0", 4));
  PlatformRegistryWriteForTest(HKEY_CURRENT_USER_ROOT, key, "expand", REG_EXPAND_SZ_TYPE,
                               std::string("%TEMP%\0", 7));
  PlatformRegistryWriteForTest(HKEY_CURRENT_USER_ROOT, key, "raw", REG_BINARY_TYPE,
                               std::string("\0\x01\x02", 3));
  PlatformRegistryWriteForTest(HKEY_CURRENT_USER_ROOT, key, "multi", REG_MULTI_SZ_TYPE,
                               std::string("a\0b\0\0", 5));
  EXPECT_EQ(std::string("\x01\x00\x00\x00", 4),
            ReadRegistryText(HKEY_CURRENT_USER_ROOT, key, "dword"));
  EXPECT_EQ("abc", ReadRegistryText(HKEY_CURRENT_USER_ROOT, key, "text"));
  EXPECT_EQ("%TEMP%", ReadRegistryText(HKEY_CURRENT_USER_ROOT, key, "expand"));
  EXPECT_EQ(std::string("\0\x01\x02", 3), ReadRegistryText(HKEY_CURRENT_USER_ROOT, key, "raw"));
  EXPECT_EQ("", ReadRegistryText(HKEY_CURRENT_USER_ROOT, key, "multi"));
  EXPECT_EQ("", ReadRegistryText(HKEY_CURRENT_USER_ROOT, key, "missing"));
  PlatformRegistryDeleteKeyForTest(HKEY_CURRENT_USER_ROOT, key);
#else
  // POSIX answers "Personal" from the XDG documents directory.
  EXPECT_FALSE(PersonalFolder().Empty());
  EXPECT_EQ(PersonalFolder(), ShellFolder("personal"));
#endif
  EXPECT_EQ("", ShellFolder("KorvoNoSuchValue").Str());
}

}  // namespace
}  // namespace korvo
