// Named pipes with overlapped I/O, shaped like the Win32 calls CreateNamedPipeA, CreateFileA,
// ReadFile, WriteFile, GetOverlappedResult, CancelIoEx, CloseHandle and GetLastError. Results
// and error codes are Win32's numbers on every backend (korvo/platform/errors.h).
//
// Paths have the Win32 form "\\HOST\pipe\NAME". The Win32 backend passes them to the system
// unchanged. The POSIX backend serves "\\.\pipe\NAME" as a Unix-domain stream socket at
// "$TMPDIR/CoreFxPipe_NAME" (TMPDIR unset or empty: "/tmp"), the naming .NET uses on Unix, so
// that .NET programs, socat and nc -U can be peers. Overlapped reads and writes are emulated
// there on non-blocking sockets, with the results a Win32 program sees: an operation left
// outstanding is completed by an I/O thread of the platform layer when its socket becomes
// ready, with what the socket gives then, while the caller does something else.
//
// Common rules:
// - One thread drives a handle; different handles may be used from different threads.
// - At most one read and one write are outstanding on a handle at a time, each with its own
//   PlatformOverlapped record. While an operation is outstanding its buffer and its record
//   must stay in place and untouched: the system may read or write them until the operation
//   is no longer outstanding (it completed, or it was cancelled and then waited for).
// - A failing call returns false (or kPlatformInvalidHandle) and sets the calling thread's
//   last error, read with PlatformPipeLastError() right after the call. A successful call
//   leaves the last error undefined.
// - No call ever raises SIGPIPE or a C++ exception.
#pragma once

#include <cstdint>
#include <string>

#include "korvo/platform/api.h"

KORVO_API_BEGIN
namespace korvo {

// An open pipe handle; a HANDLE on Win32. kPlatformInvalidHandle is INVALID_HANDLE_VALUE.
using PlatformHandle = uintptr_t;
constexpr PlatformHandle kPlatformInvalidHandle = ~static_cast<PlatformHandle>(0);

// Win32 flag values, accepted by the calls below with the same meaning.
constexpr uint32_t kPipeAccessDuplex = 0x00000003;    // PIPE_ACCESS_DUPLEX
constexpr uint32_t kFileFlagOverlapped = 0x40000000;  // FILE_FLAG_OVERLAPPED
constexpr uint32_t kPipeTypeByte = 0;                 // PIPE_TYPE_BYTE
constexpr uint32_t kPipeReadModeByte = 0;             // PIPE_READMODE_BYTE
constexpr uint32_t kPipeWait = 0;                     // PIPE_WAIT
constexpr uint32_t kGenericRead = 0x80000000;         // GENERIC_READ
constexpr uint32_t kGenericWrite = 0x40000000;        // GENERIC_WRITE
constexpr uint32_t kFileShareRead = 0x00000001;       // FILE_SHARE_READ
constexpr uint32_t kFileShareWrite = 0x00000002;      // FILE_SHARE_WRITE
constexpr uint32_t kOpenExisting = 3;                 // OPEN_EXISTING

// The state of one overlapped operation: an OVERLAPPED with no event handle on Win32 (which
// fits in the storage on 32 and 64 bits), the emulation's own record on POSIX. All zero means
// "no operation"; the caller zero-fills a record before first use and may zero it again only
// while no operation on it is outstanding.
struct PlatformOverlapped {
  alignas(8) unsigned char storage[64];
};

// A security descriptor together with the room for its access list: a SECURITY_DESCRIPTOR and
// its DACL on Win32. It must stay in place while attributes point at it.
struct PlatformSecurityDescriptor {
  alignas(8) unsigned char storage[512];
};

// The layout of Win32's SECURITY_ATTRIBUTES (12 bytes on 32-bit Windows, 24 on 64-bit): the Win32
// backend passes it to the system as it is.
struct PlatformSecurityAttributes {
  uint32_t Length;           // sizeof(PlatformSecurityAttributes)
  void* SecurityDescriptor;  // a prepared PlatformSecurityDescriptor, or null
  int32_t InheritHandle;     // 0: the handle is not inherited by child processes
};

// Prepares the descriptor (revision SECURITY_DESCRIPTOR_REVISION on Win32) so that the pipe
// belongs to the current user: its access list grants GENERIC_READ | GENERIC_WRITE |
// SYNCHRONIZE to the current user's account and to LocalSystem, to nobody else, and grants
// nobody WRITE_DAC or WRITE_OWNER. This is narrower on purpose than a pipe open to every
// account, local or remote: only the user who runs the server (and the system) may join, and
// PlatformCreateNamedPipe refuses remote clients on every backend. Returns 0, or the Win32 error
// code of the first step that failed (the descriptor is then unusable and must not be passed on).
// POSIX: the socket file is always mode 0600 and both ends always check the peer's user id,
// so this only marks the descriptor as prepared and returns 0.
uint32_t PlatformInitializePipeSecurity(PlatformSecurityDescriptor* descriptor);

// CreateNamedPipeA. Creates the server end of the pipe at path and returns its handle, or
// kPlatformInvalidHandle and the last error:
//   ERROR_PIPE_BUSY 231       another server holds the pipe (the only instance is taken);
//   ERROR_INVALID_NAME 123    not of the form "\\.\pipe\NAME" (the word "pipe" in any case),
//                             NAME empty, a '/', ".." or a NUL byte anywhere in the path, or
//                             too long for the system (POSIX: the socket path overflows
//                             sun_path). Both backends check this before the system sees the
//                             path: Win32 would fold "\\.\pipe\..\NUL" into another device;
//   ERROR_ACCESS_DENIED 5     the system refuses the socket file or the pipe (POSIX: also a
//                             socket folder that another user, not root, owns, or that others
//                             may write in without its sticky bit);
//   ERROR_NOT_ENOUGH_MEMORY 8 an allocation was refused; nothing made on the way is kept;
//   ERROR_INVALID_PARAMETER 87 (POSIX) a mode other than the one below, or max_instances != 1.
// The handle starts listening: a read on it fails with ERROR_PIPE_LISTENING 536 until a client
// has connected, then works as on any connected pipe (there is no separate connect call). When
// the client goes, reads and writes fail with ERROR_BROKEN_PIPE 109; the handle then serves no
// one again: close it and create anew to listen for the next client.
// Supported mode: open_mode kPipeAccessDuplex | kFileFlagOverlapped, pipe_mode 0 (byte type,
// byte read mode, wait), max_instances 1. Sizes are buffer hints; default_timeout is the
// pipe's default time-out in ms (0: the system's default). Attributes may be null.
// POSIX: the one instance is held by a lock on the guard file "$TMPDIR/.CoreFxPipe_NAME.lock",
// the user's own (mode 0600 whatever the umask, never wider on the way; opened without
// following links; another user's file, a folder, a socket or a link there:
// ERROR_ACCESS_DENIED); the lock goes with the handle or the process. The socket file has mode
// 0600 whatever the umask from the moment it has its name: the socket is made, given its mode
// and set listening in a folder of its own ("$TMPDIR/.kpPID-XXXXXX", PID the process's id,
// mode 0700 whatever the umask, removed at once), then linked to its name; the process's umask
// is never changed, and no path that others can reach is changed by name. Such folders of the
// user that servers killed on the way left behind are removed by the next server that takes a
// pipe there: those whose process is gone (and at least 10 s old), and any older than an hour. A
// connecting peer whose user id is neither the server's nor root's is refused and dropped, and the
// server goes on listening. A client that connects while the one instance takes another is refused
// at its connect (ERROR_PIPE_BUSY from PlatformPipeCreateFile), never let in and dropped: the
// listener stops taking clients before it takes its one. A socket file left by a dead server is
// replaced; anything else of that name (a plain file, a link, another user's live socket) is left
// alone and the call fails with ERROR_ACCESS_DENIED; a live socket of our own user's other program
// gives ERROR_PIPE_BUSY. Closing the handle removes the socket file and the guard while they are
// still the ones it made. While a client is connected, nothing listens on the file. Win32 and POSIX
// differ in one point: Win32 pipe names are case-insensitive, POSIX ones are not ("\\.\pipe\Test"
// and
// "\\.\pipe\test" are two pipes there).
PlatformHandle PlatformCreateNamedPipe(const std::string& path, uint32_t open_mode,
                                       uint32_t pipe_mode, uint32_t max_instances,
                                       uint32_t out_buffer_size, uint32_t in_buffer_size,
                                       uint32_t default_timeout,
                                       const PlatformSecurityAttributes* attributes);

// CreateFileA on a pipe path. Connects a client to the server of path, without waiting, and
// returns the handle, or kPlatformInvalidHandle and the last error:
//   ERROR_FILE_NOT_FOUND 2    nobody serves the pipe (POSIX: also a socket file left by a dead
//                             server, or a file that is no socket);
//   ERROR_PIPE_BUSY 231       the server's only instance is in use by another client (POSIX:
//                             a live server of this user or root holds the pipe's guard);
//   ERROR_ACCESS_DENIED 5     the pipe refuses this user (POSIX: the socket file's mode, the
//                             socket file belongs to another user who is not root, a link is
//                             at its name, the socket file has a second name (a hard link:
//                             a server's own moment of two names while it takes the pipe's
//                             is waited for, a quarter of a second at most), the socket
//                             folder is as refused by PlatformCreateNamedPipe, or the server
//                             runs as another user who is not root);
//   ERROR_NOT_ENOUGH_MEMORY 8 an allocation was refused; nothing made on the way is kept;
//   ERROR_INVALID_NAME 123    as for PlatformCreateNamedPipe (path not "\\HOST\pipe\NAME"),
//                             and a HOST with '?' ("\\?\" names system objects on Win32);
//   ERROR_BAD_NETPATH 53      (POSIX) HOST is neither "." nor this machine's name (compared
//                             without regard to ASCII case); Win32 reaches remote hosts;
//   ERROR_INVALID_PARAMETER 87 (POSIX) access other than read | write, disposition other than
//                             kOpenExisting, or flags without kFileFlagOverlapped.
// Arguments as for CreateFileA: access kGenericRead | kGenericWrite, share kFileShareRead |
// kFileShareWrite, attributes (may be null), disposition kOpenExisting, flags
// kFileFlagOverlapped. The server learns of the client on its next read. POSIX: the name is
// opened without following a link, and the connect goes to exactly the socket file found there
// (through its /proc/self/fd name; without /proc by the path, checked again afterwards).
PlatformHandle PlatformPipeCreateFile(const std::string& path, uint32_t access, uint32_t share,
                                      const PlatformSecurityAttributes* attributes,
                                      uint32_t disposition, uint32_t flags);

// ReadFile with an overlapped record. Starts a read of up to size (> 0) bytes into buffer.
// - Completes at once: returns true and *count = the bytes read (at least 1); the record then
//   holds that finished result and may be used for the next read at once.
// - Otherwise returns false, *count = 0 and the last error is
//   ERROR_IO_PENDING 997      the read is outstanding; collect it with
//                             PlatformPipeGetOverlappedResult; buffer and record stay in use;
//   ERROR_PIPE_LISTENING 536  a server handle without a client yet; nothing is outstanding
//                             and the record is left all zero;
//   ERROR_BROKEN_PIPE 109     the peer has closed its end (also after all its data was read);
//   ERROR_INVALID_HANDLE 6    the handle is not open;
//   another Win32 code        any other failure.
bool PlatformPipeReadFile(PlatformHandle handle, void* buffer, uint32_t size, uint32_t* count,
                          PlatformOverlapped* overlapped);

// WriteFile with an overlapped record. Starts a write of size (> 0) bytes from buffer. A write
// completes only when all its bytes have been handed to the pipe; it never ends short.
// - Completes at once: returns true and *count = size.
// - Otherwise returns false and the last error is ERROR_IO_PENDING 997 (outstanding; *count =
//   0), ERROR_BROKEN_PIPE 109 (the peer has gone; Win32's ERROR_NO_DATA 232 is reported as 109),
//   ERROR_PIPE_LISTENING 536 (a server without a client), ERROR_INVALID_HANDLE 6 or another
//   code; on a failure *count = the bytes of this
//   write that did reach the pipe before it failed (0 on Win32), so the rest may be sent again.
bool PlatformPipeWriteFile(PlatformHandle handle, const void* buffer, uint32_t size,
                           uint32_t* count, PlatformOverlapped* overlapped);

// A write that is never outstanding (it has no Win32 twin): hands to the pipe, without
// waiting, as many of the size bytes at buffer as the pipe takes at once, from the front, and
// does not use buffer after the call, so the bytes may come from memory that changes right
// afterwards. Call it only while no overlapped write is outstanding on the handle, or the
// bytes would overtake that write's.
// - True and *count = the bytes handed over, from 0 (the pipe takes nothing now) to size.
// - Otherwise false and the last error as for PlatformPipeWriteFile (ERROR_BROKEN_PIPE 109
//   when the peer has gone, ERROR_PIPE_LISTENING 536 for a server without a client,
//   ERROR_INVALID_HANDLE 6), or ERROR_INVALID_PARAMETER 87 for a null buffer or count or a
//   size of 0; *count = the bytes that did reach the pipe before it failed (0 for 87).
// A backend may always hand over nothing (true, *count = 0); the caller then copies the bytes
// to a buffer of its own and writes them with PlatformPipeWriteFile, as it does with any rest.
// POSIX: non-blocking sends until the socket is full or all bytes went; no SIGPIPE. Win32: hands
// over nothing, since an overlapped write of the caller's bytes could be taken back only by a
// cancel.
bool PlatformPipeWriteNow(PlatformHandle handle, const void* buffer, uint32_t size,
                          uint32_t* count);

// A read that is never outstanding (it has no Win32 twin): takes, without waiting, up to size
// bytes of what the pipe holds now into buffer, and does not use buffer after the call, so it
// may be memory that moves right afterwards. Call it only while no overlapped read is
// outstanding on the handle.
// - True and *count = the bytes taken, from 0 (nothing waits now) to size.
// - Otherwise false and the last error as for PlatformPipeReadFile (ERROR_BROKEN_PIPE 109 when
//   the peer has gone, ERROR_PIPE_LISTENING 536 for a server without a client,
//   ERROR_INVALID_HANDLE 6), or ERROR_INVALID_PARAMETER 87 for a null buffer or count or a size
//   of 0; *count = 0.
// A backend may always take nothing (true, *count = 0); the caller then reads with
// PlatformPipeReadFile into a buffer that stays in place. POSIX: one non-blocking receive.
// Win32: takes nothing, since an overlapped read into the caller's memory could be taken back
// only by a cancel.
bool PlatformPipeReadNow(PlatformHandle handle, void* buffer, uint32_t size, uint32_t* count);

// GetOverlappedResult. The result of the operation last started with the record.
// - Finished: true and *count = the bytes moved (a write's full size); asking again gives the
//   same result.
// - wait false and still outstanding: false with ERROR_IO_INCOMPLETE 996, *count = 0. Never
//   blocks and only reads the state: the operation completes on its own, as the system
//   completes it, when the pipe gives or takes bytes (a read with the bytes that had arrived
//   by then, so a read started before two writes of the peer completes with the first, when
//   they come apart far enough: a few milliseconds always do). POSIX: a stream socket keeps no
//   boundaries between writes. A look (this call without waiting) moves an outstanding
//   operation on itself, in the caller's thread, when the socket gives or takes bytes now, so a
//   caller that keeps looking never waits for the I/O thread; an operation that stays
//   outstanding for a millisecond or two (or one whose handle is watched, or waited for) is
//   handed to the I/O thread, which completes it with what has arrived when it wakes for the
//   socket, tens of microseconds after the first bytes (milliseconds under load), and looks at
//   it then only read its state. Two writes closer together than that complete one read as
//   one text. On Win32 the system completes an outstanding read itself as the first write
//   arrives.
// - wait true: returns only when the operation is no longer outstanding (finished, failed or
//   cancelled), however long that takes.
// - Failed: false with its error (ERROR_BROKEN_PIPE 109 when the peer has gone,
//   ERROR_OPERATION_ABORTED 995 after a cancel) and *count = the bytes it moved before it
//   ended; the operation is then over and its buffer free.
// - A record with no operation (all zero, or one whose start failed at once): false with
//   ERROR_INVALID_PARAMETER 87. (An all-zero OVERLAPPED reads as a finished operation to the
//   system, so the Win32 record carries its own mark of a started operation.)
// Win32: with no event in the record, wait true must wait for this record's operation, not
// merely for the handle (with a read and a write outstanding the handle is signalled by
// either); for instance wait until the record's Internal field leaves STATUS_PENDING.
bool PlatformPipeGetOverlappedResult(PlatformHandle handle, PlatformOverlapped* overlapped,
                                     uint32_t* count, bool wait);

// CancelIoEx for one record: asks the system to end the outstanding operation of the record.
// True when one was outstanding (it ends soon, with ERROR_OPERATION_ABORTED 995 or with its
// normal result if it finished first; wait for it with PlatformPipeGetOverlappedResult(wait
// true) before reusing its buffer or record). False with ERROR_NOT_FOUND 1168 when nothing
// is outstanding on the record.
bool PlatformPipeCancelIo(PlatformHandle handle, PlatformOverlapped* overlapped);

// CloseHandle. Closes the handle (a server's also stops listening and, on POSIX, removes its
// socket file); the peer then sees ERROR_BROKEN_PIPE. False with ERROR_INVALID_HANDLE 6 for a
// handle that is not open, kPlatformInvalidHandle included (on Win32 that value is also the
// current-process pseudo handle, which must not be passed to CloseHandle). Operations still
// outstanding are not waited for: cancel and wait for them first (PlatformPipeCancelIo, then
// PlatformPipeGetOverlappedResult with wait true) when their buffers are to be freed or reused.
bool PlatformPipeCloseHandle(PlatformHandle handle);

// GetLastError: the error code of the calling thread's last failed pipe call.
uint32_t PlatformPipeLastError();

// A wake: an object a program sleeps on beside its other sources until pipe handles have
// something for it. POSIX: an eventfd, readable while the wake is set, for poll, select or
// epoll. Win32: a manual-reset event HANDLE, for WaitForMultipleObjects. It has no twin among
// the pipe calls; it is no pipe handle and is closed with PlatformPipeWakeClose only.
using PlatformWaitHandle = uintptr_t;

// A new wake, not set; kPlatformInvalidHandle and the last error when the system has none.
PlatformWaitHandle PlatformPipeWakeCreate();
// Closes the wake (nothing for kPlatformInvalidHandle). No handle may be watched with it then.
void PlatformPipeWakeClose(PlatformWaitHandle wake);
void PlatformPipeWakeSet(PlatformWaitHandle wake);
void PlatformPipeWakeReset(PlatformWaitHandle wake);
// Sleeps until the wake is set or time_out ms have passed (kPlatformWaitForever: no limit);
// true when it is set. Leaves it set.
constexpr uint32_t kPlatformWaitForever = 0xFFFFFFFF;
bool PlatformPipeWakeWait(PlatformWaitHandle wake, uint32_t time_out);

// Operations started on the record from now on set the wake when they complete (Win32: the
// record's OVERLAPPED carries the event, which the system resets when each operation starts).
// Call it again after zeroing the record; kPlatformInvalidHandle detaches it. POSIX keeps the
// wake with the handle (PlatformPipeWatch) and this does nothing.
void PlatformPipeRecordWake(PlatformOverlapped* overlapped, PlatformWaitHandle wake);

// Makes the handle set the wake, from now until it is closed, whenever something comes that
// its owner's next look would find: an outstanding operation completes, or, when connect is
// not null, a client arrives at the server handle while it listens. Never waits. Called right
// before the owner sleeps, after its last start of an operation: it also sets the wake at once
// when an operation of rx or tx (either may be null) is already over, so that nothing that
// finished before the call is missed. connect: a record of the caller's own for a server
// handle without a client, in place until the handle is closed (Win32 waits for the client
// with ConnectNamedPipe on it; close the handle only after PlatformPipeCancelIo on it and
// PlatformPipeGetOverlappedResult with wait true; POSIX does not use it). False with
// ERROR_INVALID_HANDLE 6 or the system's code when the handle cannot be watched.
// POSIX: operations that were waiting for their owner's looks are handed to the I/O thread at
// once, so that they complete, and set the wake, as their bytes come.
bool PlatformPipeWatch(PlatformHandle handle, PlatformWaitHandle wake, PlatformOverlapped* rx,
                       PlatformOverlapped* tx, PlatformOverlapped* connect);

// Tests only: a function the POSIX backend calls with a path right before each step of a
// server's creation that looks the path up (the guard file and the socket file), so that a test
// can change the file system at each of those points; null (the default) for none. The Win32
// backend never calls it.
using PlatformPipePathProbe = void (*)(const char* path);
void PlatformPipeSetPathProbe(PlatformPipePathProbe probe);

// Tests only: how long an outstanding operation that its owner's looks could complete waits
// before the POSIX backend's I/O thread takes it over (1 ms unless set); the Win32 backend has
// no such wait and ignores it.
void PlatformPipeSetHandOverDelay(uint32_t milliseconds);

// Where the pipe path "\\HOST\pipe\NAME" lives in the file system, for telling a user: on
// POSIX its socket file, TMPDIR (else /tmp) + "/CoreFxPipe_NAME", given even when it is too long
// to be opened (a longer path than sun_path takes, which the pipe calls refuse with
// ERROR_INVALID_NAME 123); empty for a path the layer refuses by its form. Empty on Win32, where
// a pipe is no file.
std::string PlatformPipeSocketPath(const std::string& path);

}  // namespace korvo
KORVO_API_END
