// Overlapped reads and writes on non-blocking sockets, completed as the system completes them
// on Win32: an operation that cannot finish at once is completed in place, with what the socket
// gives then, either by its owner's next look at it (one non-blocking receive or send, never a
// wait) or, once it has stayed outstanding for a millisecond or two, by one I/O thread of the
// platform layer, which waits on every socket with such operations (epoll) and completes each
// when its socket becomes ready. Internal to the POSIX backend.
#pragma once

#include <cstdint>

#include "korvo/platform/pipe.h"

namespace korvo::pipe_io {

// The emulation's record of one overlapped operation, kept in PlatformOverlapped's storage.
// While it is outstanding the I/O thread owns every field but state; state is read and written
// atomically, and its change to kDone is the last touch of the I/O thread.
struct Operation {
  enum State : uint32_t { kNone = 0, kPending = 1, kDone = 2 };
  enum Kind : uint32_t { kRead = 1, kWrite = 2 };
  uint32_t state;
  uint32_t kind;
  uint32_t error;  // when done: 0, or the Win32 code it failed with
  uint32_t size;   // bytes asked for
  uint32_t done;   // bytes moved so far
  void* buffer;
};

// One connected socket and its outstanding operations; part of the pipe's handle object.
struct Channel {
  int fd = -1;
  uint64_t id = 0;  // the I/O thread's name for it while it is watched
  Operation* read = nullptr;
  Operation* write = nullptr;
  bool watched = false;  // in the I/O thread's epoll set (while operations are outstanding)
  // Outstanding operations not yet in the epoll set: the owner's own looks complete them while
  // it keeps looking, and the I/O thread takes them over at its tick a millisecond or two
  // later (never watched and deferred at once).
  bool deferred = false;
  int64_t deferred_at = 0;  // CLOCK_MONOTONIC ns when the operations were deferred
  // When a receive of the owner last found the socket empty or emptied it (CLOCK_MONOTONIC ns,
  // 0: none did since): a ReceiveNow or a read started within microseconds of it does not ask
  // the socket again. Only the owner's thread uses it.
  int64_t found_empty_at = 0;
  // The owner's wake (an eventfd, -1 for none), set by the I/O thread whenever it completes an
  // operation of the channel or the listener below has a client waiting.
  int wake_fd = -1;
  int listen_fd = -1;      // a server's listener last armed for the wake
  uint64_t listen_id = 0;  // the I/O thread's name for that listener
};

// The Win32 code of an errno value, the same whatever call gave it. Where a call gives an errno
// value a meaning of its own (EAGAIN from connect: the listener's queue is full), that call
// converts it itself.
uint32_t FromErrno(int error);

// ReadFile or WriteFile on the channel: 0 with *count when the operation completed at once,
// ERROR_IO_PENDING_CODE when it is left outstanding (the I/O thread completes it), else the
// failure's code with *count = the bytes moved before it. ERROR_INVALID_PARAMETER_CODE when
// the record already has an outstanding operation.
uint32_t Start(Channel* channel, Operation::Kind kind, void* buffer, uint32_t size, uint32_t* count,
               PlatformOverlapped* overlapped);

// GetOverlappedResult: 0 with *count when done, ERROR_IO_INCOMPLETE_CODE while outstanding
// (wait false), the operation's failure code with *count, or ERROR_INVALID_PARAMETER_CODE for
// a record without an operation. wait true returns only once the operation is over. With the
// operation's channel (null when the handle is gone), an outstanding operation is first moved
// on in the caller's thread, without waiting, when its socket gives or takes bytes now.
uint32_t Result(Channel* channel, PlatformOverlapped* overlapped, uint32_t* count, bool wait);

// CancelIoEx: 0 when an operation was outstanding (it is over now, with
// ERROR_OPERATION_ABORTED_CODE), ERROR_NOT_FOUND_CODE otherwise.
uint32_t Cancel(Channel* channel, PlatformOverlapped* overlapped);

// Sends what the socket takes now, never leaving anything outstanding: 0 with *count (0 to
// size), or the failure's code with *count = the bytes sent before it.
uint32_t SendNow(Channel* channel, const void* buffer, uint32_t size, uint32_t* count);

// Receives what the socket has now, never leaving anything outstanding: 0 with *count (0 when
// nothing waits), or the failure's code (ERROR_BROKEN_PIPE_CODE when the peer has gone).
uint32_t ReceiveNow(Channel* channel, void* buffer, uint32_t size, uint32_t* count);

// PlatformPipeWatch: from now on the I/O thread sets wake_fd whenever it completes an operation
// of the channel and, with listen_fd >= 0, when a client waits on that listener (armed one
// shot: the next Watch arms it again); deferred operations are handed to it now. Sets the wake
// at once when the operation of rx or tx (either may be null) is already over. 0, or the code
// of the failure to watch.
uint32_t Watch(Channel* channel, int wake_fd, int listen_fd, PlatformOverlapped* rx,
               PlatformOverlapped* tx);

// PlatformPipeSetHandOverDelay.
void SetHandOverDelay(uint32_t milliseconds);

// Ends what is still outstanding on the channel (ERROR_OPERATION_ABORTED_CODE) and forgets
// its socket, which the caller then closes.
void Forget(Channel* channel);

}  // namespace korvo::pipe_io
