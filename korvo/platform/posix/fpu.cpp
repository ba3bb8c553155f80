#include "korvo/platform/fpu.h"

#include <atomic>
#include <cfenv>
#include <cstdint>

#include "korvo/platform/fpu_defaults.h"
#include "korvo/platform/x86_fpu.h"

namespace korvo {

namespace {

#if defined(__i386__) || defined(__x86_64__)
#define KORVO_X87 1
using x86::X87Load;
using x86::X87Word;
#else

// No x87 unit: the word is kept per thread. A thread's first look takes the default word,
// which stands for what the thread started with.
uint16_t& ThreadWord();

// The environment's rounding as it is now, in the word's rounding control bits: the one part
// of the word such a unit holds, which a host may change with fesetround at any time.
uint16_t LiveRoundingBits() {
  uint16_t rounding = 0;
  switch (std::fegetround()) {
#ifdef FE_DOWNWARD
    case FE_DOWNWARD:
      rounding = 1;
      break;
#endif
#ifdef FE_UPWARD
    case FE_UPWARD:
      rounding = 2;
      break;
#endif
#ifdef FE_TOWARDZERO
    case FE_TOWARDZERO:
      rounding = 3;
      break;
#endif
    default:
      break;
  }
  return static_cast<uint16_t>(rounding << 10);
}

// What a thread of such a unit starts with, in the word's terms: every exception masked (the
// C run time starts with traps off), 64-bit significand, and the environment's rounding.
uint16_t EnvironmentWord() { return static_cast<uint16_t>(0x033F | LiveRoundingBits()); }

#endif

#if defined(__x86_64__)
using x86::SseControl;
using x86::SseLoad;
#endif

#if !defined(__i386__)

// The rounding control bits in <cfenv>'s terms.
int RoundingOf(uint16_t word) {
  switch ((word >> 10) & 3) {
#ifdef FE_DOWNWARD
    case 1:
      return FE_DOWNWARD;
#endif
#ifdef FE_UPWARD
    case 2:
      return FE_UPWARD;
#endif
#ifdef FE_TOWARDZERO
    case 3:
      return FE_TOWARDZERO;
#endif
    default:
      return FE_TONEAREST;
  }
}

// Mirrors the word into the environment that <cfenv> governs (on x86-64 the SSE unit, which
// does double arithmetic). Trap enabling exists only as a glibc extension; without it every
// exception stays masked, which is the behaviour the library asks for.
void ApplyToEnvironment(uint16_t word) {
  std::feclearexcept(FE_ALL_EXCEPT);
  std::fesetround(RoundingOf(word));
#if defined(__GLIBC__) && defined(__x86_64__)
  int unmasked = 0;
  if ((word & 0x01) == 0) unmasked |= FE_INVALID;
  if ((word & 0x04) == 0) unmasked |= FE_DIVBYZERO;
  if ((word & 0x08) == 0) unmasked |= FE_OVERFLOW;
  if ((word & 0x10) == 0) unmasked |= FE_UNDERFLOW;
  if ((word & 0x20) == 0) unmasked |= FE_INEXACT;
  fedisableexcept(FE_ALL_EXCEPT & ~unmasked);
  if (unmasked != 0) feenableexcept(unmasked);
#endif
}

#endif

}  // namespace

#if !defined(KORVO_X87)
namespace {
uint16_t& ThreadWord() {
  thread_local uint16_t word =
      PlatformFpuDefaultIsSet() ? PlatformFpuDefaultControlWord() : EnvironmentWord();
  return word;
}
}  // namespace
#endif

uint16_t PlatformFpuControlWord() {
#ifdef KORVO_X87
  return X87Word() & kPlatformControlWordBits;
#else
  // The kept word, but the rounding as the unit has it: a host's fesetround since the word was
  // kept is what the thread computes with, and what a restore must give back.
  return static_cast<uint16_t>(((ThreadWord() & ~0x0C00u) | LiveRoundingBits()) &
                               kPlatformControlWordBits);
#endif
}

void PlatformSetFpuControlWord(uint16_t word) {
#if defined(__i386__)
  // The x87 unit does all the arithmetic; <cfenv> would only write the same unit again.
  X87Load(word);
#elif defined(KORVO_X87)
  ApplyToEnvironment(word);
  X87Load(word);  // last, so that the x87 unit holds exactly this word
#else
  ApplyToEnvironment(word);
  ThreadWord() = word;
#endif
}

PlatformFpuState PlatformFpuCurrentState() {
  PlatformFpuState state;
  state.word = PlatformFpuControlWord();
#if defined(__x86_64__)
  state.sse = SseControl();
#endif
  return state;
}

void PlatformSetFpuState(const PlatformFpuState& state) {
#if defined(__x86_64__)
  SseLoad(state.sse);
  X87Load(state.word);
#else
  PlatformSetFpuControlWord(state.word);
#endif
}

int64_t PlatformTruncate(long double value) {
  // The range test also catches NaN (every comparison with it is false). Below -2^63 the next
  // extended value is -2^63 - 1, so the lower bound is exact.
  if (!(value >= -9223372036854775808.0L && value < 9223372036854775808.0L)) return INT64_MIN;
#if defined(__i386__)
  const uint16_t saved = X87Word();
  const uint16_t truncation = PlatformFpuTruncationWord();
  int64_t result = 0;
  __asm__ volatile("fldcw %2\n\tfistpll %0\n\tfldcw %1"
                   : "=m"(result)
                   : "m"(saved), "m"(truncation), "t"(value)
                   : "st");
  return result;
#else
  return static_cast<int64_t>(value);
#endif
}

}  // namespace korvo
