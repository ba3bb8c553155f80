// The raw allocator is the C runtime's on both backends; only the test switch is ours.
#include <atomic>
#include <cstdlib>

#include "korvo/platform/process.h"

namespace korvo {

// -1: the switch is off; otherwise the number of allocations still allowed to succeed.
static std::atomic<int32_t> g_allocations_left{-1};
// Whether the switch turns itself off after refusing one allocation.
static std::atomic<bool> g_fail_once{false};
static std::atomic<int32_t> g_refused{0};
static std::atomic<int32_t> g_live_blocks{0};

static bool AllocationAllowed() {
  int32_t left = g_allocations_left.load();
  while (left >= 0) {
    if (left == 0) {
      // One-shot: only the thread that turns the switch off refuses; a racing one may pass.
      if (g_fail_once.load() && !g_allocations_left.compare_exchange_strong(left, -1)) continue;
      g_refused.fetch_add(1);
      return false;
    }
    if (g_allocations_left.compare_exchange_weak(left, left - 1)) return true;
  }
  return true;
}

void* PlatformRawAllocate(size_t size) {
  if (!AllocationAllowed()) return nullptr;
  void* block = std::calloc(1, size);
  if (block != nullptr) g_live_blocks.fetch_add(1);
  return block;
}

void PlatformRawFree(void* block) {
  if (block == nullptr) return;
  g_live_blocks.fetch_sub(1);
  std::free(block);
}

void PlatformFailAllocationsAfter(int32_t successes) {
  g_fail_once.store(false);
  g_allocations_left.store(successes < 0 ? -1 : successes);
}

void PlatformFailOneAllocationAfter(int32_t successes) {
  g_allocations_left.store(-1);
  g_fail_once.store(successes >= 0);
  g_allocations_left.store(successes < 0 ? -1 : successes);
}

int32_t PlatformRefusedAllocations() { return g_refused.load(); }

int32_t PlatformLiveRawBlocks() { return g_live_blocks.load(); }

}  // namespace korvo
