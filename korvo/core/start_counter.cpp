#include "korvo/core/_alloc.h"

namespace korvo {

bool FirstStart(TStartCounter* counter) { return AtomicInc(&counter->Starts) == 1; }

bool LastStop(TStartCounter* counter) {
  // A compare-and-swap loop rather than a read and a decrement: between those two steps another
  // stop could take the count to 0, and this one would then drive it negative.
  int32_t seen = PlatformAtomicLoad32(&counter->Starts);
  while (seen > 0) {
    if (PlatformAtomicCompareExchange32(&counter->Starts, &seen, seen - 1)) return seen == 1;
  }
  return false;
}

int32_t StartCount(const TStartCounter* counter) { return AtomicRead(&counter->Starts); }

}  // namespace korvo
