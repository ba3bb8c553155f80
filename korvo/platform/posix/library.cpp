#include "korvo/platform/library.h"

#include <dlfcn.h>
#include <link.h>

#include "korvo/platform/files.h"

namespace korvo {

namespace {

bool HasDirectory(const std::string& name) {
  return name.find_first_of("\\/") != std::string::npos;
}

PlatformLibrary Open(const std::string& file) {
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  // A failed load leaves a message behind for the next dlerror; nobody here asks for it.
  if (handle == nullptr) dlerror();
  return static_cast<PlatformLibrary>(handle);
}

}  // namespace

PlatformLibrary PlatformLoadLibrary(const std::string& name) {
  if (name.empty()) return nullptr;
  return Open(HasDirectory(name) ? PlatformNativePath(name) : name);
}

PlatformLibrary PlatformLoadSystemLibrary(const std::string& name) {
  // A bare name: dlopen looks in the system's directories, never in the program's own or the
  // current one.
  if (name.empty() || HasDirectory(name)) return nullptr;
  return Open(name);
}

PlatformProc PlatformLibraryProc(PlatformLibrary library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  void* handle = library;
  dlerror();
  void* address = dlsym(handle, name);
  if (address == nullptr) {
    dlerror();
    return nullptr;
  }
  // dlsym also searches the libraries this one depends on; GetProcAddress does not. The
  // address counts only when it lies in this library's own image.
  link_map* own = nullptr;
  link_map* holder = nullptr;
  Dl_info info;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &own) != 0 ||
      dladdr1(address, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) == 0 ||
      own == nullptr || holder != own) {
    dlerror();
    return nullptr;
  }
  return reinterpret_cast<PlatformProc>(address);
}

bool PlatformFreeLibrary(PlatformLibrary library) {
  if (library == nullptr) return false;
  return dlclose(static_cast<void*>(library)) == 0;
}

}  // namespace korvo
