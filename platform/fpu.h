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

namespace korvo {

// The runtime's documented start value of the default word and of the truncation word:
// invalid operation, zero divide and overflow unmasked, 64-bit significand, rounding to
// nearest (the truncation word rounding toward zero).
constexpr uint16_t kPlatformDefaultControlWord = 0x1332;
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

// The process default word; kPlatformDefaultControlWord until it is set.
uint16_t PlatformFpuDefaultControlWord();

// Makes the word the process default. A thread started after this call, by whatever means
// (the platform's own thread start, the C runtime, std::thread), begins its code with the word
// loaded and no exception flag pending. Threads already running keep their current word.
// (POSIX: a new thread inherits its creator's floating-point environment, so the word reaches
// every thread started from the thread that set it or from one started after it. Win32: the C
// runtime calls _fpreset at each thread start, and the backend's own _fpreset loads the default
// word; platform threads load it themselves; a bare CreateThread keeps the system's word.)
void PlatformSetFpuDefaultControlWord(uint16_t word);

// Loads the default word into the calling thread, as PlatformSetFpuControlWord does. Thread
// start code of the platform layer calls it first on each new thread; harmless to repeat.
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

}  // namespace korvo
