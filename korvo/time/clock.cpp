// The calibrated millisecond clock, the 64-bit tick extension, and the module's start-up.
#include <exception>
#include <new>

#include "korvo/core/_alloc.h"
#include "korvo/time/_rtc.h"

namespace korvo {

PlatformLock* ClockLock = nullptr;
PlatformTickCount64Proc TickCount64Fn = nullptr;
bool UseTickCount64 = true;
uint64_t WrapBase = 0;
uint32_t LastTick = 0;
uint64_t LastValue = 0;
int32_t MonotoneViolations = 0;
int64_t UtcEpoch = 0;
int64_t LocalEpoch = 0;
int64_t EmuUtcOffset = 0, EmuLocalOffset = 0;
int64_t Tick64UtcOffset = 0, Tick64LocalOffset = 0;
PlatformTimerResolution TimerResolution;
int64_t PerfStartCount = 0;
int64_t PerfFrequency = 0;
long double PerfMicrosecondsPerCount = 0;

namespace {

TStartCounter g_starts;

// The least drop of the 32-bit tick count that counts as a wrap.
constexpr uint32_t kWrapDrop = 0x10000u;

// File-time units (100 ns) to whole milliseconds, truncated toward zero.
int64_t FileTimeToMSec(int64_t value) { return value / 10000; }

class ClockGuard {
 public:
  ClockGuard() : lock_(ClockLock) {
    if (lock_ != nullptr) lock_->Enter();
  }
  ~ClockGuard() {
    if (lock_ != nullptr) lock_->Leave();
  }
  ClockGuard(const ClockGuard&) = delete;
  ClockGuard& operator=(const ClockGuard&) = delete;

 private:
  PlatformLock* lock_;
};

}  // namespace

uint64_t ExtendedTickCount() {
  ClockGuard guard;
  uint32_t t = PlatformTickCount();
  if (t == LastTick) return LastValue;
  // A drop of 2^16 ms or more is a wrap: calls may lie anywhere up to 49.7 days apart, and the
  // count moving forward by more than 2^32 - 2^16 ms between two of them reads as such a drop.
  // A smaller one (about a minute) is the count going backwards, which must show as a violation
  // rather than as a jump of 49 days.
  if (t < LastTick && LastTick - t >= kWrapDrop) WrapBase += uint64_t{1} << 32;
  uint64_t v = WrapBase + t;
  if (v < LastValue) AtomicInc(&MonotoneViolations);
  LastValue = v;
  LastTick = t;
  return v;
}

uint64_t TickCount64() { return TickCount64Fn != nullptr ? TickCount64Fn() : ExtendedTickCount(); }

int64_t SystemFileTime(uint8_t flags) {
  uint64_t now = PlatformSystemFileTime();
  if ((flags & MSecUtc) == 0) PlatformFileTimeToLocal(now, &now);
  return static_cast<int64_t>(now);
}

int64_t LocalBias(int64_t utc_file_time) {
  uint64_t local = 0;
  if (utc_file_time < 0 || !PlatformFileTimeToLocal(static_cast<uint64_t>(utc_file_time), &local))
    return 0;
  return static_cast<int64_t>(local - static_cast<uint64_t>(utc_file_time));
}

int64_t MSecNow(uint8_t flags) {
  const bool utc = (flags & MSecUtc) != 0;
  if ((flags & MSecSystemClock) != 0) {
    int64_t now = static_cast<int64_t>(PlatformSystemFileTime());
    return FileTimeToMSec(now + (utc ? UtcEpoch : LocalEpoch));
  }
  if (TickCount64Fn != nullptr && UseTickCount64)
    return static_cast<int64_t>(TickCount64Fn()) + (utc ? Tick64UtcOffset : Tick64LocalOffset);
  return static_cast<int64_t>(ExtendedTickCount()) + (utc ? EmuUtcOffset : EmuLocalOffset);
}

double MSecNowFloat(uint8_t flags) { return static_cast<double>(MSecNow(flags)); }

void CalibrateClock() {
  // Without memory for its lock the clock still runs, unguarded, rather than not at all.
  if (ClockLock == nullptr) ClockLock = new (std::nothrow) PlatformLock;
  TickCount64Fn = PlatformLookupTickCount64();
  ClockGuard guard;
  uint64_t e = 0, g = 0;
  int64_t s = 0;
  // The four readings must fall into one tick, or the offsets would disagree by a tick.
  for (int attempt = 0; attempt < 9; ++attempt) {
    uint32_t t0 = PlatformTickCount();
    e = ExtendedTickCount();
    g = TickCount64();
    s = SystemFileTime(MSecUtc);
    if (PlatformTickCount() == t0) break;
  }
  UtcEpoch = kUtcEpoch;
  LocalEpoch = LocalBias(s) + UtcEpoch;
  const int64_t u = FileTimeToMSec(s + UtcEpoch);
  const int64_t l = FileTimeToMSec(s + LocalEpoch);
  EmuUtcOffset = u - static_cast<int64_t>(e);
  EmuLocalOffset = l - static_cast<int64_t>(e);
  Tick64UtcOffset = u - static_cast<int64_t>(g);
  Tick64LocalOffset = l - static_cast<int64_t>(g);
}

void RtcStart() {
  if (!FirstStart(&g_starts)) return;
  // 1. The timer-resolution entry points, on the NT family only and only once.
  try {
    if (PlatformWindowsPlatformId() >= 2 && TimerResolution.library == nullptr)
      PlatformLoadTimerResolution(&TimerResolution);
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
  }
  // 2. The clock.
  CalibrateClock();
  // 3. The performance-counter sample.
  int64_t count = 0, frequency = 0;
  if (PlatformQueryPerformanceCounter(&count) && PlatformQueryPerformanceFrequency(&frequency) &&
      frequency > 0) {
    PerfStartCount = count;
    PerfFrequency = frequency;
    PerfMicrosecondsPerCount = 1000000.0L / static_cast<long double>(frequency);
  } else {
    PerfStartCount = 0;
    PerfFrequency = 0;
    PerfMicrosecondsPerCount = 0;
  }
}

void RtcStop() {
  if (!LastStop(&g_starts)) return;
  PlatformLock* lock = ClockLock;
  ClockLock = nullptr;
  delete lock;
  WriteStatisticsLine(
      FormatStatisticsLine("MSecNow.Monotone.Violations", AtomicRead(&MonotoneViolations)));
  PlatformFreeTimerResolution(&TimerResolution);
}

}  // namespace korvo
