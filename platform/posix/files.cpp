#include "platform/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"

namespace korvo {

// Folds ASCII and code page 1251 letters to lower case, as Wine's name lookup does.
static unsigned char FoldByte(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  if (c >= 0xC0 && c <= 0xDF) return static_cast<unsigned char>(c + 32);
  if (c == 0xA8) return 0xB8;
  return c;
}

static bool SameFolded(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size(); ++i) {
    if (b[i] == '\0') return false;
    if (FoldByte(static_cast<unsigned char>(a[i])) != FoldByte(static_cast<unsigned char>(b[i])))
      return false;
  }
  return b[i] == '\0';
}

static bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string PlatformNativePath(const std::string& path) {
  std::string slashed = path;
  for (char& c : slashed)
    if (c == '\\') c = '/';
  if (slashed.empty() || Exists(slashed)) return slashed;

  // Walk the components; a missing one is looked up among its directory's entries.
  std::string result;
  size_t pos = 0;
  if (slashed[0] == '/') {
    result = "/";
    pos = 1;
  }
  while (pos <= slashed.size()) {
    size_t end = slashed.find('/', pos);
    if (end == std::string::npos) end = slashed.size();
    std::string part = slashed.substr(pos, end - pos);
    if (!part.empty()) {
      std::string candidate = result + part;
      if (!Exists(candidate) && part != "." && part != "..") {
        DIR* dir = opendir(result.empty() ? "." : result.c_str());
        if (dir != nullptr) {
          while (struct dirent* entry = readdir(dir)) {
            if (SameFolded(part, entry->d_name)) {
              candidate = result + entry->d_name;
              break;
            }
          }
          closedir(dir);
        }
      }
      result = candidate;
      if (end < slashed.size()) result += '/';
    } else if (end < slashed.size() && !result.empty() && result.back() != '/') {
      result += '/';
    }
    pos = end + 1;
  }
  return result;
}

bool PlatformAppendToFile(const std::string& path, const void* data, size_t size) {
  int saved = errno;
  std::string native = PlatformNativePath(path);
  int fd = open(native.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  if (ok) {
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
      ssize_t n = write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    if (close(fd) != 0) ok = false;
  }
  errno = saved;
  return ok;
}

uint32_t PlatformDeleteFile(const std::string& path) {
  int saved = errno;
  std::string native = PlatformNativePath(path);
  uint32_t code = 0;
  if (unlink(native.c_str()) != 0) {
    switch (errno) {
      case ENOENT:
        code = ERROR_FILE_NOT_FOUND_CODE;
        break;
      case ENOTDIR:
        code = ERROR_PATH_NOT_FOUND_CODE;
        break;
      default:  // EACCES, EPERM, EISDIR and the rest
        code = ERROR_ACCESS_DENIED_CODE;
        break;
    }
  }
  errno = saved;
  return code;
}

}  // namespace korvo
