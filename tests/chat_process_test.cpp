// KorvoTest and KorvoServe as real programs, their standard input and output on pipes, talking
// over the real pipe \\.\pipe\test. On POSIX the pipe layer carries it as a Unix-domain socket
// at $TMPDIR/CoreFxPipe_test, and every test has a TMPDIR of its own, so suites that run at
// once never meet on one socket. On Windows the name is one for the whole machine (here the
// whole Wine prefix): the suite runs alone, its cases one after another.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>

#include "tests/process_util.h"

namespace korvo::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const seconds kDeadline(30);
// The shared time stamp; the separator between the time's numbers is the regional one.
const char kStamp[] = "\\d{4}\\.\\d{2}\\.\\d{2}-\\d{2}.\\d{2}.\\d{2}";

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

bool Matches(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

// On Windows the pipe name is shared by every process in the prefix, so a child left behind by
// a suite that crashed or was timed out would hold \\.\pipe\test for the next run.
class ChildrenEndWithTheSuite : public ::testing::Environment {
 public:
  void SetUp() override { EndChildrenWithThisProcess(); }
};
::testing::Environment* const kChildrenEndWithTheSuite =
    ::testing::AddGlobalTestEnvironment(new ChildrenEndWithTheSuite);

// The programs of this build, or others named in the environment: the Windows runs pair a
// 32-bit KorvoTest with a 64-bit KorvoServe and the other way round.
std::string Program(const char* variable, const char* built) {
  const char* named = std::getenv(variable);
  return named != nullptr && *named != '\0' ? named : built;
}

class ChatProcess : public ::testing::Test {
 protected:
  std::map<std::string, std::string> Env() const { return {{"TMPDIR", tmp_.path()}}; }
  std::unique_ptr<ChildProcess> Client() {
    return std::make_unique<ChildProcess>(Program("KORVO_TEST_PROGRAM", KORVO_TEST_PROGRAM),
                                          std::vector<std::string>{}, Env());
  }
  std::unique_ptr<ChildProcess> Server() {
    return std::make_unique<ChildProcess>(Program("KORVO_SERVE_PROGRAM", KORVO_SERVE_PROGRAM),
                                          std::vector<std::string>{}, Env());
  }
  // A sanitizer build reports into the program's output.
  static void ExpectClean(ChildProcess& program) {
    EXPECT_EQ(program.Output().find("Sanitizer"), std::string::npos) << program.Output();
  }
  // The client has printed the journal line of its connection.
  static bool Connected(ChildProcess& program) {
    return program.WaitForText("Connected Code 0", kDeadline);
  }

  TempDir tmp_;
};

TEST_F(ChatProcess, TypedLinesGoOutStampedAndReceivedTextIsPrintedStamped) {
  PipePeer peer(tmp_.path());
  ASSERT_TRUE(peer.Listening());
  auto client = Client();
  ASSERT_TRUE(peer.Accept(kDeadline)) << client->Output();
  ASSERT_TRUE(Connected(*client)) << client->Output();

  // An empty typed line sends nothing; the next line is the first thing the peer gets.
  ASSERT_TRUE(client->Write("\nhello there\n"));
  ASSERT_TRUE(
      peer.WaitFor([](const std::string& r) { return CountOf(r, "\r\n") >= 1; }, kDeadline));
  EXPECT_TRUE(Matches(peer.Received(), std::string("^") + kStamp + " => hello there\r\n$"))
      << peer.Received();

  // A peer's text is printed after the local stamp, and the output thread adds CR LF, so a
  // text that brings its own line end is followed by an empty line.
  ASSERT_TRUE(peer.Send("how are you\r\n"));
  EXPECT_TRUE(client->WaitForOutput(
      [](const std::string& out) {
        return Matches(out, std::string(kStamp) + " => how are you\r\n\r\n");
      },
      kDeadline))
      << client->Output();
  // One of this program's own lines coming back never ends it: the stamp keeps it from "exit".
  ASSERT_TRUE(peer.Send("2024.01.02-03:04:05 => exit\r\n"));
  EXPECT_TRUE(client->WaitForText("=> 2024.01.02-03:04:05 => exit\r\n\r\n", kDeadline));
  ASSERT_TRUE(peer.Send("still\r\n"));
  EXPECT_TRUE(client->WaitForText("=> still\r\n", kDeadline)) << client->Output();
  ExpectClean(*client);
}

TEST_F(ChatProcess, ExitFromThePeerEndsTheProgramAfterTheJournal) {
  // Any letter case, blanks and line ends around it.
  for (const char* exit_text : {"exit", "  EXIT \r\n", "\tExIt\r\n"}) {
    SCOPED_TRACE(exit_text);
    TempDir tmp;
    PipePeer peer(tmp.path());
    ChildProcess client(KORVO_TEST_PROGRAM, {}, {{"TMPDIR", tmp.path()}});
    ASSERT_TRUE(peer.Accept(kDeadline)) << client.Output();
    ASSERT_TRUE(Connected(client)) << client.Output();
    ASSERT_TRUE(peer.Send(exit_text));
    auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Wait(kDeadline), 0) << client.Output();
    // The closing pause keeps it alive a good while after the text came.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, milliseconds(1000));
    const std::string& out = client.Output();
    size_t text_at = out.find(std::string(" => ") + exit_text + "\r\n");
    size_t close_at = out.find("\\\\.\\pipe\\test Close Code 0\r\n");
    EXPECT_NE(text_at, std::string::npos) << out;
    EXPECT_NE(close_at, std::string::npos) << out;
    EXPECT_LT(text_at, close_at) << out;
    ExpectClean(client);
  }
}

TEST_F(ChatProcess, ExitSplitOverTwoPassesDoesNotEndIt) {
  PipePeer peer(tmp_.path());
  auto client = Client();
  ASSERT_TRUE(peer.Accept(kDeadline));
  ASSERT_TRUE(Connected(*client)) << client->Output();
  ASSERT_TRUE(peer.Send("ex"));
  ASSERT_TRUE(client->WaitForText("=> ex\r\n", kDeadline)) << client->Output();
  ASSERT_TRUE(peer.Send("it"));
  ASSERT_TRUE(client->WaitForText("=> it\r\n", kDeadline)) << client->Output();
  // The loop still runs: it takes and prints what comes next.
  ASSERT_TRUE(peer.Send("exit now\r\n"));
  EXPECT_TRUE(client->WaitForText("=> exit now\r\n", kDeadline)) << client->Output();
  ASSERT_TRUE(peer.Send("more\r\n"));
  EXPECT_TRUE(client->WaitForText("=> more\r\n", kDeadline)) << client->Output();
  EXPECT_TRUE(client->Running());
}

TEST_F(ChatProcess, WithoutAServerEachPassRetriesAndTypedLinesWaitForIt) {
  auto client = Client();
  ASSERT_TRUE(client->WaitForOutput(
      [](const std::string& out) { return CountOf(out, "CreateFile Code 2\r\n") >= 2; }, kDeadline))
      << client->Output();
  EXPECT_NE(client->Output().find("\\\\.\\pipe\\test InitializeSecurity Code 0"),
            std::string::npos);
  ASSERT_TRUE(client->Write("typed meanwhile\n"));
  // Two more failed passes: the line has surely been taken and queued in the endpoint.
  size_t seen = CountOf(client->Output(), "CreateFile Code 2\r\n");
  ASSERT_TRUE(client->WaitForOutput(
      [&](const std::string& out) { return CountOf(out, "CreateFile Code 2\r\n") >= seen + 2; },
      kDeadline));

  PipePeer peer(tmp_.path());
  ASSERT_TRUE(peer.Accept(kDeadline)) << client->Output();
  EXPECT_TRUE(
      peer.WaitFor([](const std::string& r) { return r.find("\r\n") != r.npos; }, kDeadline));
  EXPECT_TRUE(Matches(peer.Received(), std::string("^") + kStamp + " => typed meanwhile\r\n$"))
      << peer.Received();
  EXPECT_TRUE(client->WaitForText("CreateFile Code 0\r\n", kDeadline)) << client->Output();
  EXPECT_TRUE(Connected(*client));
  ASSERT_TRUE(peer.Send("exit"));
  EXPECT_EQ(client->Wait(kDeadline), 0) << client->Output();
  ExpectClean(*client);
}

TEST_F(ChatProcess, ASecondClientFindsThePipeBusy) {
  auto server = Server();
  auto first = Client();
  ASSERT_TRUE(Connected(*first)) << first->Output() << server->Output();
  auto second = Client();
  EXPECT_TRUE(second->WaitForText("CreateFile Code 231\r\n", kDeadline)) << second->Output();
  EXPECT_EQ(second->Output().find("Connected Code 0"), std::string::npos);
}

TEST_F(ChatProcess, APeerKilledMidStreamBreaksThePipeAndCountsWhatWaited) {
  PipePeer peer(tmp_.path());
  auto client = Client();
  ASSERT_TRUE(peer.Accept(kDeadline));
  ASSERT_TRUE(Connected(*client)) << client->Output();
  // Far more than the socket holds, and the peer reads only a little of it: most of the line
  // is still waiting in the endpoint when the peer goes.
  ASSERT_TRUE(client->Write(std::string(4 * 1024 * 1024, 'x') + "\n"));
  ASSERT_TRUE(peer.WaitFor([](const std::string& r) { return r.size() >= 1000; }, kDeadline));
  peer.Abort();
  peer.StopListening();
  ASSERT_TRUE(client->WaitForText("Close Code 109\r\n", kDeadline)) << client->Output();
  ASSERT_TRUE(client->WaitForOutput(
      [](const std::string& out) {
        size_t close_at = out.find("Close Code 109");
        return close_at != std::string::npos &&
               CountOf(out.substr(close_at), "CreateFile Code 2\r\n") >= 3;
      },
      kDeadline))
      << client->Output();
  const std::string& out = client->Output();
  EXPECT_EQ(CountOf(out, "TxLost Code -1\r\n"), 1u) << out;
  EXPECT_EQ(CountOf(out, "RxLost Code -1\r\n"), 0u) << out;
}

TEST_F(ChatProcess, TwoTerminalChatWithKorvoServe) {
  auto server = Server();
  auto client = Client();
  ASSERT_TRUE(Connected(*client)) << client->Output();
  ASSERT_TRUE(server->WaitForText("CreateNamedPipe Code 0\r\n", kDeadline)) << server->Output();
  ASSERT_TRUE(Connected(*server)) << server->Output();

  // The server sends as typed; the client shows it after its own stamp.
  ASSERT_TRUE(server->Write("hello from the server\n"));
  EXPECT_TRUE(client->WaitForOutput(
      [](const std::string& out) {
        return Matches(out, std::string(kStamp) + " => hello from the server\r\n\r\n");
      },
      kDeadline))
      << client->Output();
  // The client sends stamped; the server shows its own stamp, then the client's.
  ASSERT_TRUE(client->Write("hi\n"));
  EXPECT_TRUE(server->WaitForOutput(
      [](const std::string& out) {
        return Matches(out, std::string(kStamp) + " => " + kStamp + " => hi\r\n\r\n");
      },
      kDeadline))
      << server->Output();

  // exit typed at the server ends the client; the server goes back to listening.
  ASSERT_TRUE(server->Write("exit\n"));
  EXPECT_EQ(client->Wait(kDeadline), 0) << client->Output();
  EXPECT_TRUE(server->WaitForText("Close Code 109\r\n", kDeadline)) << server->Output();
  auto next = Client();
  EXPECT_TRUE(Connected(*next)) << next->Output();
  EXPECT_TRUE(server->WaitForOutput(
      [](const std::string& out) { return CountOf(out, "Connected Code 0") >= 2; }, kDeadline))
      << server->Output();

  // A server killed under its client breaks the pipe for the client.
  server->Kill();
  EXPECT_TRUE(next->WaitForText("Close Code 109\r\n", kDeadline)) << next->Output();
  ExpectClean(*client);
  ExpectClean(*server);
}

// Under Wine the SIGINT that ChildProcess sends is Windows' Ctrl+C.
TEST_F(ChatProcess, CtrlCEndsTheServer) {
  auto server = Server();
  ASSERT_TRUE(server->WaitForText("CreateNamedPipe Code 0\r\n", kDeadline)) << server->Output();
  server->Interrupt();
  EXPECT_NE(server->Wait(kDeadline), -1);
}

// POSIX only: socat's peer is a socket file, which a Windows pipe is not.
#if !defined(_WIN32)

TEST_F(ChatProcess, ChatWithSocatAsThePeer) {
  if (!FileExists("/usr/bin/socat")) GTEST_SKIP() << "socat is not installed";
  std::string path = tmp_.path() + "/CoreFxPipe_test";
  ChildProcess socat("/usr/bin/socat", {"UNIX-LISTEN:" + path, "STDIO"}, Env());
  ASSERT_TRUE(socat.Started());
  // socat may need a moment to listen; the client retries on its own every second.
  auto client = Client();
  ASSERT_TRUE(Connected(*client)) << client->Output() << socat.Output();

  ASSERT_TRUE(client->Write("hello socat\n"));
  EXPECT_TRUE(socat.WaitForOutput(
      [](const std::string& out) {
        return Matches(out, std::string("^") + kStamp + " => hello socat\r\n$");
      },
      kDeadline))
      << socat.Output();
  ASSERT_TRUE(socat.Write("hi from socat\n"));
  EXPECT_TRUE(client->WaitForOutput(
      [](const std::string& out) {
        return Matches(out, std::string(kStamp) + " => hi from socat\n\r\n");
      },
      kDeadline))
      << client->Output();
  ASSERT_TRUE(socat.Write("Exit\n"));
  EXPECT_EQ(client->Wait(kDeadline), 0) << client->Output();
  EXPECT_NE(client->Output().find("Close Code 0\r\n"), std::string::npos);
  ExpectClean(*client);
}

#endif

}  // namespace
}  // namespace korvo::testing
