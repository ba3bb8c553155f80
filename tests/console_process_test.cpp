// The console threads with real pipes for standard input and output.
#include <gtest/gtest.h>

#include <string>

#include "tests/process_util.h"

namespace korvo::testing {
namespace {

using std::chrono::seconds;

TEST(ConsoleProcess, LinesComeBackInOrderEachTextFollowedByCrLf) {
  ChildProcess probe(KORVO_CONSOLE_PROBE, {"echo"});
  ASSERT_TRUE(probe.Started());
  // Written at once, before the reader takes any: they wait in the queue in order.
  std::string typed, expected;
  for (int i = 0; i < 200; ++i) {
    typed += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
    expected += "<line " + std::to_string(i) + ">\r\n";
  }
  ASSERT_TRUE(probe.Write(typed + "\n" + "crlf\n"));
  expected += "ends with\r\n\r\n";  // the thread adds its CR LF also after one already there
  EXPECT_TRUE(probe.WaitForText(expected, seconds(30))) << probe.Output();
  EXPECT_EQ(probe.Output(), expected);  // the empty line printed nothing
  ASSERT_TRUE(probe.Write("quit\n"));
  EXPECT_EQ(probe.Wait(seconds(30)), 0) << probe.Output();
  EXPECT_EQ(probe.Output().find("Sanitizer"), std::string::npos) << probe.Output();
}

TEST(ConsoleProcess, ShutDownDoesNotWaitForAKeyPressAndTheNextReaderGetsTheLine) {
  ChildProcess probe(KORVO_CONSOLE_PROBE, {"abandon"});
  ASSERT_TRUE(probe.Started());
  // Nothing is typed and the input stays open: the stop must still return.
  ASSERT_TRUE(probe.WaitForText("freed\r\n", seconds(30))) << probe.Output();
  ASSERT_TRUE(probe.Write("hello\n"));
  EXPECT_TRUE(probe.WaitForText("second hello\r\n", seconds(30))) << probe.Output();
  EXPECT_EQ(probe.Wait(seconds(30)), 0) << probe.Output();
  EXPECT_EQ(probe.Output().find("Sanitizer"), std::string::npos) << probe.Output();
}

TEST(ConsoleProcess, EndOfInputLeavesTheReaderIdle) {
  ChildProcess probe(KORVO_CONSOLE_PROBE, {"echo"});
  ASSERT_TRUE(probe.Started());
  ASSERT_TRUE(probe.Write("last"));
  probe.CloseInput();  // the end of input closes the unfinished line
  EXPECT_TRUE(probe.WaitForText("<last>\r\n", seconds(30))) << probe.Output();
  probe.Kill();
}

}  // namespace
}  // namespace korvo::testing
