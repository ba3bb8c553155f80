#include "korvo/console/_ASCIO.h"
#include "korvo/containers/_dynar.h"
#include "korvo/containers/_fifo.h"
#include "korvo/containers/_hl.h"
#include "korvo/core/_alloc.h"
#include "korvo/env/_fio.h"
#include "korvo/hashing/_hash.h"
#include "korvo/pipes/Korvo.h"
#include "korvo/polling/_Polling.h"
#include "korvo/shims/_LM.h"
#include "korvo/shims/_fpu.h"
#include "korvo/shims/_pio.h"
#include "korvo/startup/startup.h"
#include "korvo/strings/_str.h"
#include "korvo/time/_rtc.h"

namespace korvo {

namespace {

// Object core first, pipes last; a module not built yet is absent, never a stub.
// The full order: _alloc, _fifo, _fpu, _str, _rtc, _dynar, _LM, the two small utility modules,
// _hash, _hl, _Polling, _fio, _pio, _ASCIO, Korvo.
// One module a line, in start-up order (kept so by hand: the formatter would pack the rows).
// clang-format off
const ModuleEntry kModules[] = {
    {"_alloc", AllocStart, AllocStop},
    {"_fifo", FifoStart, FifoStop},
    {"_fpu", FpuStart, FpuStop},
    {"_str", StrStart, StrStop},
    {"_rtc", RtcStart, RtcStop},
    {"_dynar", DynarStart, DynarStop},
    {"_LM", LmStart, LmStop},
    {"_hash", HashStart, HashStop},
    {"_hl", HashListStart, HashListStop},
    {"_Polling", PollingStart, PollingStop},
    {"_fio", FioStart, FioStop},
    {"_pio", PioStart, PioStop},
    {"_ASCIO", ASCIOStart, ASCIOStop},
    {"Korvo", KorvoStart, KorvoStop},
};
// clang-format on

}  // namespace

const ModuleEntry* Modules(int* count) {
  if (count != nullptr) *count = static_cast<int>(sizeof kModules / sizeof kModules[0]);
  return kModules;
}

void StartModules() {
  for (const ModuleEntry& entry : kModules) entry.start();
}

void StopModules() {
  int count = 0;
  const ModuleEntry* table = Modules(&count);
  for (int i = count - 1; i >= 0; --i) table[i].stop();
}

}  // namespace korvo
