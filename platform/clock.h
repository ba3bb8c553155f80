// Wall-clock facts for time stamps.
#pragma once

#include <cstdint>

namespace korvo {

struct PlatformDateTime {
  int32_t year, month, day, hour, minute, second, millisecond;
};

// The current local date and time.
PlatformDateTime PlatformLocalNow();

// The time separator of the user's regional settings (':' in most of them).
char PlatformTimeSeparator();

// Sleeps for at least the given milliseconds (0 yields the processor).
void PlatformSleep(uint32_t milliseconds);

}  // namespace korvo
