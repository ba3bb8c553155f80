#include "korvo/core/_alloc.h"
#include "korvo/shims/_LM.h"

namespace korvo {

namespace {

TStartCounter g_starts;

void ClearTable() {
  for (PlatformProc& entry : LmEntries) entry = nullptr;
}

}  // namespace

const char* const LmNames[kLmEntryCount] = {
#define KORVO_LM_NAME(name) #name,
    KORVO_LM_NAMES(KORVO_LM_NAME)
#undef KORVO_LM_NAME
};

PlatformLibrary LmLibrary = nullptr;
PlatformProc LmEntries[kLmEntryCount] = {};
std::string LmMissing;

int32_t LmResolve(PlatformLibrary library) {
  try {
    LmMissing.clear();
    int32_t found = 0;
    for (int32_t i = 0; i < kLmEntryCount; ++i) {
      LmEntries[i] = PlatformLibraryProc(library, LmNames[i]);
      if (library == nullptr) continue;
      if (LmEntries[i] != nullptr) {
        ++found;
      } else {
        LmMissing.append(LmNames[i]).append("\r\n");
      }
    }
    return found;
  } catch (...) {
    // Slots set before the failure would point into a library that the caller, seeing 0, is
    // entitled to release.
    ClearTable();
    LmMissing.clear();
    return 0;
  }
}

namespace {

// Loads the library into LmLibrary and fills the table from it; one that exports none of the
// names is released again. A library held before goes first: a second load would otherwise
// leave its reference behind for good.
void Load(PlatformLibrary (*load)(const std::string&), const std::string& name) {
  if (LmLibrary != nullptr) LmUnload();
  try {
    LmLibrary = load(name);
  } catch (const std::exception& e) {
    // Building the path the system is asked for can run out of memory; no routine here
    // raises, so that is a library that did not load.
    LmLibrary = nullptr;
    ReportException(&e, nullptr, std::string());
  }
  if (LmResolve(LmLibrary) <= 0) LmUnload();
}

}  // namespace

void LmLoad() { Load(PlatformLoadSystemLibrary, kLmLibraryName); }

void LmLoadLibrary(const std::string& name) { Load(PlatformLoadLibrary, name); }

void LmUnload() {
  if (LmLibrary != nullptr) {
    PlatformFreeLibrary(LmLibrary);
    LmLibrary = nullptr;
  }
  LmResolve(nullptr);
  // Emptied down to its storage, which would otherwise count as held memory at shut-down.
  std::string().swap(LmMissing);
}

void LmStart() {
  if (!FirstStart(&g_starts)) return;
  LmLoad();
}

void LmStop() {
  if (!LastStop(&g_starts)) return;
  LmUnload();
}

}  // namespace korvo
