#include "korvo/platform/process.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace korvo {

uint32_t PlatformThreadId() { return static_cast<uint32_t>(GetCurrentThreadId()); }

uint32_t PlatformProcessId() { return static_cast<uint32_t>(GetCurrentProcessId()); }

static std::string ModuleFileName(HMODULE module) {
  // Paths may exceed MAX_PATH; grow until the name fits.
  std::string name(MAX_PATH, '\0');
  for (;;) {
    DWORD n = GetModuleFileNameA(module, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return std::string();
    if (n < name.size()) {
      name.resize(n);
      return name;
    }
    if (name.size() >= 32768) return std::string();
    name.resize(name.size() * 2);
  }
}

std::string PlatformExecutablePath() { return ModuleFileName(nullptr); }

// The run-time library has already split the command line by the system's quoting rules.
std::vector<std::string> PlatformCommandLineArgs() {
  std::vector<std::string> args;
  for (int i = 1; i < __argc && __argv != nullptr; ++i)
    args.push_back(__argv[i] != nullptr ? __argv[i] : "");
  return args;
}

// Every heap of the process is walked and its busy entries summed. The run-time library's
// malloc lives in a heap of its own (not the default process heap), and the system's
// components allocate from others, so only the sum over all of them is the program's total.
// Each heap is locked while it is walked so that the walk sees a consistent list; nothing is
// allocated during the walk.
int64_t PlatformAllocatedBytes() {
  HANDLE heaps[256];
  DWORD count = GetProcessHeaps(256, heaps);
  if (count > 256) count = 256;
  int64_t total = 0;
  for (DWORD i = 0; i < count; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry;
    std::memset(&entry, 0, sizeof entry);
    entry.lpData = nullptr;
    while (HeapWalk(heaps[i], &entry)) {
      if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) total += entry.cbData;
    }
    HeapUnlock(heaps[i]);
  }
  return total;
}

bool PlatformModuleOfAddress(const void* address, std::string* module_name, uintptr_t* offset) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(address), &module) ||
      module == nullptr)
    return false;
  std::string path = ModuleFileName(module);
  if (path.empty()) return false;
  size_t slash = path.find_last_of("\\/");
  if (module_name) *module_name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (offset) *offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(module);
  return true;
}

}  // namespace korvo
