// Test helper: makes one operator new of the test program fail, so that the paths that meet a
// failed allocation run for real.
#pragma once

namespace korvo::testing {

// The n-th operator new from now (1: the next one) raises std::bad_alloc; 0 disarms.
void FailNthNew(int n);

// The n-th operator new from now (1: the next one) and every one after it raise std::bad_alloc,
// until FailNthNew(0) disarms.
void FailNewFrom(int n);

// True while the failure set by FailNthNew or FailNewFrom has not come yet: the work since made
// fewer than n allocations, so a sweep over n is through.
bool FailNewPending();

}  // namespace korvo::testing
