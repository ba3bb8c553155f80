// Bounded strings kept on the general heap in blocks of whole multiples of 8 bytes, so that an
// edited line usually fits the block it already has.
#include <cstring>

#include "korvo/core/_alloc.h"
#include "korvo/platform/process.h"
#include "korvo/strings/_str.h"

namespace korvo {

namespace {

// A block holds a length byte followed by that many text bytes, with no terminator, and a null
// pointer stands for the empty string.
inline uint8_t* Bytes(HeapBoundedBlock* block) { return reinterpret_cast<uint8_t*>(block); }
inline const uint8_t* Bytes(const HeapBoundedBlock* block) {
  return reinterpret_cast<const uint8_t*>(block);
}

// Counts the length byte and rounds up to a multiple of 8: length 7 gives 8, length 8 gives 16.
inline int32_t SizeForLength(int32_t length) {
  return static_cast<int32_t>(static_cast<uint32_t>(length + 8) & ~7u);
}

void CopyInto(HeapBoundedBlock* block, const BoundedString& s) {
  uint8_t* p = Bytes(block);
  p[0] = s.length;
  std::memcpy(p + 1, s.bytes, s.length);
}

void Release(HeapBoundedBlock* block) {
  if (block != nullptr) PlatformRawFree(block);
}

}  // namespace

int32_t HeapBoundedSize(const BoundedString& s) { return SizeForLength(s.length); }

int32_t HeapBoundedLength(const HeapBoundedBlock* block) {
  return block == nullptr ? 0 : Bytes(block)[0];
}

// The allocated size is not stored but worked out from the current length, which holds because
// text is replaced in place only when both sizes agree.
int32_t HeapBoundedBlockSize(const HeapBoundedBlock* block) {
  return block == nullptr ? 0 : SizeForLength(Bytes(block)[0]);
}

// Overwrites the pointer without freeing what it held, so a variable that already owns a block
// must go through HeapBoundedAssign.
void HeapBoundedNew(HeapBounded* variable, const BoundedString& s) {
  if (variable == nullptr) return;
  *variable = nullptr;
  if (s.length == 0) return;
  try {
    void* raw = PlatformRawAllocate(static_cast<size_t>(HeapBoundedSize(s)));
    if (raw == nullptr) throw EOutOfMemory();
    *variable = static_cast<HeapBoundedBlock*>(raw);
    CopyInto(*variable, s);
  } catch (const std::exception& e) {
    *variable = nullptr;
    ReportException(&e, nullptr, std::string());
  }
}

void HeapBoundedAssign(HeapBounded* variable, const BoundedString& s) {
  if (variable == nullptr) return;
  try {
    // Kept aside because HeapBoundedNew clears the variable before it allocates.
    HeapBoundedBlock* old = *variable;
    // Lengths 8 and 15 both need 16 bytes, so one can replace the other without allocating; an
    // empty string must not stay here, as it has to end as null.
    if (old != nullptr && s.length != 0 && HeapBoundedBlockSize(old) == HeapBoundedSize(s)) {
      CopyInto(old, s);
      return;
    }
    HeapBoundedNew(variable, s);
    Release(old);
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
  }
}

// Assigning an empty string allocates nothing, so the variable is left null and its old block is
// released.
void HeapBoundedFree(HeapBounded* variable) { HeapBoundedAssign(variable, BoundedString()); }

void HeapBoundedGet(BoundedString* destination, int32_t maximum, const HeapBoundedBlock* block) {
  if (destination == nullptr) return;
  try {
    if (maximum < 0) maximum = 0;
    if (maximum > kBoundedMax) maximum = kBoundedMax;
    int32_t length = HeapBoundedLength(block);
    int32_t count = length < maximum ? length : maximum;
    destination->length = static_cast<uint8_t>(count);
    // A null block gives a count of 0, so it is never read; destination bytes past the count keep
    // their old contents.
    if (count > 0) std::memcpy(destination->bytes, Bytes(block) + 1, static_cast<size_t>(count));
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
  }
}

}  // namespace korvo
