// The raw allocator is the C runtime's on both backends; only the test switch is ours.
#include <atomic>
#include <cstdlib>

#include "platform/process.h"

namespace korvo {

// -1: the switch is off; otherwise the number of allocations still allowed to succeed.
static std::atomic<int32_t> g_allocations_left{-1};

static bool AllocationAllowed() {
  int32_t left = g_allocations_left.load();
  while (left >= 0) {
    if (left == 0) return false;
    if (g_allocations_left.compare_exchange_weak(left, left - 1)) return true;
  }
  return true;
}

void* PlatformRawAllocate(size_t size) {
  if (!AllocationAllowed()) return nullptr;
  return std::calloc(1, size);
}

void PlatformRawFree(void* block) { std::free(block); }

void PlatformFailAllocationsAfter(int32_t successes) {
  g_allocations_left.store(successes < 0 ? -1 : successes);
}

}  // namespace korvo
