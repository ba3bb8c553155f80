// Floating-point control. The library's time and number-text code computes with floating-point
// numbers and tests for the special values afterwards, so this module's start-up masks every
// floating-point exception: for the starting thread, as the default for threads started later,
// and in the word that truncation to an integer loads. Invalid operations, divisions by zero
// and overflows then give NaN, infinities and the integer-indefinite value instead of faults.
//
// Control word values (x87 layout, see korvo/platform/fpu.h):
//   0x133F  all six exceptions masked, 64-bit significand, rounding to nearest (the working word)
//   0x1332  the classic default: invalid operation, zero divide and overflow unmasked
//   0x1F3F  truncation word, masked: all exceptions masked, rounding toward zero
//   0x1F32  truncation word, unmasked: as 0x1332 but rounding toward zero
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>

#include "korvo/platform/api.h"

KORVO_API_BEGIN
namespace korvo {

constexpr uint16_t kFpuWorkingWord = 0x133F;
constexpr uint16_t kFpuTruncationMasked = 0x1F3F;
constexpr uint16_t kFpuTruncationUnmasked = 0x1F32;

// The truncation words by SetTruncationMasking's index: 0 the masked, 1 the unmasked variant.
extern const uint16_t TruncationWords[2];

// The control word the starting thread had when this module started: the process's own word
// (0x037F on Linux and Win32, read back as 0x033F: every exception masked, 64-bit
// significand), or whatever a host program had set; 0 before the first start-up.
extern uint16_t SavedControlWord;

// The two tests look at the bits only, so they are right under any control word and any
// compiler flags, and need nothing of this module's start-up (inline for the number writer).
inline uint64_t FpuBitsOf(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
constexpr uint64_t kFpuExponentBits = 0x7FF0000000000000ull;
constexpr uint64_t kFpuFractionBits = 0x000FFFFFFFFFFFFFull;

// True when the exponent field is all ones and the fraction is not zero; the sign is ignored.
inline bool IsNaN(double value) {
  const uint64_t bits = FpuBitsOf(value);
  return (bits & kFpuExponentBits) == kFpuExponentBits && (bits & kFpuFractionBits) != 0;
}

// True when the exponent field is all ones and the fraction is zero (either sign).
inline bool IsInfinite(double value) {
  const uint64_t bits = FpuBitsOf(value);
  return (bits & kFpuExponentBits) == kFpuExponentBits && (bits & kFpuFractionBits) == 0;
}

// restore false: the calling thread's control word becomes 0x133F; restore true: it becomes
// SavedControlWord, and on x86-64 the SSE control goes back to what it was at start-up too.
// Either way pending exception flags are cleared before the word is loaded, and the word (the
// state) also becomes the default for threads started afterwards.
void SetFpuControl(bool restore);

// index 1 masks, index 0 unmasks: when the truncation word currently holds
// TruncationWords[index], it is replaced by TruncationWords[index ^ 1] and the result is true.
// Otherwise (the word holds something else, or the index is neither 0 nor 1) nothing changes
// and the result is false. Never raises.
bool SetTruncationMasking(uint8_t index);

// What truncation raises when the unmasked truncation word is in force and the value has no
// 64-bit integer: the invalid-operation fault of that word, as an exception of the platform's
// family instead of a signal.
class EInvalidOperation : public std::exception {
 public:
  const char* what() const noexcept override { return "Invalid floating point operation"; }
};

// The value rounded toward zero to a signed 64-bit integer. With the masked truncation word in
// force (after start-up), a NaN, an infinity or a value outside the 64-bit range gives the
// integer-indefinite value INT64_MIN (0x8000000000000000) and raises nothing; with the unmasked
// word they raise EInvalidOperation. Never undefined behaviour.
int64_t TruncToInt64(long double value);

// Start-up: SavedControlWord = the calling thread's word, SetFpuControl(false),
// SetTruncationMasking(1). A repeated start does nothing; only the matching last stop acts,
// and it leaves the words as they are.
void FpuStart();
void FpuStop();

}  // namespace korvo
KORVO_API_END
