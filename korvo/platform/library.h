// Dynamic libraries, shaped like LoadLibraryA, GetProcAddress and FreeLibrary.
#pragma once

#include <string>

#include "korvo/platform/api.h"

KORVO_API_BEGIN
namespace korvo {

// A loaded library; null stands for none.
struct PlatformLibraryHandle;
using PlatformLibrary = PlatformLibraryHandle*;

// An exported address, to be cast to the signature its name is documented with; null for none.
using PlatformProc = void (*)();

// Loads the library, or takes one more reference to it when it is loaded already. A name with a
// directory is a path in the library's form (on POSIX '\' becomes '/' and the path is matched as
// the file layer does); a bare name is searched for as LoadLibraryA searches (on Windows the
// program's directory comes first) or as dlopen does. Null when it cannot be loaded; nothing is
// reported.
PlatformLibrary PlatformLoadLibrary(const std::string& name);

// Loads a library of the system by its bare name from the system's own directories only: on
// Windows the system directory (so that a file of that name next to the program or in the
// current directory is never loaded in its place), on POSIX dlopen's search of the system's
// library directories. Null for a name with a directory and for one the system lacks; a Windows
// library such as "netapi32.dll" exists on no POSIX system, so there the result is null.
PlatformLibrary PlatformLoadSystemLibrary(const std::string& name);

// The address that the library itself exports under the name. A name that only a library it
// depends on exports is not found, as GetProcAddress finds only a module's own exports. Null
// for a null library or name and for a name not exported.
PlatformProc PlatformLibraryProc(PlatformLibrary library, const char* name);

// Gives one reference back; the library goes when its last reference does. False for null.
bool PlatformFreeLibrary(PlatformLibrary library);

}  // namespace korvo
KORVO_API_END
