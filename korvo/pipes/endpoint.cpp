// The endpoint: construction, the poll state machine, disconnects and the loss check.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "korvo/core/_alloc.h"
#include "korvo/pipes/Korvo.h"
#include "korvo/platform/clock.h"
#include "korvo/platform/errors.h"
#include "korvo/strings/_str.h"

namespace korvo {

namespace {

// Win32 error codes are unsigned; the journal shows them as signed numbers.
int32_t AsCode(uint32_t error) { return static_cast<int32_t>(error); }

// A zero or negative time-out must never turn into an endless pause.
uint32_t PauseOf(int32_t time_out) { return time_out > 0 ? static_cast<uint32_t>(time_out) : 0; }

// All zero after each open and close, and each record again carries the endpoint's wake.
void ClearRecords(TPipe* pipe) {
  for (PlatformOverlapped* record :
       {&pipe->RxOverlapped, &pipe->TxOverlapped, &pipe->WaitOverlapped}) {
    std::memset(record, 0, sizeof *record);
    PlatformPipeRecordWake(record, pipe->Wake);
  }
}

}  // namespace

TPipe::TPipe(const std::string& host, const std::string& pipe_name, int32_t time_out) {
  Handle = kPlatformInvalidHandle;
  std::string trimmed_host(BTrim(host));
  std::string trimmed_name(BTrim(pipe_name));
  Server = trimmed_host.empty();
  Path = "\\\\" + (Server ? std::string(".") : trimmed_host) + "\\pipe\\" + trimmed_name;
  uint32_t security = PlatformInitializePipeSecurity(&SecurityDescriptor);
  LogEvent(this, "InitializeSecurity", AsCode(security));
  SecurityAttributes.Length = sizeof SecurityAttributes;
  // A descriptor whose preparation failed must not reach the system: left empty it makes every
  // create fail, half made it may carry no access list at all, which opens the pipe to every
  // account. The system's default for the creating user serves instead.
  SecurityAttributes.SecurityDescriptor = security == 0 ? &SecurityDescriptor : nullptr;
  SecurityAttributes.InheritHandle = 0;
  TimeOut = time_out;
  // Made now, so that every operation carries it; without one a wait sleeps in short slices.
  Wake = PlatformPipeWakeCreate();
  ClearRecords(this);
}

TPipe::~TPipe() {
  if (LivePipes != nullptr) {
    auto it = std::find(LivePipes->begin(), LivePipes->end(), this);
    if (it != LivePipes->end()) LivePipes->erase(it);
  }
  try {
    Disconnect(this, 0, 0, 0);
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
  }
  PlatformPipeWakeClose(Wake);
}

TPipe* TPipe::New(const std::string& host, const std::string& pipe_name, int32_t time_out) {
  TPipe* pipe = nullptr;
  try {
    pipe = new TPipe(host, pipe_name, time_out);
    if (LivePipes != nullptr) LivePipes->push_back(pipe);
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
    delete pipe;
    return nullptr;
  }
  return pipe;
}

bool TPipe::IsServer(const TPipe* pipe) { return pipe != nullptr && pipe->Server; }

void TPipe::QueueTx(TPipe* pipe, const std::string& text) {
  if (pipe != nullptr) pipe->TxText.Append(text);
}

std::string TPipe::TakeRx(TPipe* pipe, int32_t max_bytes) {
  if (pipe == nullptr || max_bytes <= 0) return std::string();
  return pipe->RxText.Take(static_cast<size_t>(max_bytes));
}

void TPipe::LogEvent(TPipe* pipe, const std::string& event, int32_t code) {
  if (pipe == nullptr || PipeJournal == nullptr) return;
  PipeJournal->push_back(TimeStamp() + " => " + pipe->Path + " " + event + " Code " +
                         std::to_string(code));
}

void TPipe::Disconnect(TPipe* pipe, int32_t code, int32_t rx_bytes, int32_t tx_bytes) {
  if (pipe == nullptr) return;
  if (pipe->Handle != kPlatformInvalidHandle) {
    // The system may still be using the buffers: end every outstanding operation and wait for
    // it, keeping what it delivered and putting back what it did not send.
    uint32_t count = 0;
    if (pipe->RxPending) {
      PlatformPipeCancelIo(pipe->Handle, &pipe->RxOverlapped);
      PlatformPipeGetOverlappedResult(pipe->Handle, &pipe->RxOverlapped, &count, true);
      if (count > 0) pipe->RxText.Append(pipe->RxBuffer, std::min<uint32_t>(count, kPipeChunkSize));
    }
    if (pipe->TxPending) {
      assert(pipe->TxChunk > 0 && pipe->TxChunk <= kPipeChunkSize);  // the write's bytes
      count = 0;
      PlatformPipeCancelIo(pipe->Handle, &pipe->TxOverlapped);
      PlatformPipeGetOverlappedResult(pipe->Handle, &pipe->TxOverlapped, &count, true);
      if (count < pipe->TxChunk)
        pipe->TxText.Prepend(pipe->TxBuffer + count, pipe->TxChunk - count);
    }
    // A listening server's wait for its client uses its record until it is over.
    if (PlatformPipeCancelIo(pipe->Handle, &pipe->WaitOverlapped))
      PlatformPipeGetOverlappedResult(pipe->Handle, &pipe->WaitOverlapped, &count, true);
    PlatformPipeCloseHandle(pipe->Handle);
    pipe->Handle = kPlatformInvalidHandle;
    pipe->Connected = pipe->RxPending = pipe->TxPending = false;
    pipe->TxChunk = 0;
    ClearRecords(pipe);
  }
  if (code != 0 || static_cast<int64_t>(rx_bytes) + tx_bytes != 0) {
    pipe->RxLost += pipe->RxText.Length() + rx_bytes;
    pipe->TxLost += pipe->TxText.Length() + tx_bytes;
  }
  LogEvent(pipe, "Close", code);
}

namespace {

void Open(TPipe* pipe) {
  uint32_t error = 0;
  if (pipe->Server) {
    pipe->Handle =
        PlatformCreateNamedPipe(pipe->Path, kPipeAccessDuplex | kFileFlagOverlapped,
                                kPipeTypeByte | kPipeReadModeByte | kPipeWait, 1, kPipeChunkSize,
                                kPipeChunkSize, PauseOf(pipe->TimeOut), &pipe->SecurityAttributes);
    if (pipe->Handle == kPlatformInvalidHandle) error = PlatformPipeLastError();
    TPipe::LogEvent(pipe, "CreateNamedPipe", AsCode(error));
  } else {
    pipe->Handle = PlatformPipeCreateFile(
        pipe->Path, kGenericRead | kGenericWrite, kFileShareRead | kFileShareWrite,
        &pipe->SecurityAttributes, kOpenExisting, kFileFlagOverlapped);
    if (pipe->Handle == kPlatformInvalidHandle) error = PlatformPipeLastError();
    TPipe::LogEvent(pipe, "CreateFile", AsCode(error));
  }
  if (pipe->Handle == kPlatformInvalidHandle) return;
  pipe->Connected = pipe->RxPending = pipe->TxPending = false;
  pipe->TxChunk = 0;
  ClearRecords(pipe);
}

// A read that completes at once needs no buffer that stays in place: what the pipe holds now
// goes straight into RxText's own storage, so the caller takes it without a copy. Only a read
// that is left outstanding uses RxBuffer. True when bytes came; false with *error = 0 when none
// wait, or with the read's failure code.
bool ReadAtOnce(TPipe* pipe, uint32_t* error) {
  *error = 0;
  uint32_t count = 0;
  char* room = pipe->RxText.Room(kPipeChunkSize);
  bool ok = PlatformPipeReadNow(pipe->Handle, room, kPipeChunkSize, &count);
  pipe->RxText.Commit(ok ? count : 0);
  if (!ok) *error = PlatformPipeLastError();
  return ok && count > 0;
}

void FirstRead(TPipe* pipe) {
  for (;;) {
    uint32_t count = 0;
    uint32_t error = 0;
    if (ReadAtOnce(pipe, &error)) continue;
    if (error == 0) {
      if (PlatformPipeReadFile(pipe->Handle, pipe->RxBuffer, kPipeChunkSize, &count,
                               &pipe->RxOverlapped)) {
        pipe->RxText.Append(pipe->RxBuffer, count);
        continue;
      }
      error = PlatformPipeLastError();
    }
    if (error == ERROR_PIPE_LISTENING_CODE) return;
    if (error == ERROR_IO_PENDING_CODE) {
      pipe->Connected = true;
      pipe->RxPending = true;
      TPipe::LogEvent(pipe, "Connected", 0);
      return;
    }
    TPipe::Disconnect(pipe, AsCode(error), static_cast<int32_t>(count), 0);
    return;
  }
}

void Read(TPipe* pipe) {
  uint32_t count = 0;
  if (pipe->RxPending) {
    if (PlatformPipeGetOverlappedResult(pipe->Handle, &pipe->RxOverlapped, &count, false)) {
      pipe->RxText.Append(pipe->RxBuffer, count);
      pipe->RxPending = false;
      return;
    }
    uint32_t error = PlatformPipeLastError();
    if (error == ERROR_IO_INCOMPLETE_CODE) return;
    pipe->RxPending = false;  // the read is over; nothing to wait for
    TPipe::Disconnect(pipe, AsCode(error), static_cast<int32_t>(count), 0);
    return;
  }
  uint32_t error = 0;
  if (ReadAtOnce(pipe, &error)) return;
  if (error == 0) {
    if (PlatformPipeReadFile(pipe->Handle, pipe->RxBuffer, kPipeChunkSize, &count,
                             &pipe->RxOverlapped)) {
      pipe->RxText.Append(pipe->RxBuffer, count);
      return;
    }
    error = PlatformPipeLastError();
    if (error == ERROR_IO_PENDING_CODE) {
      pipe->RxPending = true;
      return;
    }
  }
  TPipe::Disconnect(pipe, AsCode(error), static_cast<int32_t>(count), 0);
}

// A failed write loses nothing: what it did not send goes back in front of TxText, where the
// break counts it as waiting and the next open sends it.
void WriteFailed(TPipe* pipe, uint32_t error, uint32_t sent, uint32_t chunk) {
  assert(chunk > 0 && chunk <= kPipeChunkSize);
  if (sent < chunk) pipe->TxText.Prepend(pipe->TxBuffer + sent, chunk - sent);
  pipe->TxPending = false;
  pipe->TxChunk = 0;
  TPipe::Disconnect(pipe, AsCode(error), 0, 0);
}

void Write(TPipe* pipe) {
  uint32_t count = 0;
  if (pipe->TxPending) {
    // An outstanding write has its chunk in TxBuffer, which nothing may touch until it ends.
    assert(pipe->TxChunk > 0 && pipe->TxChunk <= kPipeChunkSize);
    if (PlatformPipeGetOverlappedResult(pipe->Handle, &pipe->TxOverlapped, &count, false)) {
      pipe->TxPending = false;
      pipe->TxChunk = 0;
      return;
    }
    uint32_t error = PlatformPipeLastError();
    if (error == ERROR_IO_INCOMPLETE_CODE) return;
    WriteFailed(pipe, error, count, pipe->TxChunk);
    return;
  }
  assert(pipe->TxChunk == 0);
  const uint32_t chunk =
      static_cast<uint32_t>(std::min<int64_t>(pipe->TxText.Length(), kPipeChunkSize));
  if (chunk == 0) return;
  // What the pipe takes at once goes straight from the queue (often the caller's own text, lent
  // for this step), without a stop in TxBuffer: the system is done with those bytes when the
  // call returns. Only the rest of the chunk is copied to TxBuffer for an overlapped write, the
  // one kind of write that may be left outstanding. Either way one chunk per step at most.
  uint32_t direct = 0;
  bool direct_ok = PlatformPipeWriteNow(pipe->Handle, pipe->TxText.Front(), chunk, &direct);
  pipe->TxText.Drop(direct);
  if (!direct_ok) {
    uint32_t error = PlatformPipeLastError();
    TPipe::Disconnect(pipe, AsCode(error), 0, 0);
    return;
  }
  if (direct == chunk) return;
  uint32_t n = static_cast<uint32_t>(pipe->TxText.TakeInto(pipe->TxBuffer, chunk - direct));
  if (n == 0) return;
  if (PlatformPipeWriteFile(pipe->Handle, pipe->TxBuffer, n, &count, &pipe->TxOverlapped)) return;
  uint32_t error = PlatformPipeLastError();
  if (error == ERROR_IO_PENDING_CODE) {
    pipe->TxPending = true;
    pipe->TxChunk = n;
    return;
  }
  WriteFailed(pipe, error, count, n);
}

// The last move of a step once a wait was asked for: the wake is set from now on when the next
// step has something to do. It is reset first, and what completed before the watch began sets
// it again at once, so nothing between the two is missed.
void ArmWake(TPipe* pipe) {
  if (pipe->Wake == kPlatformInvalidHandle) return;
  PlatformPipeWakeReset(pipe->Wake);
  // Closed, the next step opens (or pauses for its retry); connected without a read outstanding
  // it starts one, and with a queue but no write outstanding it writes: it has something to do.
  const bool step_moves =
      pipe->Connected && (!pipe->RxPending || (!pipe->TxPending && !pipe->TxText.Empty()));
  if (pipe->Handle == kPlatformInvalidHandle || step_moves ||
      !PlatformPipeWatch(pipe->Handle, pipe->Wake, pipe->RxPending ? &pipe->RxOverlapped : nullptr,
                         pipe->TxPending ? &pipe->TxOverlapped : nullptr,
                         pipe->Server && !pipe->Connected ? &pipe->WaitOverlapped : nullptr))
    PlatformPipeWakeSet(pipe->Wake);
}

// `now` is the tick count, read once per poll step.
void LossCheck(TPipe* pipe, uint32_t now) {
  // The distance in either direction, in unsigned arithmetic, so that the tick count's wrap
  // and a LastLossCheck "ahead" of it both work.
  uint32_t diff = now - pipe->LastLossCheck;
  uint32_t distance = diff > 0x80000000u ? 0u - diff : diff;
  if (static_cast<int64_t>(distance) <= pipe->TimeOut) return;
  if (pipe->RxLost != pipe->RxLostReported) {
    if (pipe->RxLost > pipe->RxLostReported) TPipe::LogEvent(pipe, "RxLost", -1);
    pipe->RxLostReported = pipe->RxLost;
  }
  if (pipe->TxLost != pipe->TxLostReported) {
    if (pipe->TxLost > pipe->TxLostReported) TPipe::LogEvent(pipe, "TxLost", -1);
    pipe->TxLostReported = pipe->TxLost;
  }
  pipe->LastLossCheck = now;
}

}  // namespace

void TPipe::Poll(TPipe* pipe) {
  if (pipe == nullptr) return;
  if (pipe->Handle == kPlatformInvalidHandle) {
    Open(pipe);
    if (pipe->Handle == kPlatformInvalidHandle) {
      PlatformSleep(PauseOf(pipe->TimeOut));
      LossCheck(pipe, PlatformTickCount());
      if (pipe->WaitUsed) ArmWake(pipe);
      return;
    }
  }
  if (!pipe->Connected) FirstRead(pipe);
  if (pipe->Connected) Read(pipe);
  if (pipe->Connected) Write(pipe);
  LossCheck(pipe, PlatformTickCount());
  if (pipe->WaitUsed) ArmWake(pipe);
}

}  // namespace korvo
