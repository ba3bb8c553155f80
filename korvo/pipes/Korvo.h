// The pipe module: named-pipe endpoints driven by polling from the caller's thread, the list of
// live endpoints and one module-wide event journal.
//
// An endpoint is either the server of a pipe on this machine (a name without a host) or a
// client of a pipe on a named host. The caller queues text with PipeSend and takes received
// bytes with PipeReceive; each of them runs one poll step, which opens the pipe when it is not
// open, completes or starts at most one read and one write with overlapped I/O, and closes the
// pipe when the connection breaks, so that a later step opens it again. A poll step never
// waits for I/O; the one pause is the retry pause after a failed open.
//
// Every event of every endpoint becomes one journal line,
//   "yyyy.mm.dd-hh:nn:ss => \\.\pipe\test CreateFile Code 2"
// (time stamp, " => ", path, " ", event, " Code ", signed decimal code); nothing is reported in
// any other way and no call raises. The events are "InitializeSecurity", "CreateNamedPipe",
// "CreateFile", "Connected", "Close", "RxLost" and "TxLost".
//
// A program that has nothing else to do can sleep until an endpoint has something for it, with
// PipeWait, or put the endpoint's wake (PipeWaitHandle) into its own poll, epoll or
// WaitForMultipleObjects set beside its other sources and run PipeWaitStep when it is set.
// Waiting is no thread of the module's own either: the wake is set by the system (Win32) or the
// platform layer's I/O thread (POSIX), and every poll step still runs in the caller's thread.
//
// The module has no locks: all endpoints, LivePipes and PipeJournal belong to one thread.
// Every public operation accepts a null endpoint (or any pointer that is not a live endpoint)
// and then does nothing and returns its neutral value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "korvo/platform/api.h"
#include "korvo/platform/pipe.h"

KORVO_API_BEGIN
namespace korvo {

// Bytes per read and per write, the size of each inline buffer.
constexpr int32_t kPipeChunkSize = 65536;
// The time-out when the options name none.
constexpr int32_t kPipeDefaultTimeOut = 1000;

// What a wait waits for and what ended it (PipeWait, PipeWaitStep), one bit each.
constexpr int32_t kPipeReadyRx = 1;       // received bytes wait in RxText
constexpr int32_t kPipeReadyTx = 2;       // room to send: connected, nothing queued or outstanding
constexpr int32_t kPipeReadyJournal = 4;  // the journal holds lines

// A byte queue that appends at the back and removes at the front in constant time per byte,
// so that a long text going out in chunks is not moved again for every chunk. It can also hold
// bytes it does not own (Lend) for the span of one call, so that a text sent while nothing
// waits goes to the system buffer without a stop in between.
class PipeText {
 public:
  int64_t Length() const {
    return static_cast<int64_t>(lent_ != nullptr ? lent_size_ : data_.size() - head_);
  }
  bool Empty() const { return Length() == 0; }
  // The first waiting byte (meaningful only when not empty).
  const char* Front() const { return lent_ != nullptr ? lent_ : data_.data() + head_; }
  // The waiting bytes as one text.
  std::string Str() const {
    return lent_ != nullptr ? std::string(lent_, lent_size_) : data_.substr(head_);
  }
  void Append(const char* bytes, size_t count);
  void Append(const std::string& text) { Append(text.data(), text.size()); }
  // Puts bytes back in front of the waiting ones.
  void Prepend(const char* bytes, size_t count);
  // Copies up to count bytes from the front to destination and removes them; returns how many.
  size_t TakeInto(char* destination, size_t count);
  // Removes up to count bytes from the front (bytes that went out straight from Front()).
  void Drop(size_t count);
  // Returns and removes up to count bytes from the front.
  std::string Take(size_t count);
  void Clear();
  // When the queue is empty, makes the caller's bytes its content without copying them; they
  // must stay unchanged until Own (or any change other than TakeInto) is called. Otherwise
  // the same as Append.
  void Lend(const char* bytes, size_t count);
  // Copies what is left of lent bytes into the queue's own storage.
  void Own();
  // Room for count bytes behind the waiting ones, in the queue's own storage, for the system to
  // receive into without a stop in between; Commit keeps the first bytes of it and gives the
  // rest back. Nothing else may change the queue between the two. The room moves with the
  // storage, so it is only for a receive that is over when its call returns.
  char* Room(size_t count);
  void Commit(size_t count);
  // True while the queue refers to lent bytes.
  bool Lent() const { return lent_ != nullptr; }

 private:
  bool Consistent() const;

  std::string data_;
  size_t head_ = 0;  // bytes before head_ have been taken
  const char* lent_ = nullptr;
  size_t lent_size_ = 0;
  size_t room_at_ = 0;  // where the room of the last Room call begins
};

class TPipe;

// The endpoints that exist, in order of creation; null outside the module's start and stop.
// Freeing the list at shut-down does not free the endpoints still in it.
extern std::vector<TPipe*>* LivePipes;
// The journal lines of all endpoints, in order; null outside the module's start and stop.
extern std::vector<std::string>* PipeJournal;

// A named-pipe endpoint. Made by PipeOpen (or TPipe::New), freed by PipeClose; the module never
// frees one by itself. Endpoints are not root objects: the object registry does not count them.
// An endpoint is large (two 64 KiB buffers inline): the system reads and writes them while an
// operation is outstanding, so they live as long as the endpoint and every outstanding
// operation is cancelled and waited for before the handle is closed.
class TPipe {
 public:
  // Trims host and pipe name (bytes of code 32 and below), becomes a server when the host is
  // empty, builds Path "\\HOST\pipe\NAME" ("." for a server), prepares the security descriptor
  // and journals "InitializeSecurity" with 0 or the failing step's code. Opens nothing.
  TPipe(const std::string& host, const std::string& pipe_name, int32_t time_out);
  // Leaves LivePipes, then Disconnect(0, 0, 0) (which journals "Close" with code 0).
  ~TPipe();
  TPipe(const TPipe&) = delete;
  TPipe& operator=(const TPipe&) = delete;

  // Constructs an endpoint and, once its constructor has finished, appends it to LivePipes
  // (when the list exists). Null when it cannot be made.
  static TPipe* New(const std::string& host, const std::string& pipe_name, int32_t time_out);

  // One step of the state machine: open when closed (after a failed open, pause for TimeOut
  // ms, at least 0), the first reads after an open, then collect or start one read and one
  // write, then the loss check. Never waits for I/O. Nothing for null.
  static void Poll(TPipe* pipe);
  // Cancels and waits for any outstanding operation (bytes it still delivered are kept in
  // RxText; the unsent part of a write goes back to the front of TxText), closes the handle,
  // adds the waiting bytes to RxLost and TxLost when code, rx_bytes or tx_bytes is not 0, and
  // journals "Close" with the code, also when no handle was open. Nothing for null.
  static void Disconnect(TPipe* pipe, int32_t code, int32_t rx_bytes, int32_t tx_bytes);
  // Appends one journal line; nothing for null or when PipeJournal does not exist.
  static void LogEvent(TPipe* pipe, const std::string& event, int32_t code);
  // Server; false for null.
  static bool IsServer(const TPipe* pipe);
  // Appends text to TxText.
  static void QueueTx(TPipe* pipe, const std::string& text);
  // Returns and removes the first min(max_bytes, length) bytes of RxText; empty for
  // max_bytes <= 0.
  static std::string TakeRx(TPipe* pipe, int32_t max_bytes);

  PlatformHandle Handle = kPlatformInvalidHandle;
  std::string Path;  // built at creation, never changed
  PipeText RxText;   // received and not yet taken; no upper bound
  PipeText TxText;   // queued and not yet handed to the system
  bool Server = false;
  bool Connected = false;  // a read was left outstanding by the system since the last open
  bool RxPending = false;
  bool TxPending = false;
  PlatformOverlapped RxOverlapped = {};
  PlatformOverlapped TxOverlapped = {};
  // Cache-line aligned: the system copies from and into them at its best speed.
  alignas(64) char RxBuffer[kPipeChunkSize] = {};
  alignas(64) char TxBuffer[kPipeChunkSize] = {};
  PlatformSecurityDescriptor SecurityDescriptor = {};
  PlatformSecurityAttributes SecurityAttributes = {};
  int32_t TimeOut = kPipeDefaultTimeOut;  // ms: retry pause, pipe default, loss-check period
  int64_t RxLost = 0;
  int64_t TxLost = 0;
  int64_t RxLostReported = 0;
  int64_t TxLostReported = 0;
  uint32_t LastLossCheck = 0;  // tick count of the last loss check; 0 at creation
  uint32_t TxChunk = 0;        // bytes of the write in TxBuffer while TxPending
  // Set whenever a poll step has something to do once WaitUsed; made by the constructor, so
  // that every operation carries it (kPlatformInvalidHandle when the system had none).
  PlatformWaitHandle Wake = kPlatformInvalidHandle;
  PlatformOverlapped WaitOverlapped = {};  // a server's wait for its client, while it listens
  bool WaitUsed = false;  // a wait was asked for: every poll step ends by arming Wake
};

// Splits a pipe name at its first backslash into host and pipe name: ".\test" gives "." and
// "test"; "test" and "\test" give an empty host (a server) and "test". Nothing is trimmed.
void PipeSplitName(const std::string& name, std::string* host, std::string* pipe_name);

// The time-out named by the options: the value of the first line (lines end at CR, LF or
// CR LF) whose part before its first "=" is "TimeOut" in any letter case, untrimmed; the value
// is trimmed and read as a signed 32-bit decimal. 1000 when there is none or it is malformed.
int32_t PipeParseTimeOut(const std::string& options);

// Parses the name and the options and constructs an endpoint; opens nothing yet. Null only
// when the endpoint cannot be made. Called while the module is not started (no StartModules),
// the endpoint is in no LivePipes, so the calls below do nothing with it; the first such call
// says so in one report (ReportNotStarted, <korvo/core/_alloc.h>).
TPipe* PipeOpen(const std::string& name, const std::string& options);
// Destroys the endpoint when it is in LivePipes; otherwise nothing. Always 0.
int32_t PipeClose(TPipe* pipe);
// When the endpoint is in LivePipes: queues a non-empty text, then runs one poll step (also
// for an empty text). The text is not referenced after the call. Always 0.
int32_t PipeSend(TPipe* pipe, const std::string& text);
// When the endpoint is in LivePipes: runs one poll step, then returns and removes the first
// min(max_bytes, waiting) received bytes. Empty otherwise and for max_bytes <= 0.
std::string PipeReceive(TPipe* pipe, int32_t max_bytes);
// The endpoint's wake, for the program's own poll, epoll (POSIX: an eventfd, readable while
// set) or WaitForMultipleObjects (Win32: an event) set; kPlatformInvalidHandle for an endpoint
// that is not live or has none. It stays the same for the endpoint's life, across reconnects;
// the endpoint closes it. It is set when a poll step has something to do: an outstanding read
// or write completed, a client came to a listening server, the pipe is closed (the step opens
// it, after its retry pause on a failure). A program sleeps on it only after a PipeWaitStep
// that returned 0 (any poll step arms it once a wait was asked for), for at most the sleep that
// step named, and then runs PipeWaitStep again. Asking for it asks for waiting.
PlatformWaitHandle PipeWaitHandle(TPipe* pipe);
// When the endpoint is live: runs one poll step, which then arms the wake, and returns the
// reasons of wanted (kPipeReady* bits) present now. When none is: 0 and *sleep_ms = how long
// the program may sleep on the wake at most, -1 for no limit (a loss check is due later:
// the ms until then). 0 and *sleep_ms = -1 for an endpoint that is not live.
int32_t PipeWaitStep(TPipe* pipe, int32_t wanted, int32_t* sleep_ms);
// When the endpoint is live: poll steps, sleeping on the wake between them, until a reason of
// wanted is present (returned) or time_out ms have passed (0; at once for 0 or less, after one
// step). An idle endpoint sleeps without a wake-up. 0 for an endpoint that is not live.
int32_t PipeWait(TPipe* pipe, int32_t wanted, int32_t time_out);
// Lines in PipeJournal; 0 when it does not exist.
int32_t PipeJournalCount();
// All journal lines in order, each followed by CR LF, and empties the journal; empty when the
// journal does not exist or is empty.
std::string PipeTakeJournal();

// The module's start-up (creates LivePipes and PipeJournal) and shut-down (frees both). A
// repeated start does nothing; only the matching last stop acts.
void KorvoStart();
void KorvoStop();

}  // namespace korvo
KORVO_API_END
