// KorvoTest and KorvoServe at their edges, against bare peers of \\.\pipe\test: texts that
// arrive apart, a server that serves on whatever comes, Ctrl+C and SIGTERM, and standard input
// without line ends; the programs' --help. On POSIX the suite makes a short folder of its own
// under /tmp its children's TMPDIR, so its \\.\pipe\test meets no other suite's and the socket
// path stays short whatever the checkout's or TMPDIR's path; on Windows the suite runs alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "korvo/platform/clock.h"
#include "korvo/platform/errors.h"
#include "korvo/platform/pipe.h"
#include "tests/process_util.h"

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
// without starting anything: no journal line, the born/kill log beside it left as it was. A
// version switch beside a help switch still gives the whole text; alone it gives one line.
TEST(PipeProcess, HelpAndVersionPrintUsageAndEndWithoutChatting) {
  std::vector<std::string> switches = {"--help", "-h", "--version --help", "-h -V"};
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
      std::vector<std::string> args = {"-BornKillLog"};
      for (size_t at = 0, end; at <= help.size(); at = end + 1) {
        end = std::min(help.find(' ', at), help.size());
        args.push_back(help.substr(at, end - at));
      }
      ChildProcess child(program, args, {{"TMPDIR", dir.path()}});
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
    // --version and -V alone: one line, as GNU programs give it, and nothing started.
    for (const std::string version : {"--version", "-V"}) {
      SCOPED_TRACE(name + " " + version);
      ChildProcess child(program, {"-BornKillLog", version}, {{"TMPDIR", dir.path()}});
      ASSERT_EQ(child.Wait(kDeadline), 0) << child.Output();
      std::string out = child.Output();  // the Windows runtime writes the line end as CR LF
      out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
      EXPECT_EQ(out, name + " " KORVO_VERSION " (korvo)\n");
      EXPECT_TRUE(FileExists(log));
      ExpectClean(child);
    }
  }
}

// Ctrl+C, and on POSIX SIGTERM too (Windows has no such request; under Wine the SIGINT that
// ChildProcess sends is Windows' Ctrl+C).
TEST(PipeProcess, CtrlCOrSigtermEndsTheClientTheOrderlyWay) {
#if defined(_WIN32)
  const bool kSignals[] = {false};
  const char kSuffix[] = ".exe";
#else
  const bool kSignals[] = {false, true};
  const char kSuffix[] = "";
#endif
  for (bool sigterm : kSignals) {
    SCOPED_TRACE(sigterm ? "SIGTERM" : "SIGINT");
    TempDir dir;
    std::string program = dir.path() + "/KorvoTest" + kSuffix;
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

// POSIX only: the shell pipeline that closes the output is a POSIX one.
#if !defined(_WIN32)
// Output nobody reads any more (KorvoTest | head -1) ends the client the orderly way with status
// 1 at its next write, instead of leaving it to retry the pipe for ever: without a server each
// retry writes a journal line.
TEST(PipeProcess, OutputNobodyReadsEndsTheClientWithStatusOne) {
  TempDir dir;
  std::vector<std::string> args{
      "-c", "{ \"$@\" </dev/null; echo \"ended $?\" >&2; } | head -n 1 >/dev/null", "sh"};
  for (const std::string& word : LaunchWords(KORVO_TEST_PROGRAM)) args.push_back(word);
  ChildProcess shell("/bin/sh", args, {{"TMPDIR", dir.path()}});
  ASSERT_EQ(shell.Wait(kDeadline), 0) << shell.Output();
  EXPECT_NE(shell.Output().find("ended 1\n"), std::string::npos) << shell.Output();
}
#endif

// A KorvoTest on endless input without line ends, read as lines of 64 KiB: its standard input
// is /dev/zero on POSIX, zeros written without end on Windows.
std::unique_ptr<ChildProcess> StartOnEndlessInput(
    const std::map<std::string, std::string>& env = {}) {
#if defined(_WIN32)
  auto client = std::make_unique<ChildProcess>(KORVO_TEST_PROGRAM, std::vector<std::string>{}, env);
  client->FeedZeros();
  return client;
#else
  std::vector<std::string> args{"-c", "exec \"$@\" < /dev/zero", "sh"};
  for (const std::string& word : LaunchWords(KORVO_TEST_PROGRAM)) args.push_back(word);
  return std::make_unique<ChildProcess>("/bin/sh", args, env);
#endif
}

// Ctrl+C or SIGTERM ends the client within a bound however much input waits and whether or not a
// peer takes it: with no server, the lines queued before are not sent one retry pause after
// another; with a peer that does not read, the end does not wait for it. Either way the pipe
// is closed with "Close Code 0" and the status is 0. The cases run side by side, each with a
// TMPDIR, and so a \\.\pipe\test, of its own. Windows has one \\.\pipe\test: there the two
// without a server go together and the one with a peer after them, and Ctrl+C stands in for
// SIGTERM, which Windows does not have.
struct InterruptCase {
  const char* name;
  bool endless;  // else 40 typed lines
  bool peer;     // a peer that accepts and never reads
  bool sigterm;
  TempDir tmp;
  std::unique_ptr<PipePeer> server;
  std::unique_ptr<ChildProcess> client;
};

void InterruptTogether(const std::vector<InterruptCase*>& group) {
  for (InterruptCase* one : group) {
    InterruptCase& c = *one;
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env = {{"TMPDIR", c.tmp.path()}};
    if (c.peer) {
      c.server = std::make_unique<PipePeer>(c.tmp.path());
      ASSERT_TRUE(c.server->Listening());
    }
    c.client = c.endless ? StartOnEndlessInput(env)
                         : std::make_unique<ChildProcess>(KORVO_TEST_PROGRAM,
                                                          std::vector<std::string>{}, env);
  }
  for (InterruptCase* one : group) {
    InterruptCase& c = *one;
    SCOPED_TRACE(c.name);
    ChildProcess& client = *c.client;
    if (c.peer) {
      ASSERT_TRUE(c.server->Accept(kDeadline)) << client.Output();
      ASSERT_TRUE(client.WaitForText("Connected Code 0", kDeadline)) << client.Output();
      // The peer takes the first line and then no more: the socket fills behind it.
      ASSERT_TRUE(c.server->WaitFor(
          [](const std::string& r) { return r.find("\r\n") != std::string::npos; }, kDeadline));
      continue;
    }
    ASSERT_TRUE(client.WaitForText("CreateFile Code 2", kDeadline)) << client.Output();
    if (!c.endless) {
      std::string lines;
      for (int i = 0; i < 40; ++i) lines += "line " + std::to_string(i) + "\n";
      ASSERT_TRUE(client.Write(lines));
    }
  }
  // A pass later the input threads have long queued what they were given.
  for (InterruptCase* c : group) {
    if (c->peer) continue;
    size_t passes = CountOf(c->client->Output(), "CreateFile Code ");
    ASSERT_TRUE(c->client->WaitForOutput(
        [&](const std::string& out) { return CountOf(out, "CreateFile Code ") > passes; },
        kDeadline));
  }
  auto start = std::chrono::steady_clock::now();
  for (InterruptCase* c : group) {
    if (c->sigterm)
      c->client->Terminate();
    else
      c->client->Interrupt();
  }
  for (InterruptCase* c : group) {
    SCOPED_TRACE(c->name);
    ChildProcess& client = *c->client;
    int status = client.Wait(kDeadline);
    auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(status, 0) << client.Output().substr(0, 2000);
    EXPECT_LE(took.count(), 3000);
    EXPECT_NE(client.Output().find("\\\\.\\pipe\\test Close Code 0\r\n"), std::string::npos)
        << client.Output().substr(0, 2000);
    ExpectClean(client);
  }
}

TEST(PipeProcess, AnInterruptedClientEndsWithinThreeSecondsWhateverWaits) {
#if defined(_WIN32)
  const bool kSigterm = false;
#else
  const bool kSigterm = true;
#endif
  InterruptCase cases[] = {
      {"40 lines, no server, SIGTERM", false, false, kSigterm, {}, nullptr, nullptr},
      {"endless input, no server, SIGINT", true, false, false, {}, nullptr, nullptr},
      {"endless input, a peer that does not read, SIGINT", true, true, false, {}, nullptr, nullptr},
  };
#if defined(_WIN32)
  InterruptTogether({&cases[0], &cases[1]});
  InterruptTogether({&cases[2]});
#else
  InterruptTogether({&cases[0], &cases[1], &cases[2]});
#endif
}

// Against a peer that accepts and never reads, KorvoTest on endless input takes no more console
// input once the pipe holds its cap of send text: its memory stops growing and then stays flat,
// and what waits is not lost but goes out, in order and whole, once the peer reads. (A few
// seconds, not minutes: the cap is reached about two seconds after the connection, at 64 KiB a
// pass; without it the memory grows at 640 KiB a second and more, and never settles.)
TEST(PipeProcess, MemoryStaysFlatWhileThePeerDoesNotRead) {
  PipePeer peer(PeerDir());
  ASSERT_TRUE(peer.Listening());
  auto client = StartOnEndlessInput();
  ASSERT_TRUE(peer.Accept(kDeadline)) << client->Output();
  ASSERT_TRUE(client->WaitForText("Connected Code 0", kDeadline)) << client->Output();
  long first = client->ResidentKiB();
  ASSERT_GT(first, 0);
  // Settled: it grew by no more than 64 KiB over the last second (the samples 250 ms apart).
  std::vector<long> samples = {first};
  auto give_up = std::chrono::steady_clock::now() + seconds(15);
  while (samples.size() < 5 || samples.back() - samples[samples.size() - 5] > 64) {
    ASSERT_TRUE(std::chrono::steady_clock::now() < give_up)
        << "still growing: KiB " << first << " at the connection, now " << samples.back();
    PlatformSleep(250);
    samples.push_back(client->ResidentKiB());
  }
  long settled = samples.back();
  long highest = settled;
  for (int i = 0; i < 8; ++i) {
    PlatformSleep(250);
    highest = std::max(highest, client->ResidentKiB());
  }
  // And flat for two seconds more.
  EXPECT_LE(highest - settled, 256) << "KiB at " << settled << ", then up to " << highest;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The console queue and the pipe's send text, each capped at no more than 4 MiB, make all of
  // the growth (sanitizers add their own bookkeeping to every byte).
  EXPECT_LE(highest - first, 2 * 4096) << "KiB at the connection " << first << ", then " << highest;
#endif
  // The peer reads: what waited comes out, each line whole.
  ASSERT_TRUE(
      peer.WaitFor([](const std::string& r) { return CountOf(r, "\r\n") >= 30; }, kDeadline))
      << peer.Received().size();
  const std::string& got = peer.Received();
  size_t lines = 0;
  for (size_t at = 0, end; (end = got.find("\r\n", at)) != std::string::npos; at = end + 2) {
    std::string one = got.substr(at, end - at);
    size_t text = one.find(" => ");
    ASSERT_NE(text, std::string::npos) << lines;
    EXPECT_TRUE(Matches(one.substr(0, text), std::string("^") + kStamp + "$")) << lines;
    EXPECT_EQ(one.size() - text - 4, 65536u) << lines;
    EXPECT_EQ(one.find_first_not_of('\0', text + 4), std::string::npos) << lines;
    ++lines;
  }
  EXPECT_GE(lines, 30u);
  client->Interrupt();
  EXPECT_EQ(client->Wait(kDeadline), 0) << client->Output().substr(0, 2000);
  ExpectClean(*client);
}

TEST(PipeProcess, CtrlCEndsKorvoServeTheOrderlyWay) {
  auto server = Start(KORVO_SERVE_PROGRAM);
  ASSERT_TRUE(server->WaitForText("CreateNamedPipe Code 0\r\n", kDeadline)) << server->Output();
  server->Interrupt();
  EXPECT_EQ(server->Wait(kDeadline), 0) << server->Output();
  EXPECT_NE(server->Output().find("Close Code 0\r\n"), std::string::npos) << server->Output();
  ExpectClean(*server);
}

}  // namespace
}  // namespace korvo::testing
