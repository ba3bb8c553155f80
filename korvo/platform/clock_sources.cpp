/*
 * Holds the replaceable tick and system-time sources as atomics, each setter's release store
 * pairing with the acquire load in TickSourceNow or SystemTimeSourceNow.
 */
#include "korvo/platform/clock_sources.h"

namespace korvo {

std::atomic<PlatformTickSourceProc> ReplacedTickSource{nullptr};
std::atomic<PlatformFileTimeSourceProc> ReplacedSystemTimeSource{nullptr};

void PlatformSetTickSource(PlatformTickSourceProc source) {
  ReplacedTickSource.store(source, std::memory_order_release);
}

void PlatformSetSystemTimeSource(PlatformFileTimeSourceProc source) {
  ReplacedSystemTimeSource.store(source, std::memory_order_release);
}

}  // namespace korvo
