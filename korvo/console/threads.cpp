// The console worker threads: their queues and their bodies.
#include <mutex>
#include <new>
#include <vector>

#include "korvo/console/_ASCIO.h"
#include "korvo/platform/atomic.h"
#include "korvo/platform/clock.h"
#include "korvo/platform/console.h"

namespace korvo {

TStdIOThread::TStdIOThread(int32_t capacity)
    : Latch(NewLatch()),
      Lines(new (std::nothrow) std::deque<std::string>),
      MaxLines(capacity),
      Wake(new (std::nothrow) PlatformEvent(false, false)) {}

namespace {

// Waits for a change of the queue or the stop, for at most the milliseconds; without the event,
// a millisecond. A platform wait, where a suspension takes hold.
void WaitForWake(TStdIOThread* thread, uint32_t milliseconds) {
  if (thread->Wake == nullptr ||
      PlatformWaitForEvent(thread->Wake, milliseconds) == kPlatformWaitFailed)
    PlatformSleep(1);
}

// The events of threads left behind, kept for good where they can still be found.
void KeepForAbandoned(PlatformEvent* event) {
  static std::mutex mutex;
  static std::vector<PlatformEvent*>* kept = new std::vector<PlatformEvent*>;
  std::lock_guard<std::mutex> lock(mutex);
  try {
    if (event != nullptr) kept->push_back(event);
  } catch (const std::exception&) {
    // Out of memory: the event is lost from sight, never freed under its waiter.
  }
}

// Whether the queue can take another text of the input thread.
bool HasRoom(TStdIOThread* thread) {
  LatchGuard guard(thread->Latch);
  return thread->Lines == nullptr ||
         (thread->Lines->size() <
              static_cast<size_t>(thread->MaxLines < 0 ? 0 : thread->MaxLines) &&
          thread->QueuedBytes < kStdInQueueBytes);
}

}  // namespace

void StopStdIOThread(TStdIOThread* thread) {
  if (thread == nullptr || PlatformThreadSuspended(thread)) return;
  PlatformRequestTermination(thread);
  PlatformSetEvent(thread->Wake);
  if (thread->StopWait > 0 &&
      PlatformWaitForThread(thread, thread->StopWait) != kPlatformWaitObject0) {
    // The input thread sits in a console read that only a key press would end: leave it
    // behind instead of waiting for the user.
    PlatformSuspendThread(thread);
  }
  // Unless left behind, the thread is waited for, also when it was told to stop earlier: its
  // body still uses the queue.
  if (!PlatformThreadSuspended(thread)) PlatformWaitForThread(thread, kPlatformInfinite);
}

TStdIOThread::~TStdIOThread() {
  StopStdIOThread(this);  // nothing left to do when FreeStdIOThread stopped it
  std::deque<std::string>* lines = Lines;
  Lines = nullptr;
  delete lines;
  FreeLatch(&Latch);
  // A thread left behind may be inside its wait on the event: the event stays, as the
  // platform keeps the thread's own state for it.
  if (PlatformThreadSuspended(this))
    KeepForAbandoned(Wake);
  else
    delete Wake;
  Wake = nullptr;
}

bool Push(TStdIOThread* thread, const std::string& text) {
  if (thread == nullptr) return false;
  bool appended = false;
  // The wake-up is given after the lock is let go, so that the woken thread finds it free.
  try {
    LatchGuard guard(thread->Latch);
    if (thread->Lines != nullptr &&
        thread->Lines->size() < static_cast<size_t>(thread->MaxLines < 0 ? 0 : thread->MaxLines)) {
      thread->Lines->push_back(text);
      thread->QueuedBytes += text.size();
      appended = true;
    }
  } catch (const std::exception&) {
    // Out of memory while queueing: the text is lost, as with a full queue.
  }
  if (appended) PlatformSetEvent(thread->Wake);
  return appended;
}

bool Pop(TStdIOThread* thread, std::string* text) {
  if (text != nullptr) text->clear();
  if (thread == nullptr) return false;
  bool taken = false;
  try {
    LatchGuard guard(thread->Latch);
    if (thread->Lines != nullptr && !thread->Lines->empty()) {
      thread->QueuedBytes -= thread->Lines->front().size();
      if (text != nullptr) text->swap(thread->Lines->front());
      thread->Lines->pop_front();
      taken = true;
    }
  } catch (const std::exception&) {
    taken = false;
  }
  if (taken) PlatformSetEvent(thread->Wake);
  return taken;
}

TStdInThread::TStdInThread() : TStdIOThread(kStdIOQueueLines) { StopWait = 1; }

// Asking for the end of input waits for the next line, so this thread spends its life there;
// the shut-down leaves it behind rather than wait for a key press. With its queue full it waits
// for the caller instead of reading lines only to lose them: what is not read yet stays with
// the system (a writer into a pipe waits), and input without line ends never fills memory.
void TStdInThread::Execute() {
  while (!PlatformTerminationRequested(this)) {
    try {
      std::string line;
      if (PlatformStdIOResult() == 0) {
        for (;;) {
          while (!HasRoom(this) && !PlatformTerminationRequested(this))
            WaitForWake(this, kPlatformInfinite);
          if (PlatformTerminationRequested(this) || PlatformStdInEof()) break;
          line = PlatformStdInReadLine();
          if (PlatformStdIOResult() != 0 || !Push(this, line)) break;  // the line is lost
        }
      }
      line.clear();
      // The input has ended (or failed): look again now and then, not every millisecond.
      if (!PlatformTerminationRequested(this)) WaitForWake(this, kStdInEndPause);
    } catch (const std::exception&) {
      WaitForWake(this, 1);
    }
  }
}

namespace {

// Keeps the first failure: a later one of another kind says less about what went wrong.
void NoteFailure(TStdOutThread* thread, uint32_t code) {
  int32_t none = 0;
  PlatformAtomicCompareExchange32(&thread->Failure, &none, static_cast<int32_t>(code));
}

}  // namespace

TStdOutThread::TStdOutThread() : TStdIOThread(kStdIOQueueLines) { StopWait = 0; }

void TStdOutThread::Execute() {
  while (!PlatformTerminationRequested(this)) {
    try {
      int32_t count = 0;
      if (PlatformStdIOResult() == 0) {
        std::string text;
        while (Pop(this, &text)) {
          if (PlatformTerminationRequested(this)) break;  // that text is dropped
          // One write, so that nothing another thread writes lands between text and line end.
          text += "\r\n";
          PlatformStdOutWrite(text);
          if (uint32_t code = PlatformStdIOResult(); code != 0) {
            NoteFailure(this, code);
            break;  // that text is lost
          }
          ++count;
        }
      }
      if (count > 0) {
        PlatformStdOutFlush();
        if (uint32_t code = PlatformStdIOResult(); code != 0) NoteFailure(this, code);
      }
      // Push wakes it, so a text is on its way within moments of WriteLine; the stop wakes it
      // too.
      if (!PlatformTerminationRequested(this)) WaitForWake(this, kPlatformInfinite);
    } catch (const std::exception&) {
      WaitForWake(this, 1);
    }
  }
}

namespace {

template <class T>
T* StartedThread() {
  T* thread = nullptr;
  try {
    thread = new T();
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
    return nullptr;
  }
  if (!PlatformStartThread(thread)) {
    EMasterObject failure("The console thread could not be started");
    ReportException(&failure, nullptr, std::string());
    delete thread;
    return nullptr;
  }
  return thread;
}

}  // namespace

TStdInThread* NewStdInThread() { return StartedThread<TStdInThread>(); }

TStdOutThread* NewStdOutThread() { return StartedThread<TStdOutThread>(); }

void FreeStdIOThread(TStdIOThread** variable) {
  if (variable == nullptr || *variable == nullptr) return;
  TStdIOThread* thread = *variable;
  *variable = nullptr;
  try {
    // Stopped before destruction begins, so the body never runs beside a destructor.
    StopStdIOThread(thread);
    delete thread;
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
  }
}

}  // namespace korvo
