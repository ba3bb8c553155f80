// PlatformSplitPipePath, the pipe-path rules both backends apply, against a plain reading of
// "\\HOST\pipe\NAME"; and what the POSIX backend builds from an accepted NAME, the socket file
// TMPDIR/CoreFxPipe_NAME, stays one file name inside that directory.
#include "fuzz/fuzz_input.h"
#include "korvo/platform/errors.h"
#include "korvo/platform/pipe_names.h"

namespace korvo {
namespace {

uint32_t PlainSplit(const std::string& path, bool server, std::string* host, std::string* name) {
  const uint32_t bad = ERROR_INVALID_NAME_CODE;
  if (path.find('\0') != std::string::npos || path.find('/') != std::string::npos ||
      path.find("..") != std::string::npos)
    return bad;
  if (path.compare(0, 2, "\\\\") != 0) return bad;
  // The three parts after the two backslashes; NAME keeps any further backslashes.
  std::string parts[3];
  int part = 0;
  for (size_t i = 2; i < path.size(); ++i) {
    if (path[i] == '\\' && part < 2)
      ++part;
    else
      parts[part] += path[i];
  }
  if (part < 2) return bad;
  if (parts[0].empty() || parts[0].find('?') != std::string::npos) return bad;
  if (server && parts[0] != ".") return bad;
  if (!PlainSameAscii(parts[1], "pipe") || parts[2].empty()) return bad;
  *host = parts[0];
  *name = parts[2];
  return 0;
}

}  // namespace
}  // namespace korvo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvo;
  FuzzInput in(data, size);
  const bool server = (in.Byte() & 1) != 0;
  const std::string path = in.Rest();
  std::string host = "?", name = "?", want_host = "?", want_name = "?";
  const uint32_t code = PlatformSplitPipePath(path, server, &host, &name);
  FuzzCheckEqual(code, PlainSplit(path, server, &want_host, &want_name), "code");
  FuzzCheckEqual(PlatformSplitPipePath(path, server, nullptr, nullptr), code,
                 "code without outputs");
  if (code != 0) return 0;
  FuzzCheckEqual(host, want_host, "host");
  FuzzCheckEqual(name, want_name, "name");
  const std::string file = "CoreFxPipe_" + name;
  FuzzCheck(file.find('/') == std::string::npos && file.find('\0') == std::string::npos &&
                name.find("..") == std::string::npos,
            "the socket file stays in its directory");
  return 0;
}
