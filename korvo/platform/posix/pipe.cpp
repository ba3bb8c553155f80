// Named pipes on Unix-domain stream sockets, with Win32's overlapped results (korvo/platform/posix/
// pipe_io.h).
//
// A server holds the one instance of its name with a lock on a guard file of its own beside the
// socket, "$TMPDIR/.CoreFxPipe_NAME.lock" (no pipe name can give that name to a socket, which
// always begins with "CoreFxPipe_"). The file is opened without following links, is the user's
// own, mode 0600, so no other user can open it, let alone lock it; the kernel drops the lock
// when the process dies. It tells a live server from a socket file left by a dead one without
// touching the live one: a server stops listening on the socket file once it has its client,
// and a client that is then refused asks the guard whether a server of its user is alive
// (busy) or not (nobody serves). Neither file is ever changed by a path that others can reach:
// the socket is made, given its mode and set listening in a folder of the server's own that
// nobody else may enter, then linked to its name (a link never replaces anything); the guard's
// mode is set through its descriptor. A client opens the name without following links and
// connects to that very file, one with no other name. Both ends use only a folder where no
// other user can rename what is ours. No call lets an exception out: a refused allocation is
// ERROR_NOT_ENOUGH_MEMORY, with everything made on the way undone.
#include "korvo/platform/pipe.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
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

// The code of an exception met in a pipe call: none may leave it.
uint32_t CodeOf(const std::exception& e) {
  return dynamic_cast<const std::bad_alloc*>(&e) != nullptr ? ERROR_NOT_ENOUGH_MEMORY_CODE
                                                            : ERROR_GEN_FAILURE_CODE;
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
  std::string dir;  // the folder of both
  std::string socket_path;
  std::string guard_path;
};

// Checks "\\HOST\pipe\NAME" and builds the addresses; 0 or the Win32 code.
uint32_t ParsePipePath(const std::string& path, bool server, PipeAddress* address) {
  std::string host, name;
  uint32_t code = PlatformSplitPipePath(path, server, &host, &name);
  if (code != 0) return code;
  if (!server && !IsThisMachine(host)) return ERROR_BAD_NETPATH_CODE;
  address->dir = SocketDirectory();
  address->socket_path = address->dir + "/CoreFxPipe_" + name;
  address->guard_path = address->dir + "/.CoreFxPipe_" + name + ".lock";
  if (address->socket_path.size() >= sizeof(sockaddr_un::sun_path)) return ERROR_INVALID_NAME_CODE;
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

// The name of an open descriptor's file that leads to that very file, whatever is done to its
// path meanwhile (with rest after it: a name inside that folder). Only where HaveFdPaths. Held
// in place, so that the steps between making a file and recording it allocate nothing.
struct FdName {
  char text[64];
};
FdName FdPath(int fd, const char* rest) {
  FdName name;
  snprintf(name.text, sizeof name.text, "/proc/self/fd/%d%s", fd, rest);
  return name;
}

bool HaveFdPaths() {
  struct stat st;
  return stat("/proc/self/fd", &st) == 0 && S_ISDIR(st.st_mode);
}

// False when the path does not fit.
bool SetSocketAddress(const char* path, sockaddr_un* address, socklen_t* length) {
  const size_t size = strlen(path);
  if (size >= sizeof address->sun_path) return false;
  *address = {};
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path, path, size);
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size + 1);
  return true;
}

// Whether a pipe may live in the folder: one that only its owner, this user or root, can change
// (a folder others may write in must be sticky, so that they can neither rename nor remove what
// is ours there). Elsewhere another user could rename their own socket onto the pipe's name.
bool SafeFolder(int dir_fd) {
  struct stat st;
  if (fstat(dir_fd, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != geteuid() && st.st_uid != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// Opens the pipe's folder to look names up in it; -1 and the code when it is missing, no
// folder, or one the pipe may not live in (SafeFolder).
int OpenPipeFolder(const std::string& dir, uint32_t* code) {
  int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *code = FromErrno(errno);
    return -1;
  }
  if (!SafeFolder(fd)) {
    close(fd);
    *code = ERROR_ACCESS_DENIED_CODE;
    return -1;
  }
  return fd;
}

// How long a client waits for a socket with two names to keep only one: a server gives its new
// socket the pipe's name as a second name and drops the first a few steps later.
constexpr long kPublishMomentMs = 250;

// Whether the open socket file (looked at as st) comes to have one name within that moment.
bool ComesToOneName(int file, struct stat* st) {
  if (st->st_nlink == 1) return true;
  if (st->st_nlink != 2) return false;
  timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    const timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
    if (fstat(file, st) != 0) return false;
    if (st->st_nlink != 2) return st->st_nlink == 1;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long elapsed =
        (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
    if (elapsed > kPublishMomentMs) return false;
  }
}

// Connects fd to the socket file of the given name in the open folder dir_fd (path: the same
// file's full path) itself: a link there is never followed, and the file connected to is the
// very file looked at, whatever is put at the name meanwhile (the connect goes through the open
// file's /proc name). A client's look (client true) takes only a file of this user or root with
// no other name: a second name could be anybody's hard link to somebody's socket, moved onto
// the pipe's name. 0, or an errno value: ELOOP for a link at the name, ENOTSOCK for a file that
// is no socket, EACCES for a socket of another user or with other names (client), else what
// open or connect gave.
int ConnectExactly(int fd, int dir_fd, const std::string& path, bool client) {
  const char* name = path.c_str() + path.rfind('/') + 1;
  int file = openat(dir_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (file < 0) return errno;
  struct stat st;
  int error = 0;
  if (fstat(file, &st) != 0)
    error = errno;
  else if (S_ISLNK(st.st_mode))
    error = ELOOP;
  else if (!S_ISSOCK(st.st_mode))
    error = ENOTSOCK;
  else if (client && ((st.st_uid != geteuid() && st.st_uid != 0) || !ComesToOneName(file, &st)))
    error = EACCES;
  if (error == 0) {
    bool by_fd = HaveFdPaths();
    sockaddr_un address;
    socklen_t length = 0;
    if (!SetSocketAddress(by_fd ? FdPath(file, "").text : path.c_str(), &address, &length)) {
      close(file);
      return ENAMETOOLONG;
    }
    int rc;
    do {
      rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) error = errno;
    // Without /proc the connect went by the path: the file must still be the one looked at (a
    // swap in that moment is not excluded there, only made visible when it stays).
    struct stat named;
    if (error == 0 && !by_fd &&
        (fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != st.st_dev ||
         named.st_ino != st.st_ino))
      error = EACCES;
  }
  close(file);
  return error;
}

// A guard file may be used when it is a plain file of ours with no other name (a hard link
// would put another file of ours in its place).
bool IsOurGuard(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
}

// Whether an open of the guard's name failed because what is there is no file of ours to use: a
// link, a folder (another user's included), a socket, a file we may not open.
bool NotOurGuard(int error) {
  return error == ELOOP || error == EISDIR || error == ENXIO || error == EACCES || error == EPERM ||
         error == EOPNOTSUPP || error == ETXTBSY;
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
  pipe->guard_path = address.guard_path;  // before anything is made that it must name
  // A server that ends removes its guard; one that opened it just before then holds a lock on
  // a file without a name, so the name is checked again after the lock.
  for (int attempt = 0; attempt < 4; ++attempt) {
    Probe(address.guard_path);
    int fd = open(address.guard_path.c_str(),
                  O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return NotOurGuard(errno) ? ERROR_ACCESS_DENIED_CODE : FromErrno(errno);
    struct stat st, named;
    if (fstat(fd, &st) != 0 || !IsOurGuard(st)) {
      close(fd);
      return ERROR_ACCESS_DENIED_CODE;
    }
    // Our own file, made under a umask that took bits from 0600 (or by an older hand): through
    // the descriptor, never by path. It was never wider than 0600 on the way.
    if ((st.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0) {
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

// A folder of this server's own beside the pipe's name, where its listening socket is made:
// "$TMPDIR/.kpPID-XXXXXX", PID the making process's id, so that the folder of a server killed
// on the way can be told from one in use and removed (RemoveStaleStaging). Mode 0700, so that
// nobody else can reach the socket before it listens with mode 0600, whatever the umask.
constexpr char kStagingPrefix[] = ".kp";
struct Staging {
  std::string dir;
  int dir_fd = -1;  // opened for its path only: a umask may leave us no read right on it
  struct stat dir_st = {};
  struct stat socket_st = {};  // the socket made there ("s")
};

// Makes a listening socket of mode 0600 at "s" in a new staging folder. 0 or the code; the
// folder is left for ClearStaging. The modes are set where nobody else can look: no umask of
// the process is changed, so other threads making files meanwhile are not touched. Nothing is
// allocated once the folder is made, so a refused allocation leaves nothing behind.
uint32_t MakeListener(const std::string& dir, Staging* staging, int* listen_fd) {
  std::string pattern = dir + "/" + kStagingPrefix + std::to_string(getpid()) + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return FromErrno(errno);
  staging->dir.swap(pattern);
  staging->dir_fd = open(staging->dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (staging->dir_fd < 0) return FromErrno(errno);
  if (fstat(staging->dir_fd, &staging->dir_st) != 0 || !S_ISDIR(staging->dir_st.st_mode) ||
      staging->dir_st.st_uid != geteuid())
    return ERROR_ACCESS_DENIED_CODE;
  // Made 0700 less the umask, so never wider; the owner needs to enter it and write in it. The
  // mode goes through the descriptor's own name, so it is set on this very folder (without
  // /proc by its path, then checked on the descriptor).
  if ((staging->dir_st.st_mode & 07777) != 0700) {
    const bool by_fd = HaveFdPaths();
    if (chmod(by_fd ? FdPath(staging->dir_fd, "").text : staging->dir.c_str(), 0700) != 0)
      return FromErrno(errno);
    if (fstat(staging->dir_fd, &staging->dir_st) != 0 || (staging->dir_st.st_mode & 07777) != 0700)
      return ERROR_ACCESS_DENIED_CODE;
  }
  *listen_fd = NewSocket();
  if (*listen_fd < 0) return FromErrno(errno);
  // Through the folder's open descriptor, so that the socket lands in this very folder.
  // (A path cut short here is one longer than sun_path, which SetSocketAddress refuses.)
  char by_path[sizeof(sockaddr_un::sun_path) + 1];
  snprintf(by_path, sizeof by_path, "%s/s", staging->dir.c_str());
  sockaddr_un address;
  socklen_t length = 0;
  if (!SetSocketAddress(HaveFdPaths() ? FdPath(staging->dir_fd, "/s").text : by_path, &address,
                        &length))
    return ERROR_INVALID_NAME_CODE;
  if (bind(*listen_fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
    return FromErrno(errno);
  if (fchmodat(staging->dir_fd, "s", 0600, 0) != 0 ||
      fstatat(staging->dir_fd, "s", &staging->socket_st, AT_SYMLINK_NOFOLLOW) != 0)
    return FromErrno(errno);
  if (!S_ISSOCK(staging->socket_st.st_mode) || (staging->socket_st.st_mode & 07777) != 0600)
    return ERROR_ACCESS_DENIED_CODE;
  // Listening before it has its name: a client that finds it can join at once.
  if (listen(*listen_fd, 0) != 0) return FromErrno(errno);
  return 0;
}

// Removes the staging folder and the socket's name in it (the socket keeps its other name).
void ClearStaging(Staging* staging) {
  struct stat named;
  if (staging->dir_fd < 0) {
    // Made, but not opened: removed while it is an empty folder of ours.
    if (!staging->dir.empty() && lstat(staging->dir.c_str(), &named) == 0 &&
        S_ISDIR(named.st_mode) && named.st_uid == geteuid())
      rmdir(staging->dir.c_str());
  } else {
    unlinkat(staging->dir_fd, "s", 0);
    if (lstat(staging->dir.c_str(), &named) == 0 && SameFile(named, staging->dir_st))
      rmdir(staging->dir.c_str());
    CloseFd(&staging->dir_fd);
  }
}

// A live server's staging folder lasts a few system calls. One older than this whose maker is
// gone was left by a server killed on the way; the wait covers a maker whose number means
// another process here (one in another pid namespace that shares the folder).
constexpr time_t kStagingOfTheDeadSeconds = 10;
// And one older than this was left whatever its number says now (the number may have been
// given to another process since). A maker stopped longer than that finds its folder gone and
// fails its creation with the code of that.
constexpr time_t kStagingForgottenSeconds = 3600;

// The maker's process id in a staging folder's name; 0 for an older name without one, -1 for a
// name that is no staging folder's.
long StagingMaker(const char* name) {
  const size_t prefix = sizeof kStagingPrefix - 1;
  if (strncmp(name, kStagingPrefix, prefix) != 0) return -1;
  const char* rest = name + prefix;
  if (strlen(rest) == 6 && strchr(rest, '-') == nullptr) return 0;  // ".kpXXXXXX"
  long pid = 0;
  const char* p = rest;
  for (; *p >= '0' && *p <= '9' && pid < 100000000; ++p) pid = pid * 10 + (*p - '0');
  if (p == rest || *p != '-' || strlen(p + 1) != 6 || pid <= 0) return -1;
  return pid;
}

// Removes the staging folders in the pipe's folder that servers of this user killed while they
// made their sockets left behind: a folder of ours with nothing in it but its socket "s" (or
// nothing), whose maker is gone or which was left long ago. Allocates nothing.
void RemoveStaleStaging(int dir_fd) {
  int listing_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return;
  DIR* listing = fdopendir(listing_fd);
  if (listing == nullptr) {
    close(listing_fd);
    return;
  }
  const time_t now = time(nullptr);
  while (dirent* entry = readdir(listing)) {
    const char* name = entry->d_name;
    const long maker = StagingMaker(name);
    if (maker < 0) continue;
    struct stat st;
    if (fstatat(listing_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != geteuid())
      continue;
    const time_t age = now - st.st_mtime;
    const bool gone = maker > 0 && kill(static_cast<pid_t>(maker), 0) != 0 && errno == ESRCH;
    if (age < kStagingForgottenSeconds && !(gone && age >= kStagingOfTheDeadSeconds)) continue;
    int folder = openat(listing_fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) continue;
    struct stat again, socket_st;
    if (fstat(folder, &again) == 0 && SameFile(again, st)) {
      if (fstatat(folder, "s", &socket_st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISSOCK(socket_st.st_mode) && socket_st.st_uid == geteuid())
        unlinkat(folder, "s", 0);
      unlinkat(listing_fd, name, AT_REMOVEDIR);  // only while empty: anything else there stays
    }
    close(folder);
  }
  closedir(listing);
}

// Gives the staged socket the pipe's name, replacing the socket file of a dead server; 0 or the
// code. A link never replaces anything, so the name gets the socket only while it is free, and
// nothing else of that name is ever touched.
uint32_t PutInPlace(const PipeAddress& address, int dir_fd, const Staging& staging) {
  const char* name = address.socket_path.c_str();
  Probe(address.socket_path);
  if (linkat(staging.dir_fd, "s", AT_FDCWD, name, 0) != 0) {
    if (errno != EEXIST) return FromErrno(errno);
    // Something is at the path. Only a socket is ever replaced: a file or a link of that name
    // is somebody's own.
    struct stat old;
    Probe(address.socket_path);
    if (lstat(name, &old) != 0) return FromErrno(errno);
    if (!S_ISSOCK(old.st_mode)) return ERROR_ACCESS_DENIED_CODE;
    // A program that is no server of ours may listen there (we hold the guard).
    int probe = NewSocket();
    if (probe < 0) return FromErrno(errno);
    Probe(address.socket_path);
    int error = ConnectExactly(probe, dir_fd, address.socket_path, false);
    bool ours = error == 0 && PeerAllowed(probe);
    close(probe);
    if (error == 0) return ours ? ERROR_PIPE_BUSY_CODE : ERROR_ACCESS_DENIED_CODE;
    if (error == EAGAIN || error == EINPROGRESS) return ERROR_PIPE_BUSY_CODE;
    if (error == ELOOP || error == ENOTSOCK) return ERROR_ACCESS_DENIED_CODE;  // swapped
    // The leftover of a dead server.
    Probe(address.socket_path);
    if (unlink(name) != 0 && errno != ENOENT) return FromErrno(errno);
    Probe(address.socket_path);
    if (linkat(staging.dir_fd, "s", AT_FDCWD, name, 0) != 0)
      return errno == EEXIST ? ERROR_PIPE_BUSY_CODE : FromErrno(errno);
  }
  // What the name shows now must be the socket just made; otherwise somebody swapped it, and
  // it is left alone.
  struct stat st;
  Probe(address.socket_path);
  if (lstat(name, &st) != 0 || !SameFile(st, staging.socket_st)) return ERROR_ACCESS_DENIED_CODE;
  return 0;
}

// Makes the server's listening socket and gives it the pipe's name, in the pipe's open folder
// dir_fd; 0 or the code.
uint32_t BindSocket(const PipeAddress& address, int dir_fd, PipeObject* pipe) {
  pipe->socket_path = address.socket_path;  // before anything is made that it must name
  Staging staging;
  uint32_t code = MakeListener(address.dir, &staging, &pipe->listen_fd);
  if (code == 0) code = PutInPlace(address, dir_fd, staging);
  ClearStaging(&staging);
  if (code != 0) return code;
  pipe->device = staging.socket_st.st_dev;
  pipe->inode = staging.socket_st.st_ino;
  return 0;
}

// A server whose listener has stopped taking clients listens anew: a fresh socket takes over
// the name while the name still shows this server's own. 0 or the code.
uint32_t Relisten(PipeObject* pipe) {
  std::string dir = pipe->socket_path.substr(0, pipe->socket_path.rfind('/'));
  Staging staging;
  int listen_fd = -1;
  uint32_t code = MakeListener(dir, &staging, &listen_fd);
  struct stat named;
  if (code == 0 && (lstat(pipe->socket_path.c_str(), &named) != 0 || named.st_dev != pipe->device ||
                    named.st_ino != pipe->inode))
    code = ERROR_ACCESS_DENIED_CODE;
  // One step from the old socket to the new: a client finds one or the other, never nothing.
  if (code == 0 && renameat(staging.dir_fd, "s", AT_FDCWD, pipe->socket_path.c_str()) != 0)
    code = FromErrno(errno);
  ClearStaging(&staging);
  if (code != 0) {
    CloseFd(&listen_fd);
    return code;
  }
  CloseFd(&pipe->listen_fd);
  pipe->listen_fd = listen_fd;
  pipe->device = staging.socket_st.st_dev;
  pipe->inode = staging.socket_st.st_ino;
  return 0;
}

// Closes everything of a handle object and frees it.
void Release(PipeObject* pipe) {
  try {
    pipe_io::Forget(&pipe->channel);
  } catch (const std::exception&) {
    // The I/O thread's state could not be made, so nothing of this channel was ever handed to
    // it.
  }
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
//
// The one instance admits one client, as on Win32, where a second client's open is refused
// with busy. The listener stops taking clients before the waiting one is taken: taken first, it
// would make room in the listener's queue (a backlog of 0 holds one client), the system would
// let in the next client to connect, and that client, its connect done and its bytes sent,
// would be dropped with the listener. Stopped first, the listener refuses every later connect
// at once (the guard then tells that client the pipe is busy), and what it holds is the one
// client to serve.
uint32_t AcceptClient(PipeObject* pipe) {
  if (pipe->channel.fd >= 0) return 0;
  if (pipe->listen_fd < 0) return ERROR_BROKEN_PIPE_CODE;
  for (;;) {
    pollfd waiting = {};
    waiting.fd = pipe->listen_fd;
    waiting.events = POLLIN;
    int ready = poll(&waiting, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return FromErrno(errno);
    if (ready == 0 || (waiting.revents & POLLIN) == 0) return ERROR_PIPE_LISTENING_CODE;
    if (shutdown(pipe->listen_fd, SHUT_RD) != 0) return FromErrno(errno);
    int client = -1;
    for (;;) {
      int fd = accept4(pipe->listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINVAL || client >= 0) break;
        // Out of descriptors, say: the client stays queued on this listener for a later try.
        return FromErrno(errno);
      }
      // Another user's client is refused. (A second client of ours cannot be here: the queue
      // held one.)
      if (client < 0 && PeerAllowed(fd))
        client = fd;
      else
        close(fd);
    }
    if (client >= 0) {
      NoSigPipe(client);
      pipe->channel.fd = client;
      // The one instance is now in use: later clients are refused at the file and learn from
      // the guard that the pipe is busy.
      CloseFd(&pipe->listen_fd);
      return 0;
    }
    // Only another user's client came: the server goes on listening, on a fresh socket.
    uint32_t code = Relisten(pipe);
    if (code != 0) return code;
  }
}

// The handle's connected channel, or null and the last error set.
pipe_io::Channel* ChannelOf(PlatformHandle handle) {
  PipeObject* pipe = Lookup(handle);
  if (pipe == nullptr) return Fail(ERROR_INVALID_HANDLE_CODE, nullptr);
  if (pipe->server) {
    uint32_t code = 0;
    try {
      code = AcceptClient(pipe);
    } catch (const std::exception& e) {
      code = CodeOf(e);
    }
    if (code != 0) return Fail(code, nullptr);
  }
  return &pipe->channel;
}

bool Outcome(uint32_t code) { return code == 0 ? true : Fail(code, false); }

// Connects a client's socket fd to the server of the address, in its open folder; 0 or the
// code.
uint32_t Join(int fd, int dir_fd, const PipeAddress& address) {
  // Only the socket file at the name itself, and only one of this user's or root's with no
  // other name: a link there (in a shared TMPDIR anyone may plant one, to a socket of ours
  // elsewhere, and a hard link where the system lets them) is refused.
  int error = ConnectExactly(fd, dir_fd, address.socket_path, true);
  switch (error) {
    case 0:
      // The socket file may have been put there by someone else: talk only to our own user.
      return PeerAllowed(fd) ? 0 : ERROR_ACCESS_DENIED_CODE;
    case EAGAIN:
    case EINPROGRESS:
      // The listener's queue is full: the one instance already has a client coming.
      return ERROR_PIPE_BUSY_CODE;
    case ECONNREFUSED:
      // Nobody listens: a server busy with its client, or the file of a dead one.
      return GuardHeld(address) ? ERROR_PIPE_BUSY_CODE : ERROR_FILE_NOT_FOUND_CODE;
    case ELOOP:
      return ERROR_ACCESS_DENIED_CODE;
    case ENOTSOCK:
      return ERROR_FILE_NOT_FOUND_CODE;
    default:
      return FromErrno(error);
  }
}

}  // namespace

void PlatformPipeSetPathProbe(PlatformPipePathProbe probe) { g_path_probe = probe; }

void PlatformPipeSetHandOverDelay(uint32_t milliseconds) {
  pipe_io::SetHandOverDelay(milliseconds);
}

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
  uint32_t code = 0;
  int dir_fd = -1;
  PipeObject* pipe = nullptr;
  try {
    PipeAddress address;
    code = ParsePipePath(path, true, &address);
    if (code == 0) dir_fd = OpenPipeFolder(address.dir, &code);
    if (code == 0) {
      pipe = new (std::nothrow) PipeObject();
      if (pipe == nullptr) code = ERROR_NOT_ENOUGH_MEMORY_CODE;
    }
    if (code == 0) {
      pipe->server = true;
      code = TakeGuard(address, pipe);
    }
    if (code == 0) {
      // The name is ours now: what servers of ours killed on the way left here goes first.
      RemoveStaleStaging(dir_fd);
      // The socket listens, with its mode, before it has the pipe's name.
      code = BindSocket(address, dir_fd, pipe);
    }
    if (code == 0) {
      PlatformHandle handle = Register(pipe);
      close(dir_fd);
      return handle;
    }
  } catch (const std::exception& e) {
    code = CodeOf(e);
  }
  if (pipe != nullptr) Release(pipe);
  if (dir_fd >= 0) close(dir_fd);
  return Fail(code, kPlatformInvalidHandle);
}

PlatformHandle PlatformPipeCreateFile(const std::string& path, uint32_t access, uint32_t share,
                                      const PlatformSecurityAttributes* attributes,
                                      uint32_t disposition, uint32_t flags) {
  if (access != (kGenericRead | kGenericWrite) || disposition != kOpenExisting ||
      (flags & kFileFlagOverlapped) == 0)
    return Fail(ERROR_INVALID_PARAMETER_CODE, kPlatformInvalidHandle);
  uint32_t code = 0;
  int dir_fd = -1;
  int fd = -1;
  PipeObject* pipe = nullptr;
  try {
    PipeAddress address;
    code = ParsePipePath(path, false, &address);
    if (code == 0) {
      fd = NewSocket();
      if (fd < 0) code = FromErrno(errno);
    }
    // Only in a folder where no other user can rename a socket of theirs onto the name.
    if (code == 0) dir_fd = OpenPipeFolder(address.dir, &code);
    if (code == 0) code = Join(fd, dir_fd, address);
    if (code == 0) {
      pipe = new (std::nothrow) PipeObject();
      if (pipe == nullptr) code = ERROR_NOT_ENOUGH_MEMORY_CODE;
    }
    if (code == 0) {
      pipe->channel.fd = fd;
      fd = -1;
      PlatformHandle handle = Register(pipe);
      close(dir_fd);
      return handle;
    }
  } catch (const std::exception& e) {
    code = CodeOf(e);
  }
  if (pipe != nullptr) Release(pipe);
  if (fd >= 0) close(fd);
  if (dir_fd >= 0) close(dir_fd);
  return Fail(code, kPlatformInvalidHandle);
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
    if (pipe_io::Result(nullptr, overlapped, count, false) != ERROR_IO_INCOMPLETE_CODE)
      std::memset(overlapped, 0, sizeof *overlapped);
    *count = 0;
    return false;
  }
  try {
    return Outcome(pipe_io::Start(channel, kind, buffer, size, count, overlapped));
  } catch (const std::exception& e) {
    return Fail(CodeOf(e), false);  // the I/O thread's state could not be made: nothing started
  }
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
  PipeObject* pipe = Lookup(handle);
  return Outcome(
      pipe_io::Result(pipe != nullptr ? &pipe->channel : nullptr, overlapped, count, wait));
}

bool PlatformPipeCancelIo(PlatformHandle handle, PlatformOverlapped* overlapped) {
  PipeObject* pipe = Lookup(handle);
  if (pipe == nullptr) return Fail(ERROR_INVALID_HANDLE_CODE, false);
  if (overlapped == nullptr) return Fail(ERROR_INVALID_PARAMETER_CODE, false);
  try {
    return Outcome(pipe_io::Cancel(&pipe->channel, overlapped));
  } catch (const std::exception&) {
    return Fail(ERROR_NOT_FOUND_CODE, false);  // no I/O thread yet: nothing is outstanding
  }
}

bool PlatformPipeCloseHandle(PlatformHandle handle) {
  PipeObject* pipe = reinterpret_cast<PipeObject*>(handle);
  if (!Unregister(pipe)) return Fail(ERROR_INVALID_HANDLE_CODE, false);
  Release(pipe);
  return true;
}

uint32_t PlatformPipeLastError() { return t_last_error; }

namespace {

int64_t MonotonicMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

PlatformWaitHandle PlatformPipeWakeCreate() {
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return Fail(FromErrno(errno), kPlatformInvalidHandle);
  return static_cast<PlatformWaitHandle>(fd);
}

void PlatformPipeWakeClose(PlatformWaitHandle wake) {
  if (wake != kPlatformInvalidHandle) close(static_cast<int>(wake));
}

void PlatformPipeWakeSet(PlatformWaitHandle wake) {
  uint64_t one = 1;
  if (wake != kPlatformInvalidHandle) (void)!write(static_cast<int>(wake), &one, sizeof one);
}

void PlatformPipeWakeReset(PlatformWaitHandle wake) {
  uint64_t value = 0;
  if (wake != kPlatformInvalidHandle) (void)!read(static_cast<int>(wake), &value, sizeof value);
}

bool PlatformPipeWakeWait(PlatformWaitHandle wake, uint32_t time_out) {
  if (wake == kPlatformInvalidHandle) return false;
  pollfd waiting = {};
  waiting.fd = static_cast<int>(wake);
  waiting.events = POLLIN;
  // poll takes an int of ms: longer waits go in pieces, each to the rest of the deadline.
  const int64_t end = time_out == kPlatformWaitForever ? -1 : MonotonicMs() + time_out;
  for (;;) {
    int64_t left = end < 0 ? -1 : end - MonotonicMs();
    if (end >= 0 && left < 0) left = 0;
    int ready = poll(&waiting, 1, static_cast<int>(std::min<int64_t>(left, 1 << 30)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
    if (ready == 0 && end >= 0 && MonotonicMs() >= end) return false;
  }
}

void PlatformPipeRecordWake(PlatformOverlapped*, PlatformWaitHandle) {}

bool PlatformPipeWatch(PlatformHandle handle, PlatformWaitHandle wake, PlatformOverlapped* rx,
                       PlatformOverlapped* tx, PlatformOverlapped* connect) {
  PipeObject* pipe = Lookup(handle);
  if (pipe == nullptr) return Fail(ERROR_INVALID_HANDLE_CODE, false);
  if (wake == kPlatformInvalidHandle) return Fail(ERROR_INVALID_PARAMETER_CODE, false);
  const int listen_fd = connect != nullptr && pipe->channel.fd < 0 ? pipe->listen_fd : -1;
  return Outcome(pipe_io::Watch(&pipe->channel, static_cast<int>(wake), listen_fd, rx, tx));
}

std::string PlatformPipeSocketPath(const std::string& path) {
  try {
    PipeAddress address;
    ParsePipePath(path, false, &address);  // the path is filled in before the length is checked
    return address.socket_path;
  } catch (const std::exception&) {
    return std::string();
  }
}

}  // namespace korvo
