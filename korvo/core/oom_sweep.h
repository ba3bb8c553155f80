// Test helper: out-of-memory sweeps. A scenario runs once per allocation point of the raw
// allocator, first with every allocation from that point on failing, then with only that one
// failing, until a run meets no refused allocation; after every run each balance of the object
// core must be what it was before it. The scenario checks its own results with AllocationWatch:
// the failure value where an allocation was refused during a call, the data as it was before
// that call, and success otherwise.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "korvo/core/_alloc.h"
#include "korvo/core/test_sink.h"
#include "korvo/platform/process.h"

namespace korvo::testing {

// Whether the raw allocator refused an allocation since the watch was made.
class AllocationWatch {
 public:
  AllocationWatch() : start_(PlatformRefusedAllocations()) {}
  bool failed() const { return PlatformRefusedAllocations() != start_; }

 private:
  int32_t start_;
};

struct CoreBalances {
  int32_t allocated = AtomicRead(&AllocateBalance);
  int32_t raw_blocks = PlatformLiveRawBlocks();
  int32_t alive = AtomicRead(&BornKillBalance);
  int32_t latches = AtomicRead(&LatchBalance);
  int32_t registered = Count(TheRegistry);
};

inline void ExpectSameBalances(const CoreBalances& before, const CoreBalances& after) {
  EXPECT_EQ(after.allocated, before.allocated) << "AllocateBalance";
  EXPECT_EQ(after.raw_blocks, before.raw_blocks) << "raw blocks";
  EXPECT_EQ(after.alive, before.alive) << "BornKillBalance";
  EXPECT_EQ(after.latches, before.latches) << "LatchBalance";
  EXPECT_EQ(after.registered, before.registered) << "registry entries";
}

// Runs the scenario under every failure point and gives the number of allocation points it
// found (the allocations of one undisturbed run). Stops early once a check has failed, so that
// one fault does not bury the output. The reports the failures cause are collected, not shown.
template <class Scenario>
int32_t SweepAllocations(Scenario scenario) {
  constexpr int32_t kMostPoints = 100000;
  SinkCapture quiet;
  // One undisturbed run first: what lives on beyond a run (the registry's room for objects)
  // reaches its size, so that later runs change no balance of their own accord.
  scenario();
  if (::testing::Test::HasFailure()) return 0;
  for (int32_t n = 0; n < kMostPoints; ++n) {
    bool complete = false;
    for (const bool only_one : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << (only_one ? "only allocation " : "every allocation from ") << n
                   << " failing");
      const CoreBalances before;
      const AllocationWatch watch;
      if (only_one) {
        PlatformFailOneAllocationAfter(n);
      } else {
        PlatformFailAllocationsAfter(n);
      }
      scenario();
      PlatformFailAllocationsAfter(-1);
      ExpectSameBalances(before, CoreBalances());
      if (!only_one && !watch.failed()) complete = true;
      if (::testing::Test::HasFailure()) return n;
    }
    if (complete) return n;
  }
  ADD_FAILURE() << "the scenario never completed";
  return kMostPoints;
}

}  // namespace korvo::testing
