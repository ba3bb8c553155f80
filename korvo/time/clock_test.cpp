#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "korvo/core/_alloc.h"
#include "korvo/core/test_files.h"
#include "korvo/platform/files.h"
#include "korvo/time/_rtc.h"

namespace korvo {
namespace {

// 2024-01-01 00:00:00.000 UTC as a file time, and as MSecNow.
constexpr uint64_t k2024FileTime = 133485408000000000;
constexpr int64_t k2024MSec = 63839664000000;

std::atomic<uint64_t> g_ticks{0};
std::atomic<uint64_t> g_file_time{0};
uint64_t FakeTicks() { return g_ticks.load(); }
uint64_t FakeFileTime() { return g_file_time.load(); }

// Runs each test between a start and a stop of the clock, with the extension state as at
// program start and both sources back to the system's afterwards.
class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetExtension();
    RtcStart();
  }
  void TearDown() override {
    RtcStop();
    PlatformSetTickSource(nullptr);
    PlatformSetSystemTimeSource(nullptr);
    UseTickCount64 = true;
    ResetExtension();
  }
  static void ResetExtension() {
    WrapBase = 0;
    LastTick = 0;
    LastValue = 0;
    MonotoneViolations = 0;
  }
  // Freezes both clocks and calibrates against them.
  void Freeze(uint64_t ticks, uint64_t file_time) {
    g_ticks = ticks;
    g_file_time = file_time;
    PlatformSetTickSource(FakeTicks);
    PlatformSetSystemTimeSource(FakeFileTime);
    ResetExtension();
    CalibrateClock();
  }
};

TEST_F(ClockTest, SystemClockAtTheStartOf2024) {
  Freeze(5000, k2024FileTime);
  EXPECT_EQ(MSecNow(MSecSystemClock | MSecUtc), k2024MSec);
  EXPECT_EQ(MSecNow(MSecUtc), k2024MSec);  // the tick clock was calibrated at that moment
  EXPECT_EQ(MSecNowFloat(MSecSystemClock | MSecUtc), static_cast<double>(k2024MSec));
  g_file_time = k2024FileTime + 12345678;  // 1234.5678 ms later
  EXPECT_EQ(MSecNow(MSecSystemClock | MSecUtc), k2024MSec + 1234);
}

TEST_F(ClockTest, TickClockAndSystemClockAgreeAfterStartUp) {
  // The tick's own step is the resolution the two clocks can agree to.
  uint32_t step = 1;
  uint32_t t0 = PlatformTickCount(), t1 = t0;
  for (int64_t deadline = MSecNow(MSecSystemClock) + 2000; t1 == t0;) {
    t1 = PlatformTickCount();
    if (MSecNow(MSecSystemClock) > deadline) break;
  }
  if (t1 != t0) step = t1 - t0;
  const int64_t ticks = MSecNow(0), system = MSecNow(MSecSystemClock);
  EXPECT_LE(std::llabs(ticks - system), static_cast<long long>(step) + 2);
  const int64_t utc = MSecNow(MSecUtc), system_utc = MSecNow(MSecSystemClock | MSecUtc);
  EXPECT_LE(std::llabs(utc - system_utc), static_cast<long long>(step) + 2);
}

TEST_F(ClockTest, LocalMinusUtcIsTheLocalBias) {
  Freeze(777777, PlatformSystemFileTime());
  const int64_t bias = LocalBias(static_cast<int64_t>(g_file_time.load()));
  EXPECT_EQ(LocalEpoch - UtcEpoch, bias);
  EXPECT_EQ(MSecNow(0) - MSecNow(MSecUtc), bias / 10000);
  EXPECT_EQ(MSecNow(MSecSystemClock) - MSecNow(MSecSystemClock | MSecUtc), bias / 10000);
  EXPECT_EQ(SystemFileTime(0) - SystemFileTime(MSecUtc), bias);
  // The suite also runs with TZ set east of UTC, where the bias is known.
  if (const char* expected = std::getenv("KORVO_EXPECT_BIAS_MS")) {
    EXPECT_EQ(MSecNow(0) - MSecNow(MSecUtc), std::atoll(expected));
    EXPECT_NE(bias, 0);
  }
}

TEST_F(ClockTest, TickClockIgnoresLaterChangesOfTheSystemClock) {
  Freeze(1000, k2024FileTime);
  const int64_t before = MSecNow(0);
  g_file_time = k2024FileTime + 36000000000ull;  // the system clock put one hour ahead
  EXPECT_EQ(MSecNow(0), before);
  EXPECT_EQ(MSecNow(MSecSystemClock | MSecUtc), k2024MSec + 3600000);
  g_ticks = 1250;
  EXPECT_EQ(MSecNow(0), before + 250);
}

TEST_F(ClockTest, ExtendedTickCountGrowsAcrossTheWrap) {
  g_ticks = (uint64_t{1} << 32) - 40;
  PlatformSetTickSource(FakeTicks);
  ResetExtension();
  uint64_t expected = ExtendedTickCount();
  EXPECT_EQ(expected, (uint64_t{1} << 32) - 40);
  for (uint64_t step : {15, 24, 1, 7, 100000, 5}) {  // passes 2^32 on the way
    g_ticks += step;
    expected += step;
    EXPECT_EQ(ExtendedTickCount(), expected);
    EXPECT_EQ(ExtendedTickCount(), expected);  // within one tick: the same value
  }
  EXPECT_EQ(WrapBase, uint64_t{1} << 32);
  EXPECT_EQ(MonotoneViolations, 0);
}

TEST_F(ClockTest, ATickCountGoingBackwardsCountsOneViolation) {
  g_ticks = 100000;
  PlatformSetTickSource(FakeTicks);
  ResetExtension();
  EXPECT_EQ(ExtendedTickCount(), 100000u);
  g_ticks = 99990;
  EXPECT_EQ(ExtendedTickCount(), 99990u);  // returned as read
  g_ticks = 99995;
  EXPECT_EQ(ExtendedTickCount(), 99995u);
  EXPECT_EQ(MonotoneViolations, 1);
  EXPECT_EQ(WrapBase, 0u);
}

// Calls up to 49.7 days apart: any drop of 2^16 ms or more is a wrap, a smaller one goes back.
TEST_F(ClockTest, ExtendedTickCountTakesEveryLongGapAsAWrap) {
  constexpr uint64_t kDay = 86400000;
  struct Case {
    uint64_t from;
    uint64_t later;  // the true tick count of the next call, from the same origin
    bool wrap;
  };
  const Case cases[] = {
      {0x90000000u, 0x90000000u + 40 * kDay, true},                       // a 40-day gap
      {0x90000000u, 0x90000000u + 25 * kDay, true},                       // just beyond 24.8 days
      {0xFFFFF000u, 0xFFFFF000u + (uint64_t{1} << 32) - 0x10000u, true},  // the longest gap
      {0x00100000u, 0x00100000u + (uint64_t{1} << 32) - 0x10000u, true},
      {0x00100000u, 0x00100000u - 0xFFFFu, false},  // a drop below 2^16: a step back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.later);
    g_ticks = c.from;
    PlatformSetTickSource(FakeTicks);
    ResetExtension();
    EXPECT_EQ(ExtendedTickCount(), c.from);
    g_ticks = c.later & 0xFFFFFFFFu;
    if (c.wrap) {
      EXPECT_EQ(ExtendedTickCount(), c.later);
      EXPECT_EQ(MonotoneViolations, 0);
    } else {
      EXPECT_EQ(ExtendedTickCount(), c.later & 0xFFFFFFFFu);
      EXPECT_EQ(MonotoneViolations, 1);
    }
  }
}

TEST_F(ClockTest, WithoutTheSixtyFourBitCountTheExtendedOneServes) {
  Freeze(4000000000u, k2024FileTime);
  const int64_t via64 = MSecNow(0);
  UseTickCount64 = false;
  EXPECT_EQ(MSecNow(0), via64);
  EXPECT_EQ(MSecNow(MSecUtc), k2024MSec);
  g_ticks += 400000000;  // across the wrap of the 32-bit count
  EXPECT_EQ(MSecNow(MSecUtc), k2024MSec + 400000000);
  UseTickCount64 = true;
  EXPECT_EQ(MSecNow(MSecUtc), k2024MSec + 400000000);
  PlatformTickCount64Proc saved = TickCount64Fn;
  TickCount64Fn = nullptr;
  EXPECT_EQ(TickCount64(), ExtendedTickCount());
  TickCount64Fn = saved;
}

TEST_F(ClockTest, StartUpPreparesWhatNothingUses) {
  EXPECT_NE(ClockLock, nullptr);
  EXPECT_EQ(UtcEpoch, kUtcEpoch);
  EXPECT_GT(PerfFrequency, 0);
  EXPECT_GT(PerfStartCount, 0);
  EXPECT_DOUBLE_EQ(static_cast<double>(PerfMicrosecondsPerCount),
                   1000000.0 / static_cast<double>(PerfFrequency));
  EXPECT_NE(TickCount64Fn, nullptr);  // both backends' systems have the 64-bit count
#ifdef _WIN32
  EXPECT_NE(TimerResolution.library, nullptr);
  EXPECT_NE(TimerResolution.set_resolution, nullptr);
  EXPECT_NE(TimerResolution.query_resolution, nullptr);
#else
  EXPECT_EQ(TimerResolution.library, nullptr);
  EXPECT_EQ(TimerResolution.set_resolution, nullptr);
  EXPECT_EQ(TimerResolution.query_resolution, nullptr);
#endif
}

TEST(ClockModule, ShutDownWritesTheViolationLineOnceAndReleases) {
  const std::string content = testing::StatisticsWrittenBy("korvo_rtc_stats", [] {
    MonotoneViolations = 0;
    RtcStop();  // a stray stop changes nothing
    RtcStart();
    RtcStart();
    RtcStop();
    EXPECT_NE(ClockLock, nullptr);
    RtcStop();
    EXPECT_EQ(ClockLock, nullptr);
    EXPECT_EQ(TimerResolution.library, nullptr);
  });
  EXPECT_EQ(content, FormatStatisticsLine("MSecNow.Monotone.Violations", 0) + "\r\n");
}

}  // namespace
}  // namespace korvo
