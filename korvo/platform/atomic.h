// Atomic counters with full barriers. The compiler's builtins are the same instruction on both
// backends (a locked add on x86), so no OS call is needed; they wrap on overflow by definition.
#pragma once

#include <cstdint>

#include "korvo/platform/api.h"

KORVO_API_BEGIN
namespace korvo {

// Adds amount to *counter atomically and returns the new value.
inline int32_t PlatformAtomicAdd32(int32_t* counter, int32_t amount) {
  return __atomic_add_fetch(counter, amount, __ATOMIC_SEQ_CST);
}
inline int64_t PlatformAtomicAdd64(int64_t* counter, int64_t amount) {
  return __atomic_add_fetch(counter, amount, __ATOMIC_SEQ_CST);
}
// Reads *counter with a full barrier.
inline int32_t PlatformAtomicLoad32(const int32_t* counter) {
  return __atomic_load_n(counter, __ATOMIC_SEQ_CST);
}
inline int64_t PlatformAtomicLoad64(const int64_t* counter) {
  return __atomic_load_n(counter, __ATOMIC_SEQ_CST);
}
inline void PlatformAtomicStore32(int32_t* counter, int32_t value) {
  __atomic_store_n(counter, value, __ATOMIC_SEQ_CST);
}
inline void PlatformAtomicStore64(int64_t* counter, int64_t value) {
  __atomic_store_n(counter, value, __ATOMIC_SEQ_CST);
}
// Reads and stores without a barrier or a locked instruction: for a counter only one thread
// writes, read by others where the exact moment does not matter.
inline int32_t PlatformRelaxedLoad32(const int32_t* counter) {
  return __atomic_load_n(counter, __ATOMIC_RELAXED);
}
inline void PlatformRelaxedStore32(int32_t* counter, int32_t value) {
  __atomic_store_n(counter, value, __ATOMIC_RELAXED);
}
// Stores desired when *counter holds *expected and returns true; otherwise loads the value seen
// into *expected and returns false.
inline bool PlatformAtomicCompareExchange32(int32_t* counter, int32_t* expected, int32_t desired) {
  return __atomic_compare_exchange_n(counter, expected, desired, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST);
}

}  // namespace korvo
KORVO_API_END
