// Dynamic libraries, shaped like LoadLibraryA, GetProcAddress and FreeLibrary.
#pragma once

#include <string>

namespace korvo {

// A loaded library; null stands for none.
struct PlatformLibraryHandle;
using PlatformLibrary = PlatformLibraryHandle*;

// An exported address, to be cast to the signature its name is documented with; null for none.
using PlatformProc = void (*)();

// Loads the library, or takes one more reference to it when it is loaded already. A name with a
// directory is a path in the library's form (on POSIX '\' becomes '/' and the path is matched as
// the file layer does); a bare name is searched for where the system searches for libraries.
// Null when it cannot be loaded; nothing is reported. A Windows library such as "netapi32.dll"
// exists on no POSIX system, so there the result is null.
PlatformLibrary PlatformLoadLibrary(const std::string& name);

// The address that the library itself exports under the name. A name that only a library it
// depends on exports is not found, as GetProcAddress finds only a module's own exports. Null
// for a null library or name and for a name not exported.
PlatformProc PlatformLibraryProc(PlatformLibrary library, const char* name);

// Gives one reference back; the library goes when its last reference does. False for null.
bool PlatformFreeLibrary(PlatformLibrary library);

}  // namespace korvo
