#include "korvo/pipes/pipe_test_util.h"

namespace korvo::testing {
namespace {

constexpr char kFast[] = "TimeOut=50";

std::string PathOf(const std::string& name) { return "\\\\.\\pipe\\" + name; }

std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed + i / 65536) & 0xFF);
  return s;
}

// A server and a client of one fresh pipe, both polled until connected.
class EndpointTest : public PipeModuleTest {
 protected:
  void Connect() {
    name_ = UniqueName("ep");
    server_ = PipeOpen(name_, kFast);
    client_ = PipeOpen(".\\" + name_, kFast);
    ASSERT_NE(server_, nullptr);
    ASSERT_NE(client_, nullptr);
    PipeSend(server_, "");  // creates the pipe, so the client's first open finds it
    ASSERT_TRUE(PollUntil(
        [&] {
          PipeSend(client_, "");
          PipeSend(server_, "");
        },
        [&] { return server_->Connected && client_->Connected; }));
  }
  // Sends a copy of `text` from the client and overwrites the copy right after the call.
  void SendCopyThenOverwrite(const std::string& text) {
    std::string copy = text;
    PipeSend(client_, copy);
    copy.assign(copy.size(), 'X');
  }
  // Polls the client's sending while the server's receive text is added to `received`, until
  // it holds `size` bytes; false when the deadline passed first.
  bool ReceiveAtServer(std::string* received, size_t size) {
    return PollUntil(
        [&] {
          PipeSend(client_, "");
          *received += PipeReceive(server_, 2147483647);
        },
        [&] { return received->size() >= size; });
  }
  void TearDown() override {
    PipeClose(client_);
    PipeClose(server_);
    PipeModuleTest::TearDown();
  }

  std::string name_;
  TPipe* server_ = nullptr;
  TPipe* client_ = nullptr;
};

TEST_F(EndpointTest, ServerAndClientTalkBothWays) {
  Connect();
  std::vector<std::string> lines = TakeLines();
  EXPECT_EQ(CountEvents(lines, PathOf(name_), "InitializeSecurity", 0), 2);
  EXPECT_EQ(CountEvents(lines, PathOf(name_), "CreateNamedPipe", 0), 1);
  EXPECT_EQ(CountEvents(lines, PathOf(name_), "CreateFile", 0), 1);
  EXPECT_EQ(CountEvents(lines, PathOf(name_), "Connected", 0), 2);

  PipeSend(client_, "2026.01.01-10:00:00 => hello\r\n");
  PipeSend(server_, "exit");
  std::string at_server, at_client;
  ASSERT_TRUE(PollUntil(
      [&] {
        at_server += PipeReceive(server_, 2147483647);
        at_client += PipeReceive(client_, 2147483647);
      },
      [&] { return at_server.size() >= 30 && at_client.size() >= 4; }));
  EXPECT_EQ(at_server, "2026.01.01-10:00:00 => hello\r\n");
  EXPECT_EQ(at_client, "exit");
}

TEST_F(EndpointTest, ReceiveTakesAtMostMaxBytesAndStillPolls) {
  Connect();
  PipeSend(server_, "abcdef");
  ASSERT_TRUE(
      PollUntil([&] { PipeSend(client_, ""); }, [&] { return client_->RxText.Length() == 6; }));
  EXPECT_EQ(PipeReceive(client_, 0), "");
  EXPECT_EQ(PipeReceive(client_, -1), "");
  EXPECT_EQ(PipeReceive(client_, 2), "ab");
  EXPECT_EQ(PipeReceive(client_, 2147483647), "cdef");
}

TEST_F(EndpointTest, LongTextGoesOutInChunksOfAtMost64KiB) {
  Connect();
  const std::string text = Pattern(3 * 65536 + 1000, 7);
  PipeSend(client_, text);
  std::string received;
  int64_t before = client_->TxText.Length();
  ASSERT_TRUE(PollUntil(
      [&] {
        PipeSend(client_, "");
        int64_t now = client_->TxText.Length();
        // Every poll hands at most one chunk to the system.
        EXPECT_LE(before - now, 65536);
        before = now;
        received += PipeReceive(server_, 2147483647);
      },
      [&] { return received.size() >= text.size(); }));
  EXPECT_EQ(received, text);
}

TEST_F(EndpointTest, SentTextMayChangeRightAfterTheCall) {
  Connect();
  const std::string original = Pattern(5 * 65536 + 17, 11);
  SendCopyThenOverwrite(original);
  std::string received;
  ASSERT_TRUE(ReceiveAtServer(&received, original.size()));
  EXPECT_EQ(received, original);
}

TEST_F(EndpointTest, ChunkThePipeTakesOnlyInPartGoesOnLaterInOrder) {
  Connect();
  // Far more than the pipe holds, while the server does not read: one chunk is taken only in
  // part and its rest waits in an outstanding write.
  const std::string original = Pattern(64 * 65536 + 3, 5);
  SendCopyThenOverwrite(original);
  ASSERT_TRUE(PollUntil([&] { PipeSend(client_, ""); }, [&] { return client_->TxPending; }));
  std::string received;
  ASSERT_TRUE(ReceiveAtServer(&received, original.size()));
  EXPECT_EQ(received, original);
  for (const std::string& line : TakeLines()) EXPECT_EQ(line.find(" Close "), std::string::npos);
}

TEST_F(EndpointTest, SecondClientAndSecondServerFindThePipeBusy) {
  Connect();
  TPipe* second_client = PipeOpen(".\\" + name_, kFast);
  TPipe* second_server = PipeOpen(name_, kFast);
  TakeLines();
  PipeSend(second_client, "");
  PipeSend(second_server, "");
  std::vector<std::string> lines = TakeLines();
  EXPECT_EQ(CountEvents(lines, PathOf(name_), "CreateFile", 231), 1);
  EXPECT_EQ(CountEvents(lines, PathOf(name_), "CreateNamedPipe", 231), 1);
  // The one connection is unharmed.
  PipeSend(client_, "still here");
  std::string received;
  ASSERT_TRUE(PollUntil([&] { received += PipeReceive(server_, 2147483647); },
                        [&] { return received.size() >= 10; }));
  EXPECT_EQ(received, "still here");
  PipeClose(second_client);
  PipeClose(second_server);
}

TEST_F(PipeModuleTest, ClientWithoutServerJournalsFileNotFoundAtEveryPoll) {
  std::string name = UniqueName("none");
  TPipe* client = PipeOpen(".\\" + name, kFast);
  TakeLines();
  PipeSend(client, "kept for later");
  PipeReceive(client, 100);
  std::vector<std::string> lines = TakeLines();
  EXPECT_EQ(CountEvents(lines, PathOf(name), "CreateFile", 2), 2);
  EXPECT_EQ(client->TxText.Str(), "kept for later");
  PipeClose(client);
}

// Arguments that move no bytes still make the call run its one poll step: a client without a
// server shows each step as one open attempt.
TEST_F(PipeModuleTest, CallsThatMoveNothingStillPollOnce) {
  struct Call {
    const char* what;
    std::function<void(TPipe*)> run;
  };
  const std::vector<Call> calls = {
      {"send empty", [](TPipe* p) { EXPECT_EQ(PipeSend(p, ""), 0); }},
      {"receive 0", [](TPipe* p) { EXPECT_EQ(PipeReceive(p, 0), ""); }},
      {"receive -1", [](TPipe* p) { EXPECT_EQ(PipeReceive(p, -1), ""); }},
      {"receive min", [](TPipe* p) { EXPECT_EQ(PipeReceive(p, INT32_MIN), ""); }},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.what);
    TPipe* client = PipeOpen(".\\" + UniqueName("still"), kFast);
    TakeLines();
    call.run(client);
    std::vector<std::string> lines = TakeLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(IsEvent(lines[0], client->Path, "CreateFile", 2)) << lines[0];
    EXPECT_TRUE(client->TxText.Empty());
    PipeClose(client);
  }
}

TEST_F(PipeModuleTest, ZeroOrNegativeTimeOutNeverPausesEndlessly) {
  for (const char* options : {"TimeOut=0", "TimeOut=-1", "TimeOut=-2147483648"}) {
    TPipe* client = PipeOpen(".\\" + UniqueName("zero"), options);
    for (int i = 0; i < 3; ++i) PipeSend(client, "");  // returns: that is the test
    EXPECT_EQ(CountEvents(TakeLines(), client->Path, "CreateFile", 2), 3) << options;
    PipeClose(client);
  }
}

TEST_F(EndpointTest, PeerGoneBreaksWithCountedLossesAndNothingQueuedIsLost) {
  Connect();
  // Bytes wait at the client in both directions when the server goes.
  PipeSend(server_, "unread by the client");
  ASSERT_TRUE(
      PollUntil([&] { PipeSend(client_, ""); }, [&] { return client_->RxText.Length() == 20; }));
  const std::string text = Pattern(4 << 20, 3);
  PipeSend(client_, text);
  PipeClose(server_);
  server_ = nullptr;
  TakeLines();

  ASSERT_TRUE(PollUntil([&] { PipeSend(client_, ""); },
                        [&] { return client_->Handle == kPlatformInvalidHandle; }));
  std::vector<std::string> lines = TakeLines();
  EXPECT_EQ(CountEvents(lines, PathOf(name_), "Close", 109), 1);
  EXPECT_EQ(client_->RxText.Str(), "unread by the client");  // kept for the caller
  // What the break left waiting is exactly the tail of the text that never reached the pipe.
  int64_t waiting = client_->TxText.Length();
  ASSERT_GT(waiting, 0);
  EXPECT_EQ(client_->TxText.Str(), text.substr(text.size() - static_cast<size_t>(waiting)));
  EXPECT_EQ(client_->RxLost, 20);
  EXPECT_EQ(client_->TxLost, waiting);

  // The loss lines come with a later check, once per counter; every poll tries to open again.
  ASSERT_TRUE(PollUntil(
      [&] {
        PipeSend(client_, "");
        for (const std::string& line : TakeLines()) lines.push_back(line);
      },
      [&] {
        return CountEvents(lines, PathOf(name_), "TxLost", -1) > 0 &&
               CountEvents(lines, PathOf(name_), "CreateFile", 2) > 0;
      }));
  EXPECT_EQ(CountEvents(lines, PathOf(name_), "RxLost", -1), 1);
  EXPECT_EQ(CountEvents(lines, PathOf(name_), "TxLost", -1), 1);
  EXPECT_GE(CountEvents(lines, PathOf(name_), "CreateFile", 2), 1);

  // A new server gets the rest of the text.
  server_ = PipeOpen(name_, kFast);
  std::string received;
  ASSERT_TRUE(ReceiveAtServer(&received, static_cast<size_t>(waiting)));
  EXPECT_EQ(received, text.substr(text.size() - static_cast<size_t>(waiting)));
}

TEST_F(EndpointTest, ServerListensAgainAfterItsClientLeaves) {
  Connect();
  PipeClose(client_);
  client_ = nullptr;
  ASSERT_TRUE(PollUntil([&] { PipeSend(server_, ""); },
                        [&] { return server_->Handle == kPlatformInvalidHandle; }));
  EXPECT_EQ(CountEvents(TakeLines(), PathOf(name_), "Close", 109), 1);
  client_ = PipeOpen(".\\" + name_, kFast);
  ASSERT_TRUE(PollUntil(
      [&] {
        PipeSend(server_, "");
        PipeSend(client_, "");
      },
      [&] { return server_->Connected && client_->Connected; }));
}

TEST_F(EndpointTest, ClosingAnEndpointWithOutstandingIoJournalsCloseZero) {
  Connect();
  PipeSend(client_, Pattern(4 << 20, 9));  // leaves a write outstanding
  PipeSend(client_, "");
  TakeLines();
  TPipe* client = client_;
  client_ = nullptr;
  std::string path = client->Path;
  PipeClose(client);
  std::vector<std::string> lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(IsEvent(lines[0], path, "Close", 0));
}

}  // namespace
}  // namespace korvo::testing
