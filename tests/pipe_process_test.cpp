// KorvoTest and KorvoServe at their edges, against a peer of the platform layer's own pipe in
// this process: texts that arrive apart, a server that serves on whatever comes, Ctrl+C and
// SIGTERM, and standard input without line ends. The suite's TMPDIR is its own (set by CTest),
// so on POSIX its \\.\pipe\test meets no other suite's.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/pipe.h"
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

// One end of \\.\pipe\test through the platform layer: the server, or a client.
class Peer {
 public:
  static std::unique_ptr<Peer> Server() {
    auto peer = std::unique_ptr<Peer>(new Peer);
    peer->handle_ = PlatformCreateNamedPipe(kPipe, kPipeAccessDuplex | kFileFlagOverlapped, 0, 1,
                                            65536, 65536, 50, nullptr);
    return peer;
  }
  static std::unique_ptr<Peer> Client() {
    auto peer = std::unique_ptr<Peer>(new Peer);
    peer->handle_ = PlatformPipeCreateFile(kPipe, kGenericRead | kGenericWrite,
                                           kFileShareRead | kFileShareWrite, nullptr, kOpenExisting,
                                           kFileFlagOverlapped);
    return peer;
  }
  ~Peer() { Close(); }
  bool Open() const { return handle_ != kPlatformInvalidHandle; }

  // A server: until a client has come (its first read is left outstanding).
  bool Accept(milliseconds deadline) {
    return Within(deadline,
                  [this] {
                    Collect();
                    return reading_ || handle_ == kPlatformInvalidHandle;
                  }) &&
           reading_;
  }
  bool Send(const std::string& text) {
    uint32_t count = 0;
    if (PlatformPipeWriteFile(handle_, text.data(), static_cast<uint32_t>(text.size()), &count,
                              &tx_))
      return true;
    return PlatformPipeLastError() == ERROR_IO_PENDING_CODE &&
           PlatformPipeGetOverlappedResult(handle_, &tx_, &count, true);
  }
  bool WaitFor(const std::function<bool(const std::string&)>& condition, milliseconds deadline) {
    return Within(deadline, [&] {
      Collect();
      return condition(received_);
    });
  }
  const std::string& Received() const { return received_; }
  // The error that ended the connection, 0 while it stands.
  uint32_t Broken() const { return broken_; }
  void Close() {
    if (handle_ == kPlatformInvalidHandle) return;
    uint32_t count = 0;
    if (reading_ && PlatformPipeCancelIo(handle_, &rx_))
      PlatformPipeGetOverlappedResult(handle_, &rx_, &count, true);
    reading_ = false;
    PlatformPipeCloseHandle(handle_);
    handle_ = kPlatformInvalidHandle;
  }

 private:
  Peer() = default;
  // Takes what has come and keeps one read outstanding.
  void Collect() {
    if (handle_ == kPlatformInvalidHandle || broken_ != 0) return;
    uint32_t count = 0;
    if (reading_) {
      if (!PlatformPipeGetOverlappedResult(handle_, &rx_, &count, false)) {
        if (PlatformPipeLastError() != ERROR_IO_INCOMPLETE_CODE) broken_ = PlatformPipeLastError();
        return;
      }
      received_.append(buffer_, count);
      reading_ = false;
    }
    for (;;) {
      if (PlatformPipeReadFile(handle_, buffer_, sizeof buffer_, &count, &rx_)) {
        received_.append(buffer_, count);
        continue;
      }
      uint32_t error = PlatformPipeLastError();
      if (error == ERROR_IO_PENDING_CODE) reading_ = true;
      if (error != ERROR_IO_PENDING_CODE && error != ERROR_PIPE_LISTENING_CODE) broken_ = error;
      return;
    }
  }

  PlatformHandle handle_ = kPlatformInvalidHandle;
  PlatformOverlapped rx_ = {};
  PlatformOverlapped tx_ = {};
  bool reading_ = false;
  uint32_t broken_ = 0;
  char buffer_[65536];
  std::string received_;
};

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
  auto peer = Peer::Server();
  ASSERT_TRUE(peer->Open()) << PlatformPipeLastError();
  auto client = Start(KORVO_TEST_PROGRAM);
  ASSERT_TRUE(peer->Accept(kDeadline)) << client->Output();
  ASSERT_TRUE(client->WaitForText("Connected Code 0", kDeadline)) << client->Output();
  ASSERT_TRUE(peer->Send("hello\r\n"));
  PlatformSleep(30);
  ASSERT_TRUE(peer->Send("exit\r\n"));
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
    std::unique_ptr<Peer> client;
    ASSERT_TRUE(Within(kDeadline, [&] {
      client = Peer::Client();
      return client->Open();
    })) << server->Output();
    ASSERT_TRUE(client->Send("exit\r\n"));
    ASSERT_TRUE(server->WaitForOutput(
        [&](const std::string& out) { return CountOf(out, " => exit\r\n") >= size_t(round); },
        kDeadline))
        << server->Output();
    client->Close();
    ASSERT_TRUE(server->WaitForOutput(
        [&](const std::string& out) { return CountOf(out, "Close Code 109\r\n") >= size_t(round); },
        kDeadline))
        << server->Output();
    EXPECT_TRUE(server->Running());
  }
  server->Kill();
}

TEST(PipeProcess, EndlessInputWithoutLineEndsGoesOutInPiecesOf64KiB) {
  auto peer = Peer::Server();
  ASSERT_TRUE(peer->Open());
  auto client = Start(KORVO_TEST_PROGRAM);
  ASSERT_TRUE(peer->Accept(kDeadline)) << client->Output();
  const size_t total = 3 * 65536 + 1000;
  ASSERT_TRUE(client->Write(std::string(total, 'x') + "\n"));
  ASSERT_TRUE(
      peer->WaitFor([](const std::string& r) { return CountOf(r, "\r\n") >= 4; }, kDeadline))
      << peer->Received().size();
  // Each piece is one line of its own, stamped; together they are the whole line. (Too long
  // for a regular expression of the standard library, which recurses per character.)
  std::vector<size_t> pieces;
  const std::string& got = peer->Received();
  for (size_t at = 0, end; (end = got.find("\r\n", at)) != std::string::npos; at = end + 2) {
    std::string one = got.substr(at, end - at);
    size_t text = one.find(" => ");
    ASSERT_NE(text, std::string::npos) << one.substr(0, 40);
    EXPECT_TRUE(Matches(one.substr(0, text), std::string("^") + kStamp + "$")) << one.substr(0, 40);
    EXPECT_EQ(one.find_first_not_of('x', text + 4), std::string::npos);
    pieces.push_back(one.size() - text - 4);
  }
  EXPECT_EQ(pieces, (std::vector<size_t>{65536, 65536, 65536, 1000}));
  peer->Send("exit");
  EXPECT_EQ(client->Wait(kDeadline), 0) << client->Output();
  ExpectClean(*client);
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
    auto peer = Peer::Server();
    ASSERT_TRUE(peer->Open());
    ChildProcess client(program, {"-BornKillLog"});
    ASSERT_TRUE(peer->Accept(kDeadline)) << client.Output();
    ASSERT_TRUE(client.WaitForText("Connected Code 0", kDeadline)) << client.Output();
    // The line typed right before the signal still goes out.
    ASSERT_TRUE(client.Write("typed last\n"));
    if (sigterm)
      client.Terminate();
    else
      client.Interrupt();
    EXPECT_EQ(client.Wait(kDeadline), 0) << client.Output();
    EXPECT_TRUE(peer->WaitFor(
        [](const std::string& r) { return r.find(" => typed last\r\n") != std::string::npos; },
        kDeadline))
        << peer->Received();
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
