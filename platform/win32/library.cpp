#include "platform/library.h"

#include <windows.h>

namespace korvo {

PlatformLibrary PlatformLoadLibrary(const std::string& name) {
  if (name.empty()) return nullptr;
  // A missing library is an ordinary answer here, never a reason for the system to ask the
  // user about it.
  DWORD old_mode = 0;
  const bool quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS, &old_mode) != 0;
  HMODULE module = LoadLibraryA(name.c_str());
  if (quiet) SetThreadErrorMode(old_mode, nullptr);
  return reinterpret_cast<PlatformLibrary>(module);
}

PlatformProc PlatformLibraryProc(PlatformLibrary library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<PlatformProc>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

bool PlatformFreeLibrary(PlatformLibrary library) {
  if (library == nullptr) return false;
  return FreeLibrary(reinterpret_cast<HMODULE>(library)) != 0;
}

}  // namespace korvo
