#include "platform/clock.h"

#include <langinfo.h>
#include <time.h>

#include <cstring>
#include <mutex>

namespace korvo {

PlatformDateTime PlatformLocalNow() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  // tm counts years from 1900 and months from 0. Milliseconds are cut, not rounded, so 999999999
  // ns gives 999 and never 1000.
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
  static char separator = ':';
  static std::once_flag once;
  std::call_once(once, [] {
    const char* format = nl_langinfo(T_FMT);
    if (format == nullptr) return;
    const char* hours = std::strstr(format, "%H");
    if (hours == nullptr) hours = std::strstr(format, "%I");
    // "%H.%M" gives '.', while "%H%M" or a format without %H or %I, such as "%T", keeps ':'.
    if (hours != nullptr && hours[2] != '\0' && hours[2] != '%') separator = hours[2];
  });
  return separator;
}

void PlatformSleep(uint32_t milliseconds) {
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  if (milliseconds == 0) ts.tv_nsec = 0;
  // An interrupted nanosleep writes the time left back into ts, so the next pass sleeps only the
  // remainder.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace korvo
