// Console reader and writer: two worker threads do the blocking console work, so that a thread
// that must never block (the chat loop) only touches two queues. The input thread reads lines
// from standard input into its queue; the output thread writes the texts of its queue to
// standard output, each followed by CR LF. One input wrapper and one output wrapper exist per
// process, each made on first use and destroyed by the module's shut-down.
//
// Every operation accepts a null object and then does nothing and returns false or an empty
// text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "korvo/core/_alloc.h"
#include "korvo/platform/api.h"
#include "korvo/platform/thread.h"

KORVO_API_BEGIN
namespace korvo {

// Capacity of each queue (not 65536).
constexpr int32_t kStdIOQueueLines = 65535;
// The input thread reads on only while its queue holds fewer bytes than this.
constexpr size_t kStdInQueueBytes = size_t{4} << 20;
// How often the input thread looks again at an input that has ended (a console may bring more
// after an end-of-file key).
constexpr uint32_t kStdInEndPause = 250;

// A console worker thread with its queue. Execute stays abstract here.
class TStdIOThread : public PlatformThread {
 public:
  // Makes the latch (null when that fails; the queue is then used without a lock) and the
  // empty queue. The thread does not run yet: NewStdInThread and NewStdOutThread start it once
  // the object is whole.
  explicit TStdIOThread(int32_t capacity);
  // Stops the thread (StopStdIOThread) unless that was done, then frees the queue and the
  // latch. A suspended thread never touches them again.
  ~TStdIOThread() override;

  TLatch* Latch = nullptr;
  std::deque<std::string>* Lines = nullptr;
  int32_t MaxLines = 0;
  uint32_t StopWait = 0;
  // Set by Push and Pop when they change the queue, and by the stop: the thread waits on it
  // instead of looking again and again (null when it could not be made: it then looks every
  // millisecond). Kept alive for a thread left behind in a wait on it.
  PlatformEvent* Wake = nullptr;
  size_t QueuedBytes = 0;  // bytes of the texts in Lines
};

// Reads standard input line by line into its queue (a line longer than 65536 bytes in pieces
// of that size). It reads the next line only while the queue has room for it, fewer than
// MaxLines texts and fewer than kStdInQueueBytes bytes, and otherwise waits until the caller
// takes one, so that input is never read only to be dropped. At the end of the input it looks
// again every kStdInEndPause ms.
class TStdInThread : public TStdIOThread {
 public:
  TStdInThread();  // capacity 65535, StopWait 1
  void Execute() override;
};

// Writes the queued texts to standard output, each followed by CR LF, and flushes once per
// batch; with nothing queued it waits until Push brings a text.
class TStdOutThread : public TStdIOThread {
 public:
  TStdOutThread();  // capacity 65535, StopWait 0
  void Execute() override;
  // The Win32 code of the first write or flush of standard output that failed (232 when nobody
  // reads the pipe any more, 6 when the stream is closed), 0 while every one went through. Read
  // it with StdOutFailure.
  int32_t Failure = 0;
};

// Make and start the threads; null (reported) when that fails.
TStdInThread* NewStdInThread();
TStdOutThread* NewStdOutThread();
// Unless the thread is suspended: requests termination and wakes the thread; when StopWait > 0
// and the thread has not ended within StopWait ms, suspends it for good; unless suspended,
// waits until it ends.
void StopStdIOThread(TStdIOThread* thread);
// Clears the variable, stops the thread (StopStdIOThread) and destroys it; a std::exception on
// the way is reported and goes no further. The way to free a console thread: the stop comes
// before destruction begins, so the body never runs beside a destructor.
void FreeStdIOThread(TStdIOThread** variable);

// Appends the text to the queue when it holds fewer than MaxLines entries; true when appended.
bool Push(TStdIOThread* thread, const std::string& text);
// Takes the oldest entry into *text (which may be null) and answers true; false and an empty
// text when the queue is empty.
bool Pop(TStdIOThread* thread, std::string* text);

// A root object owning one console thread.
class TStdIOWrapper : public TMasterObject {
 public:
  ~TStdIOWrapper() noexcept(false) override;  // frees Thread

  TStdIOThread* Thread = nullptr;
};

// Console input (GetStdIn): its thread reads lines of standard input into the queue, which
// ReadLine empties one line at a time.
class TStdIn : public TStdIOWrapper {
 public:
  TStdIn();  // makes and starts a TStdInThread
};

// Console output (GetStdOut): WriteLine queues texts, its thread writes each with CR LF and
// flushes standard output.
class TStdOut : public TStdIOWrapper {
 public:
  TStdOut();  // makes and starts a TStdOutThread
};

// The process's input and output wrappers: the first call makes the wrapper (which starts its
// thread) and links it to its holder variable, so that destroying it resets the holder; later
// calls answer the same object. Null when making it failed (reported). Main thread only.
TStdIn* GetStdIn();
TStdOut* GetStdOut();

// The oldest line typed and not yet taken, removed from the queue, or an empty text when none
// is waiting (an empty line typed reads the same). Never waits.
std::string ReadLine(TStdIOWrapper* wrapper);
// Queues the text for output; when the queue is full it is dropped without a report. Never
// waits.
void WriteLine(TStdIOWrapper* wrapper, const std::string& text);
// The output wrapper's TStdOutThread::Failure: nonzero once standard output could not be
// written, so that a program whose reader has gone (`KorvoTest | head -1`) can end instead of
// writing on into nothing; 0 for any other wrapper. Any thread.
uint32_t StdOutFailure(TStdIOWrapper* wrapper);

// The module's start-up (nothing to make: the wrappers come on first use) and shut-down, which
// destroys the input wrapper (its thread is given 1 ms, then left behind suspended) and then
// the output wrapper (its thread is joined; texts still queued are not written). A repeated
// start does nothing; only the matching last stop acts.
void ASCIOStart();
void ASCIOStop();

}  // namespace korvo
KORVO_API_END
