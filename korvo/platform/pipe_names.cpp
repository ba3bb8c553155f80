/*
 * Splits a pipe path left to right into host, the word "pipe" and name, rejecting it at the first
 * broken rule.
 */
#include "korvo/platform/pipe_names.h"

#include "korvo/platform/ascii.h"
#include "korvo/platform/errors.h"

namespace korvo {

uint32_t PlatformSplitPipePath(const std::string& path, bool server, std::string* host,
                               std::string* name) {
  if (path.find('\0') != std::string::npos || path.find('/') != std::string::npos ||
      path.find("..") != std::string::npos)
    return ERROR_INVALID_NAME_CODE;
  if (path.size() < 2 || path[0] != '\\' || path[1] != '\\') return ERROR_INVALID_NAME_CODE;
  // The search starts past the two leading backslashes, so finding one at index 2 means an empty
  // host.
  size_t host_end = path.find('\\', 2);
  if (host_end == std::string::npos || host_end == 2) return ERROR_INVALID_NAME_CODE;
  std::string_view host_part = std::string_view(path).substr(2, host_end - 2);
  if (host_part.find('?') != std::string_view::npos || (server && host_part != "."))
    return ERROR_INVALID_NAME_CODE;
  // In "\\.\pipe\a", host_end is 3 and pipe_end 8, so the name starts at 9.
  size_t pipe_end = path.find('\\', host_end + 1);
  if (pipe_end == std::string::npos) return ERROR_INVALID_NAME_CODE;
  if (!PlatformSameAsciiText(std::string_view(path).substr(host_end + 1, pipe_end - host_end - 1),
                             "pipe"))
    return ERROR_INVALID_NAME_CODE;
  if (pipe_end + 1 >= path.size()) return ERROR_INVALID_NAME_CODE;
  // Outputs are written only after every check has passed; either pointer may be null.
  if (host != nullptr) host->assign(host_part);
  if (name != nullptr) name->assign(path, pipe_end + 1, std::string::npos);
  return 0;
}

}  // namespace korvo
