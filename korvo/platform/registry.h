// Read access to the registry of the current user, shaped like RegOpenKeyExA and
// RegQueryValueExA. On POSIX there is no registry: the one value that the library needs from it,
// "Personal" of the "Shell Folders" key (the user's documents folder), is answered from the XDG
// user directories, and everything else reads as missing.
#pragma once

#include <cstdint>
#include <string>

#include "korvo/platform/api.h"

KORVO_API_BEGIN
namespace korvo {

// Root keys, with the numbers of the predefined Win32 handles.
constexpr uint32_t HKEY_CURRENT_USER_ROOT = 0x80000001u;
constexpr uint32_t HKEY_LOCAL_MACHINE_ROOT = 0x80000002u;

// Value kinds, with the Win32 numbers.
constexpr uint32_t REG_NONE_TYPE = 0;
constexpr uint32_t REG_SZ_TYPE = 1;
constexpr uint32_t REG_EXPAND_SZ_TYPE = 2;
constexpr uint32_t REG_BINARY_TYPE = 3;
constexpr uint32_t REG_DWORD_TYPE = 4;
constexpr uint32_t REG_MULTI_SZ_TYPE = 7;

// Reads the value `value_name` (empty: the key's default value) of the key `key` (a path below
// root with '\' separators, e.g. "Software\Microsoft\Windows\CurrentVersion\Explorer\Shell
// Folders"), opening the key read-only and closing it again. Names are compared without regard
// to ASCII letter case, as the registry does.
//
// Returns 0 and sets *type to the value's kind and *data to its bytes exactly as stored, with
// one exception: for REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ the terminating zero byte that the
// registry keeps after a text is not part of *data (so "abc" gives the three bytes "abc"; an
// REG_EXPAND_SZ text is not expanded). REG_DWORD gives its four bytes, lowest first.
// Returns the Win32 error code and leaves *type and *data alone otherwise: 2 when the key or the
// value does not exist, 6 for a root that is not one of the above, 5 when access is refused.
// Null type or data are allowed (the value is then only tested for presence).
//
// POSIX: only the value "Personal" of the key "Shell Folders" below
// "Software\Microsoft\Windows\CurrentVersion\Explorer" of HKEY_CURRENT_USER_ROOT exists:
// REG_SZ, the XDG documents directory (XDG_DOCUMENTS_DIR of $XDG_CONFIG_HOME/user-dirs.dirs,
// $XDG_CONFIG_HOME defaulting to $HOME/.config), else $HOME/Documents, in the library's path
// form ('\' separators, letter case as the system gives it: "\home\ann\Documents"). Every
// other read gives 2.
uint32_t PlatformRegistryRead(uint32_t root, const std::string& key, const std::string& value_name,
                              uint32_t* type, std::string* data);

// Test support. Creates the key when missing and stores the value (type and bytes as given; a
// text should carry its own terminating zero byte, as RegSetValueExA expects). Returns 0 or the
// Win32 error code; POSIX, having no registry to write, always returns 5.
uint32_t PlatformRegistryWriteForTest(uint32_t root, const std::string& key,
                                      const std::string& value_name, uint32_t type,
                                      const std::string& data);
// Test support. Deletes the key (which must have no subkeys) with its values. Returns 0 or the
// Win32 error code; POSIX always returns 5.
uint32_t PlatformRegistryDeleteKeyForTest(uint32_t root, const std::string& key);

}  // namespace korvo
KORVO_API_END
