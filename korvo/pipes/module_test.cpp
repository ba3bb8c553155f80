#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "korvo/pipes/pipe_test_util.h"
#include "korvo/platform/clock.h"
#include "korvo/platform/errors.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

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

// A peer of a server endpoint in a thread of its own, on the platform's calls (a handle of its
// own may be used there): it connects, does its part and closes its end when told or done.
class Peer {
 public:
  Peer(const std::string& path, std::function<void(PlatformHandle)> act)
      : thread_([this, path, act] {
          PlatformHandle handle = kPlatformInvalidHandle;
          auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (handle == kPlatformInvalidHandle && std::chrono::steady_clock::now() < end) {
            handle = PlatformPipeCreateFile(path, kGenericRead | kGenericWrite,
                                            kFileShareRead | kFileShareWrite, nullptr,
                                            kOpenExisting, kFileFlagOverlapped);
            if (handle == kPlatformInvalidHandle) PlatformSleep(5);
          }
          if (handle == kPlatformInvalidHandle) return;
          act(handle);
          std::unique_lock<std::mutex> lock(mutex_);
          told_.wait(lock, [this] { return close_; });
          PlatformPipeCloseHandle(handle);
        }) {}
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    close_ = true;
    told_.notify_all();
  }
  ~Peer() {
    Close();
    thread_.join();
  }

  static void Write(PlatformHandle handle, const std::string& text) {
    PlatformOverlapped record = {};
    uint32_t count = 0;
    if (!PlatformPipeWriteFile(handle, text.data(), static_cast<uint32_t>(text.size()), &count,
                               &record) &&
        PlatformPipeLastError() == ERROR_IO_PENDING_CODE)
      PlatformPipeGetOverlappedResult(handle, &record, &count, true);
  }
  static size_t Read(PlatformHandle handle, size_t size) {
    std::vector<char> buffer(65536);
    size_t got = 0;
    while (got < size) {
      PlatformOverlapped record = {};
      uint32_t count = 0;
      if (!PlatformPipeReadFile(handle, buffer.data(), static_cast<uint32_t>(buffer.size()), &count,
                                &record)) {
        if (PlatformPipeLastError() != ERROR_IO_PENDING_CODE ||
            !PlatformPipeGetOverlappedResult(handle, &record, &count, true))
          break;
      }
      got += count;
    }
    return got;
  }

 private:
  std::mutex mutex_;
  std::condition_variable told_;
  bool close_ = false;
  std::thread thread_;  // last: it starts once the rest is made
};

// A server endpoint that has created its pipe, with its journal taken.
class PipeWaitTest : public PipeModuleTest {
 protected:
  void SetUp() override {
    PipeModuleTest::SetUp();
    name_ = UniqueName("wait");
    server_ = PipeOpen(name_, "TimeOut=50");
    ASSERT_NE(server_, nullptr);
    ASSERT_NE(PipeWaitHandle(server_), kPlatformInvalidHandle);
    EXPECT_EQ(PipeWait(server_, kPipeReadyJournal, 0), kPipeReadyJournal);
    PipeTakeJournal();
  }
  void TearDown() override {
    PipeClose(server_);
    PipeModuleTest::TearDown();
  }
  // Waits for the reasons, well within the deadline; the one that ended the wait.
  int32_t Wait(int32_t wanted) { return PipeWait(server_, wanted, 10000); }
  // Waits until the server is connected, taking the journal.
  void WaitConnected() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->Connected && std::chrono::steady_clock::now() < end) Wait(kPipeReadyJournal);
    ASSERT_TRUE(server_->Connected);
    PipeTakeJournal();
  }
  std::string Path() const { return "\\\\.\\pipe\\" + name_; }

  std::string name_;
  TPipe* server_ = nullptr;
};

TEST_F(PipeWaitTest, AnEndpointThatIsNotLiveNeitherWaitsNorHasAWake) {
  int32_t sleep_ms = 7;
  EXPECT_EQ(PipeWaitStep(nullptr, kPipeReadyRx, &sleep_ms), 0);
  EXPECT_EQ(sleep_ms, -1);
  EXPECT_EQ(PipeWait(nullptr, kPipeReadyRx, 50), 0);
  EXPECT_EQ(PipeWaitHandle(nullptr), kPlatformInvalidHandle);
}

// The wake of a listening server is set when its client comes, and the step after it journals
// the connection; the bytes the client sends end a wait for received bytes.
TEST_F(PipeWaitTest, TheWakeIsSetWhenAClientComesAndAWaitEndsWithItsBytes) {
  int32_t sleep_ms = 0;
  ASSERT_EQ(PipeWaitStep(server_, kPipeReadyJournal | kPipeReadyRx, &sleep_ms), 0);
  EXPECT_EQ(sleep_ms, -1);
  Peer peer(Path(), [](PlatformHandle handle) { Peer::Write(handle, "hello\r\n"); });
  EXPECT_TRUE(PlatformPipeWakeWait(PipeWaitHandle(server_), 10000));
  ASSERT_EQ(Wait(kPipeReadyJournal), kPipeReadyJournal);
  WaitConnected();
  std::string received;
  while (received.size() < 7 && Wait(kPipeReadyRx) == kPipeReadyRx)
    received += PipeReceive(server_, 2147483647);
  EXPECT_EQ(received, "hello\r\n");
}

// A text too long for the pipe leaves a write outstanding; the wait for room to send ends once
// the peer has read it all.
TEST_F(PipeWaitTest, AWaitForRoomToSendEndsWhenTheOutstandingWriteIsOver) {
  const size_t size = 4 << 20;
  std::atomic<size_t> read{0};
  Peer peer(Path(), [&](PlatformHandle handle) {
    PlatformSleep(20);  // the server sends before anyone reads
    read = Peer::Read(handle, size);
  });
  WaitConnected();
  EXPECT_EQ(Wait(kPipeReadyTx), kPipeReadyTx);  // nothing queued yet: room at once
  PipeSend(server_, std::string(size, 't'));
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((!server_->TxText.Empty() || server_->TxPending) && std::chrono::steady_clock::now() < end)
    ASSERT_NE(Wait(kPipeReadyTx | kPipeReadyJournal), kPipeReadyJournal) << PipeTakeJournal();
  EXPECT_TRUE(server_->TxText.Empty());
  EXPECT_FALSE(server_->TxPending);
}

// The peer's going ends a wait for the journal with the line of the break.
TEST_F(PipeWaitTest, APeerThatGoesEndsAWaitWithTheJournalsCloseLine) {
  {
    Peer peer(Path(), [](PlatformHandle) {});
    WaitConnected();
  }
  ASSERT_EQ(Wait(kPipeReadyJournal), kPipeReadyJournal);
  std::vector<std::string> lines = TakeLines();
  EXPECT_EQ(CountEvents(lines, server_->Path, "Close", ERROR_BROKEN_PIPE_CODE), 1)
      << PipeTakeJournal();
}

// Nothing comes: the wait ends at its time-out, not before, and sleeps meanwhile; idle, the
// process (its I/O thread included) wakes up only a few times.
TEST_F(PipeWaitTest, AnIdleWaitEndsAtItsTimeOutWithoutWakingUp) {
  Peer peer(Path(), [](PlatformHandle) {});
  WaitConnected();
  for (int32_t time_out : {0, 50, 300}) {
#ifndef _WIN32
    rusage before = {};
    getrusage(RUSAGE_SELF, &before);
#endif
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PipeWait(server_, kPipeReadyRx, time_out), 0);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(time_out));
    EXPECT_LT(elapsed, std::chrono::milliseconds(time_out) + std::chrono::seconds(5));
#ifndef _WIN32
    rusage after = {};
    getrusage(RUSAGE_SELF, &after);
    // Sleeping in slices or on a ticking I/O thread would be a wake-up per millisecond or so.
    EXPECT_LE(after.ru_nvcsw - before.ru_nvcsw, 10) << time_out;
#endif
  }
}

}  // namespace
}  // namespace korvo::testing
