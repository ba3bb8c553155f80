#include "korvo/platform/pipe.h"

#include <windows.h>

#include <cstddef>
#include <cstring>

#include "korvo/platform/pipe_names.h"

namespace korvo {

namespace {

static_assert(sizeof(PlatformSecurityAttributes) == sizeof(SECURITY_ATTRIBUTES),
              "PlatformSecurityAttributes must be laid out as SECURITY_ATTRIBUTES");
static_assert(offsetof(PlatformSecurityAttributes, SecurityDescriptor) ==
                  offsetof(SECURITY_ATTRIBUTES, lpSecurityDescriptor),
              "PlatformSecurityAttributes must be laid out as SECURITY_ATTRIBUTES");
static_assert(offsetof(PlatformSecurityAttributes, InheritHandle) ==
                  offsetof(SECURITY_ATTRIBUTES, bInheritHandle),
              "PlatformSecurityAttributes must be laid out as SECURITY_ATTRIBUTES");

// The record: the system's OVERLAPPED first, then a mark that an operation was started on it.
// An OVERLAPPED that is all zero reads as a finished operation of 0 bytes to the system, but
// the contract wants "no operation" there, so the mark tells the two apart.
// The wake, when the record has one, is the event of every operation started on it.
struct Record {
  OVERLAPPED overlapped;
  uint32_t started;
  HANDLE wake;
};
static_assert(sizeof(Record) <= sizeof(PlatformOverlapped::storage), "record too small");
static_assert(alignof(Record) <= 8, "record alignment");

Record* RecordOf(PlatformOverlapped* overlapped) {
  return reinterpret_cast<Record*>(overlapped->storage);
}

HANDLE HandleOf(PlatformHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// The descriptor's storage: the SECURITY_DESCRIPTOR, then its access list.
struct Descriptor {
  SECURITY_DESCRIPTOR descriptor;
  alignas(8) unsigned char acl[256];
};
static_assert(sizeof(Descriptor) <= sizeof(PlatformSecurityDescriptor::storage),
              "descriptor storage too small");

// A SID with one sub-authority, built in place without the system's allocator.
struct SmallSid {
  alignas(4) unsigned char bytes[SECURITY_MAX_SID_SIZE];
};

bool MakeSid(SmallSid* sid, SID_IDENTIFIER_AUTHORITY authority, DWORD rid) {
  if (!InitializeSid(sid->bytes, &authority, 1)) return false;
  *GetSidSubAuthority(sid->bytes, 0) = rid;
  return true;
}

// A write to a pipe whose peer has closed fails with ERROR_NO_DATA ("the pipe is being
// closed") on Windows; the contract, and the journal that must read the same on every backend,
// name that ERROR_BROKEN_PIPE.
DWORD WriteError(DWORD code) { return code == ERROR_NO_DATA ? ERROR_BROKEN_PIPE : code; }

// The system folds a path before the pipe file system sees it: "\\.\pipe\..\NUL" becomes the
// NUL device, '/' becomes '\', and a NUL byte ends the text early, so such a path would open
// another device or another pipe than the one named. The shared rules refuse those names.
bool IsPipePath(const std::string& path, bool server) {
  return PlatformSplitPipePath(path, server, nullptr, nullptr) == 0;
}

}  // namespace

// The access list grants GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE to the current user and to
// LocalSystem and nothing to anyone else. Neither right includes WRITE_DAC or WRITE_OWNER; the
// "OWNER RIGHTS" entry takes away the implicit right of the pipe's owner to change its access
// list, which the owner would otherwise keep whatever the list says.
uint32_t PlatformInitializePipeSecurity(PlatformSecurityDescriptor* descriptor) {
  if (descriptor == nullptr) return ERROR_INVALID_PARAMETER;
  std::memset(descriptor->storage, 0, sizeof descriptor->storage);
  Descriptor* d = reinterpret_cast<Descriptor*>(descriptor->storage);

  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return GetLastError();
  alignas(8) unsigned char user_buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  BOOL got = GetTokenInformation(token, TokenUser, user_buffer, sizeof user_buffer, &size);
  DWORD code = got ? 0 : GetLastError();
  CloseHandle(token);
  if (!got) return code;
  PSID user = reinterpret_cast<TOKEN_USER*>(user_buffer)->User.Sid;

  SmallSid system, owner_rights;
  if (!MakeSid(&system, SECURITY_NT_AUTHORITY, SECURITY_LOCAL_SYSTEM_RID)) return GetLastError();
  if (!MakeSid(&owner_rights, SECURITY_CREATOR_SID_AUTHORITY, SECURITY_CREATOR_OWNER_RIGHTS_RID))
    return GetLastError();

  const DWORD kAccess = GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE;
  PACL acl = reinterpret_cast<PACL>(d->acl);
  if (!InitializeSecurityDescriptor(&d->descriptor, SECURITY_DESCRIPTOR_REVISION))
    return GetLastError();
  if (!InitializeAcl(acl, sizeof d->acl, ACL_REVISION)) return GetLastError();
  if (!AddAccessAllowedAce(acl, ACL_REVISION, kAccess, user)) return GetLastError();
  if (!AddAccessAllowedAce(acl, ACL_REVISION, kAccess, system.bytes)) return GetLastError();
  if (!AddAccessAllowedAce(acl, ACL_REVISION, READ_CONTROL, owner_rights.bytes))
    return GetLastError();
  if (!SetSecurityDescriptorDacl(&d->descriptor, TRUE, acl, FALSE)) return GetLastError();
  return 0;
}

// Remote clients are always refused: the pipe serves this machine only, whatever the mode.
PlatformHandle PlatformCreateNamedPipe(const std::string& path, uint32_t open_mode,
                                       uint32_t pipe_mode, uint32_t max_instances,
                                       uint32_t out_buffer_size, uint32_t in_buffer_size,
                                       uint32_t default_timeout,
                                       const PlatformSecurityAttributes* attributes) {
  if (!IsPipePath(path, true)) {
    SetLastError(ERROR_INVALID_NAME);
    return kPlatformInvalidHandle;
  }
  SECURITY_ATTRIBUTES* sa =
      const_cast<SECURITY_ATTRIBUTES*>(reinterpret_cast<const SECURITY_ATTRIBUTES*>(attributes));
  HANDLE handle =
      CreateNamedPipeA(path.c_str(), open_mode, pipe_mode | PIPE_REJECT_REMOTE_CLIENTS,
                       max_instances, out_buffer_size, in_buffer_size, default_timeout, sa);
  return reinterpret_cast<PlatformHandle>(handle);
}

// The client allows the server to identify it but not to act in its name: without the quality
// of service flags a pipe server may impersonate its client.
PlatformHandle PlatformPipeCreateFile(const std::string& path, uint32_t access, uint32_t share,
                                      const PlatformSecurityAttributes* attributes,
                                      uint32_t disposition, uint32_t flags) {
  if (!IsPipePath(path, false)) {
    SetLastError(ERROR_INVALID_NAME);
    return kPlatformInvalidHandle;
  }
  SECURITY_ATTRIBUTES* sa =
      const_cast<SECURITY_ATTRIBUTES*>(reinterpret_cast<const SECURITY_ATTRIBUTES*>(attributes));
  HANDLE handle = CreateFileA(path.c_str(), access, share, sa, disposition,
                              flags | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  return reinterpret_cast<PlatformHandle>(handle);
}

namespace {

// Starts one overlapped read or write on the record; start is the system call on it. An
// operation that finished at once gives its count; one that never became outstanding leaves
// the record free.
template <class Start>
bool StartOperation(PlatformHandle handle, uint32_t* count, PlatformOverlapped* overlapped,
                    DWORD (*error_of)(DWORD), Start start) {
  uint32_t ignored = 0;
  if (count == nullptr) count = &ignored;
  *count = 0;
  if (overlapped == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  Record* record = RecordOf(overlapped);
  std::memset(&record->overlapped, 0, sizeof record->overlapped);
  record->overlapped.hEvent = record->wake;
  record->started = 1;
  if (start(&record->overlapped)) {
    DWORD done = 0;
    GetOverlappedResult(HandleOf(handle), &record->overlapped, &done, FALSE);
    *count = done;
    return true;
  }
  DWORD code = error_of(GetLastError());
  if (code != ERROR_IO_PENDING) record->started = 0;
  SetLastError(code);
  return false;
}

DWORD SameError(DWORD code) { return code; }

}  // namespace

bool PlatformPipeReadFile(PlatformHandle handle, void* buffer, uint32_t size, uint32_t* count,
                          PlatformOverlapped* overlapped) {
  return StartOperation(handle, count, overlapped, SameError, [&](OVERLAPPED* o) {
    return ReadFile(HandleOf(handle), buffer, size, nullptr, o) != 0;
  });
}

bool PlatformPipeWriteFile(PlatformHandle handle, const void* buffer, uint32_t size,
                           uint32_t* count, PlatformOverlapped* overlapped) {
  return StartOperation(handle, count, overlapped, WriteError, [&](OVERLAPPED* o) {
    return WriteFile(HandleOf(handle), buffer, size, nullptr, o) != 0;
  });
}

bool PlatformPipeGetOverlappedResult(PlatformHandle handle, PlatformOverlapped* overlapped,
                                     uint32_t* count, bool wait) {
  uint32_t ignored = 0;
  if (count == nullptr) count = &ignored;
  *count = 0;
  if (overlapped == nullptr || RecordOf(overlapped)->started == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  OVERLAPPED* system = &RecordOf(overlapped)->overlapped;
  // Without an event in the record the system would wait on the pipe handle, which the other
  // operation's completion signals as well; so the wait watches this record's own status.
  if (wait) {
    while (!HasOverlappedIoCompleted(system)) WaitForSingleObject(HandleOf(handle), 10);
  }
  DWORD done = 0;
  BOOL ok = GetOverlappedResult(HandleOf(handle), system, &done, FALSE);
  DWORD code = ok ? 0 : WriteError(GetLastError());
  *count = done;
  if (!ok && code == ERROR_IO_INCOMPLETE) *count = 0;
  if (!ok) SetLastError(code);
  return ok != 0;
}

bool PlatformPipeCancelIo(PlatformHandle handle, PlatformOverlapped* overlapped) {
  // INVALID_HANDLE_VALUE is also the pseudo-handle of the current process to the system.
  if (handle == kPlatformInvalidHandle || handle == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (overlapped == nullptr || RecordOf(overlapped)->started == 0) {
    SetLastError(ERROR_NOT_FOUND);
    return false;
  }
  return CancelIoEx(HandleOf(handle), &RecordOf(overlapped)->overlapped) != 0;
}

bool PlatformPipeCloseHandle(PlatformHandle handle) {
  if (handle == kPlatformInvalidHandle || handle == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return CloseHandle(HandleOf(handle)) != 0;
}

uint32_t PlatformPipeLastError() { return GetLastError(); }

PlatformWaitHandle PlatformPipeWakeCreate() {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event == nullptr ? kPlatformInvalidHandle : reinterpret_cast<PlatformWaitHandle>(event);
}

void PlatformPipeWakeClose(PlatformWaitHandle wake) {
  if (wake != kPlatformInvalidHandle) CloseHandle(HandleOf(wake));
}

void PlatformPipeWakeSet(PlatformWaitHandle wake) {
  if (wake != kPlatformInvalidHandle) SetEvent(HandleOf(wake));
}

void PlatformPipeWakeReset(PlatformWaitHandle wake) {
  if (wake != kPlatformInvalidHandle) ResetEvent(HandleOf(wake));
}

bool PlatformPipeWakeWait(PlatformWaitHandle wake, uint32_t time_out) {
  if (wake == kPlatformInvalidHandle) return false;
  return WaitForSingleObject(HandleOf(wake), time_out) == WAIT_OBJECT_0;
}

void PlatformPipeRecordWake(PlatformOverlapped* overlapped, PlatformWaitHandle wake) {
  if (overlapped == nullptr) return;
  RecordOf(overlapped)->wake = wake == kPlatformInvalidHandle ? nullptr : HandleOf(wake);
}

// Each start resets the shared event, so an operation that completed before a later start of
// the same step would be missed: what is over already sets the wake here, after the last
// start. A server without a client waits for it with ConnectNamedPipe, whose completion sets
// the wake; its reads stay as they are (ERROR_PIPE_LISTENING until the client has come).
bool PlatformPipeWatch(PlatformHandle handle, PlatformWaitHandle wake, PlatformOverlapped* rx,
                       PlatformOverlapped* tx, PlatformOverlapped* connect) {
  if (handle == kPlatformInvalidHandle || handle == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (wake == kPlatformInvalidHandle) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  for (PlatformOverlapped* record : {rx, tx}) {
    if (record != nullptr && RecordOf(record)->started != 0 &&
        HasOverlappedIoCompleted(&RecordOf(record)->overlapped))
      SetEvent(HandleOf(wake));
  }
  if (connect == nullptr) return true;
  Record* record = RecordOf(connect);
  if (record->started != 0 && !HasOverlappedIoCompleted(&record->overlapped)) return true;
  std::memset(&record->overlapped, 0, sizeof record->overlapped);
  record->overlapped.hEvent = HandleOf(wake);
  record->started = 1;
  if (ConnectNamedPipe(HandleOf(handle), &record->overlapped)) {
    SetEvent(HandleOf(wake));
    return true;
  }
  DWORD code = GetLastError();
  if (code == ERROR_IO_PENDING) return true;
  record->started = 0;
  // The client is there already, or came and went: the next look finds which.
  if (code == ERROR_PIPE_CONNECTED || code == ERROR_NO_DATA) {
    SetEvent(HandleOf(wake));
    return true;
  }
  SetLastError(code);
  return false;
}

namespace {

// The checks of the calls that are never outstanding: a zero count first, then
// ERROR_INVALID_PARAMETER or ERROR_INVALID_HANDLE, or true for a call that may go on.
bool NowArgumentsValid(PlatformHandle handle, const void* buffer, uint32_t size, uint32_t* count) {
  if (count != nullptr) *count = 0;
  if (count == nullptr || buffer == nullptr || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // INVALID_HANDLE_VALUE is also the pseudo-handle of the current process to the system.
  if (handle == kPlatformInvalidHandle || handle == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

}  // namespace

// The write that is never outstanding, in its plainest form: it hands over nothing, so the
// caller copies the bytes to a buffer of its own and writes them overlapped. An overlapped
// write of the caller's bytes could be taken back only by a cancel, and how many bytes a
// cancelled pipe write had already moved is not something to build on.
bool PlatformPipeWriteNow(PlatformHandle handle, const void* buffer, uint32_t size,
                          uint32_t* count) {
  return NowArgumentsValid(handle, buffer, size, count);
}

// The read that is never outstanding takes nothing, for the reason the write above hands over
// nothing: the caller reads overlapped into a buffer that stays in place.
bool PlatformPipeReadNow(PlatformHandle handle, void* buffer, uint32_t size, uint32_t* count) {
  return NowArgumentsValid(handle, buffer, size, count);
}

// The system's pipe names are no files that a test could swap: nothing to probe.
void PlatformPipeSetPathProbe(PlatformPipePathProbe) {}

// The system completes every operation itself: nothing waits to be handed over.
void PlatformPipeSetHandOverDelay(uint32_t) {}

std::string PlatformPipeSocketPath(const std::string&) { return std::string(); }

}  // namespace korvo
