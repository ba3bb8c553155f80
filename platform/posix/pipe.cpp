// Named pipes on Unix-domain stream sockets, with Win32's overlapped results (platform/posix/
// pipe_io.h).
//
// A server holds the one instance of its name with a lock on a guard file of its own beside the
// socket, "$TMPDIR/.CoreFxPipe_NAME.lock" (no pipe name can give that name to a socket, which
// always begins with "CoreFxPipe_"). The file is opened without following links, is the user's
// own, mode 0600, so no other user can open it, let alone lock it; the kernel drops the lock
// when the process dies. It tells a live server from a socket file left by a dead one without
// touching the live one: a server stops listening on the socket file once it has its client,
// and a client that is then refused asks the guard whether a server of its user is alive
// (busy) or not (nobody serves). Neither file is ever changed by path: the socket's mode is set
// on the socket before bind creates the file, and the guard's through its descriptor.
#include "korvo/platform/pipe.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "korvo/platform/ascii.h"
#include "korvo/platform/errors.h"
#include "korvo/platform/pipe_names.h"
#include "korvo/platform/posix/pipe_io.h"

namespace korvo {

namespace {

using pipe_io::FromErrno;

thread_local uint32_t t_last_error = 0;

template <class T>
T Fail(uint32_t code, T result) {
  t_last_error = code;
  return result;
}

PlatformPipePathProbe g_path_probe = nullptr;

// Lets a test change the file system right before a step of a server's creation looks at path.
void Probe(const std::string& path) {
  if (g_path_probe != nullptr) g_path_probe(path.c_str());
}

struct PipeObject {
  bool server = false;
  pipe_io::Channel channel;  // channel.fd: the connected socket
  int listen_fd = -1;        // a server's listening socket, until its client arrives
  int guard_fd = -1;         // a server's locked guard file
  std::string socket_path;
  std::string guard_path;
  dev_t device = 0;  // of the socket file this server made
  ino_t inode = 0;
  dev_t guard_device = 0;
  ino_t guard_inode = 0;
};

std::mutex g_handles_mutex;
std::unordered_set<PipeObject*>* g_handles = nullptr;  // never freed: handles outlive statics
// Goes up whenever a handle goes away, so that a thread's cache of handles it found (below)
// knows when it may be stale; a new handle at the address of an old one comes after a rise.
std::atomic<uint64_t> g_handles_generation{0};

// The handles this thread found last, valid while the generation is the one they were found
// in: an endpoint's every poll looks its handle up several times, and the set's mutex is shared
// by every thread.
struct HandleCache {
  static constexpr int kEntries = 4;
  uint64_t generation = ~uint64_t{0};
  PipeObject* pipes[kEntries] = {};
  int next = 0;
};
thread_local HandleCache t_handle_cache;

PlatformHandle Register(PipeObject* pipe) {
  std::lock_guard<std::mutex> guard(g_handles_mutex);
  if (g_handles == nullptr) g_handles = new std::unordered_set<PipeObject*>();
  g_handles->insert(pipe);
  return reinterpret_cast<PlatformHandle>(pipe);
}

PipeObject* Lookup(PlatformHandle handle) {
  PipeObject* pipe = reinterpret_cast<PipeObject*>(handle);
  HandleCache& cache = t_handle_cache;
  if (pipe != nullptr && cache.generation == g_handles_generation.load(std::memory_order_acquire)) {
    for (PipeObject* known : cache.pipes)
      if (known == pipe) return pipe;
  }
  std::lock_guard<std::mutex> guard(g_handles_mutex);
  if (g_handles == nullptr || g_handles->count(pipe) == 0) return nullptr;
  const uint64_t generation = g_handles_generation.load(std::memory_order_relaxed);
  if (cache.generation != generation) {
    cache = HandleCache();
    cache.generation = generation;
  }
  cache.pipes[cache.next] = pipe;
  cache.next = (cache.next + 1) % HandleCache::kEntries;
  return pipe;
}

bool Unregister(PipeObject* pipe) {
  std::lock_guard<std::mutex> guard(g_handles_mutex);
  if (g_handles == nullptr || g_handles->erase(pipe) != 1) return false;
  g_handles_generation.fetch_add(1, std::memory_order_release);
  return true;
}

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

void NoSigPipe(int fd) {
#ifdef SO_NOSIGPIPE
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#else
  (void)fd;
#endif
}

int NewSocket() {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd >= 0) NoSigPipe(fd);
  return fd;
}

bool IsThisMachine(const std::string& host) {
  if (host == ".") return true;
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return false;
  std::string_view full(name);
  std::string_view short_name = full.substr(0, full.find('.'));
  return PlatformSameAsciiText(host, full) || PlatformSameAsciiText(host, short_name) ||
         PlatformSameAsciiText(host, "localhost");
}

std::string SocketDirectory() {
  const char* tmp = getenv("TMPDIR");
  std::string dir = (tmp != nullptr && tmp[0] != '\0') ? tmp : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// Where a pipe path lives: the socket file and the guard beside it.
struct PipeAddress {
  sockaddr_un file = {};
  socklen_t file_length = 0;
  std::string socket_path;
  std::string guard_path;
};

// Checks "\\HOST\pipe\NAME" and builds the addresses; 0 or the Win32 code.
uint32_t ParsePipePath(const std::string& path, bool server, PipeAddress* address) {
  std::string host, name;
  uint32_t code = PlatformSplitPipePath(path, server, &host, &name);
  if (code != 0) return code;
  if (!server && !IsThisMachine(host)) return ERROR_BAD_NETPATH_CODE;
  std::string dir = SocketDirectory();
  address->socket_path = dir + "/CoreFxPipe_" + name;
  address->guard_path = dir + "/.CoreFxPipe_" + name + ".lock";
  if (address->socket_path.size() >= sizeof address->file.sun_path) return ERROR_INVALID_NAME_CODE;
  address->file.sun_family = AF_UNIX;
  std::memcpy(address->file.sun_path, address->socket_path.data(), address->socket_path.size());
  address->file_length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address->socket_path.size() + 1);
  return 0;
}

// Whether the peer of a connected socket may use this pipe: the same user, or root.
bool PeerAllowed(int fd) {
  uid_t peer = 0;
#if defined(SO_PEERCRED)
  struct ucred credentials = {};
  socklen_t length = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  peer = credentials.uid;
#else
  gid_t group = 0;
  if (getpeereid(fd, &peer, &group) != 0) return false;
#endif
  return peer == geteuid() || peer == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A guard file may be used when it is a plain file of ours with no other name (a hard link
// would put another file of ours in its place).
bool IsOurGuard(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
}

// The whole-file lock, on the open file itself: a second descriptor of the same process, a
// client's look included, neither shares nor drops it.
bool LockGuard(int fd) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
#ifdef F_OFD_SETLK
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
#else
  return flock(fd, LOCK_EX | LOCK_NB) == 0;
#endif
}

// Takes the one instance of the address: the guard file locked, or the code why not
// (ERROR_PIPE_BUSY_CODE: a live server holds it; ERROR_ACCESS_DENIED_CODE: what is there is
// not our own guard).
uint32_t TakeGuard(const PipeAddress& address, PipeObject* pipe) {
  // A server that ends removes its guard; one that opened it just before then holds a lock on
  // a file without a name, so the name is checked again after the lock.
  for (int attempt = 0; attempt < 4; ++attempt) {
    Probe(address.guard_path);
    int fd = open(address.guard_path.c_str(),
                  O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return errno == ELOOP ? ERROR_ACCESS_DENIED_CODE : FromErrno(errno);
    struct stat st, named;
    if (fstat(fd, &st) != 0 || !IsOurGuard(st)) {
      close(fd);
      return ERROR_ACCESS_DENIED_CODE;
    }
    // Our own file, made under another umask: through the descriptor, never by path.
    if ((st.st_mode & 0077) != 0 && fchmod(fd, 0600) != 0) {
      close(fd);
      return ERROR_ACCESS_DENIED_CODE;
    }
    if (!LockGuard(fd)) {
      int error = errno;
      close(fd);
      return error == EAGAIN || error == EACCES || error == EWOULDBLOCK ? ERROR_PIPE_BUSY_CODE
                                                                        : FromErrno(error);
    }
    Probe(address.guard_path);
    if (lstat(address.guard_path.c_str(), &named) == 0 && SameFile(st, named)) {
      pipe->guard_fd = fd;
      pipe->guard_path = address.guard_path;
      pipe->guard_device = st.st_dev;
      pipe->guard_inode = st.st_ino;
      return 0;
    }
    close(fd);
  }
  return ERROR_PIPE_BUSY_CODE;
}

// Whether a live server of this user (or root) holds the guard of the address. The look takes
// no lock, so it never stands in a starting server's way.
bool GuardHeld(const PipeAddress& address) {
  int fd = open(address.guard_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool held = false;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == geteuid() || st.st_uid == 0)) {
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
#ifdef F_OFD_GETLK
    held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
#else
    held = flock(fd, LOCK_SH | LOCK_NB) != 0;
    if (!held) flock(fd, LOCK_UN);
#endif
  }
  close(fd);
  return held;
}

// Removes the file at path only while it is still the one this server made.
void RemoveOwn(const std::string& path, dev_t device, ino_t inode) {
  struct stat st;
  if (!path.empty() && lstat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode)
    unlink(path.c_str());
}

// Binds the server's socket to the address, replacing the socket file of a dead server; 0 or
// the code. The socket carries mode 0600 before bind creates its file, so the file never has
// another mode, and nothing is changed by path afterwards.
uint32_t BindSocket(const PipeAddress& address, PipeObject* pipe) {
  pipe->listen_fd = NewSocket();
  if (pipe->listen_fd < 0) return FromErrno(errno);
  if (fchmod(pipe->listen_fd, 0600) != 0) return FromErrno(errno);
  const sockaddr* file = reinterpret_cast<const sockaddr*>(&address.file);
  Probe(address.socket_path);
  if (bind(pipe->listen_fd, file, address.file_length) != 0) {
    if (errno != EADDRINUSE) return FromErrno(errno);
    // Something is at the path. Only a socket is ever replaced: a file or a link of that name
    // is somebody's own.
    struct stat old;
    Probe(address.socket_path);
    if (lstat(address.socket_path.c_str(), &old) != 0) return FromErrno(errno);
    if (!S_ISSOCK(old.st_mode)) return ERROR_ACCESS_DENIED_CODE;
    // A program that is no server of ours may listen there (we hold the guard).
    int probe = NewSocket();
    if (probe < 0) return FromErrno(errno);
    Probe(address.socket_path);
    int rc = connect(probe, file, address.file_length);
    int error = errno;
    bool ours = rc == 0 && PeerAllowed(probe);
    close(probe);
    if (rc == 0) return ours ? ERROR_PIPE_BUSY_CODE : ERROR_ACCESS_DENIED_CODE;
    if (error == EAGAIN || error == EINPROGRESS) return ERROR_PIPE_BUSY_CODE;
    // The leftover of a dead server.
    Probe(address.socket_path);
    if (unlink(address.socket_path.c_str()) != 0 && errno != ENOENT) return FromErrno(errno);
    Probe(address.socket_path);
    if (bind(pipe->listen_fd, file, address.file_length) != 0)
      return errno == EADDRINUSE ? ERROR_PIPE_BUSY_CODE : FromErrno(errno);
  }
  // What the name shows now must be the socket just made; otherwise somebody swapped it, and
  // it is left alone.
  struct stat st;
  Probe(address.socket_path);
  if (lstat(address.socket_path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) ||
      st.st_uid != geteuid())
    return ERROR_ACCESS_DENIED_CODE;
  pipe->socket_path = address.socket_path;
  pipe->device = st.st_dev;
  pipe->inode = st.st_ino;
  return 0;
}

// Closes everything of a handle object and frees it.
void Release(PipeObject* pipe) {
  pipe_io::Forget(&pipe->channel);
  CloseFd(&pipe->channel.fd);
  CloseFd(&pipe->listen_fd);
  if (pipe->server) RemoveOwn(pipe->socket_path, pipe->device, pipe->inode);
  // The guard goes last: until then no other server can take the name.
  if (pipe->guard_fd >= 0) RemoveOwn(pipe->guard_path, pipe->guard_device, pipe->guard_inode);
  CloseFd(&pipe->guard_fd);
  delete pipe;
}

// A server without its client takes the first acceptable one off the listening socket.
// 0 once connected, else ERROR_PIPE_LISTENING or the failure's code.
uint32_t AcceptClient(PipeObject* pipe) {
  if (pipe->channel.fd >= 0) return 0;
  if (pipe->listen_fd < 0) return ERROR_BROKEN_PIPE_CODE;
  for (;;) {
    int fd = accept4(pipe->listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return ERROR_PIPE_LISTENING_CODE;
      return FromErrno(errno);
    }
    if (!PeerAllowed(fd)) {
      close(fd);  // another user's client: refused, and the server goes on listening
      continue;
    }
    NoSigPipe(fd);
    pipe->channel.fd = fd;
    // The one instance is now in use: later clients are refused at the file and learn from
    // the guard that the pipe is busy.
    CloseFd(&pipe->listen_fd);
    return 0;
  }
}

// The handle's connected channel, or null and the last error set.
pipe_io::Channel* ChannelOf(PlatformHandle handle) {
  PipeObject* pipe = Lookup(handle);
  if (pipe == nullptr) return Fail(ERROR_INVALID_HANDLE_CODE, nullptr);
  if (pipe->server) {
    uint32_t code = AcceptClient(pipe);
    if (code != 0) return Fail(code, nullptr);
  }
  return &pipe->channel;
}

bool Outcome(uint32_t code) { return code == 0 ? true : Fail(code, false); }

}  // namespace

void PlatformPipeSetPathProbe(PlatformPipePathProbe probe) { g_path_probe = probe; }

uint32_t PlatformInitializePipeSecurity(PlatformSecurityDescriptor* descriptor) {
  if (descriptor == nullptr)
    return Fail(ERROR_INVALID_PARAMETER_CODE, ERROR_INVALID_PARAMETER_CODE);
  std::memset(descriptor->storage, 0, sizeof descriptor->storage);
  descriptor->storage[0] = 1;  // revision: prepared
  return 0;
}

PlatformHandle PlatformCreateNamedPipe(const std::string& path, uint32_t open_mode,
                                       uint32_t pipe_mode, uint32_t max_instances,
                                       uint32_t out_buffer_size, uint32_t in_buffer_size,
                                       uint32_t default_timeout,
                                       const PlatformSecurityAttributes* attributes) {
  if (open_mode != (kPipeAccessDuplex | kFileFlagOverlapped) || pipe_mode != 0 ||
      max_instances != 1)
    return Fail(ERROR_INVALID_PARAMETER_CODE, kPlatformInvalidHandle);
  PipeAddress address;
  uint32_t code = ParsePipePath(path, true, &address);
  if (code != 0) return Fail(code, kPlatformInvalidHandle);

  PipeObject* pipe = new (std::nothrow) PipeObject();
  if (pipe == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY_CODE, kPlatformInvalidHandle);
  pipe->server = true;
  code = TakeGuard(address, pipe);
  if (code == 0) code = BindSocket(address, pipe);
  // Nobody can connect before listen(), and the mode was right from the start.
  if (code == 0 && listen(pipe->listen_fd, 0) != 0) code = FromErrno(errno);
  if (code != 0) {
    Release(pipe);
    return Fail(code, kPlatformInvalidHandle);
  }
  return Register(pipe);
}

PlatformHandle PlatformPipeCreateFile(const std::string& path, uint32_t access, uint32_t share,
                                      const PlatformSecurityAttributes* attributes,
                                      uint32_t disposition, uint32_t flags) {
  if (access != (kGenericRead | kGenericWrite) || disposition != kOpenExisting ||
      (flags & kFileFlagOverlapped) == 0)
    return Fail(ERROR_INVALID_PARAMETER_CODE, kPlatformInvalidHandle);
  PipeAddress address;
  uint32_t code = ParsePipePath(path, false, &address);
  if (code != 0) return Fail(code, kPlatformInvalidHandle);

  int fd = NewSocket();
  if (fd < 0) return Fail(FromErrno(errno), kPlatformInvalidHandle);
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<const sockaddr*>(&address.file), address.file_length);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int error = errno;
    close(fd);
    switch (error) {
      case EAGAIN:
      case EINPROGRESS:
        // The listener's queue is full: the one instance already has a client coming.
        return Fail(ERROR_PIPE_BUSY_CODE, kPlatformInvalidHandle);
      case ECONNREFUSED:
        // Nobody listens: a server busy with its client, or the file of a dead one.
        return Fail(GuardHeld(address) ? ERROR_PIPE_BUSY_CODE : ERROR_FILE_NOT_FOUND_CODE,
                    kPlatformInvalidHandle);
      default:
        return Fail(FromErrno(error), kPlatformInvalidHandle);
    }
  }
  // The socket file may have been put there by someone else: talk only to our own user.
  if (!PeerAllowed(fd)) {
    close(fd);
    return Fail(ERROR_ACCESS_DENIED_CODE, kPlatformInvalidHandle);
  }
  PipeObject* pipe = new (std::nothrow) PipeObject();
  if (pipe == nullptr) {
    close(fd);
    return Fail(ERROR_NOT_ENOUGH_MEMORY_CODE, kPlatformInvalidHandle);
  }
  pipe->channel.fd = fd;
  return Register(pipe);
}

namespace {

bool StartOperation(PlatformHandle handle, pipe_io::Operation::Kind kind, void* buffer,
                    uint32_t size, uint32_t* count, PlatformOverlapped* overlapped) {
  uint32_t ignored = 0;
  if (count == nullptr) count = &ignored;
  *count = 0;
  if (Lookup(handle) == nullptr) return Fail(ERROR_INVALID_HANDLE_CODE, false);
  if (overlapped == nullptr || buffer == nullptr || size == 0)
    return Fail(ERROR_INVALID_PARAMETER_CODE, false);
  pipe_io::Channel* channel = ChannelOf(handle);
  if (channel == nullptr) {
    // Nothing became outstanding: the record stays without an operation.
    if (pipe_io::Result(overlapped, count, false) != ERROR_IO_INCOMPLETE_CODE)
      std::memset(overlapped, 0, sizeof *overlapped);
    *count = 0;
    return false;
  }
  return Outcome(pipe_io::Start(channel, kind, buffer, size, count, overlapped));
}

}  // namespace

bool PlatformPipeReadFile(PlatformHandle handle, void* buffer, uint32_t size, uint32_t* count,
                          PlatformOverlapped* overlapped) {
  return StartOperation(handle, pipe_io::Operation::kRead, buffer, size, count, overlapped);
}

bool PlatformPipeWriteFile(PlatformHandle handle, const void* buffer, uint32_t size,
                           uint32_t* count, PlatformOverlapped* overlapped) {
  return StartOperation(handle, pipe_io::Operation::kWrite, const_cast<void*>(buffer), size, count,
                        overlapped);
}

bool PlatformPipeWriteNow(PlatformHandle handle, const void* buffer, uint32_t size,
                          uint32_t* count) {
  if (count != nullptr) *count = 0;
  if (count == nullptr || buffer == nullptr || size == 0)
    return Fail(ERROR_INVALID_PARAMETER_CODE, false);
  pipe_io::Channel* channel = ChannelOf(handle);
  if (channel == nullptr) return false;
  return Outcome(pipe_io::SendNow(channel, buffer, size, count));
}

bool PlatformPipeReadNow(PlatformHandle handle, void* buffer, uint32_t size, uint32_t* count) {
  if (count != nullptr) *count = 0;
  if (count == nullptr || buffer == nullptr || size == 0)
    return Fail(ERROR_INVALID_PARAMETER_CODE, false);
  pipe_io::Channel* channel = ChannelOf(handle);
  if (channel == nullptr) return false;
  return Outcome(pipe_io::ReceiveNow(channel, buffer, size, count));
}

bool PlatformPipeGetOverlappedResult(PlatformHandle handle, PlatformOverlapped* overlapped,
                                     uint32_t* count, bool wait) {
  uint32_t ignored = 0;
  if (count == nullptr) count = &ignored;
  *count = 0;
  if (overlapped == nullptr) return Fail(ERROR_INVALID_PARAMETER_CODE, false);
  return Outcome(pipe_io::Result(overlapped, count, wait));
}

bool PlatformPipeCancelIo(PlatformHandle handle, PlatformOverlapped* overlapped) {
  PipeObject* pipe = Lookup(handle);
  if (pipe == nullptr) return Fail(ERROR_INVALID_HANDLE_CODE, false);
  if (overlapped == nullptr) return Fail(ERROR_INVALID_PARAMETER_CODE, false);
  return Outcome(pipe_io::Cancel(&pipe->channel, overlapped));
}

bool PlatformPipeCloseHandle(PlatformHandle handle) {
  PipeObject* pipe = reinterpret_cast<PipeObject*>(handle);
  if (!Unregister(pipe)) return Fail(ERROR_INVALID_HANDLE_CODE, false);
  Release(pipe);
  return true;
}

uint32_t PlatformPipeLastError() { return t_last_error; }

}  // namespace korvo
