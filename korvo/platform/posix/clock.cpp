/*
 * Reads the system clocks and converts their values to the units the platform layer uses.
 * Wall-clock results come from CLOCK_REALTIME, while tick counts and the performance counter come
 * from CLOCK_MONOTONIC, which setting the date does not move. Tick counts and the system file time
 * first ask for a substitute source and read the real clock only when there is none; local time
 * and the performance counter do not ask.
 */
#include "korvo/platform/clock.h"

#include <langinfo.h>
#include <time.h>

#include <cstring>
#include <mutex>

#include "korvo/platform/clock_sources.h"

namespace korvo {

PlatformDateTime PlatformLocalNow() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  return PlatformDateTime{tm.tm_year + 1900,
                          tm.tm_mon + 1,
                          tm.tm_mday,
                          tm.tm_hour,
                          tm.tm_min,
                          tm.tm_sec,
                          static_cast<int32_t>(ts.tv_nsec / 1000000)};
}

// The separator is whatever the locale's time format puts after the hours.
char PlatformTimeSeparator() {
  // Settled by the first call, so a later locale change has no effect. "%H.%M" gives '.', while
  // "%T" names no hours and leaves ':'.
  static char separator = ':';
  static std::once_flag once;
  std::call_once(once, [] {
    const char* format = nl_langinfo(T_FMT);
    if (format == nullptr) return;
    const char* hours = std::strstr(format, "%H");
    if (hours == nullptr) hours = std::strstr(format, "%I");
    if (hours != nullptr && hours[2] != '\0' && hours[2] != '%') separator = hours[2];
  });
  return separator;
}

void PlatformSleep(uint32_t milliseconds) {
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  // The remainder keeps tv_nsec below one second, as nanosleep requires: 1500 ms becomes 1 s and
  // 500000000 ns.
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  if (milliseconds == 0) ts.tv_nsec = 0;
  // nanosleep stores the unslept time back into ts, so a sleep cut short by a signal resumes with
  // the rest instead of starting over.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

namespace {

// Seconds from 1601-01-01 to 1970-01-01, and file-time units per second.
constexpr int64_t kUnixEpochSeconds = 11644473600;
constexpr int64_t kFileTimePerSecond = 10000000;

uint64_t MonotonicMilliseconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t TickCount64() {
  if (PlatformTickSourceProc source = TickSourceNow()) return source();
  return MonotonicMilliseconds();
}

}  // namespace

// Wraps to 0 after 2^32 ms, about 49.7 days, so intervals need unsigned 32-bit subtraction.
uint32_t PlatformTickCount() { return static_cast<uint32_t>(TickCount64()); }

PlatformTickCount64Proc PlatformLookupTickCount64() { return TickCount64; }

uint64_t PlatformSystemFileTime() {
  if (PlatformFileTimeSourceProc source = SystemTimeSourceNow()) return source();
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>((ts.tv_sec + kUnixEpochSeconds) * kFileTimePerSecond +
                               ts.tv_nsec / 100);
}

bool PlatformFileTimeToLocal(uint64_t utc, uint64_t* local) {
  if (local == nullptr) return false;
  time_t seconds =
      static_cast<time_t>(static_cast<int64_t>(utc / kFileTimePerSecond) - kUnixEpochSeconds);
  struct tm tm;
  if (localtime_r(&seconds, &tm) == nullptr) return false;
  // The offset in force at the converted time, in file-time units: 3600 s east gives 36000000000.
  // A negative one still subtracts after the cast below, since unsigned addition wraps.
  int64_t bias = static_cast<int64_t>(tm.tm_gmtoff) * kFileTimePerSecond;
  // Win32 refuses a result before 1601 or beyond the 63-bit range; so does this.
  if (bias < 0 && utc < static_cast<uint64_t>(-bias)) return false;
  // Subtracting on the right keeps the test itself from overflowing.
  if (bias > 0 && utc > static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(bias))
    return false;
  *local = utc + static_cast<uint64_t>(bias);
  return true;
}

bool PlatformQueryPerformanceCounter(int64_t* count) {
  if (count == nullptr) return false;
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
  *count = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  return true;
}

// The counter above counts nanoseconds, so the two must change together.
bool PlatformQueryPerformanceFrequency(int64_t* frequency) {
  if (frequency == nullptr) return false;
  *frequency = 1000000000;
  return true;
}

uint32_t PlatformWindowsPlatformId() { return 0; }

bool PlatformLoadTimerResolution(PlatformTimerResolution* entry) {
  if (entry != nullptr) *entry = PlatformTimerResolution();
  return false;
}

void PlatformFreeTimerResolution(PlatformTimerResolution* entry) {
  if (entry != nullptr) *entry = PlatformTimerResolution();
}

}  // namespace korvo
