#include "korvo/platform/fpu.h"

#include <atomic>

#include "korvo/platform/fpu_defaults.h"
#include "korvo/platform/x86_fpu.h"

namespace korvo {

namespace {

// The unit reads back reserved bit 6 (and on some models bits 7 and 13..15) as it likes: a
// word loaded as 0x133F is stored as 0x137F. Only the defined fields are answered.
constexpr uint16_t kDefinedBits = 0x1F3F;

inline uint16_t StoreControlWord() { return static_cast<uint16_t>(x86::X87Word() & kDefinedBits); }

#if defined(__x86_64__)
// The SSE unit does double arithmetic on x86-64 Windows. Its masks (MXCSR bits 7..12) come in
// the word's order (bits 0..5) and its rounding control (bits 13..14) in the word's encoding
// (bits 10..11); flush-to-zero and denormals-are-zero, which the word cannot express, stay as
// the thread has them.
constexpr uint32_t kSseFromWordBits = 0x7F80;

uint32_t SseFromWord(uint16_t word, uint32_t current) {
  const uint32_t masks = static_cast<uint32_t>(word & 0x3Fu) << 7;
  const uint32_t rounding = static_cast<uint32_t>((word >> 10) & 3u) << 13;
  return (current & ~kSseFromWordBits) | masks | rounding;
}
#endif

// Pending flags are cleared first, in both units: loading a word that unmasks an exception
// whose flag is already set would fault at the next floating-point instruction.
inline void LoadControlWord(uint16_t word) {
#if defined(__x86_64__)
  x86::SseLoad(SseFromWord(word, x86::SseControl()));
#endif
  x86::X87Load(word);
}

}  // namespace

uint16_t PlatformFpuControlWord() { return StoreControlWord(); }

void PlatformSetFpuControlWord(uint16_t word) { LoadControlWord(word); }

// The i686 build does its double arithmetic on the x87 unit, where the word is the whole
// state; the x86-64 build does it on the SSE unit, whose control travels beside the word.
PlatformFpuState PlatformFpuCurrentState() {
  PlatformFpuState state;
  state.word = StoreControlWord();
#if defined(__x86_64__)
  state.sse = x86::SseControl();
#endif
  return state;
}

void PlatformSetFpuState(const PlatformFpuState& state) {
#if defined(__x86_64__)
  x86::SseLoad(state.sse);
  x86::X87Load(state.word);
#else
  LoadControlWord(state.word);
#endif
}

int64_t PlatformTruncate(long double value) {
  // The unit answers a NaN, an infinity or an out-of-range value with the integer-indefinite
  // value when the invalid operation is masked, so the truncation word is loaded with every
  // exception masked (its rounding and precision are what count): the conversion can never
  // fault, not even on a flag that the caller's arithmetic left pending. The whole x87
  // environment is saved and restored around it, so the caller's word and flags stay as they
  // were and no flag raised here is left behind.
  struct {
    uint32_t words[7];
  } environment;
  uint16_t word = static_cast<uint16_t>(PlatformFpuTruncationWord() | 0x003Fu);
  int64_t result;
  __asm__ __volatile__(
      "fnstenv %1\n\t"
      "fnclex\n\t"
      "fldcw %2\n\t"
      "fldt %3\n\t"
      "fistpll %0\n\t"
      "fldenv %1"
      : "=m"(result), "+m"(environment)
      : "m"(word), "m"(value));
  return result;
}

}  // namespace korvo

// The run-time library's own start of each thread it makes (std::thread, through the
// pthreads layer) and of the main thread calls _fpreset to put the unit in its default state;
// this one replaces the library's so that the default is the process default word once it
// has been set. A TLS callback cannot do it: the system loads the new thread's initial
// floating-point context after the callbacks have run.
extern "C" void _fpreset(void) {
  __asm__ __volatile__("fninit");
#if defined(__x86_64__)
  // The system's own start value of the SSE unit: every exception masked, rounding to nearest.
  korvo::x86::SseLoad(0x1F80);
#endif
  if (korvo::PlatformFpuDefaultIsSet()) korvo::PlatformFpuThreadStart();
}
extern "C" void fpreset(void) { _fpreset(); }
