#include "korvo/platform/paths.h"

#include <windows.h>

namespace korvo {

uint32_t PlatformGetFullPathName(const char* name, uint32_t buffer_size, char* buffer,
                                 char** file_part) {
  if (file_part != nullptr) *file_part = nullptr;
  if (name == nullptr || name[0] == '\0') return 0;
  char* part = nullptr;
  DWORD n = GetFullPathNameA(name, buffer_size, buffer, &part);
  // The system fills file_part even when the result ends in a separator on some versions.
  if (n > 0 && n < buffer_size && file_part != nullptr && part != nullptr && *part != '\0')
    *file_part = part;
  return n;
}

}  // namespace korvo
