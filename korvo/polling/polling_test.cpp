#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "korvo/core/test_files.h"
#include "korvo/core/test_sink.h"
#include "korvo/platform/clock.h"
#include "korvo/platform/files.h"
#include "korvo/polling/_Polling.h"
#include "korvo/time/_rtc.h"

namespace korvo {
namespace {

using Clock = std::chrono::steady_clock;

// Polls a condition until it holds or five seconds have passed.
template <class Condition>
bool Eventually(Condition condition) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// What the callbacks of a test share with it.
class Probe : public TMasterObject {
 public:
  std::atomic<int32_t> calls{0};
  std::atomic<int32_t> stop_at{0};         // the call that sets stop; 0: none
  std::atomic<int32_t> block_at{0};        // the call that waits for the gate; 0: none
  std::atomic<int32_t> throw_at{0};        // the call that raises a std::exception
  std::atomic<int32_t> throw_other_at{0};  // the call that raises something else
  PlatformEvent called{false, false};      // set by every call
  PlatformEvent inside{true, false};       // set when the blocking call has begun
  PlatformEvent gate{true, false};         // opens the blocking call
};

std::atomic<Probe*> g_probe{nullptr};

void ProbeCallback(TPolling* polling, bool& stop) {
  Probe* probe = g_probe.load();
  const int32_t call = ++probe->calls;
  PlatformSetEvent(&probe->called);
  if (call == probe->block_at) {
    PlatformSetEvent(&probe->inside);
    PlatformWaitForEvent(&probe->gate, kPlatformInfinite);
  }
  if (call == probe->throw_at) throw std::runtime_error("callback failed");
  if (call == probe->throw_other_at) throw 42;
  if (call == probe->stop_at) stop = true;
}

bool ThreadEnded(TPolling* polling) {
  return PlatformWaitForThread(polling->Thread, 5000) == kPlatformWaitObject0;
}

class PollingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alive_ = AtomicRead(&BornKillBalance);
    allocated_ = AtomicRead(&AllocateBalance);
    AllocStart();  // the registry too sees every polling born and killed
    RtcStart();
    PollingStart();
    registered_ = Count(TheRegistry);
    probe_ = NewObject<Probe>();
    g_probe = probe_;
  }
  void TearDown() override {
    FreePolling(&polling_);
    g_probe = nullptr;
    SafeFree(&probe_);
    EXPECT_EQ(GetCount(FullPollingList), 0u);
    EXPECT_EQ(Count(TheRegistry), registered_);
    PollingStop();
    RtcStop();
    AllocStop();
    PlatformSetTickSource(nullptr);
    EXPECT_EQ(AtomicRead(&BornKillBalance), alive_);
    EXPECT_EQ(AtomicRead(&AllocateBalance), allocated_);
    EXPECT_EQ(AtomicRead(&LatchBalance), 0);
  }
  TPolling* Make(int32_t interval) {
    TPolling* polling = NewPolling(ProbeCallback, interval, kPriorityNormal, true, "probe");
    EXPECT_NE(polling, nullptr);
    return polling;
  }
  bool NextCall() { return PlatformWaitForEvent(&probe_->called, 5000) == kPlatformWaitObject0; }
  // Ends the thread of a polling that waits a long interval: one more call, which sets stop,
  // and a wake for the wait after it.
  bool EndThread() {
    probe_->stop_at = probe_->calls + 1;
    PlatformResetEvent(&probe_->called);
    Wake(polling_);
    if (!NextCall()) return false;
    Wake(polling_);
    return ThreadEnded(polling_);
  }

  int32_t alive_ = 0;
  int32_t allocated_ = 0;
  int32_t registered_ = 0;
  Probe* probe_ = nullptr;
  TPolling* polling_ = nullptr;
};

TEST(PollingNames, PriorityNamesBothWays) {
  const struct {
    uint8_t priority;
    const char* name;
  } names[] = {{0, "tpIdle"},         {1, "tpLowest"},      {2, "tpLower"},
               {3, "tpNormal"},       {4, "tpHigher"},      {5, "tpHighest"},
               {6, "tpTimeCritical"}, {7, "tpNormal"},      {9, "tpNormal"},
               {127, "tpNormal"},     {128 + 2, "tpLower"}, {128 + 6, "tpTimeCritical"},
               {255, "tpNormal"}};
  for (const auto& n : names) EXPECT_EQ(PriorityName(n.priority), n.name) << int(n.priority);
  for (uint8_t p = 0; p < kPriorityCount; ++p)
    EXPECT_EQ(PriorityFromName(BoundedString(PriorityName(p))), p);
  const struct {
    const char* text;
    uint8_t priority;
  } texts[] = {{"  tplower\t", 2}, {"TPTIMECRITICAL", 6}, {"\x01tpIdle \x20", 0}, {"", 3},
               {"   ", 3},         {"fast", 3},           {"tpLow", 3},           {"tp Lower", 3},
               {"tpHighest2", 3}};
  for (const auto& t : texts) EXPECT_EQ(PriorityFromName(t.text), t.priority) << t.text;
  EXPECT_EQ(PriorityLevel(0), kPlatformPriorityIdle);
  EXPECT_EQ(PriorityLevel(6), kPlatformPriorityTimeCritical);
  EXPECT_EQ(PriorityLevel(9), kPlatformPriorityNormal);
  EXPECT_EQ(PriorityLevel(128 + 2), kPlatformPriorityBelowNormal);
}

TEST(PollingNull, EveryOperationOnNullIsNeutral) {
  TPolling* none = nullptr;
  EXPECT_FALSE(IsEnabled(none));
  SetEnabled(none, true);
  EXPECT_EQ(GetInterval(none), 0);
  EXPECT_EQ(GetMember(none), nullptr);
  SetMember(none, nullptr);
  Wake(none);
  ResetStatistics(none);
  RecordGap(none, 5);
  EXPECT_EQ(GetCycleCount(none), 0u);
  EXPECT_EQ(GetLastCycle(none), 0);
  EXPECT_EQ(GetGapCount(none, 1), 0u);
  EXPECT_FALSE(GetWoken(none));
  EXPECT_FALSE(WaitPolled(none, 0));
  FreePolling(&none);
  FreePolling(nullptr);
}

TEST_F(PollingTest, ADisabledPollingCyclesWithoutCallingBack) {
  polling_ = NewPolling(ProbeCallback, 0, 4, false, "  \tquiet one  ");
  ASSERT_NE(polling_, nullptr);
  EXPECT_EQ(polling_->Name.Str(), "quiet one");
  EXPECT_EQ(GetInterval(polling_), 0);
  EXPECT_FALSE(IsEnabled(polling_));
  EXPECT_EQ(PlatformGetThreadPriority(polling_->Thread), kPlatformPriorityAboveNormal);
  EXPECT_EQ(GetItem(FullPollingList, 0), polling_);
  EXPECT_TRUE(WaitPolled(polling_, 5000));
  EXPECT_TRUE(Eventually([&] { return GetCycleCount(polling_) >= 3; }));
  EXPECT_EQ(probe_->calls, 0);
  EXPECT_NE(GetLastCycle(polling_), 0);
  FreePolling(&polling_);
  EXPECT_EQ(polling_, nullptr);
  EXPECT_EQ(GetCount(FullPollingList), 0u);
}

TEST_F(PollingTest, TheMemberIsTheCallersAndNotOwned) {
  polling_ = NewPolling(nullptr, 5, 9, false, "");
  ASSERT_NE(polling_, nullptr);
  EXPECT_EQ(PlatformGetThreadPriority(polling_->Thread), kPlatformPriorityNormal);
  EXPECT_EQ(polling_->Name.Str(), "");
  SetMember(polling_, probe_);
  EXPECT_EQ(GetMember(polling_), probe_);
  SetEnabled(polling_, true);  // no callback: the cycles still run
  EXPECT_TRUE(IsEnabled(polling_));
  EXPECT_TRUE(Eventually([&] { return GetCycleCount(polling_) >= 2; }));
  FreePolling(&polling_);
  EXPECT_EQ(probe_->calls, 0);  // the member outlives its polling
}

TEST_F(PollingTest, StopEndsTheThreadAndALaterFreeReturnsAtOnce) {
  probe_->stop_at = 2;
  polling_ = Make(20);
  EXPECT_TRUE(ThreadEnded(polling_));
  EXPECT_EQ(probe_->calls, 2);
  const uint64_t cycles = GetCycleCount(polling_);
  EXPECT_GE(cycles, 2u);
  // Ended, but alive and listed until freed; the free has no thread left to wait for.
  EXPECT_EQ(IndexOfItem(FullPollingList, polling_), 0);
  EXPECT_EQ(PlatformWaitForThread(polling_->Thread, 0), kPlatformWaitObject0);
  FreePolling(&polling_);
  EXPECT_EQ(probe_->calls, 2);
}

TEST_F(PollingTest, WakeStartsTheNextCycleAtOnce) {
  probe_->block_at = 3;
  polling_ = Make(60000);
  ASSERT_TRUE(NextCall());
  EXPECT_FALSE(GetWoken(polling_));
  Wake(polling_);  // the thread waits now: the second call follows at once, not in a minute
  ASSERT_TRUE(NextCall());
  EXPECT_TRUE(GetWoken(polling_));
  Wake(polling_);
  // A wake sent while the callback runs and no wait is on is kept for the next wait.
  ASSERT_EQ(PlatformWaitForEvent(&probe_->inside, 5000), kPlatformWaitObject0);
  PlatformResetEvent(&probe_->called);
  Wake(polling_);
  PlatformSetEvent(&probe_->gate);
  ASSERT_TRUE(NextCall());
  EXPECT_EQ(probe_->calls, 4);
  EXPECT_TRUE(GetWoken(polling_));
  EXPECT_TRUE(EndThread());
  EXPECT_EQ(probe_->calls, 5);
}

TEST_F(PollingTest, ANegativeIntervalRunsBackToBack) {
  probe_->stop_at = 2000;
  polling_ = Make(-1);
  EXPECT_TRUE(ThreadEnded(polling_));
  EXPECT_EQ(probe_->calls, 2000);
  EXPECT_FALSE(GetWoken(polling_));
}

TEST_F(PollingTest, FreeingAPollingThatWaitsEndsAfterTheWait) {
  polling_ = Make(1000);
  ASSERT_TRUE(NextCall());
  const auto start = Clock::now();
  FreePolling(&polling_);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_LT(waited.count(), 5000);  // one interval at most, never a hang
  EXPECT_LE(probe_->calls, 2);      // switched off before the thread looks again
  const int32_t calls = probe_->calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(probe_->calls, calls);
}

// Frees the polling on another thread; true when that ended within the milliseconds. A free
// still waiting then is woken until it ends, so that a failing test does not hang.
bool FreedWithin(TPolling* polling, int64_t milliseconds) {
  std::atomic<bool> done{false};
  std::thread freeing([&] {
    TPolling* variable = polling;
    FreePolling(&variable);
    done = true;
  });
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool in_time = done;
  while (!done) {
    Wake(polling);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  freeing.join();
  return in_time;
}

TEST_F(PollingTest, AFreeEndsTheWaitWhateverTheInterval) {
  for (const int32_t interval : {1000, INT32_MAX}) {
    SCOPED_TRACE(interval);
    probe_->calls = 0;
    PlatformResetEvent(&probe_->called);
    TPolling* polling = Make(interval);
    ASSERT_TRUE(NextCall());
    // The thread waits its interval now; the free ends that wait instead of sitting it out.
    EXPECT_TRUE(FreedWithin(polling, 500));
    EXPECT_EQ(probe_->calls, 1);  // and the thread ended without another call back
  }
}

std::atomic<uint64_t> g_ticks{0};
uint64_t FakeTicks() { return g_ticks.load(); }

TEST_F(PollingTest, GapsLandInTheirBuckets) {
  g_ticks = 1000000;
  PlatformSetTickSource(FakeTicks);
  CalibrateClock();
  polling_ = Make(60000);
  auto cycle = [&](uint64_t n) {
    Wake(polling_);
    return Eventually([&] { return GetCycleCount(polling_) == n; });
  };
  ASSERT_TRUE(Eventually([&] { return GetCycleCount(polling_) == 1; }));
  auto total = [&] {
    uint64_t sum = 0;
    for (int32_t i = 0; i < kGapBuckets; ++i) sum += GetGapCount(polling_, i);
    return sum;
  };
  EXPECT_EQ(total(), 0u);  // the first cycle only records its time
  g_ticks += 25;
  ASSERT_TRUE(cycle(2));
  EXPECT_EQ(GetGapCount(polling_, 2), 1u);
  g_ticks += 9000;
  ASSERT_TRUE(cycle(3));
  EXPECT_EQ(GetGapCount(polling_, 511), 1u);
  g_ticks -= 100;
  ASSERT_TRUE(cycle(4));
  EXPECT_EQ(GetGapCount(polling_, 0), 1u);
  EXPECT_EQ(total(), 3u);
  SetEnabled(polling_, false);
  SetEnabled(polling_, true);  // the gap across a switch is not counted
  g_ticks += 50;
  ASSERT_TRUE(cycle(5));
  EXPECT_EQ(total(), 3u);
  g_ticks += 39;
  ASSERT_TRUE(cycle(6));
  EXPECT_EQ(GetGapCount(polling_, 3), 1u);
  EXPECT_EQ(GetLastCycle(polling_), MSecNow(0));
  ResetStatistics(polling_);
  EXPECT_EQ(total(), 0u);
  g_ticks += 5;
  ASSERT_TRUE(cycle(7));
  EXPECT_EQ(total(), 0u);  // no gap right after a reset either
  ASSERT_TRUE(EndThread());
  // Gaps beyond the 32-bit range of milliseconds still count as long ones.
  ResetStatistics(polling_);
  RecordGap(polling_, 1000);
  RecordGap(polling_, 1000 + int64_t{25} * 86400000);
  RecordGap(polling_, 1000 + int64_t{25} * 86400000 + 5109);
  EXPECT_EQ(GetGapCount(polling_, 511), 1u);
  EXPECT_EQ(GetGapCount(polling_, 510), 1u);
}

TEST_F(PollingTest, ACallbackExceptionIsReportedAndTheNextCycleRuns) {
  testing::SinkCapture sink;
  probe_->throw_at = 1;
  probe_->stop_at = 2;
  polling_ = Make(0);
  EXPECT_TRUE(ThreadEnded(polling_));
  EXPECT_EQ(probe_->calls, 2);
  const std::string report = sink.all();
  EXPECT_NE(report.find("callback failed"), std::string::npos) << report;
  EXPECT_NE(report.find(" from \xABTPolling\xBB"), std::string::npos) << report;
}

TEST_F(PollingTest, AnExceptionOfAnotherKindEndsTheThread) {
  testing::SinkCapture sink;
  probe_->throw_other_at = 1;
  polling_ = Make(0);
  EXPECT_TRUE(ThreadEnded(polling_));
  EXPECT_EQ(probe_->calls, 1);
  EXPECT_EQ(sink.all(), "");
}

void Idle(TPolling*, bool&) {}

TEST_F(PollingTest, EightThreadsMakeAndFreePollings) {
  std::vector<std::thread> threads;
  std::atomic<int32_t> made{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &made] {
      for (int i = 0; i < 25; ++i) {
        TPolling* polling =
            NewPolling(Idle, (t + i) % 3 - 1, static_cast<uint8_t>(i % 7), i % 2 == 0, "worker");
        if (polling == nullptr) continue;
        ++made;
        EXPECT_GE(IndexOfItem(FullPollingList, polling), 0);
        Wake(polling);
        if (i % 4 == 0) WaitPolled(polling, 5000);
        TPolling* seen = polling;
        FreePolling(&polling);
        EXPECT_EQ(IndexOfItem(FullPollingList, seen), -1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(made, 200);
  EXPECT_EQ(GetCount(FullPollingList), 0u);
}

// The counted allocations of a polling's life (the list's growth, the registry's slots) may
// fail, every one from a point on or only one: a polling that could not enter FullPollingList
// is not made (null, nothing left behind); one that did works, and freeing it is just as clean.
TEST_F(PollingTest, OutOfMemorySweep) {
  for (const bool only_one : {false, true}) {
    for (int32_t successes = 0; successes <= 8; ++successes) {
      SCOPED_TRACE(::testing::Message() << successes << (only_one ? " only one" : " from on"));
      PollingStop();
      PollingStart();
      const int32_t alive = AtomicRead(&BornKillBalance);
      if (only_one) {
        PlatformFailOneAllocationAfter(successes);
      } else {
        PlatformFailAllocationsAfter(successes);
      }
      TPolling* first = NewPolling(Idle, 0, kPriorityNormal, true, "first");
      TPolling* second = NewPolling(Idle, 0, kPriorityNormal, true, "second");
      PlatformFailAllocationsAfter(-1);
      for (TPolling* polling : {first, second}) {
        if (polling == nullptr) continue;
        EXPECT_TRUE(WaitPolled(polling, 5000));
        EXPECT_GE(IndexOfItem(FullPollingList, polling), 0);
      }
      EXPECT_EQ(GetCount(FullPollingList),
                static_cast<uint32_t>((first != nullptr) + (second != nullptr)));
      if (successes == 8) {
        EXPECT_NE(first, nullptr);
        EXPECT_NE(second, nullptr);
      }
      FreePolling(&first);
      FreePolling(&second);
      EXPECT_EQ(GetCount(FullPollingList), 0u);
      EXPECT_EQ(AtomicRead(&BornKillBalance), alive);
    }
  }
}

TEST(PollingModule, ShutDownWritesTheCountAndFreesTheList) {
  const std::string path = testing::FreshTempPath("korvo_polling_stats");
  AllocStart();
  RtcStart();
  StatisticsFile = path;
  PollingStop();  // a stray stop changes nothing
  PollingStart();
  PollingStart();
  TObjectStorage* list = GetFullPollingList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Delta, 1024);
  EXPECT_FALSE(list->OwnsObjects);
  TPolling* polling = NewPolling(Idle, 0, 3, true, "left");
  PollingStop();
  EXPECT_EQ(GetFullPollingList(), list);
  PollingStop();  // one polling still alive: the line says so, and the polling stays
  EXPECT_EQ(FullPollingList, nullptr);
  EXPECT_TRUE(WaitPolled(polling, 5000));
  FreePolling(&polling);
  PollingStart();
  PollingStop();
  StatisticsFile.clear();
  RtcStop();
  AllocStop();
  const std::string content = testing::FileContent(path);
  EXPECT_EQ(content, FormatStatisticsLine("FullPollingList.Count", 1) + "\r\n" +
                         FormatStatisticsLine("FullPollingList.Count", 0) + "\r\n");
  PlatformDeleteFile(path);
}

}  // namespace
}  // namespace korvo
