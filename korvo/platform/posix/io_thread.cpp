// The I/O thread that completes outstanding socket operations, and the moves that start them.
//
// One mutex guards the channels' outstanding operations and the epoll set; the thread holds it
// only while it moves bytes that a ready socket has for an operation, which never waits. A socket
// is in the epoll set only while it has operations outstanding, armed one-shot with their
// directions, so a socket with nothing outstanding never wakes the thread, and an idle process
// makes no wake-ups here at all.
#include <errno.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

#include "korvo/platform/errors.h"
#include "korvo/platform/posix/pipe_io.h"

#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0  // the socket carries SO_NOSIGPIPE instead
#endif

namespace korvo::pipe_io {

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
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES_CODE;
    default:
      return ERROR_GEN_FAILURE_CODE;
  }
}

namespace {

Operation* OperationOf(PlatformOverlapped* overlapped) {
  static_assert(sizeof(Operation) <= sizeof(PlatformOverlapped::storage), "record fits");
  static_assert(alignof(Operation) <= alignof(PlatformOverlapped), "record aligns");
  return reinterpret_cast<Operation*>(overlapped->storage);
}

uint32_t StateOf(Operation* op) {
  return std::atomic_ref<uint32_t>(op->state).load(std::memory_order_acquire);
}

// The last touch of an operation by whoever completes it: what it moved is visible to the one
// who reads the state afterwards.
void SetState(Operation* op, uint32_t state) {
  std::atomic_ref<uint32_t>(op->state).store(state, std::memory_order_release);
}

// Moves the operation on without waiting: true when it is over (op->error tells how).
bool Advance(int fd, Operation* op) {
  for (;;) {
    ssize_t n;
    if (op->kind == Operation::kRead) {
      n = recv(fd, op->buffer, op->size, MSG_DONTWAIT);
      if (n > 0) {
        op->done = static_cast<uint32_t>(n);
        op->error = 0;
        return true;
      }
      if (n == 0) {
        op->error = ERROR_BROKEN_PIPE_CODE;
        return true;
      }
    } else {
      n = send(fd, static_cast<const char*>(op->buffer) + op->done, op->size - op->done,
               MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0) {
        op->done += static_cast<uint32_t>(n);
        if (op->done < op->size) continue;
        op->error = 0;
        return true;
      }
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    op->error = FromErrno(errno);
    return true;
  }
}

struct IoThread {
  std::mutex mutex;
  std::condition_variable completed;  // some operation is over
  int epoll_fd = -1;
  pid_t owner = 0;  // the process whose thread serves epoll_fd: a forked child starts its own
  uint64_t next_id = 1;
  std::unordered_map<uint64_t, Channel*> channels;
};

void Serve(IoThread* io, int epoll_fd);

void LockForFork();
void UnlockAfterFork();
void ResetInChild();

// Never destroyed: the thread runs until the process ends.
IoThread& Io() {
  static IoThread* io = [] {
    IoThread* made = new IoThread;
    pthread_atfork(LockForFork, UnlockAfterFork, ResetInChild);
    return made;
  }();
  return *io;
}

// A fork while the thread holds the mutex would leave the child's copy locked for good.
void LockForFork() { Io().mutex.lock(); }
void UnlockAfterFork() { Io().mutex.unlock(); }

// The child has no I/O thread, and the epoll set it inherited is the parent's: it makes its
// own when it first needs one.
void ResetInChild() {
  IoThread& io = Io();
  if (io.epoll_fd >= 0) close(io.epoll_fd);
  io.epoll_fd = -1;
  io.owner = 0;
  for (auto& entry : io.channels) entry.second->watched = false;
  io.channels.clear();
  io.mutex.unlock();
}

// With the mutex held: the thread is there to serve the epoll set.
bool EnsureRunning(IoThread& io) {
  if (io.epoll_fd >= 0 && io.owner == getpid()) return true;
  int epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd < 0) return false;
  try {
    std::thread(Serve, &io, epoll_fd).detach();
  } catch (const std::exception&) {
    close(epoll_fd);
    errno = EAGAIN;
    return false;
  }
  io.epoll_fd = epoll_fd;
  io.owner = getpid();
  return true;
}

// With the mutex held: watches the socket, one shot, for the directions it has operations for,
// and not at all when it has none: a socket in the epoll set costs each of its wake-ups a look
// by epoll, even once its shot has fired. False (errno set) when the system refuses.
bool Arm(IoThread& io, Channel* channel) {
  uint32_t events =
      (channel->read != nullptr ? EPOLLIN : 0u) | (channel->write != nullptr ? EPOLLOUT : 0u);
  if (events == 0) {
    if (channel->watched) {
      epoll_ctl(io.epoll_fd, EPOLL_CTL_DEL, channel->fd, nullptr);
      io.channels.erase(channel->id);
      channel->watched = false;
    }
    return true;
  }
  if (!EnsureRunning(io)) return false;
  epoll_event event = {};
  event.events = events | EPOLLONESHOT;
  if (channel->watched) {
    event.data.u64 = channel->id;
    return epoll_ctl(io.epoll_fd, EPOLL_CTL_MOD, channel->fd, &event) == 0;
  }
  channel->id = io.next_id++;
  event.data.u64 = channel->id;
  // Known by its id before it is in the set: a refused allocation afterwards would leave a
  // socket in the set that no operation of it could ever leave.
  try {
    io.channels[channel->id] = channel;
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  }
  if (epoll_ctl(io.epoll_fd, EPOLL_CTL_ADD, channel->fd, &event) != 0) {
    const int error = errno;
    io.channels.erase(channel->id);
    errno = error;
    return false;
  }
  channel->watched = true;
  return true;
}

// With the mutex held: moves the operation in the slot on; true when that completed it.
bool Move(Channel* channel, Operation** slot) {
  Operation* op = *slot;
  if (op == nullptr || !Advance(channel->fd, op)) return false;
  *slot = nullptr;
  SetState(op, Operation::kDone);
  return true;
}

// With the mutex held: ends the operation in the slot as cancelled; true when there was one.
bool Abort(Operation** slot) {
  Operation* op = *slot;
  if (op == nullptr) return false;
  *slot = nullptr;
  op->error = ERROR_OPERATION_ABORTED_CODE;
  SetState(op, Operation::kDone);
  return true;
}

void Serve(IoThread* io, int epoll_fd) {
  epoll_event events[64];
  for (;;) {
    int n = epoll_wait(epoll_fd, events, 64, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the set is gone (a forked child closed its copy)
    }
    bool completed = false;
    {
      std::lock_guard<std::mutex> lock(io->mutex);
      for (int i = 0; i < n; ++i) {
        auto found = io->channels.find(events[i].data.u64);
        if (found == io->channels.end()) continue;  // closed meanwhile
        Channel* channel = found->second;
        completed |= Move(channel, &channel->read);
        completed |= Move(channel, &channel->write);
        if (!Arm(*io, channel)) {
          // The socket can no longer be watched: what is outstanding fails rather than hang.
          uint32_t error = FromErrno(errno);
          for (Operation** slot : {&channel->read, &channel->write}) {
            if (*slot == nullptr) continue;
            (*slot)->error = error;
            SetState(*slot, Operation::kDone);
            *slot = nullptr;
            completed = true;
          }
        }
      }
    }
    if (completed) io->completed.notify_all();
  }
}

}  // namespace

uint32_t Start(Channel* channel, Operation::Kind kind, void* buffer, uint32_t size, uint32_t* count,
               PlatformOverlapped* overlapped) {
  *count = 0;
  Operation* op = OperationOf(overlapped);
  if (StateOf(op) == Operation::kPending) return ERROR_INVALID_PARAMETER_CODE;
  op->kind = kind;
  op->buffer = buffer;
  op->size = size;
  op->done = 0;
  op->error = 0;
  // The socket is not watched for this operation yet, so nobody else moves it meanwhile.
  if (Advance(channel->fd, op)) {
    SetState(op, Operation::kDone);
    *count = op->done;
    return op->error;
  }
  IoThread& io = Io();
  std::lock_guard<std::mutex> lock(io.mutex);
  Operation** slot = kind == Operation::kRead ? &channel->read : &channel->write;
  assert(*slot == nullptr && "one read and one write outstanding per handle at most");
  SetState(op, Operation::kPending);
  *slot = op;
  if (!Arm(io, channel)) {
    *slot = nullptr;
    op->error = FromErrno(errno);
    SetState(op, Operation::kDone);
    *count = op->done;
    return op->error;
  }
  // A write that moved some bytes still reports none until it is complete, as on Win32.
  return ERROR_IO_PENDING_CODE;
}

uint32_t Result(PlatformOverlapped* overlapped, uint32_t* count, bool wait) {
  *count = 0;
  Operation* op = OperationOf(overlapped);
  uint32_t state = StateOf(op);
  if (state == Operation::kNone) return ERROR_INVALID_PARAMETER_CODE;
  if (state == Operation::kPending) {
    if (!wait) return ERROR_IO_INCOMPLETE_CODE;
    IoThread& io = Io();
    std::unique_lock<std::mutex> lock(io.mutex);
    io.completed.wait(lock, [op] { return StateOf(op) != Operation::kPending; });
  }
  *count = op->done;
  return op->error;
}

uint32_t Cancel(Channel* channel, PlatformOverlapped* overlapped) {
  Operation* op = OperationOf(overlapped);
  IoThread& io = Io();
  {
    std::lock_guard<std::mutex> lock(io.mutex);
    if (StateOf(op) != Operation::kPending) return ERROR_NOT_FOUND_CODE;
    if (channel->read == op) Abort(&channel->read);
    if (channel->write == op) Abort(&channel->write);
    Arm(io, channel);
  }
  io.completed.notify_all();
  return 0;
}

uint32_t SendNow(Channel* channel, const void* buffer, uint32_t size, uint32_t* count) {
  Operation op = {};
  op.kind = Operation::kWrite;
  op.buffer = const_cast<void*>(buffer);
  op.size = size;
  bool over = Advance(channel->fd, &op);
  *count = op.done;
  return over ? op.error : 0;
}

uint32_t ReceiveNow(Channel* channel, void* buffer, uint32_t size, uint32_t* count) {
  Operation op = {};
  op.kind = Operation::kRead;
  op.buffer = buffer;
  op.size = size;
  bool over = Advance(channel->fd, &op);
  *count = op.done;
  return over ? op.error : 0;
}

void Forget(Channel* channel) {
  IoThread& io = Io();
  bool aborted = false;
  {
    std::lock_guard<std::mutex> lock(io.mutex);
    aborted = Abort(&channel->read);
    aborted |= Abort(&channel->write);
    Arm(io, channel);  // nothing left: out of the epoll set
  }
  if (aborted) io.completed.notify_all();
}

}  // namespace korvo::pipe_io
