// Test helper: makes one operator new of the test program fail, so that the paths that meet a
// failed allocation run for real.
#pragma once

namespace korvo::testing {

// The n-th operator new from now (1: the next one) raises std::bad_alloc; 0 disarms.
void FailNthNew(int n);

// True while the failure set by FailNthNew has not come yet: the work since made fewer than n
// allocations, so a sweep over n is through.
bool FailNewPending();

}  // namespace korvo::testing
