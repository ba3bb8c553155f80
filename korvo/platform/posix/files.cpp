#include "korvo/platform/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "korvo/platform/errors.h"
#include "korvo/platform/file_writes.h"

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
    case EFBIG:
    case EDQUOT:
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

// ---------------------------------------------------------------------------------------------
// The one open of the layer: every open of a file goes through OpenNative.

namespace {

// What an open holds for its lifetime, as Win32's share modes decide who else may open.
enum class Hold {
  kNothing,    // no lock: appends that let anyone else in (the core's logs)
  kShared,     // readers: excluded only by an open that allows no sharing
  kWriter,     // writers: as readers, and excluded by every other writer
  kExclusive,  // the open that allows no sharing: excluded by every other open
};

// Writers of one file exclude each other with an open-file-description lock on this one byte
// (far past any real end of file): it belongs to the open, not the process, so two opens of one
// process exclude each other as two processes do, and it never meets the flock that readers and
// the exclusive open take.
constexpr off_t kWriterByte = static_cast<off_t>(1) << 62;

bool TakeWriterLock(int fd) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kWriterByte;
  lock.l_len = 1;
  int result;
  do {
    result = fcntl(fd, F_OFD_SETLK, &lock);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// What an open takes besides regular files.
enum class Accept {
  kRegular,  // regular files only
  // Also what takes lines without ever blocking and without harm: a FIFO that has a reader (the
  // open fails at once without one), the null device and a terminal (a virtual console, a
  // pseudo-terminal, /dev/tty, the console; no serial line, whose open can act on the line), all
  // opened without waiting, so that a full one refuses a write rather than waiting for room.
  // For the core's logs, whose lines a user may send to the terminal, /dev/null or a reader.
  kLineSinks,
};

// The null device (1, 3) and the terminals Linux numbers by these majors: 3 (BSD
// pseudo-terminal ends), 4 below minor 64 (virtual consoles), 5 minors 0 and 1 (/dev/tty,
// /dev/console), 136 to 143 (pseudo-terminals).
bool LineSinkDevice(dev_t device) {
  const unsigned int major_number = major(device), minor_number = minor(device);
  switch (major_number) {
    case 1:
      return minor_number == 3;
    case 3:
      return true;
    case 4:
      return minor_number < 64;
    case 5:
      return minor_number <= 1;
    default:
      return major_number >= 136 && major_number <= 143;
  }
}

// Whether what the status describes may be opened under the rule.
bool Acceptable(const struct stat& st, Accept accept) {
  if (S_ISREG(st.st_mode)) return true;
  if (accept != Accept::kLineSinks) return false;
  return S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && LineSinkDevice(st.st_rdev));
}

struct Opened {
  int fd = -1;
  uint32_t code = 0;   // the Win32 code when fd < 0
  bool found = false;  // the name named something, and st is its status (also when refused)
  struct stat st;
};

// Opens the native name with the flags (O_RDONLY, O_WRONLY with O_APPEND or O_CREAT, and
// O_NOFOLLOW). What is no regular file is refused with 5 before it is opened, so that no FIFO
// waits for a peer, no device runs its open and no reader meets a stream without end; the
// open itself never blocks (O_NONBLOCK, which a regular file ignores) and is checked again
// against a name changed meanwhile. The lock of the hold is taken without waiting: 32 when
// another open's hold excludes this one. A failed open leaves errno as the system set it.
//
// With `looked`, the caller has just looked at the name itself (as this routine would, with
// O_NOFOLLOW meaning lstat) and found this status: the look before the open is the caller's.
Opened OpenNative(const std::string& native, int flags, Hold hold,
                  const struct stat* looked = nullptr, Accept accept = Accept::kRegular) {
  Opened opened;
  if (native.empty()) {
    opened.code = ERROR_PATH_NOT_FOUND_CODE;
    errno = ENOENT;
    return opened;
  }
  bool no_follow = (flags & O_NOFOLLOW) != 0;
  if (looked != nullptr) {
    opened.st = *looked;
    opened.found = true;
    if (!Acceptable(opened.st, accept)) {
      opened.code = ERROR_ACCESS_DENIED_CODE;
      return opened;
    }
  } else if ((no_follow ? lstat(native.c_str(), &opened.st) : stat(native.c_str(), &opened.st)) ==
             0) {
    if (no_follow && S_ISLNK(opened.st.st_mode)) {
      errno = ELOOP;  // as the open would have failed
      opened.code = ERROR_ACCESS_DENIED_CODE;
      return opened;
    }
    opened.found = true;
    if (!Acceptable(opened.st, accept)) {
      opened.code = ERROR_ACCESS_DENIED_CODE;  // a directory, FIFO, device or socket
      return opened;
    }
  } else if (errno != ENOENT || (flags & O_CREAT) == 0) {
    int failure = errno;
    opened.code = FailureCode(failure, native);
    errno = failure;
    return opened;
  }
  int fd;
  do {
    fd = open(native.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // ENXIO: a FIFO without a reader or a device without its unit, made since the test above.
    int failure = errno;
    opened.code = failure == ENXIO || failure == EISDIR ? ERROR_ACCESS_DENIED_CODE
                                                        : FailureCode(failure, native);
    errno = failure;
    return opened;
  }
  uint32_t code = 0;
  if (fstat(fd, &opened.st) != 0) {
    code = CodeOf(errno);
  } else {
    opened.found = true;
    if (!Acceptable(opened.st, accept) ||
        (S_ISCHR(opened.st.st_mode) && opened.st.st_rdev != makedev(1, 3) && !isatty(fd)))
      code = ERROR_ACCESS_DENIED_CODE;
  }
  if (code == 0 && hold != Hold::kNothing) {
    int locked;
    do {
      locked = flock(fd, (hold == Hold::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0)
      code = errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION_CODE : CodeOf(errno);
    else if (hold == Hold::kWriter && !TakeWriterLock(fd) && (errno == EAGAIN || errno == EACCES))
      code = ERROR_SHARING_VIOLATION_CODE;  // a file system without these locks lets it pass
  }
  if (code != 0) {
    close(fd);
    opened.code = code;
    return opened;
  }
  opened.fd = fd;
  return opened;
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

namespace {

// What one look at a library path found: the native name, and whether it names something, with
// that entry's status. The common cases cost one or two calls: the path exists as written and
// is no link, or it does not and the resolution cache remembers a name that exists and is no
// link (the name as written is tried first, so it still wins once it exists); everything else
// takes the long way, which follows links.
struct Look {
  std::string native;
  bool found = false;
  int no_follow = 0;  // O_NOFOLLOW when st is the entry itself (lstat), which is then no link
  struct stat st;
};

Look LookAt(const std::string& path) {
  Look look;
  look.native = path;
  for (char& c : look.native)
    if (c == '\\') c = '/';
  if (look.native.empty()) return look;
  look.found = lstat(look.native.c_str(), &look.st) == 0;
  if (!look.found && (errno == ENOENT || errno == ENOTDIR)) {
    std::string cached = CachedResolution(look.native);
    if (!cached.empty() && lstat(cached.c_str(), &look.st) == 0) {
      look.native = std::move(cached);
      look.found = true;
    }
  }
  if (look.found && !S_ISLNK(look.st.st_mode)) {
    look.no_follow = O_NOFOLLOW;
    return look;
  }
  look.native = PlatformNativePath(path);
  look.found = stat(look.native.c_str(), &look.st) == 0;
  return look;
}

}  // namespace

// Writes the bytes to a FIFO without SIGPIPE: a reader that went since the open makes the
// write fail with EPIPE, and the signal that the system raises for it is kept from the process
// (blocked, and taken back when it was not pending before).
static ssize_t WriteToFifo(int fd, const void* data, size_t size) {
  sigset_t pipe_signal, old_mask, pending;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
  ssize_t n = write(fd, data, size);
  if (n < 0 && errno == EPIPE && !was_pending) {
    int failure = errno;
    const struct timespec no_wait = {0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
    errno = failure;
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return n;
}

bool PlatformAppendToFile(const std::string& path, const void* data, size_t size) {
  int saved = errno;
  std::string native = PlatformNativePath(path);
  const Opened opened = OpenNative(native, O_WRONLY | O_APPEND | O_CREAT, Hold::kNothing, nullptr,
                                   Accept::kLineSinks);
  const int fd = opened.fd;
  const bool fifo = fd >= 0 && S_ISFIFO(opened.st.st_mode);
  bool ok = fd >= 0;
  if (ok) {
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
      // A FIFO or terminal with no room now (EAGAIN) loses the rest: nothing waits for room.
      ssize_t n = fifo ? WriteToFifo(fd, p, left) : write(fd, p, left);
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

static uint32_t AttributesOf(const std::string& native, const struct stat& st);

// Why the entry may not be deleted or replaced, as Win32 refuses it: 5 for a file whose
// attributes say read-only (for root, which unlink would not stop, too) and for a device, which
// Win32 names but never deletes; 0 when nothing stands in the way. A link is judged as itself.
static uint32_t RefusalToRemove(const std::string& native, const struct stat& st) {
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return ERROR_ACCESS_DENIED_CODE;
  if (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode)) return 0;
  return (AttributesOf(native, st) & kFileAttributeReadOnly) != 0 ? ERROR_ACCESS_DENIED_CODE : 0;
}

uint32_t PlatformDeleteFile(const std::string& path) {
  int saved = errno;
  std::string native = PlatformNativePath(path);
  struct stat st;
  uint32_t code = 0;
  if (lstat(native.c_str(), &st) != 0)
    code = FailureCode(errno, native);
  else if ((code = RefusalToRemove(native, st)) == 0 && unlink(native.c_str()) != 0)
    code = FailureCode(errno, native);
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
  const Look look = LookAt(path);
  int flags = O_RDONLY;
  Hold hold = Hold::kShared;
  switch (mode) {
    case PlatformOpenMode::kReadExclusive:
      hold = Hold::kExclusive;
      break;
    case PlatformOpenMode::kRead:
      break;
    case PlatformOpenMode::kAppend:
      flags = O_WRONLY | O_APPEND | O_CREAT;
      hold = Hold::kWriter;
      break;
    case PlatformOpenMode::kCreate:
      flags = O_WRONLY | O_CREAT;
      hold = Hold::kWriter;
      break;
  }
  Opened opened = look.found
                      ? OpenNative(look.native, flags | look.no_follow, hold, &look.st)
                      : OpenNative(look.native, flags, hold);  // its own codes, or a new file
  uint32_t code = opened.code;
  // Emptied only once it is ours to write: no other writer holds it then.
  if (opened.fd >= 0 && mode == PlatformOpenMode::kCreate && ftruncate(opened.fd, 0) != 0) {
    code = CodeOf(errno);
    close(opened.fd);
    opened.fd = -1;
  }
  if (error != nullptr) *error = code;
  errno = saved;
  return opened.fd < 0 ? kPlatformNoFile : static_cast<PlatformFile>(opened.fd);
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

uint32_t PlatformWriteFile(PlatformFile file, const void* data, uint32_t size, uint32_t* written) {
  if (written != nullptr) *written = 0;
  if (file == kPlatformNoFile) return ERROR_INVALID_HANDLE_CODE;
  int saved = errno;
  const char* p = static_cast<const char*>(data);
  uint32_t left = size, code = 0;
  while (left > 0) {
    uint32_t allowed = TakeFileWriteAllowance(left);
    if (allowed == 0) {
      code = ERROR_DISK_FULL_CODE;
      break;
    }
    ssize_t n = write(static_cast<int>(file), p, allowed);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      code = n < 0 ? CodeOf(errno) : ERROR_DISK_FULL_CODE;
      break;
    }
    p += n;
    left -= static_cast<uint32_t>(n);
  }
  if (written != nullptr) *written = size - left;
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

bool PlatformFileIsAt(PlatformFile file, const std::string& path) {
  if (file == kPlatformNoFile) return false;
  struct stat open;
  if (StatOf(file, &open) != 0) return false;
  int saved = errno;
  const Look look = LookAt(path);
  errno = saved;
  return look.found && look.st.st_dev == open.st_dev && look.st.st_ino == open.st_ino;
}

uint32_t PlatformFileWriteTime(PlatformFile file, uint64_t* file_time) {
  struct stat st;
  uint32_t code = StatOf(file, &st);
  if (code == 0 && file_time != nullptr) *file_time = FileTimeOf(st);
  return code;
}

namespace {

// The stamp's probe of the lock that allows no sharing, on a descriptor kept from the name's
// last stamp: a lock taken and given back at once costs two calls where a fresh open, lock and
// close of the name cost three dearer ones. A kept descriptor holds no lock between probes, so
// no other open ever meets it; it belongs to the name only while the name still leads to its
// file (the same device and inode), and goes when the name leads elsewhere or nowhere.
//
// The number is the layer's only while the program leaves it alone: a program that closes
// descriptors it does not own and opens its own files may have one of its own at that number
// by now. So before any use the descriptor is checked to be still the one kept: its file offset
// is still the mark that the layer left on it, an offset that no other open, of this file or
// another, stands at (the layer never reads through it). That costs one cheap call (lseek, less
// than half what an fstat costs, on a probe that the stamps of a warm read repeat); before a
// close, and in the sweep, fstat also checks the stored device and inode. One that fails the check
// is no longer the layer's: it is forgotten, never probed, unlocked or closed.
//
// A kept descriptor keeps its file, and the file system it lies on, in use: one whose file is
// gone (deleted, link count 0) or that has not been stamped for kKeptIdleMs is let go, looked
// for at most every kSweepEveryMs by the stamps themselves.
struct KeptProbe {
  int fd;
  dev_t dev;
  ino_t ino;
  int64_t stamped_ms;  // when the name was last stamped through it
};

struct KeptProbes {
  std::mutex mutex;  // held around every use of a kept descriptor, so none is closed meanwhile
  std::unordered_map<std::string, KeptProbe> map;
  int64_t swept_ms = 0;
};

KeptProbes& TheKeptProbes() {
  static KeptProbes* probes = new KeptProbes;  // used until the process ends
  return *probes;
}

// Few enough that a process never runs short of descriptors for them.
constexpr size_t kMaxKeptProbes = 64;
// Kept descriptors move to numbers from here on where the limit allows, out of the way of the
// lowest numbers that the process's own opens take.
constexpr int kKeptFrom = 256;
// The offset a kept descriptor is left at ("KORVO" in ASCII): far past the end of any file it
// stamps, and no offset another open of the same file would stand at by chance.
constexpr off_t kKeptMark = static_cast<off_t>(0x4B4F52564F);
constexpr int64_t kSweepEveryMs = 1000;
constexpr int64_t kKeptIdleMs = 10000;

int64_t NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The descriptor at a number from kKeptFrom on, or the descriptor itself where there is none.
int OutOfTheWay(int fd) {
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, kKeptFrom);
  if (moved < 0) return fd;
  close(fd);
  return moved;
}

int LockNow(int fd, int operation) {
  int result;
  do {
    result = flock(fd, operation | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Whether the descriptor still carries the layer's mark.
bool Marked(int fd) { return lseek(fd, 0, SEEK_CUR) == kKeptMark; }

// Whether the kept descriptor is still the one the layer kept, mark, device and inode; *st
// receives its status.
bool StillKept(const KeptProbe& kept, struct stat* st) {
  return Marked(kept.fd) && fstat(kept.fd, st) == 0 && st->st_dev == kept.dev &&
         st->st_ino == kept.ino;
}

// Closes the kept descriptor if it is still the layer's; the caller forgets it either way.
void LetGo(const KeptProbe& kept) {
  struct stat st;
  if (StillKept(kept, &st)) close(kept.fd);
}

// Lets go of the kept descriptors whose files are gone, that have not been stamped for a while
// or that are no longer the layer's. Under the mutex.
void Sweep(KeptProbes& probes, int64_t now) {
  probes.swept_ms = now;
  for (auto entry = probes.map.begin(); entry != probes.map.end();) {
    struct stat st;
    const KeptProbe& kept = entry->second;
    if (!StillKept(kept, &st)) {
      entry = probes.map.erase(entry);  // someone else's number by now: left alone
    } else if (st.st_nlink == 0 || now - kept.stamped_ms >= kKeptIdleMs) {
      close(kept.fd);
      entry = probes.map.erase(entry);
    } else {
      ++entry;
    }
  }
}

void ForgetProbe(const std::string& native, int64_t now) {
  KeptProbes& probes = TheKeptProbes();
  std::lock_guard<std::mutex> lock(probes.mutex);
  if (now - probes.swept_ms >= kSweepEveryMs) Sweep(probes, now);
  auto found = probes.map.find(native);
  if (found == probes.map.end()) return;
  LetGo(found->second);
  probes.map.erase(found);
}

// Whether the regular file that the native name showed in *st can be had with no sharing
// allowed now; a fresh open (through OpenNative) puts its size and time into *st.
bool ProbeExclusive(const std::string& native, int no_follow, struct stat* st, int64_t now) {
  KeptProbes& probes = TheKeptProbes();
  {
    std::lock_guard<std::mutex> lock(probes.mutex);
    if (now - probes.swept_ms >= kSweepEveryMs) Sweep(probes, now);
    auto found = probes.map.find(native);
    if (found != probes.map.end()) {
      KeptProbe& kept = found->second;
      const bool ours = Marked(kept.fd);
      if (ours && kept.dev == st->st_dev && kept.ino == st->st_ino) {
        if (LockNow(kept.fd, LOCK_EX) == 0) {
          if (LockNow(kept.fd, LOCK_UN) == 0) {
            kept.stamped_ms = now;
            return true;
          }
        } else if (errno == EWOULDBLOCK) {
          kept.stamped_ms = now;
          return false;  // held elsewhere
        }
      }
      // Another file by now, a descriptor that failed, or one no longer the layer's (left
      // alone): a fresh open instead.
      if (ours) LetGo(kept);
      probes.map.erase(found);
    }
  }
  Opened opened = OpenNative(native, O_RDONLY | no_follow, Hold::kExclusive, st);
  if (opened.fd < 0) return false;
  *st = opened.st;  // the file as opened, should the name have changed since the look
  if (LockNow(opened.fd, LOCK_UN) != 0 || lseek(opened.fd, kKeptMark, SEEK_SET) != kKeptMark) {
    close(opened.fd);
    return true;
  }
  opened.fd = OutOfTheWay(opened.fd);
  const KeptProbe fresh{opened.fd, opened.st.st_dev, opened.st.st_ino, now};
  std::lock_guard<std::mutex> lock(probes.mutex);
  if (probes.map.size() >= kMaxKeptProbes) {
    for (auto& entry : probes.map) LetGo(entry.second);
    probes.map.clear();
  }
  try {
    auto [at, made] = probes.map.try_emplace(native, fresh);
    if (!made) {  // kept by another thread meanwhile
      LetGo(at->second);
      at->second = fresh;
    }
  } catch (const std::bad_alloc&) {
    close(opened.fd);  // not kept: the next stamp opens afresh
  }
  return true;
}

}  // namespace

void PlatformReleaseStamps() {
  int saved = errno;
  KeptProbes& probes = TheKeptProbes();
  std::lock_guard<std::mutex> lock(probes.mutex);
  for (auto& entry : probes.map) LetGo(entry.second);
  probes.map.clear();
  errno = saved;
}

PlatformStamp PlatformStampFile(const std::string& path) {
  PlatformStamp stamp;
  if (path.empty()) return stamp;
  int saved = errno;
  // One look at the name, then the lock that allows no sharing, taken and given back: a file
  // that another open holds in any way reads without size and time, so a change check sees it
  // as changed.
  Look look = LookAt(path);
  if (look.found) stamp.attributes = AttributesOf(look.native, look.st);
  const int64_t now = NowMs();
  if (!look.found || !S_ISREG(look.st.st_mode)) {
    ForgetProbe(look.native, now);
  } else if (ProbeExclusive(look.native, look.no_follow, &look.st, now)) {
    TakeOpenedStamp(look.st, &stamp);
  }
  errno = saved;
  return stamp;
}

// ---------------------------------------------------------------------------------------------
// Moving.

static bool SameEntry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

uint32_t PlatformMoveFile(const std::string& source, const std::string& destination, bool replace) {
  int saved = errno;
  std::string from = PlatformNativePath(source);
  std::string to = PlatformNativePath(destination);
  struct stat from_entry, from_file, to_entry, to_file;
  uint32_t code = 0;
  bool to_exists = lstat(to.c_str(), &to_entry) == 0;
  bool to_file_exists = to_exists && stat(to.c_str(), &to_file) == 0;
  if (lstat(from.c_str(), &from_entry) != 0) {
    code = FailureCode(errno, from);
  } else if (to_exists && (SameEntry(from_entry, to_entry) ||
                           (to_file_exists && stat(from.c_str(), &from_file) == 0 &&
                            SameEntry(from_file, to_file)))) {
    // Both names mean one file (after the layer's own name resolution, or through a link):
    // moving it onto itself leaves it where it is, rather than losing it.
    code = 0;
  } else if (S_ISCHR(from_entry.st_mode) || S_ISBLK(from_entry.st_mode)) {
    code = ERROR_ACCESS_DENIED_CODE;  // devices stay where the system made them
  } else if (to_file_exists && S_ISDIR(to_file.st_mode)) {
    // rename would take an empty directory's place or move into none; Win32 enters neither.
    code = replace ? ERROR_ACCESS_DENIED_CODE : ERROR_ALREADY_EXISTS_CODE;
  } else if (to_exists && !replace) {
    code = ERROR_ALREADY_EXISTS_CODE;
  } else if (to_exists && (code = RefusalToRemove(to, to_entry)) != 0) {
    // a read-only file or a device is not replaced
  } else if (to_exists && S_ISDIR(from_entry.st_mode)) {
    code = ERROR_ACCESS_DENIED_CODE;  // a directory does not take a file's place
  } else if (replace) {
    // One rename: the destination is replaced in one step or, when that fails, stays.
    if (rename(from.c_str(), to.c_str()) != 0) code = FailureCode(errno, to);
  } else if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EINVAL || errno == ENOSYS) {
      // A file system without the no-replace rename: test, then rename.
      if (lstat(to.c_str(), &to_entry) == 0)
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
// Test switches.

bool PlatformMakeFifoForTest(const std::string& path) {
  int saved = errno;
  bool made = mkfifo(PlatformNativePath(path).c_str(), 0600) == 0;
  errno = saved;
  return made;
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
#if defined(KORVO_SHARED_LIBRARIES)
  // korvo's own shared libraries (libkorvo_NAME.so.MAJOR) are how the system hands the library
  // to every program, not a library of the program's own that took the modules in: the paths
  // stay the executable's, as with the static libraries.
  return false;
#endif
  ObjectSearch search;
  search.address = reinterpret_cast<uintptr_t>(&PlatformInsideDynamicLibrary);
  dl_iterate_phdr(VisitObject, &search);
  return search.found && search.in_library;
}

}  // namespace korvo
