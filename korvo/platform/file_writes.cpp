// The test switch that makes file writes stop short, common to both backends.
#include "korvo/platform/file_writes.h"

#include <atomic>

#include "korvo/platform/files.h"

namespace korvo {

namespace {

// Bytes still allowed; negative while there is no limit.
std::atomic<int64_t> write_allowance{-1};

}  // namespace

void PlatformLimitFileWrites(int64_t bytes) { write_allowance.store(bytes < 0 ? -1 : bytes); }

uint32_t TakeFileWriteAllowance(uint32_t size) {
  int64_t left = write_allowance.load();
  for (;;) {
    if (left < 0) return size;
    int64_t take = left < static_cast<int64_t>(size) ? left : static_cast<int64_t>(size);
    if (write_allowance.compare_exchange_weak(left, left - take))
      return static_cast<uint32_t>(take);
  }
}

}  // namespace korvo
