#include "korvo/platform/library.h"

#include <windows.h>

namespace korvo {

namespace {

PlatformLibrary Open(const std::string& file, DWORD flags) {
  // A missing library is an ordinary answer here, never a reason for the system to ask the
  // user about it.
  DWORD old_mode = 0;
  const bool quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS, &old_mode) != 0;
  HMODULE module = LoadLibraryExA(file.c_str(), nullptr, flags);
  if (quiet) SetThreadErrorMode(old_mode, nullptr);
  return reinterpret_cast<PlatformLibrary>(module);
}

}  // namespace

PlatformLibrary PlatformLoadLibrary(const std::string& name) {
  if (name.empty()) return nullptr;
  return Open(name, 0);
}

PlatformLibrary PlatformLoadSystemLibrary(const std::string& name) {
  if (name.empty() || name.find_first_of("\\/:") != std::string::npos) return nullptr;
  // The full path in the system directory, and the libraries it needs looked for there first:
  // the program's directory, searched first for a bare name, may hold a file of the same name
  // that nobody meant to run. (LOAD_LIBRARY_SEARCH_SYSTEM32 does the same, but not on every
  // Windows 7.)
  char directory[MAX_PATH];
  const UINT length = GetSystemDirectoryA(directory, sizeof directory);
  if (length == 0 || length >= sizeof directory) return nullptr;
  return Open(std::string(directory, length) + "\\" + name, LOAD_WITH_ALTERED_SEARCH_PATH);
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
