#include "platform/fpu.h"

#include "core/_alloc.h"
#include "shims/_fpu.h"

namespace korvo {

const uint16_t TruncationWords[2] = {kFpuTruncationMasked, kFpuTruncationUnmasked};

uint16_t SavedControlWord = 0;

namespace {

TStartCounter g_starts;

}  // namespace

void SetFpuControl(bool restore) {
  const uint16_t word = restore ? SavedControlWord : kFpuWorkingWord;
  PlatformSetFpuDefaultControlWord(word);
  PlatformSetFpuControlWord(word);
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
  SavedControlWord = PlatformFpuDefaultControlWord();
  SetFpuControl(false);
  SetTruncationMasking(1);
}

void FpuStop() {
  // The words stay as set: code that runs after the shut-down still relies on them.
  LastStop(&g_starts);
}

}  // namespace korvo
