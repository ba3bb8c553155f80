/*
 * Answers questions about the running process from the kernel, the C library and the dynamic
 * linker. The functions share no state and need no order of calls. A failed lookup of the path,
 * the arguments or a module comes back as an empty string, an empty list or false.
 */
#include "korvo/platform/process.h"

#include <dlfcn.h>
#include <malloc.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvo {

uint32_t PlatformThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

uint32_t PlatformProcessId() { return static_cast<uint32_t>(getpid()); }

static std::string ToLibraryForm(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string PlatformExecutablePath() {
  char buffer[4096];
  // readlink adds no terminating zero, so the string is built from the count it returns.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  return ToLibraryForm(std::string(buffer, static_cast<size_t>(n)));
}

std::vector<std::string> PlatformCommandLineArgs() {
  std::vector<std::string> args;
  FILE* f = std::fopen("/proc/self/cmdline", "rb");
  if (!f) return args;
  std::string all;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) all.append(chunk, n);
  std::fclose(f);
  size_t start = 0;
  bool first = true;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    // Zero bytes end the arguments: "prog\0-v\0\0" gives "-v" and then an empty argument, which is
    // kept.
    if (end == std::string::npos) end = all.size();
    if (!first) args.push_back(all.substr(start, end - start));
    first = false;
    start = end + 1;
  }
  return args;
}

int64_t PlatformAllocatedBytes() {
  struct mallinfo2 info = mallinfo2();
  // uordblks leaves out the blocks that malloc maps on their own; hblkhd adds those.
  return static_cast<int64_t>(info.uordblks) + static_cast<int64_t>(info.hblkhd);
}

bool PlatformModuleOfAddress(const void* address, std::string* module_name, uintptr_t* offset) {
  Dl_info info;
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
  const char* name = info.dli_fname;
  const char* slash = std::strrchr(name, '/');
  if (module_name) *module_name = slash ? slash + 1 : name;
  if (offset)
    *offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_fbase);
  return true;
}

}  // namespace korvo
