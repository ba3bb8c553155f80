// The pipe ends the platform's pipe tests make, shared by the platform's and the pipe module's
// suites: a one-instance duplex overlapped server with the tests' short time-out, and a client
// that joins it.
#pragma once

#include <string>

#include "korvo/platform/pipe.h"

namespace korvo {

inline PlatformHandle Serve(const std::string& path) {
  return PlatformCreateNamedPipe(path, kPipeAccessDuplex | kFileFlagOverlapped, 0, 1, 65536, 65536,
                                 50, nullptr);
}

inline PlatformHandle Join(const std::string& path) {
  return PlatformPipeCreateFile(path, kGenericRead | kGenericWrite,
                                kFileShareRead | kFileShareWrite, nullptr, kOpenExisting,
                                kFileFlagOverlapped);
}

}  // namespace korvo
