// The console worker threads: their queues and their bodies.
#include <new>

#include "console/_ASCIO.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace korvo {

TStdIOThread::TStdIOThread(int32_t capacity)
    : Latch(NewLatch()), Lines(new (std::nothrow) std::deque<std::string>), MaxLines(capacity) {}

void StopStdIOThread(TStdIOThread* thread) {
  if (thread == nullptr || PlatformThreadSuspended(thread)) return;
  PlatformRequestTermination(thread);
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
}

bool Push(TStdIOThread* thread, const std::string& text) {
  if (thread == nullptr) return false;
  bool appended = false;
  try {
    LatchGuard guard(thread->Latch);
    if (thread->Lines != nullptr &&
        thread->Lines->size() < static_cast<size_t>(thread->MaxLines < 0 ? 0 : thread->MaxLines)) {
      thread->Lines->push_back(text);
      appended = true;
    }
  } catch (const std::exception&) {
    // Out of memory while queueing: the text is lost, as with a full queue.
  }
  return appended;
}

bool Pop(TStdIOThread* thread, std::string* text) {
  if (text != nullptr) text->clear();
  if (thread == nullptr) return false;
  bool taken = false;
  try {
    LatchGuard guard(thread->Latch);
    if (thread->Lines != nullptr && !thread->Lines->empty()) {
      if (text != nullptr) text->swap(thread->Lines->front());
      thread->Lines->pop_front();
      taken = true;
    }
  } catch (const std::exception&) {
    taken = false;
  }
  return taken;
}

TStdInThread::TStdInThread() : TStdIOThread(kStdIOQueueLines) { StopWait = 1; }

// Asking for the end of input waits for the next line, so this thread spends its life there;
// the shut-down leaves it behind rather than wait for a key press.
void TStdInThread::Execute() {
  while (!PlatformTerminationRequested(this)) {
    try {
      std::string line;
      if (PlatformStdIOResult() == 0) {
        while (!PlatformStdInEof() && !PlatformTerminationRequested(this)) {
          line = PlatformStdInReadLine();
          if (PlatformStdIOResult() != 0 || !Push(this, line)) break;  // the line is lost
        }
      }
      line.clear();
      PlatformSleep(1);
    } catch (const std::exception&) {
      PlatformSleep(1);
    }
  }
}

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
          if (PlatformStdIOResult() != 0) break;  // that text is lost
          ++count;
        }
      }
      if (count > 0) {
        PlatformStdOutFlush();
        PlatformStdIOResult();  // a failing flush is ignored
      }
      PlatformSleep(1);
    } catch (const std::exception&) {
      PlatformSleep(1);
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
