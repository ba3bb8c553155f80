// The pipe-name rules that both backends apply before the system sees a path, written once so
// that both refuse the same names. Internal to the platform layer.
#pragma once

#include <cstdint>
#include <string>

namespace korvo {

// Checks that path has the form "\\HOST\pipe\NAME" and gives HOST and NAME; 0, or
// ERROR_INVALID_NAME_CODE when:
// - the path holds a NUL byte, a '/' or ".." anywhere (the system's path rules would fold it
//   into another path: "\\.\pipe\..\NUL" is the NUL device on Win32, and on POSIX the name
//   would leave the socket directory);
// - it does not begin with two backslashes, HOST is empty or holds a '?' ("\\?\" names system
//   objects on Win32), the word "pipe" (any ASCII letter case) is missing, or NAME is empty;
// - server is true and HOST is not "." (a server serves this machine's pipes only).
// NAME may hold further backslashes. Whether a client's HOST is reachable is the backend's
// question.
uint32_t PlatformSplitPipePath(const std::string& path, bool server, std::string* host,
                               std::string* name);

}  // namespace korvo
