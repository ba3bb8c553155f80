// The configuration reader on real files: values, include lists, changes, the cache and the
// read report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "korvo/core/test_sink.h"
#include "korvo/env/_fio.h"
#include "korvo/env/fio_fixture.h"
#include "korvo/platform/files.h"
#include "korvo/platform/process.h"

namespace korvo {
namespace {

using testing::Name;

// The record of "%i;%a": a 32-bit integer, then a bounded string.
struct IntAndWord {
  int32_t number = -7;
  BoundedString word;
};
static_assert(sizeof(IntAndWord) == 260, "the record of %i;%a is 4 + 256 bytes");

// "c7": the text with the number after it, built in place; `"c" + std::to_string(7)` makes
// GCC 12 for i686 warn of an overlapping copy that is not there (-Wrestrict).
std::string Numbered(const char* text, int number) {
  std::string joined(text);
  joined += std::to_string(number);
  return joined;
}

class ConfigTest : public testing::FioTest {
 protected:
  bool Read(const std::string& file, const std::string& section, const std::string& format,
            void* out) {
    return ConfigRead(Name(dir_.Path(file)), BoundedString(section), BoundedString(format), 29,
                      kFormKeys, out);
  }
  std::string Joined(const std::string& file, const std::string& section) {
    return ConfigReadSection(Name(dir_.Path(file)), BoundedString(section), kFormKeys);
  }
  // Opens the report channel on REPORT.LOG; its own INI read is its first report.
  void OpenReport() {
    ConfigReportOpen(Name(dir_.Path("REPORT.LOG")));
    ASSERT_TRUE(FileHolds("REPORT.LOG", "FAIL : " + GetIniPath().Str()));
  }
};

TEST_F(ConfigTest, ReadsTheValuesAndReportsTheRead) {
  dir_.Write("a.cfg", "[System]\r\nDebugOutPolling = 20, tpLower\r\n");
  dir_.Write("b.cfg", "[System]\r\nDebugOutPolling = 20; tpLower\r\n");
  OpenReport();
  IntAndWord record;
  EXPECT_TRUE(Read("a.cfg", "[System]", "DebugOutPolling%i;%a", &record));
  EXPECT_EQ(20, record.number);
  EXPECT_EQ("TPLOWER", record.word.Str());
  IntAndWord failed;
  EXPECT_FALSE(Read("b.cfg", "[System]", "DebugOutPolling%i;%a", &failed));
  EXPECT_EQ(20, failed.number);  // what the scanner wrote before it failed stays
  std::string a = dir_.Path("a.cfg"), b = dir_.Path("b.cfg");
  std::string expected = "READ : " + a + ", [System], DebugOutPolling%i;%a\r\n" +
                         "     = 20, TPLOWER\r\n" + "FAIL : " + b +
                         ", [System], DebugOutPolling%i;%a\r\n";
  ASSERT_TRUE(FileHolds("REPORT.LOG", expected)) << dir_.Read("REPORT.LOG");
}

TEST_F(ConfigTest, ValueLineShowsEveryType) {
  dir_.Write("t.cfg", "[T]\r\nb yes\r\nc x\r\nw 65535\r\nf 2.5\r\ns rest of it\r\n");
  OpenReport();
  char record[1 + 1 + 2 + 8 + 256] = {};
  EXPECT_TRUE(Read("t.cfg", "[T]", "B%b;C%c;W%w;F%f;S%s", record));
  // The text form upper-cases the file: the char is X and the rest of the line upper case.
  ASSERT_TRUE(FileHolds("REPORT.LOG", "     = 1, X, 65535, 2.5, REST OF IT\r\n"))
      << dir_.Read("REPORT.LOG");
}

TEST_F(ConfigTest, PollingSettings) {
  struct Case {
    const char* line;
    bool ok;
    int32_t interval;
    uint8_t priority;
  } cases[] = {
      {"DebugOutPolling = 20, tpLower", true, 20, 2},
      {"DebugOutPolling = 20 tpHighest", true, 20, 5},
      {"DebugOutPolling = 20, fast", true, 20, 3},
      {"DebugOutPolling = 20; tpLower", false, 10, 3},
      {"debugoutpolling=30,TPIDLE", true, 30, 0},  // the key in lower case is found
      {"DebugOutPolling = x, tpLower", false, 10, 3},
      {"Other = 20, tpLower", false, 10, 3},
  };
  for (const Case& c : cases) {
    dir_.Write("p.cfg", std::string("[System]\r\n") + c.line + "\r\n");
    int32_t interval = -1;
    uint8_t priority = 99;
    EXPECT_EQ(c.ok, ReadPollingSettings(Name(dir_.Path("p.cfg")), "[System]", " DebugOutPolling ",
                                        &interval, &priority))
        << c.line;
    EXPECT_EQ(c.interval, interval) << c.line;
    EXPECT_EQ(c.priority, priority) << c.line;
  }
  int32_t interval = 0;
  EXPECT_FALSE(ReadPollingSettings(Name(dir_.Path("missing.cfg")), "[System]", "DebugOutPolling",
                                   &interval, nullptr));
  EXPECT_EQ(10, interval);
}

// The key becomes part of the format: a key that would add or split fields is refused, and no
// format reaches past the value record, in the scanner or in the report's value line.
TEST_F(ConfigTest, PollingSettingsKeysThatWouldChangeTheFormat) {
  dir_.Write("p.cfg",
             "[System]\r\nK word other more\r\nK 20 tpLower\r\nA 20 tpHighest x y\r\n"
             "K;X = 20, tpLower\r\n");
  OpenReport();
  for (const char* key : {"K%A", "K%S", "K%a%a%a", "%A", "K;X", "K\rX", "A\nB", "K%"}) {
    SCOPED_TRACE(key);
    int32_t interval = -1;
    uint8_t priority = 99;
    EXPECT_FALSE(
        ReadPollingSettings(Name(dir_.Path("p.cfg")), "[System]", key, &interval, &priority));
    EXPECT_EQ(10, interval);
    EXPECT_EQ(3, priority);
  }
  int32_t interval = -1;
  EXPECT_TRUE(ReadPollingSettings(Name(dir_.Path("p.cfg")), "[System]", "\r\nA\r\n", &interval,
                                  nullptr));  // blanks around the key are trimmed, as ever
  EXPECT_EQ(20, interval);
  // A record too small for the format: the read fails without writing past it, and a read that
  // fits shows what the record holds.
  struct Guarded {
    IntAndWord record;
    char guard[300];
  } guarded;
  std::memset(guarded.guard, 'G', sizeof guarded.guard);
  EXPECT_FALSE(ConfigRead(Name(dir_.Path("p.cfg")), "[System]", "K%a;K%a%a", 29, kFormKeys,
                          &guarded.record, sizeof guarded.record));
  EXPECT_EQ(std::string(sizeof guarded.guard, 'G'),
            std::string(guarded.guard, sizeof guarded.guard));
  EXPECT_TRUE(ConfigRead(Name(dir_.Path("p.cfg")), "[System]", "A%i;%a", 29, kFormKeys,
                         &guarded.record, sizeof guarded.record));
  ASSERT_TRUE(FileHolds("REPORT.LOG", "     = 20, TPHIGHEST\r\n")) << dir_.Read("REPORT.LOG");
}

TEST_F(ConfigTest, IncludedFilesAreJoinedAfterTheCallersFile) {
  dir_.Write("main.cfg", "[A]\r\nshared = main\r\n[CONFIGFILELIST]\r\nCONFIGFILE = inc\r\n");
  dir_.Write("inc.cfg", "[A]\r\nshared = inc\r\nonly = 5, inc\r\n");
  IntAndWord record;
  char word[256] = {};
  EXPECT_TRUE(Read("main.cfg", "[A]", "shared%a", word));
  EXPECT_EQ("MAIN", reinterpret_cast<BoundedString*>(word)->Str());
  EXPECT_TRUE(Read("main.cfg", "[A]", "only%i;%a", &record));
  EXPECT_EQ(5, record.number);
  EXPECT_EQ("INC", record.word.Str());
  EXPECT_EQ("SHARED = MAIN\r\nSHARED = INC\r\nONLY = 5, INC\r\n", Joined("main.cfg", "[a]"));
}

// An include name one byte too long for a path beside the including file names no file: cut
// to 255 bytes, it would end in ".cf" and name another one, whose values must not be read.
TEST_F(ConfigTest, AnIncludeNameTooLongForAPathIsMissing) {
  const size_t directory = PathFull(Name(dir_.Path())).length;
  ASSERT_LT(directory, 200u);
  const std::string name(256 - directory - 1 - 4, 'n');  // DIR\NAME.CFG: 256 bytes
  dir_.Write(name + ".cf", "[S]\r\nkey cut\r\n");
  dir_.Write("main.cfg", "[S]\r\nother 1\r\n[CONFIGFILELIST]\r\nCONFIGFILE " + name + "\r\n");
  char word[256] = {};
  EXPECT_FALSE(Read("main.cfg", "[S]", "key%a", word));
  EXPECT_EQ("OTHER 1\r\n", Joined("main.cfg", "[S]"));
}

TEST_F(ConfigTest, IncludeLists) {
  // Two files that include each other: each is read once.
  dir_.Write("x.cfg", "[S]\r\nfrom x\r\n[CONFIGFILELIST]\r\nCONFIGFILE y\r\n");
  dir_.Write("y.cfg", "[S]\r\nfrom y\r\n[CONFIGFILELIST]\r\nCONFIGFILE x ; comment\r\n");
  EXPECT_EQ("FROM X\r\nFROM Y\r\n", Joined("x.cfg", "[S]"));

  // "CONFIGFILE a b": A.CFG and B.CFG beside the including file, also after a name in a
  // subdirectory; a line that does not start with CONFIGFILE includes nothing.
  dir_.MakeDir("sub");
  dir_.Write("sub/a.cfg", "[S]\r\nfrom sub a\r\n");
  dir_.Write("a.cfg", "[S]\r\nfrom a\r\n");
  dir_.Write("b.cfg", "[S]\r\nfrom b\r\n");
  dir_.Write("z.cfg", "[S]\r\nfrom z\r\n");
  dir_.Write("list.cfg",
             "[CONFIGFILELIST]\r\nCONFIGFILE a b\r\nFILES = z.cfg\r\nCONFIGFILE,sub\\a,b.cfg\r\n");
  EXPECT_EQ("FROM A\r\nFROM B\r\nFROM SUB A\r\n", Joined("list.cfg", "[S]"));

  // A chain of includes ends after depth 8.
  for (int i = 0; i <= 10; ++i)
    dir_.Write(Numbered("c", i) + ".cfg", Numbered("[S]\r\nc", i) +
                                              "\r\n[CONFIGFILELIST]\r\nCONFIGFILE c" +
                                              std::to_string(i + 1) + "\r\n");
  std::string chain;
  for (int i = 0; i <= 8; ++i) chain += Numbered("C", i) + "\r\n";
  EXPECT_EQ(chain, Joined("c0.cfg", "[S]"));

  // A line naming ten new files visits only eight of them.
  std::string line = "[CONFIGFILELIST]\r\nCONFIGFILE";
  std::string eight;
  for (int i = 1; i <= 10; ++i) {
    dir_.Write(Numbered("n", i) + ".cfg", Numbered("[S]\r\nn", i) + "\r\n");
    line += Numbered(" n", i);
    if (i <= 8) eight += Numbered("N", i) + "\r\n";
  }
  dir_.Write("ten.cfg", line + "\r\n");
  EXPECT_EQ(eight, Joined("ten.cfg", "[S]"));
}

// Include names are resolved anew for each read where they hang on the environment, and beside
// each including file for the same line.
TEST_F(ConfigTest, IncludeNamesFollowTheirVariablesAndTheirFile) {
  const auto set = [](const char* value) {
#if defined(_WIN32)
    _putenv_s("KORVO_INCLUDE_NAME", value);
#else
    setenv("KORVO_INCLUDE_NAME", value, 1);
#endif
  };
  dir_.Write("one.cfg", "[S]\r\nfrom one\r\n");
  dir_.Write("two.cfg", "[S]\r\nfrom two\r\n");
  dir_.Write("var.cfg", "[CONFIGFILELIST]\r\nCONFIGFILE !KORVO_INCLUDE_NAME!\r\n");
  set("one");
  EXPECT_EQ("FROM ONE\r\n", Joined("var.cfg", "[S]"));
  set("two");
  EXPECT_EQ("FROM TWO\r\n", Joined("var.cfg", "[S]"));
  dir_.MakeDir("sub");
  dir_.Write("sub/one.cfg", "[S]\r\nfrom sub one\r\n");
  for (const char* name : {"plain.cfg", "sub/plain.cfg"})
    dir_.Write(name, "[CONFIGFILELIST]\r\nCONFIGFILE one\r\n");
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ("FROM ONE\r\n", Joined("plain.cfg", "[S]"));
    EXPECT_EQ("FROM SUB ONE\r\n", Joined("sub/plain.cfg", "[S]"));
  }
}

// A section of one file is scanned where its kept form lies: values up to the very last line,
// and up to its last byte, read as from a copy, and the kept text is whole afterwards.
TEST_F(ConfigTest, AOneFileReadScansTheKeptTextAndLeavesItWhole) {
  dir_.Write("one.cfg", "[S]\r\na 1\r\nc x\r\nlast rest of it");
  const std::string text = "A 1\r\nC X\r\nLAST REST OF IT\r\n";
  struct {
    int32_t a;
    char c;
    BoundedString rest;
  } record{};
  char scratch[1024] = {};
  const struct Case {
    const char* format;
    bool ok;
  } cases[] = {{"a%i;c%c;last%s", true}, {"it%c", false}, {"of%a;%c", false}, {"it%s", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.ok, Read("one.cfg", "[S]", c.format, c.ok ? static_cast<void*>(&record) : scratch))
        << c.format;
    EXPECT_EQ(text, Joined("one.cfg", "[S]")) << c.format;
  }
  EXPECT_EQ(1, record.a);
  EXPECT_EQ('X', record.c);
  EXPECT_EQ("REST OF IT", record.rest.Str());
  std::string_view kept;
  TSectionList* list = GetSectionList(ConfigFiles, Name(dir_.Path("one.cfg")));
  ASSERT_TRUE(KeptSectionText(FindSection(list, "[S]"), kFormKeys, &kept));
  EXPECT_EQ(text, kept);
}

TEST_F(ConfigTest, NamesThatAreNoFileTouchNothing) {
  dir_.MakeDir("dir.cfg");
  dir_.Write("other.cfg", "[S]\r\nx 1\r\n");
  int32_t before = Count(ConfigFiles->Files);
  char record[256] = {};
  EXPECT_FALSE(ConfigRead("", "[S]", "x%i", 29, 29, record));
  EXPECT_FALSE(ConfigRead("   ", "[S]", "x%i", 29, 29, record));
  EXPECT_FALSE(Read("dir.cfg", "[S]", "x%i", record));
  EXPECT_FALSE(Read("missing.cfg", "[S]", "x%i", record));
  EXPECT_EQ(before, Count(ConfigFiles->Files));
  // A read keeps only the files it was given or that an include list names.
  dir_.Write("named.cfg", "[S]\r\nx 1\r\n[CONFIGFILELIST]\r\nCONFIGFILE missing2\r\n");
  EXPECT_TRUE(Read("named.cfg", "[S]", "x%i", record));
  EXPECT_EQ(before + 1, Count(ConfigFiles->Files));
  EXPECT_NE(nullptr,
            ObjectOf(ConfigFiles->Files, PathFullUpper(Name(dir_.Path("named.cfg"))).Str()));
}

TEST_F(ConfigTest, ChangesOnDiskAreSeenAtTheNextRead) {
  namespace fs = std::filesystem;
  int32_t value = 0;
  dir_.Write("c.cfg", "[S]\r\nv 1\r\n");
  EXPECT_TRUE(Read("c.cfg", "[S]", "v%i", &value));
  EXPECT_EQ(1, value);
  dir_.Write("c.cfg", "[S]\r\nv 22\r\n");  // size
  EXPECT_TRUE(Read("c.cfg", "[S]", "v%i", &value));
  EXPECT_EQ(22, value);
  auto time = fs::last_write_time(dir_.Native("c.cfg"));
  dir_.Write("c.cfg", "[S]\r\nv 33\r\n");  // same size, other time
  fs::last_write_time(dir_.Native("c.cfg"), time + std::chrono::seconds(5));
  EXPECT_TRUE(Read("c.cfg", "[S]", "v%i", &value));
  EXPECT_EQ(33, value);
  dir_.Write("c.cfg", "[S]\r\nv 44\r\n");  // same size, time put back: only the attributes
  fs::last_write_time(dir_.Native("c.cfg"), time + std::chrono::seconds(5));
  fs::permissions(dir_.Native("c.cfg"),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_TRUE(Read("c.cfg", "[S]", "v%i", &value));
  EXPECT_EQ(44, value);
  fs::permissions(dir_.Native("c.cfg"), fs::perms::owner_write, fs::perm_options::add);
  // Replaced by another file: the next read sees it. Held by another open (a reader), it reads
  // as changed, and as it was once its holder let go.
  dir_.Write("new.cfg", "[S]\r\nv 55\r\n");
  fs::last_write_time(dir_.Native("new.cfg"), time + std::chrono::seconds(5));
  ASSERT_EQ(0u, PlatformMoveFile(dir_.Path("new.cfg"), dir_.Path("c.cfg"), true));
  EXPECT_TRUE(Read("c.cfg", "[S]", "v%i", &value));
  EXPECT_EQ(55, value);
  TSectionList* list = GetSectionList(ConfigFiles, Name(dir_.Path("c.cfg")));
  ASSERT_NE(nullptr, list);
  EXPECT_FALSE(FileChanged(list));
  PlatformFile held = PlatformOpenFile(dir_.Path("c.cfg"), PlatformOpenMode::kRead, nullptr);
  ASSERT_NE(kPlatformNoFile, held);
  EXPECT_TRUE(FileChanged(list));
  PlatformCloseFile(held);
  EXPECT_FALSE(FileChanged(list));
  dir_.Write("c.cfg", "[S]\r\nv 666\r\n");
  EXPECT_TRUE(Read("c.cfg", "[S]", "v%i", &value));
  EXPECT_EQ(666, value);
  // A file that vanishes contributes nothing; when it comes back it is read again.
  fs::remove(dir_.Native("c.cfg"));
  EXPECT_FALSE(Read("c.cfg", "[S]", "v%i", &value));
  dir_.Write("c.cfg", "[S]\r\nv 5\r\n");
  EXPECT_TRUE(Read("c.cfg", "[S]", "v%i", &value));
  EXPECT_EQ(5, value);
}

TEST_F(ConfigTest, TheValueCacheAnswersWithinConfigCacheTime) {
  std::string text;
  EXPECT_FALSE(CacheGet(ConfigFiles, "", 100, 0, &text));
  EXPECT_FALSE(CachePut(ConfigFiles, "", "x", 0));
  EXPECT_TRUE(CachePut(ConfigFiles, "k", "cached", 1000));
  EXPECT_FALSE(CacheGet(ConfigFiles, "k", 0, 1000, &text));
  EXPECT_TRUE(CacheGet(ConfigFiles, "k", 100, 1099, &text));
  EXPECT_EQ("cached", text);
  EXPECT_FALSE(CacheGet(ConfigFiles, "k", 100, 1100, &text));
  EXPECT_EQ("", text);
  EXPECT_TRUE(CachePut(ConfigFiles, "w", "wraps", 0xFFFFFFF0u));
  EXPECT_TRUE(CacheGet(ConfigFiles, "w", 100, 0x10, &text));  // the difference is unsigned

  dir_.Write("c.cfg", "[S]\r\nv 1\r\n");
  ConfigCacheTime = 3600000;
  EXPECT_EQ("V 1\r\n", Joined("c.cfg", "[S]"));
  dir_.Write("c.cfg", "[S]\r\nv 22\r\n");
  EXPECT_EQ("V 1\r\n", Joined("c.cfg", "[S]"));  // from the cache
  ConfigCacheTime = 0;
  EXPECT_EQ("V 22\r\n", Joined("c.cfg", "[S]"));
}

// A text the cache cannot store is not reported stored, and no older text answers for it.
TEST_F(ConfigTest, ACachedTextThatCannotBeStoredIsNotKept) {
  testing::SinkCapture sink;
  const std::string text(1000, 'x');
  EXPECT_TRUE(CachePut(ConfigFiles, "k", "older", 1000));
  for (const std::string key : {"k", "new"}) {
    SCOPED_TRACE(key);
    PlatformFailOneAllocationAfter(0);
    const bool stored = CachePut(ConfigFiles, key, text, 2000);
    PlatformFailAllocationsAfter(-1);
    EXPECT_FALSE(stored);
    std::string cached = "unset";
    EXPECT_FALSE(CacheGet(ConfigFiles, key, 100000, 2001, &cached));
    EXPECT_EQ("", cached);
    EXPECT_TRUE(CachePut(ConfigFiles, key, text, 2000));
    EXPECT_TRUE(CacheGet(ConfigFiles, key, 100000, 2001, &cached));
    EXPECT_EQ(text, cached);
  }
}

TEST_F(ConfigTest, TrimKeepsEachListWithinHalfTheBudget) {
  std::string big(100, 'k');
  for (int i = 0; i < 20; ++i) {
    std::string name = Numbered("f", i) + ".cfg";
    std::string text = "[S]\r\n";
    for (int j = 0; j < 10; ++j) text += big + "\r\n";
    dir_.Write(name, text + Numbered("v ", i) + "\r\n");
    EXPECT_NE("", Joined(name, "[S]"));
    CachePut(ConfigFiles, Numbered("key", i), big + big, 0);
  }
  // A budget whose half holds about three of the files.
  int32_t all = MemorySize(ConfigFiles) - MemorySize(ConfigFiles->Values, nullptr);
  int32_t budget = all / 20 * 7;
  int32_t after = ConfigTrim(budget);
  EXPECT_GT(after, 0);
  EXPECT_EQ(after, MemorySize(ConfigFiles));
  int32_t files = Count(ConfigFiles->Files);
  EXPECT_LT(files, 20);
  EXPECT_GT(files, 0);
  EXPECT_LE(MemorySize(ConfigFiles) - MemorySize(ConfigFiles->Values, nullptr), budget / 2);
  EXPECT_LE(MemorySize(ConfigFiles->Values, nullptr), budget / 2);
  // Every file, dropped or kept, reads as before.
  for (int i = 0; i < 20; ++i) {
    int32_t value = -1;
    EXPECT_TRUE(Read(Numbered("f", i) + ".cfg", "[S]", "v%i", &value));
    EXPECT_EQ(i, value);
  }
  EXPECT_EQ(20, Count(ConfigFiles->Files));
  EXPECT_EQ(0, ConfigTrim(0));
  EXPECT_EQ(0, Count(ConfigFiles->Files));
  EXPECT_EQ(0, Count(ConfigFiles->Values));
}

TEST_F(ConfigTest, UnreadableMissingAndBinaryFiles) {
  OpenReport();
  testing::SinkCapture sink;
  char record[256] = {};
  dir_.Write("held.cfg", "[S]\r\nv 1\r\n");
  PlatformFile held =
      PlatformOpenFile(dir_.Path("held.cfg"), PlatformOpenMode::kReadExclusive, nullptr);
  EXPECT_FALSE(Read("held.cfg", "[S]", "v%i", record));
  PlatformCloseFile(held);
  EXPECT_NE(std::string::npos, sink.all().find("ReadSections")) << sink.all();
  std::string binary(100000, '\0');
  for (size_t i = 0; i < binary.size(); i += 3) binary[i] = static_cast<char>(i % 256);
  dir_.Write("bin.cfg", binary);
  EXPECT_FALSE(Read("bin.cfg", "[S]", "v%i", record));
  EXPECT_FALSE(Read("missing.cfg", "[S]", "v%i", record));
  std::string report = "FAIL : " + dir_.Path("held.cfg") +
                       ", [S], v%i\r\nFAIL : " + dir_.Path("bin.cfg") +
                       ", [S], v%i\r\nFAIL : " + dir_.Path("missing.cfg") + ", [S], v%i\r\n";
  EXPECT_TRUE(FileHolds("REPORT.LOG", report)) << dir_.Read("REPORT.LOG");
}

}  // namespace
}  // namespace korvo
