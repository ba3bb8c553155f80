// The write limit that tests set with PlatformLimitFileWrites (korvo/platform/files.h), consulted
// by both backends' PlatformWriteFile. Backends only.
#pragma once

#include <cstdint>

namespace korvo {

// How many of the next `size` bytes may be written now, taken from the limit; `size` when no
// limit is set.
uint32_t TakeFileWriteAllowance(uint32_t size);

}  // namespace korvo
