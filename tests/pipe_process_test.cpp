// KorvoTest and KorvoServe at their edges, against bare peers of \\.\pipe\test: texts that
// arrive apart, a server that serves on whatever comes, Ctrl+C and SIGTERM, and standard input
// without line ends; the programs' --help. On POSIX the suite makes a short folder of its own
// under /tmp its children's TMPDIR, so its \\.\pipe\test meets no other suite's and the socket
// path stays short whatever the checkout's or TMPDIR's path; on Windows the suite runs alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "korvo/platform/clock.h"
#include "korvo/platform/errors.h"
#include "korvo/platform/pipe.h"
#include "korvo/tests/process_util.h"

namespace korvo::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const seconds kDeadline(30);
const char kPipe[] = "\\\\.\\pipe\\test";
const char kStamp[] = "\\d{4}\\.\\d{2}\\.\\d{2}-\\d{2}.\\d{2}.\\d{2}";

bool Matches(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

bool Within(milliseconds deadline, const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    PlatformSleep(5);
  }
  return true;
}

// The suite's TMPDIR, where PipePeer's socket file lies on POSIX (the suite's own folder, set
// below), with the pipe layer's default.
std::string PeerDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

class ChildrenEndWithTheSuite : public ::testing::Environment {
 public:
  void SetUp() override {
    EndChildrenWithThisProcess();
#if !defined(_WIN32)
    // The children inherit it: every socket of the suite lies in this short folder.
    tmp_ = std::make_unique<TempDir>();
    if (!tmp_->path().empty()) setenv("TMPDIR", tmp_->path().c_str(), 1);
#endif
  }
  void TearDown() override { tmp_.reset(); }

 private:
  std::unique_ptr<TempDir> tmp_;
};
::testing::Environment* const kChildrenEndWithTheSuite =
    ::testing::AddGlobalTestEnvironment(new ChildrenEndWithTheSuite);

// A client of \\.\pipe\test on the platform layer's pipe, as bare as PipePeer: it sends a
// text and goes.
bool SendAsClient(const std::string& text) {
  PlatformHandle client =
      PlatformPipeCreateFile(kPipe, kGenericRead | kGenericWrite, kFileShareRead | kFileShareWrite,
                             nullptr, kOpenExisting, kFileFlagOverlapped);
  if (client == kPlatformInvalidHandle) return false;
  PlatformOverlapped tx = {};
  uint32_t count = 0;
  bool sent =
      PlatformPipeWriteFile(client, text.data(), static_cast<uint32_t>(text.size()), &count, &tx) ||
      (PlatformPipeLastError() == ERROR_IO_PENDING_CODE &&
       PlatformPipeGetOverlappedResult(client, &tx, &count, true));
  PlatformPipeCloseHandle(client);
  return sent;
}

std::unique_ptr<ChildProcess> Start(const char* program,
                                    const std::vector<std::string>& args = {}) {
  return std::make_unique<ChildProcess>(program, args);
}

void ExpectClean(ChildProcess& program) {
  EXPECT_EQ(program.Output().find("Sanitizer"), std::string::npos) << program.Output();
}

// As on Win32, a text that arrives while the client's read is outstanding is one received text,
// whatever follows it 30 ms later; so "exit" sent that way ends the client.
TEST(PipeProcess, TwoTextsThirtyMillisecondsApartAreTwoReceivedTexts) {
  PipePeer peer(PeerDir());
  ASSERT_TRUE(peer.Listening());
  auto client = Start(KORVO_TEST_PROGRAM);
  ASSERT_TRUE(peer.Accept(kDeadline)) << client->Output();
  ASSERT_TRUE(client->WaitForText("Connected Code 0", kDeadline)) << client->Output();
  ASSERT_TRUE(peer.Send("hello\r\n"));
  PlatformSleep(30);
  ASSERT_TRUE(peer.Send("exit\r\n"));
  EXPECT_EQ(client->Wait(kDeadline), 0) << client->Output();
  const std::string& out = client->Output();
  EXPECT_TRUE(Matches(out, std::string(kStamp) + " => hello\r\n\r\n")) << out;
  EXPECT_TRUE(Matches(out, std::string(kStamp) + " => exit\r\n\r\n")) << out;
  EXPECT_NE(out.find("Close Code 0\r\n"), std::string::npos) << out;
  ExpectClean(*client);
}

TEST(PipeProcess, KorvoServeServesOnWhateverAClientSends) {
  auto server = Start(KORVO_SERVE_PROGRAM);
  ASSERT_TRUE(server->WaitForText("CreateNamedPipe Code 0\r\n", kDeadline)) << server->Output();
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    // The server may still be between its last client and listening again.
    ASSERT_TRUE(Within(kDeadline, [] { return SendAsClient("exit\r\n"); })) << server->Output();
    ASSERT_TRUE(server->WaitForOutput(
        [&](const std::string& out) { return CountOf(out, " => exit\r\n") >= size_t(round); },
        kDeadline))
        << server->Output();
    ASSERT_TRUE(server->WaitForOutput(
        [&](const std::string& out) { return CountOf(out, "Close Code 109\r\n") >= size_t(round); },
        kDeadline))
        << server->Output();
    EXPECT_TRUE(server->Running());
  }
  server->Kill();
}

TEST(PipeProcess, EndlessInputWithoutLineEndsGoesOutInPiecesOf64KiB) {
  PipePeer peer(PeerDir());
  ASSERT_TRUE(peer.Listening());
  auto client = Start(KORVO_TEST_PROGRAM);
  ASSERT_TRUE(peer.Accept(kDeadline)) << client->Output();
  const size_t total = 3 * 65536 + 1000;
  ASSERT_TRUE(client->Write(std::string(total, 'x') + "\n"));
  ASSERT_TRUE(peer.WaitFor([](const std::string& r) { return CountOf(r, "\r\n") >= 4; }, kDeadline))
      << peer.Received().size();
  // Each piece is one line of its own, stamped; together they are the whole line. (Too long
  // for a regular expression of the standard library, which recurses per character.)
  std::vector<size_t> pieces;
  const std::string& got = peer.Received();
  for (size_t at = 0, end; (end = got.find("\r\n", at)) != std::string::npos; at = end + 2) {
    std::string one = got.substr(at, end - at);
    size_t text = one.find(" => ");
    ASSERT_NE(text, std::string::npos) << one.substr(0, 40);
    EXPECT_TRUE(Matches(one.substr(0, text), std::string("^") + kStamp + "$")) << one.substr(0, 40);
    EXPECT_EQ(one.find_first_not_of('x', text + 4), std::string::npos);
    pieces.push_back(one.size() - text - 4);
  }
  EXPECT_EQ(pieces, (std::vector<size_t>{65536, 65536, 65536, 1000}));
  peer.Send("exit");
  EXPECT_EQ(client->Wait(kDeadline), 0) << client->Output();
  ExpectClean(*client);
}

// Each help switch makes either program print its usage, the pipe's name (and on POSIX the socket
// path under the TMPDIR it was given), the exit rule and the version, and end with status 0
// without starting anything: no journal line, the born/kill log beside it left as it was.
TEST(PipeProcess, HelpAndVersionPrintUsageAndEndWithoutChatting) {
  std::vector<std::string> switches = {"--help", "-h", "--version", "-V"};
#if defined(_WIN32)
  switches.push_back("/?");
#endif
  for (const std::string built : {KORVO_TEST_PROGRAM, KORVO_SERVE_PROGRAM}) {
    const std::string name =
        built.find("KorvoServe") != std::string::npos ? "KorvoServe" : "KorvoTest";
    TempDir dir;
    const std::string program = dir.path() + "/" + built.substr(built.find_last_of("/\\") + 1);
    ASSERT_TRUE(CopyFile(built, program));
    const std::string log = dir.path() + "/BORNKILL.LOG";
    ASSERT_TRUE(CopyFile(built, log));  // any content: it must stay
    for (const std::string& help : switches) {
      SCOPED_TRACE(name + " " + help);
      ChildProcess child(program, {"-BornKillLog", help}, {{"TMPDIR", dir.path()}});
      ASSERT_EQ(child.Wait(kDeadline), 0) << child.Output();
      const std::string& out = child.Output();
      EXPECT_NE(out.find(name + " " KORVO_VERSION " (korvo)"), std::string::npos) << out;
      EXPECT_NE(out.find("Usage: " + name), std::string::npos) << out;
      EXPECT_NE(out.find(std::string("Pipe: ") + kPipe), std::string::npos) << out;
#if !defined(_WIN32)
      EXPECT_NE(out.find("Socket: " + dir.path() + "/CoreFxPipe_test "), std::string::npos) << out;
#endif
      EXPECT_NE(out.find(name == "KorvoTest" ? "\"exit\" arrives" : "\"exit\" does not end it"),
                std::string::npos)
          << out;
      EXPECT_NE(out.find("status is 0."), std::string::npos) << out;
      EXPECT_EQ(out.find(" => "), std::string::npos) << out;  // no journal: no pipe was made
      EXPECT_TRUE(FileExists(log));
      ExpectClean(child);
    }
  }
}

// POSIX only: a Windows program gets Ctrl+C from the console it shares, and these children
// have pipes, not a console.
#if !defined(_WIN32)

TEST(PipeProcess, CtrlCOrSigtermEndsTheClientTheOrderlyWay) {
  for (bool sigterm : {false, true}) {
    SCOPED_TRACE(sigterm ? "SIGTERM" : "SIGINT");
    TempDir dir;
    std::string program = dir.path() + "/KorvoTest";
    ASSERT_TRUE(CopyFile(KORVO_TEST_PROGRAM, program));
    PipePeer peer(PeerDir());
    ASSERT_TRUE(peer.Listening());
    ChildProcess client(program, {"-BornKillLog"});
    ASSERT_TRUE(peer.Accept(kDeadline)) << client.Output();
    ASSERT_TRUE(client.WaitForText("Connected Code 0", kDeadline)) << client.Output();
    // The line typed right before the signal still goes out.
    ASSERT_TRUE(client.Write("typed last\n"));
    if (sigterm)
      client.Terminate();
    else
      client.Interrupt();
    EXPECT_EQ(client.Wait(kDeadline), 0) << client.Output();
    EXPECT_TRUE(peer.WaitFor(
        [](const std::string& r) { return r.find(" => typed last\r\n") != std::string::npos; },
        kDeadline))
        << peer.Received();
    EXPECT_NE(client.Output().find("\\\\.\\pipe\\test Close Code 0\r\n"), std::string::npos)
        << client.Output();
    // The modules were shut down: the born/kill log ends with its balances.
    std::string log = ReadFile(dir.path() + "/BORNKILL.LOG");
    EXPECT_NE(log.find("BornKill balance = 0\r\nAllocate balance = 0\r\nAllocErrorsCount = 0"),
              std::string::npos)
        << log.substr(log.size() > 400 ? log.size() - 400 : 0);
    ExpectClean(client);
  }
}

TEST(PipeProcess, CtrlCEndsKorvoServeTheOrderlyWay) {
  auto server = Start(KORVO_SERVE_PROGRAM);
  ASSERT_TRUE(server->WaitForText("CreateNamedPipe Code 0\r\n", kDeadline)) << server->Output();
  server->Interrupt();
  EXPECT_EQ(server->Wait(kDeadline), 0) << server->Output();
  EXPECT_NE(server->Output().find("Close Code 0\r\n"), std::string::npos) << server->Output();
  ExpectClean(*server);
}

#endif

}  // namespace
}  // namespace korvo::testing
