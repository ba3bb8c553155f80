// Full path names, shaped like Win32's GetFullPathNameA.
#pragma once

#include <cstdint>

#include "korvo/platform/api.h"

KORVO_API_BEGIN
namespace korvo {

// Makes an absolute path of the zero-terminated name in the library's path form and writes it,
// with a terminator, into the buffer of buffer_size bytes.
//
// - '\' and '/' both separate components in the name; the result uses '\' only, and repeated
//   separators count as one.
// - A relative name is resolved against the process's current directory (and, on Win32, the
//   current drive); a name that starts with a separator is resolved against the root (of the
//   current drive, on Win32).
// - "." components are removed; a ".." component removes the component before it and never
//   climbs above the root.
// - A name that ends in a separator keeps one at the end of the result, unless the result is
//   the root itself, which is always one separator (on POSIX "\", on Win32 "C:\").
// - POSIX has no drives: the result starts with '\' ("\home\ann\x.cfg" for /home/ann/x.cfg,
//   the current directory written with '\'), and a leading drive name "X:" in the name is
//   dropped ("C:\dir" gives "\dir", "C:dir" is resolved like "dir"). Letter case is kept as
//   written; nothing is looked up on the disk, so the named file need not exist.
//
// Returns the number of bytes written without the terminator when the path and its terminator
// fit in the buffer. When they do not, returns the size the buffer needs (terminator included)
// and writes nothing. Returns 0 for a null or empty name and when the current directory cannot
// be had. When file_part is not null it receives the address of the last component inside the
// buffer, or null when the result ends in a separator or was not written.
uint32_t PlatformGetFullPathName(const char* name, uint32_t buffer_size, char* buffer,
                                 char** file_part);

}  // namespace korvo
KORVO_API_END
