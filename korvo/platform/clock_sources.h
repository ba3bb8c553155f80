// The replaceable clock sources that both backends consult (korvo/platform/clock.h). Backends only.
#pragma once

#include <atomic>

#include "korvo/platform/clock.h"

namespace korvo {

// Null while the system's own clocks are in use.
extern std::atomic<PlatformTickSourceProc> ReplacedTickSource;
extern std::atomic<PlatformFileTimeSourceProc> ReplacedSystemTimeSource;

// The tick source a test put in place, or null; one load, so that the clock's fast path
// stays one branch longer and no more.
inline PlatformTickSourceProc TickSourceNow() {
  return ReplacedTickSource.load(std::memory_order_acquire);
}
inline PlatformFileTimeSourceProc SystemTimeSourceNow() {
  return ReplacedSystemTimeSource.load(std::memory_order_acquire);
}

}  // namespace korvo
