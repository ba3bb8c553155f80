// Variable expansion and the resolution of configuration file names.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "korvo/env/_fio.h"
#include "korvo/env/test_files.h"
#include "korvo/platform/console.h"

namespace korvo {
namespace {

std::string Lookup(const std::string& name) {
  static const std::map<std::string, std::string> values = {
      {"TEMP", "C:\\TMP"}, {"CACHE", "cachedir"}, {"EMPTY", ""}, {"XBANG", "!CACHE!"}};
  auto found = values.find(name);
  return found == values.end() ? std::string() : found->second;
}

TEST(ExpandVars, Table) {
  struct Case {
    const char* text;
    char open, close;
    bool hex;
    const char* expected;
  } cases[] = {
      {"%TEMP%\\X.CFG", '%', '%', true, "C:\\TMP\\X.CFG"},
      {"%NOSUCH%", '%', '%', true, "%NOSUCH%"},
      {"%%", '%', '%', true, "%%"},
      {"%EMPTY%x", '%', '%', false, "%EMPTY%x"},
      // %CA reads as an escape; the closing % then opens a variable that never closes.
      {"%CACHE%", '%', '%', true, "%CACHE%"},
      {"%CACHE%", '%', '%', false, "cachedir"},
      {"!CACHE!", '!', '!', true, "cachedir"},
      {"%41%TEMP%", '%', '%', true, "%41C:\\TMP"},
      {"% A%TEMP%", '%', '%', true, "% AC:\\TMP"},  // trimmed digits count too
      {"%  %", '%', '%', true, "%  %"},
      {"%TEMP", '%', '%', true, "%TEMP"},
      {"a%TEMP%b%TEMP%", '%', '%', true, "aC:\\TMPbC:\\TMP"},
      {"<TEMP>", '<', '>', false, "C:\\TMP"},
      {"<TEMP", '<', '>', false, "<TEMP"},
      {"", '%', '%', true, ""},
      {"%4", '%', '%', true, "%4"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, ExpandVars(c.text, c.open, c.close, c.hex, Lookup)) << c.text;
}

TEST(ExpandVars, PairsInOrder) {
  EXPECT_EQ("%%!!", ConfigVarPairs);
  EXPECT_EQ("C:\\TMP\\cachedir", ExpandVarPairs("%TEMP%\\!CACHE!", ConfigVarPairs, true, Lookup));
  // A value that the first pair brings in is expanded by the second.
  EXPECT_EQ("cachedir", ExpandVarPairs("%XBANG%", ConfigVarPairs, true, Lookup));
  EXPECT_EQ("!CACHE!", ExpandVarPairs("!CACHE!", "%%!", true, Lookup));  // odd byte ignored
  EXPECT_EQ("x", ExpandVarPairs("x", "", true, Lookup));
}

TEST(ExpandVars, NullLookupIsTheEnvironment) {
#if defined(_WIN32)
  _putenv_s("KORVO_EXPAND", "from env");
#else
  setenv("KORVO_EXPAND", "from env", 1);
#endif
  EXPECT_EQ("[from env]", ExpandVars("[%KORVO_EXPAND%]", '%', '%', true, nullptr));
  EXPECT_EQ("%KORVO_NOT_SET%", ExpandVars("%KORVO_NOT_SET%", '%', '%', true, nullptr));
}

class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformSetConsoleProgram(true);
    ExecutablePathSource = [] { return std::string(kExecutable); };
    DocumentsFolderSource = [] { return BoundedString(kDocuments); };
    FioStart();
  }
  void TearDown() override {
    FioStop();
    ExecutablePathSource = nullptr;
    DocumentsFolderSource = nullptr;
  }
#if defined(_WIN32)
  static constexpr const char* kExecutable = "C:\\Apps\\Tool.exe";
  static constexpr const char* kDocuments = "C:\\Users\\Ann\\Documents";
  static constexpr const char* kProgramDir = "C:\\APPS";
  static constexpr const char* kHomeDir = "C:\\Users\\Ann";
#else
  static constexpr const char* kExecutable = "/opt/Apps/Tool.exe";
  static constexpr const char* kDocuments = "\\home\\Ann\\Documents";
  static constexpr const char* kProgramDir = "\\OPT\\APPS";
  static constexpr const char* kHomeDir = "\\home\\Ann";
#endif
};

TEST_F(ResolveTest, Table) {
  testing::TempFiles dir;
#if defined(_WIN32)
  _putenv_s("KORVO_RESOLVE_DIR", dir.Path().c_str());
#else
  setenv("KORVO_RESOLVE_DIR", dir.Path().c_str(), 1);
#endif
  std::string base = dir.Path("MAIN.CFG");
  std::string program = kProgramDir, home = kHomeDir;
  struct Case {
    std::string name, expected;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"~~\\SITE.CFG", program + "\\SITE.CFG"},
      {"~~SITE.CFG", program + "SITE.CFG"},
      {"~\\x", home + "\\x.cfg"},
      {"~~~x", program + "~x.cfg"},  // the program prefix is tested first
      {"a", dir.Path("a.cfg")},
      {"  a.ini ", dir.Path("a.ini")},
      {"sub\\..\\c", dir.Path("c.cfg")},
      {"\\abs\\b", PathFull("\\abs\\b.cfg").Str()},
      {"%KORVO_RESOLVE_DIR%\\d", dir.Path("d.cfg")},
      {"!KORVO_RESOLVE_DIR!\\e.x", dir.Path("e.x")},
      {"%CACHE%", dir.Path("%CACHE%.cfg")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, ResolveConfigName(c.name, ".cfg", base, "*", "~~", "~")) << c.name;
  // Without a base file a relative name is completed by the current directory; without a
  // default extension none is added; other pairs and no prefixes.
  EXPECT_EQ(PathFull("x.cfg").Str(), ResolveConfigName("x", ".cfg", "", "*", "~~", "~"));
  EXPECT_EQ(dir.Path("x"), ResolveConfigName("x", " ", base, "*", "~~", "~"));
  EXPECT_EQ(dir.Path("~~x"), ResolveConfigName("~~x", "", base, "*", "", ""));
  EXPECT_EQ(dir.Path("%KORVO_RESOLVE_DIR%"),
            ResolveConfigName("%KORVO_RESOLVE_DIR%", "", base, "!!", "", ""));
}

// A step that would pass 255 bytes gives no name: a path cut to fit would name another file.
TEST_F(ResolveTest, ANameThatWouldPass255BytesAtAnyStepIsEmpty) {
#if defined(_WIN32)
  const std::string root = "C:\\";
#else
  const std::string root = "\\";
#endif
  const std::string dir = root + "KORVO" + std::string(14 - root.size() - 5, 'D');  // 14 bytes
  const std::string base = dir + "\\MAIN.CFG";
  const std::string program = kProgramDir, home = kHomeDir;
  const auto n = [](size_t count) { return std::string(count, 'n'); };
  struct Case {
    std::string name, extension, expected;
  } cases[] = {
      // Beside the base file: 14 + 1 + 236 + 4 = 255 fits, one byte more does not.
      {n(236), ".cfg", dir + "\\" + n(236) + ".cfg"},
      {n(237), ".cfg", ""},
      {n(238), ".cfg", ""},
      {n(238) + ".c", ".cfg", dir + "\\" + n(238) + ".c"},
      {n(239) + ".c", ".cfg", ""},
      // The name itself, with and without the extension it would get.
      {"  " + n(255) + "  ", "", ""},
      {n(256), "", ""},
      {n(252), ".cfg", ""},
      // The program's and the home directory before the rest.
      {"~~\\" + n(252 - program.size()) + ".x", "",
       program + "\\" + n(252 - program.size()) + ".x"},
      {"~~\\" + n(253 - program.size()) + ".x", "", ""},
      {"~\\" + n(253 - home.size()) + ".x", "", ""},
      // The extension step alone, after a prefix: the name fits, the name and ".cfg" do not.
      {"~~\\" + n(253 - program.size()), ".cfg", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    const std::string resolved = ResolveConfigName(c.name, c.extension, base, "*", "~~", "~");
    EXPECT_EQ(c.expected, resolved);
    EXPECT_LE(resolved.size(), 255u);
  }
  // A base file beyond 255 bytes names no directory that could be kept either.
  EXPECT_EQ("", ResolveConfigName("x", ".cfg", dir + "\\" + n(250) + "\\MAIN.CFG", "*", "", ""));
}

TEST_F(ResolveTest, ANameInOtherLetterCaseFindsTheFileOnDisk) {
  testing::TempFiles dir;
  dir.Write("Mixed.Cfg", "[A]\r\n");
  std::string resolved = ResolveConfigName("MIXED", ".CFG", dir.Path("MAIN.CFG"), "*", "~~", "~");
  EXPECT_EQ(dir.Path("MIXED.CFG"), resolved);
  EXPECT_TRUE(FileExistsAs(testing::Name(resolved), kFileMaskFiles));
  EXPECT_EQ(5, FileSizeOf(testing::Name(resolved)));
}

}  // namespace
}  // namespace korvo
