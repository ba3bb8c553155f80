// Counted allocation.
#include <cstring>

#include "korvo/core/_alloc.h"
#include "korvo/platform/process.h"

namespace korvo {

int32_t AllocateBalance = 0;
int32_t AllocErrorsCount = 0;
int32_t AllocMemBase = 0;

namespace {

// Two 32-bit words: a block of 10 bytes is a raw allocation of 18, and the caller's address is the
// raw one plus 8.
constexpr int32_t kHeaderBytes = 8;

struct BlockHeader {
  int32_t size;
  int32_t check;
};

BlockHeader* HeaderOf(const void* block) {
  return reinterpret_cast<BlockHeader*>(static_cast<char*>(const_cast<void*>(block)) -
                                        kHeaderBytes);
}

// The complement test, and a size that Allocate can have written: a foreign header whose words
// happen to match must not make Deallocate free memory that never came from RawAllocate.
bool HeaderValid(const BlockHeader* header) {
  // The upper bound also keeps size + kHeaderBytes within int32_t when the block is released.
  return header->check == ~header->size && header->size >= 1 &&
         header->size <= INT32_MAX - kHeaderBytes;
}

void AllocationFault(const std::exception& e) {
  AtomicInc(&AllocErrorsCount);
  ReportException(&e, nullptr, std::string());
}

}  // namespace

void* RawAllocate(int32_t size) {
  if (size <= 0) return nullptr;
  try {
    void* block = PlatformRawAllocate(static_cast<size_t>(size));
    // Caught just below, so a null from the platform and an exception it raises take the same
    // path: one fault, one report, null.
    if (block == nullptr) throw EOutOfMemory();
    AtomicAdd(&AllocateBalance, size);
    return block;
  } catch (const std::exception& e) {
    AllocationFault(e);
    return nullptr;
  }
}

// The size must be the one given to RawAllocate, header included; nothing here checks it, and
// another value would leave AllocateBalance off.
void RawDeallocate(void* block, int32_t size) {
  if (block == nullptr) return;
  try {
    PlatformRawFree(block);
    AtomicSub(&AllocateBalance, size);
  } catch (const std::exception& e) {
    AllocationFault(e);
  }
}

void* Allocate(int32_t n) {
  // The largest n accepted, INT32_MAX - 8, makes a raw size of exactly INT32_MAX, so the addition
  // below cannot overflow.
  if (n < 1 || n > INT32_MAX - kHeaderBytes) return nullptr;
  void* raw = RawAllocate(n + kHeaderBytes);
  if (raw == nullptr) return nullptr;
  BlockHeader* header = static_cast<BlockHeader*>(raw);
  header->size = n;
  header->check = ~n;
  return static_cast<char*>(raw) + kHeaderBytes;
}

void Deallocate(void** variable) {
  if (variable == nullptr || *variable == nullptr) return;
  void* block = *variable;
  *variable = nullptr;
  BlockHeader* header = HeaderOf(block);
  if (!HeaderValid(header)) {
    AtomicInc(&AllocErrorsCount);
    return;
  }
  // The header is the raw address, and its size is read before the call frees it.
  RawDeallocate(header, header->size + kHeaderBytes);
}

int32_t BlockSize(const void* block) {
  if (block == nullptr) return 0;
  const BlockHeader* header = HeaderOf(block);
  if (!HeaderValid(header)) {
    AtomicInc(&AllocErrorsCount);
    return 0;
  }
  return header->size;
}

// The new block is made and filled before the old one is released, so a failure can leave the
// variable untouched.
bool Reallocate(void** variable, int32_t size) {
  if (variable == nullptr) return false;
  void* old_block = *variable;
  int32_t old_size = BlockSize(old_block);
  int32_t n = size < 0 ? 0 : size;
  if (n == old_size) return true;
  void* new_block = Allocate(n);
  // For n = 0 the new block is null and its size 0, so this branch also does the release: nothing
  // is copied and the variable becomes null. For n > 0 a null block fails the test.
  if (BlockSize(new_block) == n) {
    MoveBytes(old_block, new_block, old_size < n ? old_size : n);
    *variable = new_block;
    Deallocate(&old_block);
    return true;
  }
  Deallocate(&new_block);
  // Comes on top of the fault that a failed raw allocation has already counted; a size too large
  // for Allocate counts only this one.
  AtomicInc(&AllocErrorsCount);
  return false;
}

void MoveBytes(const void* source, void* destination, int32_t count) {
  if (count > 0 && source != nullptr && destination != nullptr)
    std::memmove(destination, source, static_cast<size_t>(count));
}

void FillBytes(void* destination, int32_t count, uint8_t value) {
  if (count > 0 && destination != nullptr)
    std::memset(destination, value, static_cast<size_t>(count));
}

int32_t AlignSize(int32_t size, int32_t step) {
  if (size < 0) size = 0;
  if (step < 1) step = 1;
  // Computed in 64 bits so that the sum cannot overflow: 9 with step 8 gives 16 / 8 * 8 = 16.
  int64_t aligned = (static_cast<int64_t>(size) + step - 1) / step * step;
  return aligned > INT32_MAX ? size : static_cast<int32_t>(aligned);
}

}  // namespace korvo
