// Named pipes on Unix-domain stream sockets, with Win32's overlapped results emulated on
// non-blocking sockets.
//
// One pipe instance per name is enforced with a second, abstract-namespace socket that a server
// holds for as long as its handle is open: the kernel drops it when the process dies, so a
// socket file left behind by a dead server is told apart from a live server without touching
// the live one. A server stops listening on the file once it has its client; a client that is
// then refused asks the instance socket whether a server is alive (busy) or not (nobody serves).
#include "platform/pipe.h"

#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "platform/errors.h"

#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0  // the socket carries SO_NOSIGPIPE instead
#endif

namespace korvo {

namespace {

constexpr uint32_t kErrorTooManyOpenFiles = 4;
constexpr uint32_t kErrorGenFailure = 31;

thread_local uint32_t t_last_error = 0;

template <class T>
T Fail(uint32_t code, T result) {
  t_last_error = code;
  return result;
}

uint32_t FromErrno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND_CODE;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND_CODE;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED_CODE;
    case EBADF:
      return ERROR_INVALID_HANDLE_CODE;
    case ENOMEM:
    case ENOBUFS:
      return ERROR_NOT_ENOUGH_MEMORY_CODE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER_CODE;
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
      return ERROR_BROKEN_PIPE_CODE;
    case ENAMETOOLONG:
      return ERROR_INVALID_NAME_CODE;
    case EADDRINUSE:
    case EAGAIN:
      return ERROR_PIPE_BUSY_CODE;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    default:
      return kErrorGenFailure;
  }
}

// The emulation's record of one overlapped operation, kept in PlatformOverlapped's storage.
struct Operation {
  enum State : uint32_t { kNone = 0, kPending = 1, kDone = 2 };
  enum Kind : uint32_t { kRead = 1, kWrite = 2 };
  uint32_t state;
  uint32_t kind;
  uint32_t error;  // when done: 0, or the Win32 code it failed with
  uint32_t size;   // bytes asked for
  uint32_t done;   // bytes moved so far
  uint32_t reserved;
  void* buffer;
  uint64_t next_try;  // monotonic ns before which a query does not ask the socket again
};
static_assert(sizeof(Operation) <= sizeof(PlatformOverlapped::storage), "record fits");
static_assert(alignof(Operation) <= alignof(PlatformOverlapped), "record aligns");

Operation* OperationOf(PlatformOverlapped* overlapped) {
  return reinterpret_cast<Operation*>(overlapped->storage);
}

struct PipeObject {
  bool server = false;
  int fd = -1;           // the connected socket
  int listen_fd = -1;    // a server's listening socket, until its client arrives
  int instance_fd = -1;  // a server's hold on the one instance of its name
  std::string socket_path;
  dev_t device = 0;
  ino_t inode = 0;
};

std::mutex g_handles_mutex;
std::unordered_set<PipeObject*>* g_handles = nullptr;  // never freed: handles outlive statics

PlatformHandle Register(PipeObject* pipe) {
  std::lock_guard<std::mutex> guard(g_handles_mutex);
  if (g_handles == nullptr) g_handles = new std::unordered_set<PipeObject*>();
  g_handles->insert(pipe);
  return reinterpret_cast<PlatformHandle>(pipe);
}

PipeObject* Lookup(PlatformHandle handle) {
  std::lock_guard<std::mutex> guard(g_handles_mutex);
  PipeObject* pipe = reinterpret_cast<PipeObject*>(handle);
  if (g_handles == nullptr || g_handles->count(pipe) == 0) return nullptr;
  return pipe;
}

bool Unregister(PipeObject* pipe) {
  std::lock_guard<std::mutex> guard(g_handles_mutex);
  return g_handles != nullptr && g_handles->erase(pipe) == 1;
}

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

int NewSocket(bool non_blocking) {
  int type = SOCK_STREAM | SOCK_CLOEXEC | (non_blocking ? SOCK_NONBLOCK : 0);
  int fd = socket(AF_UNIX, type, 0);
#ifdef SO_NOSIGPIPE
  if (fd >= 0) {
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
  }
#endif
  return fd;
}

bool SameAsciiText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool IsThisMachine(const std::string& host) {
  if (host == ".") return true;
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return false;
  std::string full(name);
  std::string short_name = full.substr(0, full.find('.'));
  return SameAsciiText(host, full) || SameAsciiText(host, short_name) ||
         SameAsciiText(host, "localhost");
}

std::string SocketDirectory() {
  const char* tmp = getenv("TMPDIR");
  std::string dir = (tmp != nullptr && tmp[0] != '\0') ? tmp : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// Where a pipe path lives: the socket file and the abstract name of its instance hold.
struct PipeAddress {
  sockaddr_un file = {};
  socklen_t file_length = 0;
  sockaddr_un instance = {};
  socklen_t instance_length = 0;
  std::string socket_path;
};

// Checks "\\HOST\pipe\NAME" and builds the addresses; 0 or the Win32 code.
uint32_t ParsePipePath(const std::string& path, bool server, PipeAddress* address) {
  if (path.find('\0') != std::string::npos) return ERROR_INVALID_NAME_CODE;
  if (path.size() < 2 || path[0] != '\\' || path[1] != '\\') return ERROR_INVALID_NAME_CODE;
  size_t host_end = path.find('\\', 2);
  if (host_end == std::string::npos || host_end == 2) return ERROR_INVALID_NAME_CODE;
  std::string host = path.substr(2, host_end - 2);
  // As on Win32, where "\\?\" names system objects and ".." climbs out of the pipe folder.
  if (host.find('?') != std::string::npos || host.find('/') != std::string::npos ||
      host.find("..") != std::string::npos)
    return ERROR_INVALID_NAME_CODE;
  size_t pipe_end = path.find('\\', host_end + 1);
  if (pipe_end == std::string::npos) return ERROR_INVALID_NAME_CODE;
  if (!SameAsciiText(path.substr(host_end + 1, pipe_end - host_end - 1), "pipe"))
    return ERROR_INVALID_NAME_CODE;
  std::string name = path.substr(pipe_end + 1);
  if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
    return ERROR_INVALID_NAME_CODE;
  if (server ? host != "." : !IsThisMachine(host))
    return server ? ERROR_INVALID_NAME_CODE : ERROR_BAD_NETPATH_CODE;

  address->socket_path = SocketDirectory() + "/CoreFxPipe_" + name;
  if (address->socket_path.size() >= sizeof address->file.sun_path) return ERROR_INVALID_NAME_CODE;
  address->file.sun_family = AF_UNIX;
  std::memcpy(address->file.sun_path, address->socket_path.data(), address->socket_path.size());
  address->file_length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address->socket_path.size() + 1);

  // The instance hold is named after the socket path: FNV-1a, 64 bits, in hex.
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : address->socket_path) hash = (hash ^ c) * 1099511628211ull;
  static const char kHex[] = "0123456789abcdef";
  std::string instance = std::string(1, '\0') + "korvo.pipe.";
  for (int shift = 60; shift >= 0; shift -= 4) instance += kHex[(hash >> shift) & 15];
  address->instance.sun_family = AF_UNIX;
  std::memcpy(address->instance.sun_path, instance.data(), instance.size());
  address->instance_length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + instance.size());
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

// Whether a server holds the instance of the address; the probe is never accepted, so it
// disturbs nobody.
bool InstanceAlive(const PipeAddress& address) {
  int probe = NewSocket(true);
  if (probe < 0) return false;
  int rc =
      connect(probe, reinterpret_cast<const sockaddr*>(&address.instance), address.instance_length);
  bool alive = rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
  close(probe);
  return alive;
}

// A server without its client takes the first acceptable one off the listening socket.
// 0 once connected, else ERROR_PIPE_LISTENING or the failure's code.
uint32_t AcceptClient(PipeObject* pipe) {
  if (pipe->fd >= 0) return 0;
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
#ifdef SO_NOSIGPIPE
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    pipe->fd = fd;
    // The one instance is now in use: later clients are refused at the file and learn from
    // the instance hold that the pipe is busy.
    CloseFd(&pipe->listen_fd);
    return 0;
  }
}

// Moves an operation on without waiting: true when it is over (done or failed).
bool Advance(PipeObject* pipe, Operation* op) {
  for (;;) {
    ssize_t n;
    if (op->kind == Operation::kRead) {
      n = recv(pipe->fd, op->buffer, op->size, MSG_DONTWAIT);
      if (n > 0) {
        op->done = static_cast<uint32_t>(n);
        op->error = 0;
        op->state = Operation::kDone;
        return true;
      }
      if (n == 0) {
        op->error = ERROR_BROKEN_PIPE_CODE;
        op->state = Operation::kDone;
        return true;
      }
    } else {
      n = send(pipe->fd, static_cast<const char*>(op->buffer) + op->done, op->size - op->done,
               MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0) {
        op->done += static_cast<uint32_t>(n);
        if (op->done == op->size) {
          op->error = 0;
          op->state = Operation::kDone;
          return true;
        }
        continue;
      }
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    op->error = FromErrno(errno);
    if (op->error == ERROR_PIPE_BUSY_CODE) op->error = kErrorGenFailure;
    op->state = Operation::kDone;
    return true;
  }
}

uint64_t MonotonicNs() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// The result of a finished operation, as the Win32 calls give it.
bool Finish(Operation* op, uint32_t* count) {
  if (count != nullptr) *count = op->done;
  if (op->error == 0) return true;
  return Fail(op->error, false);
}

bool StartOperation(PlatformHandle handle, uint32_t kind, void* buffer, uint32_t size,
                    uint32_t* count, PlatformOverlapped* overlapped) {
  if (count != nullptr) *count = 0;
  PipeObject* pipe = Lookup(handle);
  if (pipe == nullptr) return Fail(ERROR_INVALID_HANDLE_CODE, false);
  if (overlapped == nullptr || buffer == nullptr || size == 0)
    return Fail(ERROR_INVALID_PARAMETER_CODE, false);
  Operation* op = OperationOf(overlapped);
  if (op->state == Operation::kPending) return Fail(ERROR_INVALID_PARAMETER_CODE, false);
  if (pipe->server) {
    uint32_t code = AcceptClient(pipe);
    if (code != 0) {
      std::memset(op, 0, sizeof *op);
      return Fail(code, false);
    }
  }
  op->kind = kind;
  op->next_try = 0;
  op->buffer = buffer;
  op->size = size;
  op->done = 0;
  op->error = 0;
  op->state = Operation::kPending;
  if (!Advance(pipe, op)) {
    // A write that moved some bytes still reports none until it is complete, as on Win32.
    return Fail(ERROR_IO_PENDING_CODE, false);
  }
  if (op->error == 0) {
    if (count != nullptr) *count = op->done;
    return true;
  }
  if (count != nullptr) *count = op->done;
  return Fail(op->error, false);
}

}  // namespace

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
  auto give_up = [pipe](uint32_t error) {
    CloseFd(&pipe->listen_fd);
    CloseFd(&pipe->instance_fd);
    delete pipe;
    return Fail(error, kPlatformInvalidHandle);
  };

  pipe->server = true;
  pipe->instance_fd = NewSocket(true);
  if (pipe->instance_fd < 0) return give_up(FromErrno(errno));
  if (bind(pipe->instance_fd, reinterpret_cast<const sockaddr*>(&address.instance),
           address.instance_length) != 0)
    return give_up(errno == EADDRINUSE ? ERROR_PIPE_BUSY_CODE : FromErrno(errno));
  if (listen(pipe->instance_fd, 0) != 0) return give_up(FromErrno(errno));

  pipe->listen_fd = NewSocket(true);
  if (pipe->listen_fd < 0) return give_up(FromErrno(errno));
  const sockaddr* file = reinterpret_cast<const sockaddr*>(&address.file);
  if (bind(pipe->listen_fd, file, address.file_length) != 0) {
    if (errno != EADDRINUSE) return give_up(FromErrno(errno));
    // Something is at the path. A server of another program may listen there; otherwise it is
    // the leftover of a dead server and is replaced.
    int probe = NewSocket(true);
    if (probe < 0) return give_up(FromErrno(errno));
    int rc = connect(probe, file, address.file_length);
    int error = errno;
    close(probe);
    if (rc == 0 || error == EAGAIN || error == EINPROGRESS) return give_up(ERROR_PIPE_BUSY_CODE);
    // Only a socket is ever replaced: a file or a link of that name is somebody's own.
    struct stat old;
    if (lstat(address.socket_path.c_str(), &old) == 0 && !S_ISSOCK(old.st_mode))
      return give_up(ERROR_ACCESS_DENIED_CODE);
    if (unlink(address.socket_path.c_str()) != 0 && errno != ENOENT)
      return give_up(FromErrno(errno));
    if (bind(pipe->listen_fd, file, address.file_length) != 0)
      return give_up(errno == EADDRINUSE ? ERROR_PIPE_BUSY_CODE : FromErrno(errno));
  }
  pipe->socket_path = address.socket_path;
  // Nobody can connect before listen(), so the mode is right before the first client.
  struct stat st;
  if (chmod(address.socket_path.c_str(), 0600) != 0 ||
      lstat(address.socket_path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
    uint32_t error = FromErrno(errno);
    unlink(address.socket_path.c_str());
    return give_up(error == kErrorGenFailure ? ERROR_ACCESS_DENIED_CODE : error);
  }
  pipe->device = st.st_dev;
  pipe->inode = st.st_ino;
  if (listen(pipe->listen_fd, 0) != 0) {
    uint32_t error = FromErrno(errno);
    unlink(address.socket_path.c_str());
    return give_up(error);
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

  int fd = NewSocket(true);
  if (fd < 0) return Fail(FromErrno(errno), kPlatformInvalidHandle);
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<const sockaddr*>(&address.file), address.file_length);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int error = errno;
    close(fd);
    switch (error) {
      case ENOENT:
        return Fail(ERROR_FILE_NOT_FOUND_CODE, kPlatformInvalidHandle);
      case EAGAIN:
      case EINPROGRESS:
        // The listener's queue is full: the one instance already has a client coming.
        return Fail(ERROR_PIPE_BUSY_CODE, kPlatformInvalidHandle);
      case ECONNREFUSED:
        return Fail(InstanceAlive(address) ? ERROR_PIPE_BUSY_CODE : ERROR_FILE_NOT_FOUND_CODE,
                    kPlatformInvalidHandle);
      default:
        return Fail(FromErrno(error) == ERROR_PIPE_BUSY_CODE ? kErrorGenFailure : FromErrno(error),
                    kPlatformInvalidHandle);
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
  pipe->fd = fd;
  return Register(pipe);
}

bool PlatformPipeReadFile(PlatformHandle handle, void* buffer, uint32_t size, uint32_t* count,
                          PlatformOverlapped* overlapped) {
  return StartOperation(handle, Operation::kRead, buffer, size, count, overlapped);
}

bool PlatformPipeWriteFile(PlatformHandle handle, const void* buffer, uint32_t size,
                           uint32_t* count, PlatformOverlapped* overlapped) {
  return StartOperation(handle, Operation::kWrite, const_cast<void*>(buffer), size, count,
                        overlapped);
}

bool PlatformPipeWriteNow(PlatformHandle handle, const void* buffer, uint32_t size,
                          uint32_t* count) {
  if (count != nullptr) *count = 0;
  if (count == nullptr || buffer == nullptr || size == 0)
    return Fail(ERROR_INVALID_PARAMETER_CODE, false);
  PipeObject* pipe = Lookup(handle);
  if (pipe == nullptr) return Fail(ERROR_INVALID_HANDLE_CODE, false);
  if (pipe->server) {
    uint32_t code = AcceptClient(pipe);
    if (code != 0) return Fail(code, false);
  }
  // The same moves as an overlapped write, on a record of its own that is gone after the call.
  Operation op = {};
  op.kind = Operation::kWrite;
  op.buffer = const_cast<void*>(buffer);
  op.size = size;
  op.state = Operation::kPending;
  bool over = Advance(pipe, &op);
  *count = op.done;
  if (over && op.error != 0) return Fail(op.error, false);
  return true;
}

bool PlatformPipeGetOverlappedResult(PlatformHandle handle, PlatformOverlapped* overlapped,
                                     uint32_t* count, bool wait) {
  if (count != nullptr) *count = 0;
  if (overlapped == nullptr) return Fail(ERROR_INVALID_PARAMETER_CODE, false);
  Operation* op = OperationOf(overlapped);
  if (op->state == Operation::kNone) return Fail(ERROR_INVALID_PARAMETER_CODE, false);
  if (op->state == Operation::kDone) return Finish(op, count);
  PipeObject* pipe = Lookup(handle);
  if (pipe == nullptr) return Fail(ERROR_INVALID_HANDLE_CODE, false);
  // A caller polling in a tight loop would spend most of its time in system calls that find
  // nothing: after a fruitless look the socket is asked again only after a short while. Win32
  // too completes an operation some time after its bytes have moved.
  constexpr uint64_t kRetryPause = 50000;  // ns
  const uint64_t now = MonotonicNs();
  if (!wait && now < op->next_try) return Fail(ERROR_IO_INCOMPLETE_CODE, false);
  while (!Advance(pipe, op)) {
    if (!wait) {
      op->next_try = now + kRetryPause;
      return Fail(ERROR_IO_INCOMPLETE_CODE, false);
    }
    pollfd item = {pipe->fd, static_cast<short>(op->kind == Operation::kRead ? POLLIN : POLLOUT),
                   0};
    poll(&item, 1, -1);
  }
  return Finish(op, count);
}

bool PlatformPipeCancelIo(PlatformHandle handle, PlatformOverlapped* overlapped) {
  if (Lookup(handle) == nullptr) return Fail(ERROR_INVALID_HANDLE_CODE, false);
  if (overlapped == nullptr) return Fail(ERROR_INVALID_PARAMETER_CODE, false);
  Operation* op = OperationOf(overlapped);
  if (op->state != Operation::kPending) return Fail(kPipeErrorNotFound, false);
  op->error = kPipeErrorOperationAborted;
  op->state = Operation::kDone;
  return true;
}

bool PlatformPipeCloseHandle(PlatformHandle handle) {
  PipeObject* pipe = reinterpret_cast<PipeObject*>(handle);
  if (!Unregister(pipe)) return Fail(ERROR_INVALID_HANDLE_CODE, false);
  CloseFd(&pipe->fd);
  CloseFd(&pipe->listen_fd);
  if (pipe->server && !pipe->socket_path.empty()) {
    // Remove the file only while it is still the one this server made.
    struct stat st;
    if (lstat(pipe->socket_path.c_str(), &st) == 0 && st.st_dev == pipe->device &&
        st.st_ino == pipe->inode)
      unlink(pipe->socket_path.c_str());
  }
  CloseFd(&pipe->instance_fd);
  delete pipe;
  return true;
}

uint32_t PlatformPipeLastError() { return t_last_error; }

uint32_t PlatformPipeTickCount() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

}  // namespace korvo
