// The few file operations the object core needs. Paths are in the library's form; on POSIX
// '\' becomes '/' and a component that does not exist as written is matched without regard to
// letter case (ASCII and code page 1251 letters) among its directory's entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvo {

// Appends the bytes to the file, creating it when missing. False when it cannot be opened or
// written; errno or the thread's last error are left as they were before the call.
bool PlatformAppendToFile(const std::string& path, const void* data, size_t size);

// Deletes the file. Returns 0 or the Win32 error code (2 when there is no such file).
uint32_t PlatformDeleteFile(const std::string& path);

// The native form of a library path (on Win32 the path itself).
std::string PlatformNativePath(const std::string& path);

}  // namespace korvo
