// The floating-point control word, in the x87 unit's own bit layout on every backend: bits 0..5
// mask the invalid-operation, denormal, zero-divide, overflow, underflow and precision
// exceptions, bits 8..9 are the precision control (3 = 64-bit significand), bits 10..11 the
// rounding control (0 = to nearest, 3 = toward zero), bit 12 the infinity control.
//
// Three words are kept:
//  - each thread's current word, which governs its arithmetic;
//  - the process default word, which every thread started afterwards begins with;
//  - the truncation word, which the truncation below loads for the duration of one conversion.
//
// On an x87 unit (i686) the words are loaded into the unit for real. On x86-64, where double
// arithmetic runs on SSE, the same word is loaded into the x87 unit (which long double uses) and
// mirrored into the SSE unit's masks and rounding through <cfenv>; elsewhere the word is kept
// per thread and applied through <cfenv> as far as the hardware allows. What binds on every
// backend: with an exception's mask bit set that exception never faults and the special values
// (infinities, NaN, the integer-indefinite value) come out instead.
#pragma once

#include <cstdint>

#include "korvo/platform/api.h"

KORVO_API_BEGIN
namespace korvo {

// The truncation word's start value: invalid operation, zero divide and overflow unmasked,
// 64-bit significand, rounding toward zero.
constexpr uint16_t kPlatformDefaultTruncationWord = 0x1F32;

// The bits a control word may hold; the rest are reserved. The x87 unit reads bit 6 back as 1
// whatever was loaded (0x133F loaded reads as 0x137F), so every word is read through this mask.
constexpr uint16_t kPlatformControlWordBits = 0x1F3F;

// The calling thread's current control word, reserved bits cleared: after loading 0x133F it is
// 0x133F on every backend.
uint16_t PlatformFpuControlWord();

// Clears the calling thread's pending exception flags, then loads the word as its current
// control word. Changes no other thread and not the default word.
void PlatformSetFpuControlWord(uint16_t word);

// The process default word. Until it is set, the word the process started with: the word of
// the thread that ran the program's static initialisation (0x037F, read back as 0x033F, on
// Linux and, through the Win32 backend's _fpreset, on Win32: every exception masked, 64-bit
// significand).
uint16_t PlatformFpuDefaultControlWord();

// Makes the word the process default. Threads already running keep their current word; which
// threads started afterwards begin with it depends on how they are started:
// - POSIX: a new thread inherits its creator's floating-point environment, so the word reaches
//   every thread started from the thread that set it or from one started after it;
// - Win32: the platform layer's own threads load it as they start, and the pthreads layer
//   under std::thread calls _fpreset as each thread starts, which the backend replaces with
//   one that loads the default word; but a thread started with _beginthreadex or a bare
//   CreateThread begins with the system's word, 0x027F (53-bit significand, every exception
//   masked), and keeps it: the C runtime does not reset the unit there. Code that depends on the
//   precision (the number writer) therefore sets what it needs itself: PlatformExtendedPrecision.
void PlatformSetFpuDefaultControlWord(uint16_t word);

// The calling thread's whole floating-point control state: the x87 word and, on x86-64, the
// control bits of the SSE unit that does double arithmetic there (exception masks, rounding,
// flush-to-zero, denormals-are-zero), which the word cannot all express. sse is 0 where there
// is no such unit.
struct PlatformFpuState {
  uint16_t word = 0;
  uint32_t sse = 0;
};
PlatformFpuState PlatformFpuCurrentState();
// Clears the calling thread's pending exception flags, then loads the state exactly as it was
// taken: a state taken at start-up and loaded again gives the thread the very word and SSE
// control it had then.
void PlatformSetFpuState(const PlatformFpuState& state);
// Makes the state the process default, as PlatformSetFpuDefaultControlWord does with a word:
// PlatformFpuThreadStart then loads the whole state.
void PlatformSetFpuDefaultState(const PlatformFpuState& state);

// Loads the default word (or state) into the calling thread, as PlatformSetFpuControlWord does.
// Thread start code of the platform layer calls it first on each new thread; harmless to
// repeat.
void PlatformFpuThreadStart();

// The process-wide truncation word; kPlatformDefaultTruncationWord until it is set.
uint16_t PlatformFpuTruncationWord();
void PlatformSetFpuTruncationWord(uint16_t word);

// Rounds the value toward zero to a signed 64-bit integer under the truncation word, leaving
// the calling thread's control word as it was. A NaN, an infinity or a value whose truncation
// lies outside the 64-bit range gives the integer-indefinite value INT64_MIN
// (0x8000000000000000) and never faults, whatever the word says: callers that want the
// unmasked word's failure test for those values first.
int64_t PlatformTruncate(long double value);

// For its lifetime, the calling thread's x87 unit computes long double arithmetic with a 64-bit
// significand, rounding to nearest and every exception masked, whatever the thread's own word
// asks for; the destructor loads the thread's x87 environment back as it was, word and pending
// flags alike, so nothing computed meanwhile shows in the caller's flags. Where long double has
// no x87 unit behind it, the guard does nothing. Code whose results must not depend on the
// calling thread's word (the number writer) runs its extended arithmetic inside one; it keeps
// that arithmetic in a function that is not inlined, so that the compiler cannot move it out.
class PlatformExtendedPrecision {
 public:
  PlatformExtendedPrecision();
  ~PlatformExtendedPrecision();
  PlatformExtendedPrecision(const PlatformExtendedPrecision&) = delete;
  PlatformExtendedPrecision& operator=(const PlatformExtendedPrecision&) = delete;

 private:
  // The x87 environment as the constructor found it (28 bytes in the protected-mode layout).
  uint32_t saved_[7] = {};
};

}  // namespace korvo
KORVO_API_END
