#include "korvo/platform/fpu.h"

#include <atomic>

namespace korvo {

namespace {

std::atomic<uint16_t> g_default_word{0};
std::atomic<uint16_t> g_truncation_word{kPlatformDefaultTruncationWord};
// Until someone sets the default word, new threads keep the word the system gives them.
std::atomic<bool> g_default_set{false};

// The unit reads back reserved bit 6 (and on some models bits 7 and 13..15) as it likes: a
// word loaded as 0x133F is stored as 0x137F. Only the defined fields are answered.
constexpr uint16_t kDefinedBits = 0x1F3F;

inline uint16_t StoreControlWord() {
  uint16_t word;
  __asm__ __volatile__("fnstcw %0" : "=m"(word));
  return static_cast<uint16_t>(word & kDefinedBits);
}

// Pending flags are cleared first: loading a word that unmasks an exception whose flag is
// already set would fault at the next floating-point instruction.
inline void LoadControlWord(uint16_t word) {
  __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(word));
}

}  // namespace

uint16_t PlatformFpuControlWord() { return StoreControlWord(); }

void PlatformSetFpuControlWord(uint16_t word) { LoadControlWord(word); }

namespace {

// The word the process started with, taken while the program's static initialisation runs on
// the main thread, after the run-time library's start-up has called _fpreset (and on first
// use, should that come earlier).
uint16_t StartupWord() {
  static const uint16_t word = StoreControlWord();
  return word;
}
const bool g_startup_taken = (StartupWord(), true);

}  // namespace

uint16_t PlatformFpuDefaultControlWord() {
  return g_default_set.load() ? g_default_word.load() : StartupWord();
}

void PlatformSetFpuDefaultControlWord(uint16_t word) {
  g_default_word.store(word);
  g_default_set.store(true);
}

// The i686 build does its double arithmetic on the x87 unit: the word is the whole state.
PlatformFpuState PlatformFpuCurrentState() {
  PlatformFpuState state;
  state.word = StoreControlWord();
  return state;
}

void PlatformSetFpuState(const PlatformFpuState& state) { LoadControlWord(state.word); }

void PlatformSetFpuDefaultState(const PlatformFpuState& state) {
  PlatformSetFpuDefaultControlWord(state.word);
}

void PlatformFpuThreadStart() {
  (void)g_startup_taken;
  LoadControlWord(PlatformFpuDefaultControlWord());
}

uint16_t PlatformFpuTruncationWord() { return g_truncation_word.load(); }

void PlatformSetFpuTruncationWord(uint16_t word) { g_truncation_word.store(word); }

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
  uint16_t word = static_cast<uint16_t>(g_truncation_word.load() | 0x003Fu);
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
  if (korvo::g_default_set.load()) korvo::PlatformFpuThreadStart();
}
extern "C" void fpreset(void) { _fpreset(); }
