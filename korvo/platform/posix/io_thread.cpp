// The I/O thread that completes outstanding socket operations, and the moves that start them.
//
// One mutex guards the channels' outstanding operations, the deferred list and the epoll set;
// the thread holds it only while it moves bytes that a ready socket has for an operation, which
// never waits, and an owner's look holds it as briefly. A socket
// is in the epoll set only while it has operations outstanding, armed one-shot with their
// directions, so a socket with nothing outstanding never wakes the thread, and an idle process
// makes no wake-ups here at all.
//
// An operation that cannot finish at once is not watched at once, though: a caller that goes on
// looking at its result (a poll loop) completes it in its own thread (CompleteHere), and adding
// the socket to the set and taking it out again would cost each message two system calls, and
// its arrival a wake-up of this thread that the sender pays for in its send. So such an
// operation is deferred, and the thread, which ticks every millisecond while any are, hands it
// to epoll once it has stayed outstanding over a whole tick: a caller that stopped looking, or
// whose peer is slow, has it completed on arrival a millisecond or two after its start. The
// thread ticks only while operations are deferred, so an idle process still wakes nobody.
#include <errno.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <vector>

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

// The id of the thread's own wake-up in the epoll set; channels count from 1.
constexpr uint64_t kWakeId = 0;
// The tick of the thread while operations are deferred, and how long one stays outstanding
// before the thread watches its socket.
constexpr int kTickMs = 1;
std::atomic<int64_t> g_hand_over_ns{1000000};
int64_t NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// How long a receive that found the socket empty, or emptied it, stands for its state.
constexpr int64_t kFreshEmptyNs = 20000;

// A receive into op ended: when it found nothing or took less than it had room for, the socket
// held nothing more at that moment.
void NoteEmpty(Channel* channel, const Operation& op, bool over) {
  const bool empty = over ? op.error == 0 && op.done < op.size : true;
  channel->found_empty_at = empty ? NowNs() : 0;
}

// Whether the socket was found empty moments ago: then a read that is only being started
// asks it nothing, since bytes that came since are no different from bytes that come right
// after the start, and the next look at the read's result (or the I/O thread) takes them.
bool FreshEmpty(const Channel* channel) {
  return channel->found_empty_at != 0 && NowNs() - channel->found_empty_at < kFreshEmptyNs;
}

struct IoThread {
  std::mutex mutex;
  std::condition_variable completed;  // some operation is over
  int epoll_fd = -1;
  int wake_fd = -1;  // an eventfd in the epoll set: wakes the thread out of its endless wait
  uint64_t next_id = 1;
  std::unordered_map<uint64_t, Channel*> channels;
  std::unordered_map<uint64_t, Channel*> listeners;  // armed for their channels' wakes
  std::vector<Channel*> deferred;                    // the channels with deferred operations
  bool sleeping = false;  // the thread waits without a tick: a deferral must wake it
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
  if (io.wake_fd >= 0) close(io.wake_fd);
  io.epoll_fd = io.wake_fd = -1;
  for (auto& entry : io.channels) entry.second->watched = false;
  io.channels.clear();
  io.listeners.clear();
  for (Channel* channel : io.deferred) channel->deferred = false;
  io.deferred.clear();
  io.sleeping = false;
  io.mutex.unlock();
}

// With the mutex held: the thread is there to serve the epoll set.
bool EnsureRunning(IoThread& io) {
  // A forked child has no thread and no set: ResetInChild cleared both, so the set alone tells.
  if (io.epoll_fd >= 0) return true;
  int epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd < 0) return false;
  int wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event event = {};
  event.events = EPOLLIN;
  event.data.u64 = kWakeId;
  if (wake_fd < 0 || epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &event) != 0) {
    int error = errno;
    if (wake_fd >= 0) close(wake_fd);
    close(epoll_fd);
    errno = error;
    return false;
  }
  try {
    std::thread(Serve, &io, epoll_fd).detach();
  } catch (const std::exception&) {
    close(wake_fd);
    close(epoll_fd);
    errno = EAGAIN;
    return false;
  }
  io.epoll_fd = epoll_fd;
  io.wake_fd = wake_fd;
  io.sleeping = false;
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

// With the mutex held: tells the channel's owner, when it sleeps on a wake, that something came.
void Signal(const Channel* channel) {
  if (channel->wake_fd < 0) return;
  uint64_t one = 1;
  (void)!write(channel->wake_fd, &one, sizeof one);
}

// With the mutex held: the channel's deferred operations are no longer deferred (taken over by
// epoll, or over).
void Undefer(IoThread& io, Channel* channel) {
  if (!channel->deferred) return;
  channel->deferred = false;
  for (size_t i = 0; i < io.deferred.size(); ++i) {
    if (io.deferred[i] != channel) continue;
    io.deferred[i] = io.deferred.back();
    io.deferred.pop_back();
    break;
  }
}

// With the mutex held: the channel's outstanding operations are left for its owner's looks and
// the thread's tick; the thread is woken when it waits without a tick. False (errno set) when
// the thread cannot run.
bool Defer(IoThread& io, Channel* channel) {
  if (channel->deferred) return true;
  if (!EnsureRunning(io)) return false;
  channel->deferred = true;
  channel->deferred_at = NowNs();
  io.deferred.push_back(channel);
  if (io.sleeping) {
    io.sleeping = false;
    uint64_t one = 1;
    (void)!write(io.wake_fd, &one, sizeof one);
  }
  return true;
}

// With the mutex held: after a change of the channel's outstanding operations, watches what is
// left as it was watched before: deferred ones stay deferred (and a deferral with nothing left
// ends), watched ones are armed again.
bool Rearm(IoThread& io, Channel* channel) {
  if (!channel->deferred) return Arm(io, channel);
  if (channel->read == nullptr && channel->write == nullptr) Undefer(io, channel);
  return true;
}

// With the mutex held: ends the operations of the channel with the error; true when there were.
bool FailAll(Channel* channel, uint32_t error) {
  bool any = false;
  for (Operation** slot : {&channel->read, &channel->write}) {
    if (*slot == nullptr) continue;
    (*slot)->error = error;
    SetState(*slot, Operation::kDone);
    *slot = nullptr;
    any = true;
  }
  return any;
}

// With the mutex held: epoll takes the channel's deferred operations over now. True when the
// socket is watched, false when it could not be and its operations failed.
bool HandOver(IoThread& io, Channel* channel) {
  Undefer(io, channel);
  if (Arm(io, channel)) return true;
  FailAll(channel, FromErrno(errno));
  Signal(channel);
  return false;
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
  int timeout = kTickMs;
  for (;;) {
    int n = epoll_wait(epoll_fd, events, 64, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the set is gone (a forked child closed its copy)
    }
    bool completed = false;
    {
      std::lock_guard<std::mutex> lock(io->mutex);
      for (int i = 0; i < n; ++i) {
        if (events[i].data.u64 == kWakeId) {
          uint64_t value = 0;
          (void)!read(io->wake_fd, &value, sizeof value);
          continue;
        }
        auto found = io->channels.find(events[i].data.u64);
        if (found == io->channels.end()) {
          // A listener a client waits on, or nothing (closed meanwhile).
          auto listener = io->listeners.find(events[i].data.u64);
          if (listener != io->listeners.end()) Signal(listener->second);
          continue;
        }
        Channel* channel = found->second;
        bool moved = Move(channel, &channel->read);
        moved |= Move(channel, &channel->write);
        // A socket that can no longer be watched fails what is outstanding rather than hang.
        if (!Arm(*io, channel)) moved |= FailAll(channel, FromErrno(errno));
        if (moved) Signal(channel);
        completed |= moved;
      }
      // The tick: what stayed deferred long enough goes to epoll.
      const int64_t now = NowNs();
      for (size_t i = io->deferred.size(); i-- > 0;) {
        Channel* channel = io->deferred[i];
        if (now - channel->deferred_at >= g_hand_over_ns.load(std::memory_order_relaxed) &&
            !HandOver(*io, channel))
          completed = true;
      }
      io->sleeping = io->deferred.empty();
      timeout = io->sleeping ? -1 : kTickMs;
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
  const bool found_empty = kind == Operation::kRead && FreshEmpty(channel);
  channel->found_empty_at = 0;
  // The socket is not watched for this operation yet, so nobody else moves it meanwhile.
  if (!found_empty && Advance(channel->fd, op)) {
    if (kind == Operation::kRead) NoteEmpty(channel, *op, true);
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
  // Beside a watched operation the socket is armed for both; alone it is deferred.
  if (!(channel->watched ? Arm(io, channel) : Defer(io, channel))) {
    *slot = nullptr;
    op->error = FromErrno(errno);
    SetState(op, Operation::kDone);
    *count = op->done;
    return op->error;
  }
  // A write that moved some bytes still reports none until it is complete, as on Win32.
  return ERROR_IO_PENDING_CODE;
}

namespace {

// The caller's look at an outstanding operation moves it on itself when the socket can give or
// take bytes now, as the I/O thread would on its next wake: a caller that keeps looking then
// never waits for that thread to be woken and scheduled, which costs a message tens of
// microseconds. The look waits for no I/O: the mutex, which it takes as a start does, is held
// by the I/O thread only while it moves bytes or looks over its deferred list, neither of which
// waits, and a look that gave way to that thread's tick would miss bytes that are there.
//
// Only deferred operations are looked after so: once epoll has them (they stayed outstanding a
// millisecond, the peer is slow or silent), the I/O thread completes them beside the caller, and
// a look is the mere read of the state again. A stream's sender thus pays no receive per step
// for the read it keeps outstanding, and its writes go on in that thread while it polls.
void CompleteHere(Channel* channel, Operation* op) {
  IoThread& io = Io();
  std::unique_lock<std::mutex> lock(io.mutex);
  if (StateOf(op) != Operation::kPending || !channel->deferred) return;
  Operation** slot = channel->read == op ? &channel->read : &channel->write;
  if (*slot != op || !Move(channel, slot)) return;
  if (op->kind == Operation::kRead) NoteEmpty(channel, *op, true);
  // The other direction, when it can no longer be watched, fails rather than hang.
  if (!Rearm(io, channel)) FailAll(channel, FromErrno(errno));
  lock.unlock();
  io.completed.notify_all();
}

}  // namespace

uint32_t Result(Channel* channel, PlatformOverlapped* overlapped, uint32_t* count, bool wait) {
  *count = 0;
  Operation* op = OperationOf(overlapped);
  uint32_t state = StateOf(op);
  if (state == Operation::kNone) return ERROR_INVALID_PARAMETER_CODE;
  if (state == Operation::kPending && channel != nullptr) {
    CompleteHere(channel, op);
    state = StateOf(op);
  }
  if (state == Operation::kPending) {
    if (!wait) return ERROR_IO_INCOMPLETE_CODE;
    IoThread& io = Io();
    std::unique_lock<std::mutex> lock(io.mutex);
    // Nobody looks while this waits: epoll takes a deferred operation over at once.
    if (channel != nullptr && channel->deferred && StateOf(op) == Operation::kPending)
      HandOver(io, channel);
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
    Rearm(io, channel);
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
  *count = 0;
  if (FreshEmpty(channel)) return 0;
  bool over = Advance(channel->fd, &op);
  *count = op.done;
  NoteEmpty(channel, op, over);
  return over ? op.error : 0;
}

uint32_t Watch(Channel* channel, int wake_fd, int listen_fd, PlatformOverlapped* rx,
               PlatformOverlapped* tx) {
  IoThread& io = Io();
  std::lock_guard<std::mutex> lock(io.mutex);
  channel->wake_fd = wake_fd;
  if (channel->deferred) HandOver(io, channel);
  if (listen_fd >= 0) {
    if (!EnsureRunning(io)) return FromErrno(errno);
    epoll_event event = {};
    event.events = EPOLLIN | EPOLLONESHOT;
    // The same listener is armed again; a new one (the old one closed, which took it out of the
    // set, even where the new one got its number) is added.
    bool armed = false;
    if (channel->listen_id != 0 && channel->listen_fd == listen_fd) {
      event.data.u64 = channel->listen_id;
      armed = epoll_ctl(io.epoll_fd, EPOLL_CTL_MOD, listen_fd, &event) == 0;
    }
    if (!armed) {
      if (channel->listen_id != 0) io.listeners.erase(channel->listen_id);
      channel->listen_id = io.next_id++;
      channel->listen_fd = listen_fd;
      event.data.u64 = channel->listen_id;
      if (epoll_ctl(io.epoll_fd, EPOLL_CTL_ADD, listen_fd, &event) != 0) {
        channel->listen_id = 0;
        channel->listen_fd = -1;
        return FromErrno(errno);
      }
      io.listeners[channel->listen_id] = channel;
    }
  }
  for (PlatformOverlapped* record : {rx, tx}) {
    if (record != nullptr && StateOf(OperationOf(record)) == Operation::kDone) Signal(channel);
  }
  return 0;
}

void SetHandOverDelay(uint32_t milliseconds) {
  g_hand_over_ns.store(static_cast<int64_t>(milliseconds) * 1000000, std::memory_order_relaxed);
}

void Forget(Channel* channel) {
  IoThread& io = Io();
  bool aborted = false;
  {
    std::lock_guard<std::mutex> lock(io.mutex);
    // The listener leaves the set as its caller closes it.
    if (channel->listen_id != 0) io.listeners.erase(channel->listen_id);
    channel->listen_id = 0;
    channel->listen_fd = -1;
    channel->wake_fd = -1;
    aborted = Abort(&channel->read);
    aborted |= Abort(&channel->write);
    Undefer(io, channel);
    Arm(io, channel);  // nothing left: out of the epoll set
  }
  if (aborted) io.completed.notify_all();
}

}  // namespace korvo::pipe_io
