// Threads and events, shaped like the Win32 calls: a thread is created suspended and runs its
// body (Execute) only after PlatformStartThread; waits take milliseconds with
// kPlatformInfinite for no limit and answer kPlatformWaitObject0, kPlatformWaitTimeout or
// kPlatformWaitFailed, as WaitForSingleObject does.
//
// Every operation accepts a null thread or event and then does nothing and returns false,
// 0 or kPlatformWaitFailed.
//
// Win32: CreateThread with CREATE_SUSPENDED, ResumeThread, SetThreadPriority, SuspendThread,
// WaitForSingleObject, CreateEvent/SetEvent/ResetEvent. POSIX: pthreads, a mutex and a
// condition variable per event; see PlatformSuspendThread for how a suspension is made there.
#pragma once

#include <cstdint>

#include "korvo/platform/api.h"

KORVO_API_BEGIN
namespace korvo {

constexpr uint32_t kPlatformInfinite = 0xFFFFFFFFu;    // INFINITE
constexpr uint32_t kPlatformWaitObject0 = 0;           // WAIT_OBJECT_0
constexpr uint32_t kPlatformWaitTimeout = 258;         // WAIT_TIMEOUT
constexpr uint32_t kPlatformWaitFailed = 0xFFFFFFFFu;  // WAIT_FAILED

// The seven Win32 thread priorities. On POSIX each is a nice value of the thread (idle 19,
// lowest 10, below normal 5, normal 0, above normal -5, highest -10, time critical -20); a
// raise that the system refuses (no privilege) is ignored, the thread keeps running at the
// value it had, and PlatformGetThreadPriority still answers the priority that was asked for.
constexpr int32_t kPlatformPriorityIdle = -15;
constexpr int32_t kPlatformPriorityLowest = -2;
constexpr int32_t kPlatformPriorityBelowNormal = -1;
constexpr int32_t kPlatformPriorityNormal = 0;
constexpr int32_t kPlatformPriorityAboveNormal = 1;
constexpr int32_t kPlatformPriorityHighest = 2;
constexpr int32_t kPlatformPriorityTimeCritical = 15;

// Whether a thread_local object's destructor may take a lock of the library as its thread
// ends. POSIX: yes, it runs like any code of the thread. Win32 (mingw-w64): such destructors
// run from the loader's thread-detach notification, under the loader lock, where waiting for
// another thread can deadlock (under Wine it hung every thread-heavy suite); code that would
// tidy up at a thread's end does without it there.
#ifdef _WIN32
constexpr bool kPlatformThreadEndHooks = false;
#else
constexpr bool kPlatformThreadEndHooks = true;
#endif

// Whether the value is one of the seven levels above.
constexpr bool PlatformIsPriority(int32_t priority) {
  return priority == kPlatformPriorityIdle || priority == kPlatformPriorityLowest ||
         priority == kPlatformPriorityBelowNormal || priority == kPlatformPriorityNormal ||
         priority == kPlatformPriorityAboveNormal || priority == kPlatformPriorityHighest ||
         priority == kPlatformPriorityTimeCritical;
}

struct PlatformThreadState;

// The platform's thread class. A subclass overrides Execute, the thread body, which should
// return soon after PlatformTerminationRequested turns true. The thread is created suspended:
// construct the whole object first, then PlatformStartThread, so that the body never runs on
// a half-built object.
class PlatformThread {
 public:
  // Prepares a thread that does not run yet. On failure to get the system's resources the
  // object exists but PlatformStartThread returns false.
  PlatformThread();
  // If the thread was started and is neither suspended nor ended: requests termination and
  // waits until the body has returned. A suspended thread is not waited for: it is left
  // behind for good (on POSIX detached, its platform state kept alive for it), and it never
  // runs code of the object again. A thread that was never started never runs its body.
  // This wait comes after the subclasses' destructors: a subclass stops the thread (terminate
  // and wait, or suspend) before its destruction begins, or at the latest in the most-derived
  // destructor, so that the body never runs beside a destructor.
  virtual ~PlatformThread();
  PlatformThread(const PlatformThread&) = delete;
  PlatformThread& operator=(const PlatformThread&) = delete;

  // The thread body, run once on the new thread. An exception that leaves it ends the thread
  // (it is not passed anywhere); the thread then counts as ended.
  virtual void Execute() = 0;

 private:
  friend bool PlatformStartThread(PlatformThread*);
  friend void PlatformRequestTermination(PlatformThread*);
  friend bool PlatformTerminationRequested(const PlatformThread*);
  friend uint32_t PlatformWaitForThread(PlatformThread*, uint32_t);
  friend bool PlatformSuspendThread(PlatformThread*);
  friend bool PlatformThreadSuspended(const PlatformThread*);
  friend bool PlatformThreadStarted(const PlatformThread*);
  friend bool PlatformSetThreadPriority(PlatformThread*, int32_t);
  friend int32_t PlatformGetThreadPriority(const PlatformThread*);
  friend uint32_t PlatformThreadIdOf(const PlatformThread*);

  PlatformThreadState* state_ = nullptr;
};

// Starts a thread that was created suspended (ResumeThread). False when it was started
// before, or the system could not make the thread.
bool PlatformStartThread(PlatformThread* thread);

// Sets the termination flag (Delphi's Terminate): nothing stops the thread, its body is
// expected to look at the flag. The flag is never cleared. Any thread may call these.
void PlatformRequestTermination(PlatformThread* thread);
bool PlatformTerminationRequested(const PlatformThread* thread);

// Waits until the thread's body has returned, for at most the milliseconds
// (kPlatformInfinite: no limit; 0: only looks). kPlatformWaitObject0 when it has ended,
// kPlatformWaitTimeout when not within the time. A thread that was never started, or that is
// suspended, never ends: a timed wait times out, and a wait without limit answers
// kPlatformWaitFailed at once instead of hanging. Not to be called from the thread itself.
uint32_t PlatformWaitForThread(PlatformThread* thread, uint32_t milliseconds);

// Stops a started thread for good (SuspendThread, never undone): once this returns true the
// thread runs no further code above the platform layer, so the caller may free what the body
// uses. False, and nothing changed, for a thread that was never started or has already ended
// (then waiting for it returns at once).
//
// On both backends the suspension takes hold at the thread's next platform wait (on Win32 a
// SuspendThread anywhere else could leave the heap lock held and hang the process; POSIX has
// no such call at all): waiting for console input (korvo/platform/console.h), for an
// event or for another thread. A thread that is inside such a wait is suspended at once and
// parks for good when the wait would return (console input that ended the wait is left unread
// for the next reader); otherwise this call waits until the thread enters one or ends. A body
// that runs on for long without a platform wait therefore delays this call by as much.
// Not to be called from the thread itself.
bool PlatformSuspendThread(PlatformThread* thread);
// Whether PlatformSuspendThread took hold of the thread.
bool PlatformThreadSuspended(const PlatformThread* thread);
// Whether PlatformStartThread succeeded.
bool PlatformThreadStarted(const PlatformThread* thread);

// Sets the priority, one of the kPlatformPriority values (others are refused: false). Before
// the start it is kept and applied when the thread starts.
bool PlatformSetThreadPriority(PlatformThread* thread, int32_t priority);
// The priority last set (kPlatformPriorityNormal when none was).
int32_t PlatformGetThreadPriority(const PlatformThread* thread);
// The system's id of the running thread (the same number PlatformThreadId gives on that
// thread); 0 before the start.
uint32_t PlatformThreadIdOf(const PlatformThread* thread);

struct PlatformEventState;

// A Win32 event. Manual reset: stays set until PlatformResetEvent, releasing every waiter.
// Auto reset: a wait that sees it set consumes it, so one set releases one wait, and a set
// with nobody waiting is remembered for the next wait.
class PlatformEvent {
 public:
  PlatformEvent(bool manual_reset, bool initially_set);
  ~PlatformEvent();  // no thread may be waiting
  PlatformEvent(const PlatformEvent&) = delete;
  PlatformEvent& operator=(const PlatformEvent&) = delete;

 private:
  friend bool PlatformSetEvent(PlatformEvent*);
  friend bool PlatformResetEvent(PlatformEvent*);
  friend uint32_t PlatformWaitForEvent(PlatformEvent*, uint32_t);

  PlatformEventState* state_ = nullptr;
};

// SetEvent and ResetEvent; false for null.
bool PlatformSetEvent(PlatformEvent* event);
bool PlatformResetEvent(PlatformEvent* event);
// Waits until the event is set, for at most the milliseconds (kPlatformInfinite: no limit,
// 0: only looks): kPlatformWaitObject0 when it was set (an auto-reset event is then reset),
// kPlatformWaitTimeout otherwise, kPlatformWaitFailed for null.
uint32_t PlatformWaitForEvent(PlatformEvent* event, uint32_t milliseconds);

}  // namespace korvo
KORVO_API_END
