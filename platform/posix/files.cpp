#include "korvo/platform/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "korvo/platform/errors.h"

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

// The Win32 code that a failed call with this errno gives.
static uint32_t CodeOf(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS_CODE;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND_CODE;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND_CODE;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES_CODE;
    case EBADF:
      return ERROR_INVALID_HANDLE_CODE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY_CODE;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE_CODE;
    case EWOULDBLOCK:
      return ERROR_SHARING_VIOLATION_CODE;
    case ENOSPC:
      return ERROR_DISK_FULL_CODE;
    case EEXIST:
    case ENOTEMPTY:
      return ERROR_ALREADY_EXISTS_CODE;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE_CODE;
    case EIO:
      return ERROR_GEN_FAILURE_CODE;
    default:
      return ERROR_ACCESS_DENIED_CODE;
  }
}

// ENOENT for a path whose directory is missing too is Win32's "path not found".
static uint32_t MissingCode(const std::string& native) {
  size_t slash = native.rfind('/');
  if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND_CODE;
  struct stat st;
  std::string dir = native.substr(0, slash);
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND_CODE;
  return ERROR_FILE_NOT_FOUND_CODE;
}

static uint32_t FailureCode(int error, const std::string& native) {
  return error == ENOENT ? MissingCode(native) : CodeOf(error);
}

static bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

namespace {

// Names found only in another letter case, so that the next use of the same name costs one
// lstat instead of a directory walk. An entry is used only while its file still exists and the
// name as written still does not.
struct Resolutions {
  std::mutex mutex;
  std::unordered_map<std::string, std::string> map;
};

Resolutions& TheResolutions() {
  static Resolutions* resolutions = new Resolutions;  // used until the process ends
  return *resolutions;
}

constexpr size_t kMaxResolutions = 4096;

// The native name the cache holds for a '/' path, unchecked; empty when it holds none.
std::string CachedResolution(const std::string& slashed) {
  Resolutions& cache = TheResolutions();
  std::lock_guard<std::mutex> lock(cache.mutex);
  auto found = cache.map.find(slashed);
  return found == cache.map.end() ? std::string() : found->second;
}

// The native form of a '/' path that does not exist as written.
std::string Resolve(const std::string& slashed) {
  {
    Resolutions& cache = TheResolutions();
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto found = cache.map.find(slashed);
    if (found != cache.map.end()) {
      if (Exists(found->second)) return found->second;
      cache.map.erase(found);
    }
  }
  size_t end = slashed.find_last_not_of('/');
  if (end == std::string::npos) return slashed;  // only separators
  if (end + 1 < slashed.size()) {                // trailing separators stay
    std::string trimmed = slashed.substr(0, end + 1);
    std::string base = Exists(trimmed) ? trimmed : Resolve(trimmed);
    return base + slashed.substr(end + 1);
  }
  size_t slash = slashed.rfind('/');
  std::string part = slash == std::string::npos ? slashed : slashed.substr(slash + 1);
  std::string dir;  // with its separators, or empty for the current directory
  if (slash != std::string::npos) {
    size_t keep = slashed.find_last_not_of('/', slash);
    std::string parent = keep == std::string::npos ? std::string() : slashed.substr(0, keep + 1);
    if (!parent.empty() && !Exists(parent)) parent = Resolve(parent);
    dir = parent + slashed.substr(keep == std::string::npos ? 0 : keep + 1, slash - keep);
  }
  std::string result = dir + part;
  if (!Exists(result) && part != "." && part != "..") {
    DIR* handle = opendir(dir.empty() ? "." : dir.c_str());
    if (handle != nullptr) {
      while (struct dirent* entry = readdir(handle)) {
        if (SameFolded(part, entry->d_name)) {
          result = dir + entry->d_name;
          break;
        }
      }
      closedir(handle);
    }
  }
  if (result != slashed && Exists(result)) {
    Resolutions& cache = TheResolutions();
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (cache.map.size() >= kMaxResolutions) cache.map.clear();
    cache.map[slashed] = result;
  }
  return result;
}

}  // namespace

std::string PlatformNativePath(const std::string& path) {
  std::string slashed = path;
  for (char& c : slashed)
    if (c == '\\') c = '/';
  if (slashed.empty() || Exists(slashed)) return slashed;
  // A missing component is looked up among its directory's entries.
  return Resolve(slashed);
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
  if (unlink(native.c_str()) != 0) code = FailureCode(errno, native);
  errno = saved;
  return code;
}

// ---------------------------------------------------------------------------------------------
// Attributes and the directory search.

static uint32_t AttributesOf(const std::string& native, const struct stat& st) {
  uint32_t attributes = 0;
  if (S_ISDIR(st.st_mode))
    attributes |= kFileAttributeDirectory;
  else
    attributes |= kFileAttributeArchive;
  // Read-only when this user may not write it; for root, which may write anything, when no
  // one is given write permission, the nearest to Win32's read-only flag.
  static const bool root = geteuid() == 0;  // the user a process runs as stays
  bool writable = root ? (st.st_mode & 0222) != 0 : access(native.c_str(), W_OK) == 0;
  if (!writable) attributes |= kFileAttributeReadOnly;
  // Hidden: a last component that starts with '.', other than "." and "..".
  size_t end = native.find_last_not_of('/');
  if (end != std::string::npos) {
    size_t start = native.find_last_of('/', end);
    start = start == std::string::npos ? 0 : start + 1;
    std::string name = native.substr(start, end + 1 - start);
    if (name.size() > 1 && name[0] == '.' && name != "..") attributes |= kFileAttributeHidden;
  }
  return attributes == 0 ? kFileAttributeNormal : attributes;
}

uint32_t PlatformFileAttributes(const std::string& path) {
  if (path.empty()) return kInvalidFileAttributes;
  int saved = errno;
  struct stat st;
  {
    // The common cases in fewer calls: a path that exists as written and is no link, or one the
    // resolution cache names that is no link; everything else goes the long way below.
    std::string slashed = path;
    for (char& c : slashed)
      if (c == '\\') c = '/';
    std::string native = slashed;
    bool found = lstat(slashed.c_str(), &st) == 0;
    if (!found && (errno == ENOENT || errno == ENOTDIR)) {
      native = CachedResolution(slashed);
      found = !native.empty() && lstat(native.c_str(), &st) == 0;
    }
    if (found && !S_ISLNK(st.st_mode)) {
      uint32_t attributes = AttributesOf(native, st);
      errno = saved;
      return attributes;
    }
  }
  std::string native = PlatformNativePath(path);
  uint32_t attributes =
      stat(native.c_str(), &st) == 0 ? AttributesOf(native, st) : kInvalidFileAttributes;
  errno = saved;
  return attributes;
}

// Wine's rule for a search mask: '*' any run, '?' one byte, letters without regard to case,
// and mask bytes left over at the end of the name match when they are all '.' or '*' (so
// "*.*" takes names without a dot too). A table over both lengths, so no mask costs more than
// their product.
static bool MaskMatches(const std::string& mask, const char* name) {
  size_t m = mask.size(), n = std::strlen(name);
  std::vector<char> next(n + 1), current(n + 1);
  // Row m: the empty mask matches only the end of the name.
  for (size_t j = 0; j <= n; ++j) next[j] = j == n;
  for (size_t i = m; i-- > 0;) {
    unsigned char pc = static_cast<unsigned char>(mask[i]);
    for (size_t j = n + 1; j-- > 0;) {
      bool match;
      if (j == n) {
        match = (pc == '*' || pc == '.') && next[n];
      } else if (pc == '*') {
        match = next[j] || current[j + 1];
      } else if (pc == '?') {
        match = next[j + 1];
      } else {
        match = FoldByte(pc) == FoldByte(static_cast<unsigned char>(name[j])) && next[j + 1];
      }
      current[j] = match;
    }
    next.swap(current);
  }
  return next[0];
}

uint32_t PlatformFindFiles(const std::string& pattern, PlatformFindVisitor visitor, void* user) {
  int saved = errno;
  std::string slashed = pattern;
  for (char& c : slashed)
    if (c == '\\') c = '/';
  size_t slash = slashed.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : slashed.substr(0, slash + 1);
  std::string mask = slash == std::string::npos ? slashed : slashed.substr(slash + 1);
  if (dir.find_first_of("*?") != std::string::npos) return ERROR_INVALID_NAME_CODE;
  if (mask.empty()) return ERROR_FILE_NOT_FOUND_CODE;
  std::string native_dir = dir.empty() ? std::string() : PlatformNativePath(dir);
  if (!native_dir.empty() && native_dir.back() != '/') native_dir += '/';
  DIR* handle = opendir(native_dir.empty() ? "." : native_dir.c_str());
  if (handle == nullptr) {
    uint32_t code = errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND_CODE : CodeOf(errno);
    errno = saved;
    return code;
  }
  uint32_t result = ERROR_FILE_NOT_FOUND_CODE;
  while (struct dirent* entry = readdir(handle)) {
    if (!MaskMatches(mask, entry->d_name)) continue;
    std::string full = native_dir + entry->d_name;
    struct stat st;
    if (stat(full.c_str(), &st) != 0 && lstat(full.c_str(), &st) != 0) continue;
    result = ERROR_SUCCESS_CODE;
    if (visitor == nullptr || !visitor(entry->d_name, AttributesOf(full, st), user)) break;
  }
  closedir(handle);
  errno = saved;
  return result;
}

// ---------------------------------------------------------------------------------------------
// Open files.

PlatformFile PlatformOpenFile(const std::string& path, PlatformOpenMode mode, uint32_t* error) {
  int saved = errno;
  std::string native = PlatformNativePath(path);
  int flags = O_CLOEXEC;
  switch (mode) {
    case PlatformOpenMode::kReadExclusive:
    case PlatformOpenMode::kRead:
      flags |= O_RDONLY;
      break;
    case PlatformOpenMode::kAppend:
      flags |= O_WRONLY | O_APPEND | O_CREAT;
      break;
    case PlatformOpenMode::kCreate:
      flags |= O_WRONLY | O_CREAT;
      break;
  }
  uint32_t code = 0;
  int fd = native.empty() ? -1 : open(native.c_str(), flags, 0644);
  if (fd < 0) {
    code = native.empty() ? ERROR_PATH_NOT_FOUND_CODE : FailureCode(errno, native);
  } else {
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      code = ERROR_ACCESS_DENIED_CODE;  // CreateFileA refuses a directory
    } else {
      // Every open holds an advisory lock for its lifetime: a shared one for readers and
      // writers, an exclusive one for the open that allows no sharing, so that each excludes
      // the other as Win32's share modes do.
      int how = mode == PlatformOpenMode::kReadExclusive ? LOCK_EX : LOCK_SH;
      int locked;
      do {
        locked = flock(fd, how | LOCK_NB);
      } while (locked != 0 && errno == EINTR);
      if (locked != 0) {
        code = errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION_CODE : CodeOf(errno);
      } else if (mode == PlatformOpenMode::kCreate && ftruncate(fd, 0) != 0) {
        code = CodeOf(errno);  // emptied only once it is ours to write
      }
    }
    if (code != 0) {
      close(fd);
      fd = -1;
    }
  }
  if (error != nullptr) *error = code;
  errno = saved;
  return fd < 0 ? kPlatformNoFile : static_cast<PlatformFile>(fd);
}

uint32_t PlatformCloseFile(PlatformFile file) {
  if (file == kPlatformNoFile) return 0;
  int saved = errno;
  uint32_t code = close(static_cast<int>(file)) == 0 ? 0 : CodeOf(errno);
  errno = saved;
  return code;
}

uint32_t PlatformReadFile(PlatformFile file, void* buffer, uint32_t size, uint32_t* done) {
  if (done != nullptr) *done = 0;
  if (file == kPlatformNoFile) return ERROR_INVALID_HANDLE_CODE;
  int saved = errno;
  ssize_t n;
  do {
    n = read(static_cast<int>(file), buffer, size);
  } while (n < 0 && errno == EINTR);
  uint32_t code = n < 0 ? (errno == EISDIR ? ERROR_ACCESS_DENIED_CODE : CodeOf(errno)) : 0;
  if (n > 0 && done != nullptr) *done = static_cast<uint32_t>(n);
  errno = saved;
  return code;
}

uint32_t PlatformWriteFile(PlatformFile file, const void* data, uint32_t size) {
  if (file == kPlatformNoFile) return ERROR_INVALID_HANDLE_CODE;
  int saved = errno;
  const char* p = static_cast<const char*>(data);
  uint32_t left = size, code = 0;
  while (left > 0) {
    ssize_t n = write(static_cast<int>(file), p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      code = n < 0 ? CodeOf(errno) : ERROR_DISK_FULL_CODE;
      break;
    }
    p += n;
    left -= static_cast<uint32_t>(n);
  }
  errno = saved;
  return code;
}

// The last-write time as a Win32 file time: 100 ns units since 1601-01-01, the Win32 epoch,
// 11644473600 s before 1970's.
static uint64_t FileTimeOf(const struct stat& st) {
  return static_cast<uint64_t>(st.st_mtim.tv_sec + 11644473600LL) * 10000000u +
         static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100u;
}

// A stamp's size and time, from a file opened and locked as the Win32 open allows no sharing.
static void TakeOpenedStamp(const struct stat& st, PlatformStamp* stamp) {
  stamp->opened = stamp->has_size = stamp->has_time = true;
  stamp->size = static_cast<uint64_t>(st.st_size);
  stamp->write_time = FileTimeOf(st);
}

// fstat of an open file, errno kept; 0 or the Win32 code.
static uint32_t StatOf(PlatformFile file, struct stat* st) {
  int saved = errno;
  uint32_t code = fstat(static_cast<int>(file), st) == 0 ? 0 : CodeOf(errno);
  errno = saved;
  return code;
}

uint32_t PlatformFileSize(PlatformFile file, uint64_t* size) {
  struct stat st;
  uint32_t code = StatOf(file, &st);
  if (code == 0 && size != nullptr) *size = static_cast<uint64_t>(st.st_size);
  return code;
}

uint32_t PlatformFileWriteTime(PlatformFile file, uint64_t* file_time) {
  struct stat st;
  uint32_t code = StatOf(file, &st);
  if (code == 0 && file_time != nullptr) *file_time = FileTimeOf(st);
  return code;
}

namespace {

// Opens for reading (never blocking on a FIFO) the file that PlatformNativePath would name, in the
// two common cases only: the path exists as written and is no dangling link, or it does not and
// the resolution cache names a file that opens. Then -1 with *native untouched in every other
// case, which the caller handles the long way, so the results are the same, in fewer calls.
int OpenQuickly(const std::string& path, std::string* native) {
  std::string slashed = path;
  for (char& c : slashed)
    if (c == '\\') c = '/';
  if (slashed.empty()) return -1;
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  // Without following a last link, ENOENT and ENOTDIR say what a failed lstat would.
  int fd = open(slashed.c_str(), kFlags | O_NOFOLLOW);
  if (fd < 0 && errno == ELOOP) fd = open(slashed.c_str(), kFlags);  // a link as written
  if (fd >= 0) {
    *native = slashed;
    return fd;
  }
  if (errno != ENOENT && errno != ENOTDIR) return -1;
  std::string cached = CachedResolution(slashed);
  if (cached.empty()) return -1;
  fd = open(cached.c_str(), kFlags);
  if (fd >= 0) *native = cached;
  return fd;
}

}  // namespace

PlatformStamp PlatformStampFile(const std::string& path) {
  PlatformStamp stamp;
  if (path.empty()) return stamp;
  int saved = errno;
  std::string native;
  int quick = OpenQuickly(path, &native);
  if (quick >= 0) {
    // The attributes, size and time all from the one open file; a directory opens too but is
    // no file to lock, as the open of Win32 refuses it. The size and time count only when the
    // lock that allows no sharing is had.
    struct stat st;
    if (fstat(quick, &st) == 0) {
      stamp.attributes = AttributesOf(native, st);
      if (!S_ISDIR(st.st_mode) && flock(quick, LOCK_EX | LOCK_NB) == 0) TakeOpenedStamp(st, &stamp);
      close(quick);
      errno = saved;
      return stamp;
    }
    close(quick);
  }
  native = PlatformNativePath(path);
  struct stat st;
  if (stat(native.c_str(), &st) == 0) {
    stamp.attributes = AttributesOf(native, st);
    int fd = S_ISDIR(st.st_mode) ? -1 : open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode))
        TakeOpenedStamp(st, &stamp);
      close(fd);
    }
  }
  errno = saved;
  return stamp;
}

// ---------------------------------------------------------------------------------------------
// Moving.

uint32_t PlatformMoveFile(const std::string& source, const std::string& destination, bool replace) {
  int saved = errno;
  std::string from = PlatformNativePath(source);
  std::string to = PlatformNativePath(destination);
  struct stat st;
  uint32_t code = 0;
  if (lstat(from.c_str(), &st) != 0) {
    code = FailureCode(errno, from);
  } else if (stat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // rename would take an empty directory's place or move into none; Win32 enters neither.
    code = replace ? ERROR_ACCESS_DENIED_CODE : ERROR_ALREADY_EXISTS_CODE;
  } else if (replace) {
    if (rename(from.c_str(), to.c_str()) != 0) code = FailureCode(errno, to);
  } else if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EINVAL || errno == ENOSYS) {
      // A file system without the no-replace rename: test, then rename.
      if (lstat(to.c_str(), &st) == 0)
        code = ERROR_ALREADY_EXISTS_CODE;
      else if (rename(from.c_str(), to.c_str()) != 0)
        code = FailureCode(errno, to);
    } else {
      code = FailureCode(errno, to);
    }
  }
  errno = saved;
  return code;
}

// ---------------------------------------------------------------------------------------------
// Environment and module.

uint32_t PlatformGetEnvironmentVariable(const char* name, char* buffer, uint32_t buffer_size) {
  if (name == nullptr || name[0] == '\0' || std::strchr(name, '=') != nullptr) return 0;
  const char* value = getenv(name);
  if (value == nullptr) return 0;
  size_t length = std::strlen(value);
  if (length >= 0xFFFFFFFFu) return 0;
  if (buffer == nullptr || length + 1 > buffer_size) return static_cast<uint32_t>(length + 1);
  std::memcpy(buffer, value, length + 1);
  return static_cast<uint32_t>(length);
}

namespace {

struct ObjectSearch {
  uintptr_t address;
  bool found = false;
  bool in_library = false;
};

int VisitObject(struct dl_phdr_info* info, size_t, void* data) {
  ObjectSearch* search = static_cast<ObjectSearch*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    uintptr_t start = info->dlpi_addr + header.p_vaddr;
    if (search->address >= start && search->address < start + header.p_memsz) {
      search->found = true;
      // The executable is the object without a name.
      search->in_library = info->dlpi_name != nullptr && info->dlpi_name[0] != '\0';
      return 1;
    }
  }
  return 0;
}

}  // namespace

bool PlatformInsideDynamicLibrary() {
  ObjectSearch search;
  search.address = reinterpret_cast<uintptr_t>(&PlatformInsideDynamicLibrary);
  dl_iterate_phdr(VisitObject, &search);
  return search.found && search.in_library;
}

}  // namespace korvo
