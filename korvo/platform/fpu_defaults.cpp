// The process default floating-point state and the truncation word, common to both backends:
// each backend only loads and reads its units.
#include "korvo/platform/fpu_defaults.h"

#include <atomic>
#include <cstdint>

namespace korvo {

namespace {

std::atomic<uint16_t> g_truncation_word{kPlatformDefaultTruncationWord};

// The default once set: the word in bits 0..15, the SSE control in bits 16..47, bit 48 when the
// SSE control is exact (a whole state was set) rather than derived from the word, bit 49 when
// anything was set at all. Constant-initialised, so it reads right before static
// initialisation.
std::atomic<uint64_t> g_default{0};
constexpr uint64_t kDefaultSseExact = uint64_t{1} << 48;
constexpr uint64_t kDefaultSet = uint64_t{1} << 49;

// The state the process started with, taken while the program's static initialisation runs on
// the main thread (on Win32 after the run-time library's start-up has called _fpreset), and on
// first use, should that come earlier.
const PlatformFpuState& StartupState() {
  static const PlatformFpuState state = PlatformFpuCurrentState();
  return state;
}
const bool g_startup_taken = (StartupState(), true);

}  // namespace

bool PlatformFpuDefaultIsSet() { return (g_default.load() & kDefaultSet) != 0; }

uint16_t PlatformFpuDefaultControlWord() {
  const uint64_t packed = g_default.load();
  return (packed & kDefaultSet) != 0 ? static_cast<uint16_t>(packed) : StartupState().word;
}

void PlatformSetFpuDefaultControlWord(uint16_t word) { g_default.store(kDefaultSet | word); }

void PlatformSetFpuDefaultState(const PlatformFpuState& state) {
  g_default.store(kDefaultSet | kDefaultSseExact | (static_cast<uint64_t>(state.sse) << 16) |
                  state.word);
}

void PlatformFpuThreadStart() {
  (void)g_startup_taken;
  const uint64_t packed = g_default.load();
  if ((packed & kDefaultSet) == 0) {
    PlatformSetFpuState(StartupState());
  } else if ((packed & kDefaultSseExact) != 0) {
    PlatformFpuState state;
    state.word = static_cast<uint16_t>(packed);
    state.sse = static_cast<uint32_t>(packed >> 16);
    PlatformSetFpuState(state);
  } else {
    PlatformSetFpuControlWord(static_cast<uint16_t>(packed));
  }
}

uint16_t PlatformFpuTruncationWord() { return g_truncation_word.load(); }

void PlatformSetFpuTruncationWord(uint16_t word) { g_truncation_word.store(word); }

}  // namespace korvo
