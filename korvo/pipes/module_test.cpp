#include <regex>

#include "korvo/pipes/pipe_test_util.h"

namespace korvo::testing {
namespace {

struct NameCase {
  const char* name;
  const char* host;
  const char* pipe_name;
  bool server;
  const char* path;
};

class PipeNameTest : public PipeModuleTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(PipeNameTest, SplitsAndBuildsThePath) {
  const NameCase& c = GetParam();
  std::string host, pipe_name;
  PipeSplitName(c.name, &host, &pipe_name);
  EXPECT_EQ(host, c.host);
  EXPECT_EQ(pipe_name, c.pipe_name);
  TPipe* pipe = PipeOpen(c.name, "");
  ASSERT_NE(pipe, nullptr);
  EXPECT_EQ(TPipe::IsServer(pipe), c.server);
  EXPECT_EQ(pipe->Path, c.path);
  EXPECT_EQ(pipe->Handle, kPlatformInvalidHandle);  // nothing is opened yet
  PipeClose(pipe);
}

INSTANTIATE_TEST_SUITE_P(
    Names, PipeNameTest,
    ::testing::Values(NameCase{".\\test", ".", "test", false, "\\\\.\\pipe\\test"},
                      NameCase{"test", "", "test", true, "\\\\.\\pipe\\test"},
                      NameCase{"\\test", "", "test", true, "\\\\.\\pipe\\test"},
                      NameCase{"srv\\a\\b", "srv", "a\\b", false, "\\\\srv\\pipe\\a\\b"},
                      NameCase{" . \\ test ", " . ", " test ", false, "\\\\.\\pipe\\test"},
                      NameCase{" \t\\test", " \t", "test", true, "\\\\.\\pipe\\test"}));

struct OptionCase {
  const char* options;
  int32_t time_out;
};

class PipeOptionTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(PipeOptionTest, ReadsTheTimeOut) {
  EXPECT_EQ(PipeParseTimeOut(GetParam().options), GetParam().time_out) << GetParam().options;
}

INSTANTIATE_TEST_SUITE_P(
    Options, PipeOptionTest,
    ::testing::Values(
        OptionCase{"", 1000}, OptionCase{"TimeOut=250", 250}, OptionCase{"timeout=250", 250},
        OptionCase{"TIMEOUT=  250 \t", 250}, OptionCase{"TimeOut =250", 1000},
        OptionCase{" TimeOut=250", 1000}, OptionCase{"TimeOut=abc", 1000},
        OptionCase{"TimeOut=25x", 1000}, OptionCase{"TimeOut=", 1000}, OptionCase{"TimeOut=-5", -5},
        OptionCase{"TimeOut=+7", 7}, OptionCase{"TimeOut=2147483647", 2147483647},
        OptionCase{"TimeOut=-2147483648", INT32_MIN}, OptionCase{"TimeOut=2147483648", 1000},
        OptionCase{"TimeOut=99999999999999999999", 1000}, OptionCase{"a=1\r\nTimeOut=7", 7},
        OptionCase{"a=1\rTimeOut=8\r\nb=2", 8}, OptionCase{"a=1\nTimeOut=9\nTimeOut=3", 9},
        OptionCase{"TimeOut=x\nTimeOut=3", 1000}, OptionCase{"TimeOut\nTimeOut=4", 4},
        OptionCase{"TimeOut=5=6", 1000}));

TEST_F(PipeModuleTest, FirstLineIsInitializeSecurityInTheJournalFormat) {
  TPipe* pipe = PipeOpen(".\\journal", "TimeOut=50");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  std::regex format(
      R"(\d{4}\.\d{2}\.\d{2}-\d{2}.\d{2}.\d{2} => \\\\\.\\pipe\\journal InitializeSecurity Code 0)");
  EXPECT_TRUE(std::regex_match(lines[0], format)) << lines[0];
  PipeClose(pipe);
}

TEST_F(PipeModuleTest, TakeJournalEndsEveryLineAndEmptiesIt) {
  TPipe* pipe = PipeOpen("journal", "");
  TPipe::LogEvent(pipe, "One", 1);
  TPipe::LogEvent(pipe, "Two", -2);
  EXPECT_EQ(PipeJournalCount(), 3);
  std::string all = PipeTakeJournal();
  EXPECT_EQ(PipeJournalCount(), 0);
  EXPECT_EQ(PipeTakeJournal(), "");
  std::regex three(
      "[^\r\n]+ InitializeSecurity Code 0\r\n[^\r\n]+ One Code 1\r\n[^\r\n]+ Two Code -2\r\n");
  EXPECT_TRUE(std::regex_match(all, three)) << all;
  PipeClose(pipe);
}

TEST_F(PipeModuleTest, CloseActsOnceAndOnlyOnLiveEndpoints) {
  TPipe* pipe = PipeOpen(".\\never-opened", "TimeOut=50");
  TakeLines();
  EXPECT_EQ(PipeClose(pipe), 0);
  std::vector<std::string> lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(IsEvent(lines[0], "\\\\.\\pipe\\never-opened", "Close", 0)) << lines[0];
  EXPECT_TRUE(LivePipes->empty());

  // The pointer is no longer a live endpoint: nothing is touched and nothing is written.
  EXPECT_EQ(PipeClose(pipe), 0);
  EXPECT_EQ(PipeSend(pipe, "x"), 0);
  EXPECT_EQ(PipeReceive(pipe, 10), "");
  EXPECT_EQ(PipeClose(nullptr), 0);
  EXPECT_EQ(PipeJournalCount(), 0);
}

TEST_F(PipeModuleTest, NullEndpointGivesNeutralValues) {
  TPipe::Poll(nullptr);
  TPipe::Disconnect(nullptr, 5, 1, 1);
  TPipe::LogEvent(nullptr, "X", 0);
  TPipe::QueueTx(nullptr, "x");
  EXPECT_FALSE(TPipe::IsServer(nullptr));
  EXPECT_EQ(TPipe::TakeRx(nullptr, 5), "");
  EXPECT_EQ(PipeSend(nullptr, "x"), 0);
  EXPECT_EQ(PipeReceive(nullptr, 5), "");
  EXPECT_EQ(PipeJournalCount(), 0);
}

TEST_F(PipeModuleTest, LiveListKeepsCreationOrder) {
  TPipe* a = PipeOpen("a", "");
  TPipe* b = PipeOpen("b", "");
  TPipe* c = PipeOpen("c", "");
  EXPECT_EQ(*LivePipes, (std::vector<TPipe*>{a, b, c}));
  PipeClose(b);
  EXPECT_EQ(*LivePipes, (std::vector<TPipe*>{a, c}));
  PipeClose(a);
  PipeClose(c);
}

TEST(PipeModuleLifetime, OutsideStartAndStopNothingIsJournalledOrPolled) {
  EXPECT_EQ(LivePipes, nullptr);
  EXPECT_EQ(PipeJournal, nullptr);
  TPipe* pipe = PipeOpen(".\\outside", "TimeOut=50");
  ASSERT_NE(pipe, nullptr);
  EXPECT_EQ(PipeJournalCount(), 0);
  EXPECT_EQ(PipeTakeJournal(), "");
  PipeSend(pipe, "queued?");  // not live: no poll, nothing queued
  EXPECT_EQ(pipe->TxText.Length(), 0);
  EXPECT_EQ(pipe->Handle, kPlatformInvalidHandle);
  EXPECT_EQ(PipeClose(pipe), 0);  // not in a list, so not destroyed by it
  delete pipe;
}

TEST(PipeModuleLifetime, RepeatedStartNeedsTheMatchingLastStop) {
  KorvoStop();  // a stop without a start does nothing
  KorvoStart();
  std::vector<TPipe*>* list = LivePipes;
  KorvoStart();
  EXPECT_EQ(LivePipes, list);
  KorvoStop();
  EXPECT_NE(LivePipes, nullptr);
  KorvoStop();
  EXPECT_EQ(LivePipes, nullptr);
  EXPECT_EQ(PipeJournal, nullptr);
}

TEST_F(PipeModuleTest, ShutDownLeavesEndpointsToTheirOwner) {
  TPipe* pipe = PipeOpen("left", "");
  KorvoStop();
  EXPECT_EQ(LivePipes, nullptr);
  delete pipe;  // still the caller's; its "Close" line goes nowhere
  KorvoStart();
}

}  // namespace
}  // namespace korvo::testing
