/*
 * Checks the report texts by capturing what reaches the sink and the hook. The fixture starts the
 * object core, supplies a latch as the reporting object and gathers both outputs, so a test raises
 * nothing: it builds an exception, passes it to ReportException and compares the captured text.
 * Stamps, module names and addresses vary from run to run, so those lines are matched with regular
 * expressions whose fixed parts are escaped by Lit. The tests of CleanExceptionText and Quote need
 * no fixture, as these only turn one string into another.
 */
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "korvo/core/_alloc.h"
#include "korvo/core/test_sink.h"
#include "korvo/platform/process.h"

namespace korvo {
namespace {

// The dots in the time part are unescaped on purpose of matching whatever separator the platform
// gives. A match is 23 characters long: 19 of time and 4 for the arrow with its spaces.
const std::string kStamp = R"(\d{4}\.\d{2}\.\d{2}-\d{2}.\d{2}.\d{2} => )";

// A closing CR LF adds no empty last line: "a\r\nb\r\n" gives two entries. A lone line feed does
// not split.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0, end;
  while ((end = text.find("\r\n", start)) != std::string::npos) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Regex-escapes a literal part of an expected line.
std::string Lit(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  // In the replacement, $& stands for the matched character, so "app.exe" becomes "app\.exe".
  return std::regex_replace(text, special, R"(\$&)");
}

// sink_ is built before SetUp and destroyed after TearDown, so it also catches reports made while
// the core starts and stops.
class ReportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The core starts before the latch is made, and TearDown frees the latch before stopping it,
    // so the latch lives wholly within the core's run.
    AllocStart();
    latch_ = NewLatch();
    hook_texts().clear();
  }
  void TearDown() override {
    ExceptionHook = nullptr;
    FreeLatch(&latch_);
    AllocStop();
  }
  // Static because Hook is a static member and has no fixture object to reach; SetUp empties the
  // list left by the test before.
  static std::vector<std::string>& hook_texts() {
    static std::vector<std::string> texts;
    return texts;
  }
  static int32_t Hook(const std::string& text) {
    hook_texts().push_back(text);
    // Any value but 0 would do: 0 is what SendToHook gives when no hook ran or the hook failed.
    return 7;
  }
  TLatch* latch_ = nullptr;
  testing::SinkCapture sink_;
};

TEST_F(ReportsTest, WithoutExceptionOnlyAnObjectWithATextIsSent) {
  ReportException(nullptr, latch_, "the note");
  ReportException(nullptr, nullptr, "no object");
  ReportException(nullptr, latch_, "");
  EXPECT_EQ(sink_.texts(), std::vector<std::string>{"the note\r\n"});
}

TEST_F(ReportsTest, EchoSendsTheBareMessage) {
  EEchoException echo("just this");
  ReportException(&echo, latch_, "and a note");
  ReportException(&echo, nullptr, "");
  // The latch and the note of the first call leave no trace, so both texts are equal.
  EXPECT_EQ(sink_.texts(), (std::vector<std::string>{"just this\r\n", "just this\r\n"}));
}

TEST_F(ReportsTest, SoftReportIsOneLine) {
  TObjectRegistry* registry = NewObject<TObjectRegistry>();
  EObjectRegistry failure("InitRef Error!");
  ReportException(&failure, registry, "");
  // With no object passed, the report names "Unknown" as its source.
  EMasterObject other("bad state");
  ReportException(&other, nullptr, "a note");
  SafeFree(&registry);
  std::vector<std::string> texts = sink_.texts();
  ASSERT_EQ(texts.size(), 2u);
  // The literals are split after \xAB because a hex escape takes every hex digit that follows, and
  // the E of the class name would be one.
  EXPECT_TRUE(std::regex_match(
      texts[0], std::regex(kStamp + Lit("Exception \xAB"
                                        "EObjectRegistry\xBB hint \xABInitRef "
                                        "Error!\xBB from \xABTObjectRegistry\xBB\r\n"))))
      << texts[0];
  EXPECT_TRUE(
      std::regex_match(texts[1], std::regex(kStamp + Lit("Exception \xAB"
                                                         "EMasterObject\xBB hint \xAB"
                                                         "bad "
                                                         "state\xBB from \xABUnknown\xBB note \xAB"
                                                         "a note\xBB\r\n"))))
      << texts[1];
}

TEST_F(ReportsTest, FullReportIsFourLinesAndReachesTheHook) {
  ExceptionHook = Hook;
  std::runtime_error failure("Invalid floating point operation");
  ReportException(&failure, latch_, "while testing");
  std::vector<std::string> texts = sink_.texts();
  ASSERT_EQ(texts.size(), 1u);
  // Checked on the raw text, since SplitLines would give the same lines without the final CR LF.
  ASSERT_EQ(texts[0].substr(texts[0].size() - 2), "\r\n");
  std::vector<std::string> lines = SplitLines(texts[0]);
  ASSERT_EQ(lines.size(), 4u);
  const std::string head = "Exception \xABstd::runtime_error\xBB";
  const std::string where =
      " in " + ProgramFileName() + " PID " + std::to_string(PlatformProcessId());
  const std::string from = " from \xABTLatch\xBB note \xABwhile testing\xBB";
  // The hint shows the shortened message: "Invalid " became "Bad " and " floating point " became "
  // float ".
  const std::string hint =
      " hint \xAB"
      "Bad float operation\xBB";
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(kStamp + Lit(head + where)))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(kStamp + Lit(head + from)))) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(kStamp + Lit(head + hint)))) << lines[2];
  // The offset is padded to 8 digits and can grow to 16 with 64-bit addresses. The module only has
  // to be free of spaces.
  const std::string system =
      "std::runtime_error in [^ ]+ at [0-9A-F]{8,16} " + Lit("\xAB"
                                                             "Bad float operation\xBB");
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(kStamp + system))) << lines[3];
  // Every line carries the same stamp.
  for (const std::string& line : lines) EXPECT_EQ(line.substr(0, 23), lines[0].substr(0, 23));

  ASSERT_EQ(hook_texts().size(), 1u);
  std::vector<std::string> hook = SplitLines(hook_texts()[0]);
  ASSERT_EQ(hook.size(), 4u);
  EXPECT_EQ(hook[0], "@Silent @OnException " + head + where);
  EXPECT_EQ(hook[1], "@Silent @OnException --info " + head + from);
  EXPECT_EQ(hook[2], "@Silent @OnException --info " + head + hint);
  // Dropping the 23 characters of stamp leaves the text that the hook gets after its prefix.
  EXPECT_EQ(hook[3], "@Silent @OnException --info " + lines[3].substr(23));
}

// Being nice only keeps an exception from the hook; the report is shortened to one line for soft
// exceptions alone.
TEST_F(ReportsTest, NiceExceptionGetsTheFullReportButNotTheHook) {
  ExceptionHook = Hook;
  ENiceException nice("harmless");
  ReportException(&nice, nullptr, "");
  ASSERT_EQ(sink_.texts().size(), 1u);
  EXPECT_EQ(SplitLines(sink_.texts()[0]).size(), 4u);
  EXPECT_NE(sink_.texts()[0].find(" from \xABUnknown\xBB"), std::string::npos);
  EXPECT_TRUE(hook_texts().empty());
  EXPECT_TRUE(IsNiceException(nullptr));
  EXPECT_TRUE(IsNiceException(&nice));
  EMasterObject soft("x");
  EXPECT_TRUE(IsNiceException(&soft));
  EHarmException harm("x");
  EXPECT_FALSE(IsNiceException(&harm));
}

TEST_F(ReportsTest, HookAndSinkFailuresStayInside) {
  EXPECT_EQ(SendToHook("text"), 0);  // no hook
  ExceptionHook = Hook;
  EXPECT_EQ(SendToHook(""), 0);
  EXPECT_EQ(SendToHook("text"), 7);
  // An echo exception makes the failure report a single bare line, which the check below can
  // compare exactly.
  ExceptionHook = [](const std::string&) -> int32_t { throw EEchoException("hook broke"); };
  EXPECT_EQ(SendToHook("text"), 0);
  EXPECT_EQ(sink_.texts(), std::vector<std::string>{"hook broke\r\n"});

  // Not put back here: the destructor of sink_ restores the sink that was set before the fixture.
  ReportSink = [](const std::string&) { throw std::runtime_error("sink broke"); };
  EHarmException harm("lost");
  // The throwing hook is still set, so this passes through a failing sink, a failing hook and the
  // failed report of that hook.
  ReportException(&harm, nullptr, "");  // must not escape
  SendToSink("lost too", "\r\n");
}

// The cases cover blank input, each kind of line end, both together, and a quote already present.
// With both line ends, two quotes open but one closes.
TEST(CleanExceptionTextTest, Rules) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"  \t\r\n ", ""},
      {"Exception C in module app.exe at 0001A2B3.\nAccess violation at address 0041A2B3 in "
       "module 'app.exe'. Read of address 00000000.",
       "C in app.exe at 0001A2B3 \xABViolation at 0041A2B3 in 'app.exe'. Read of 00000000\xBB"},
      {"Access violation at address 0041A2B3 in module 'app.exe'. Read of address 00000000.",
       "Violation at 0041A2B3 in 'app.exe'. Read of 00000000"},
      {"'x' is not a valid integer value", "'x' is bad integer value"},
      {"Floating point division by zero", "Float division by zero"},
      {"Invalid floating point operation.", "Bad float operation"},
      {"Cannot access package information for package X", "Fail package X"},
      {"one.\r\ntwo.\r\nthree", "one \xABtwo.\r\nthree\xBB"},
      {"one.\r\ntwo.\nthree", "one \xABtwo \xABthree\xBB"},
      {"no break here.", "no break here"},
      {"Exception", "Exception"},
      {"Exception x.", "x"},
      {"quoted \xAB already", "quoted \xAB already\xBB"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanExceptionText(c.in), c.out) << c.in;
}

TEST(QuoteTest, Guillemets) {
  // Empty text still gets both quotes.
  EXPECT_EQ(Quote(""), "\xAB\xBB");
  EXPECT_EQ(Quote("TFifo"), "\xABTFifo\xBB");
}

}  // namespace
}  // namespace korvo
