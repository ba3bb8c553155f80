#include "platform/files.h"

#include <windows.h>

namespace korvo {

std::string PlatformNativePath(const std::string& path) { return path; }

bool PlatformAppendToFile(const std::string& path, const void* data, size_t size) {
  DWORD saved = GetLastError();
  // Others may hold the file open for reading or appending too (a log being watched).
  HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool ok = file != INVALID_HANDLE_VALUE;
  if (ok) {
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
      DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
      DWORD written = 0;
      if (!WriteFile(file, p, chunk, &written, nullptr) || written == 0) {
        ok = false;
        break;
      }
      p += written;
      left -= written;
    }
    if (!CloseHandle(file)) ok = false;
  }
  SetLastError(saved);
  return ok;
}

uint32_t PlatformDeleteFile(const std::string& path) {
  DWORD saved = GetLastError();
  uint32_t code = DeleteFileA(path.c_str()) ? 0 : static_cast<uint32_t>(GetLastError());
  SetLastError(saved);
  return code;
}

}  // namespace korvo
