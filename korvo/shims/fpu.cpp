#include "korvo/platform/fpu.h"

#include "korvo/core/_alloc.h"
#include "korvo/shims/_fpu.h"

namespace korvo {

const uint16_t TruncationWords[2] = {kFpuTruncationMasked, kFpuTruncationUnmasked};

uint16_t SavedControlWord = 0;

namespace {

TStartCounter g_starts;
// The whole state SavedControlWord was taken from: on x86-64 the SSE control rides along.
PlatformFpuState g_saved_state;

}  // namespace

void SetFpuControl(bool restore) {
  if (!restore) {
    PlatformSetFpuDefaultControlWord(kFpuWorkingWord);
    PlatformSetFpuControlWord(kFpuWorkingWord);
    return;
  }
  PlatformFpuState state = g_saved_state;
  state.word = SavedControlWord;
  PlatformSetFpuDefaultState(state);
  PlatformSetFpuState(state);
}

bool SetTruncationMasking(uint8_t index) {
  try {
    if (index > 1) return false;
    if (PlatformFpuTruncationWord() != TruncationWords[index]) return false;
    PlatformSetFpuTruncationWord(TruncationWords[index ^ 1]);
    return true;
  } catch (const std::exception&) {
    // The contract is a plain false, with no report.
    return false;
  }
}

int64_t TruncToInt64(long double value) {
  const bool representable = value >= -9223372036854775808.0L && value < 9223372036854775808.0L;
  if (!representable && (PlatformFpuTruncationWord() & 0x01) == 0) throw EInvalidOperation();
  return PlatformTruncate(value);
}

void FpuStart() {
  if (!FirstStart(&g_starts)) return;
  // The state the starting thread has now is what the process had: the word a host program
  // chose, or the one its threads begin with. (A constant here would plant traps that the
  // process never had.)
  g_saved_state = PlatformFpuCurrentState();
  SavedControlWord = g_saved_state.word;
  SetFpuControl(false);
  SetTruncationMasking(1);
}

void FpuStop() {
  // The words stay as set: code that runs after the shut-down still relies on them.
  LastStop(&g_starts);
}

}  // namespace korvo
