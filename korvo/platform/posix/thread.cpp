/*
 * Runs threads on pthreads and adds suspension, waits with time limits, priorities and events in
 * the Win32 manner. PlatformStartThread launches Trampoline, which publishes the thread id, runs
 * Execute and marks the end; callers follow these steps through one mutex and one condition per
 * thread. Suspension is cooperative: a request is only noted, and the target stops when it enters
 * or leaves a PosixWaitScope. A parked thread never runs again, so its state is kept by a
 * reference count and not by the PlatformThread object.
 */
#include "korvo/platform/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "korvo/platform/posix/thread_wait.h"

namespace korvo {

// Shared by the PlatformThread object and the running thread, each holding one reference, so
// that a thread left behind by a suspension keeps what it parks on after the object is gone.
struct PlatformThreadState {
  // Guards the plain fields once the thread runs; terminate and references are atomic and are used
  // without it.
  std::mutex mutex;
  // One condition serves the start, the end and parking, so each waiter tests its own predicate
  // after a wake-up.
  std::condition_variable changed;
  PlatformThread* owner = nullptr;
  pthread_t handle{};
  bool started = false;
  bool ended = false;
  // Also set when the handle was detached: it means that the handle needs no more care.
  bool joined = false;
  bool suspend_requested = false;
  // Set by the suspending thread once the target is parked or inside a wait it can only leave by
  // parking.
  bool suspended = false;
  bool parked = false;
  int32_t waits = 0;  // platform waits the thread is inside (they may nest)
  int32_t priority = kPlatformPriorityNormal;
  // 0 until Trampoline has run its first steps; kept after the thread ends.
  uint32_t tid = 0;
  std::atomic<bool> terminate{false};
  std::atomic<int32_t> references{1};
};

namespace {

thread_local PlatformThreadState* current_thread = nullptr;

void Release(PlatformThreadState* state) {
  // fetch_sub returns the count before the subtraction, so 1 means that this was the last
  // reference.
  if (state != nullptr && state->references.fetch_sub(1) == 1) delete state;
}

int NiceOf(int32_t priority) {
  switch (priority) {
    case kPlatformPriorityIdle:
      return 19;
    case kPlatformPriorityLowest:
      return 10;
    case kPlatformPriorityBelowNormal:
      return 5;
    case kPlatformPriorityAboveNormal:
      return -5;
    case kPlatformPriorityHighest:
      return -10;
    case kPlatformPriorityTimeCritical:
      return -20;
    default:
      return 0;
  }
}

// Linux keeps a nice value per thread; a refused raise leaves the old one, as documented.
void ApplyPriority(uint32_t tid, int32_t priority) {
  // To setpriority an id of 0 means the caller, so an id not yet known must not be passed on.
  if (tid != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceOf(priority));
}

// Parks the calling thread for good; the lock is held on entry.
[[noreturn]] void Park(PlatformThreadState* state, std::unique_lock<std::mutex>& lock) {
  state->parked = true;
  state->changed.notify_all();
  // Waiting gives up the mutex, so others can still lock the state. The loop never ends,
  // Trampoline never reaches its Release, and the state therefore outlives the object.
  for (;;) state->changed.wait(lock);
}

void* Trampoline(void* argument) {
  PlatformThreadState* state = static_cast<PlatformThreadState*>(argument);
  current_thread = state;
  PlatformThread* owner = nullptr;
  {
    // Blocks until PlatformStartThread waits for the id and so gives up the mutex; by then handle
    // and started are set.
    std::unique_lock<std::mutex> lock(state->mutex);
    state->tid = static_cast<uint32_t>(syscall(SYS_gettid));
    ApplyPriority(state->tid, state->priority);
    owner = state->owner;
    state->changed.notify_all();
  }
  try {
    owner->Execute();
  } catch (...) {
    // An exception that leaves the body ends the thread and goes nowhere, as on Win32.
  }
  {
    std::unique_lock<std::mutex> lock(state->mutex);
    state->ended = true;
    state->changed.notify_all();
  }
  current_thread = nullptr;
  Release(state);
  return nullptr;
}

// Waits on the state's condition until done() or the time is over; false on time-out.
template <class Done>
bool WaitUntil(PlatformThreadState* state, std::unique_lock<std::mutex>& lock,
               uint32_t milliseconds, Done done) {
  if (milliseconds == kPlatformInfinite) {
    state->changed.wait(lock, done);
    return true;
  }
  return state->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), done);
}

}  // namespace

PosixWaitScope::PosixWaitScope() : state_(current_thread) {
  if (state_ == nullptr) return;
  std::unique_lock<std::mutex> lock(state_->mutex);
  // Parking comes before the count is raised, so a thread stopped here never begins its wait.
  if (state_->suspend_requested) Park(state_, lock);
  ++state_->waits;
  state_->changed.notify_all();
}

PosixWaitScope::~PosixWaitScope() {
  if (state_ == nullptr) return;
  std::unique_lock<std::mutex> lock(state_->mutex);
  --state_->waits;
  // A thread that was suspended in the middle of a wait stops here, before the wait's result
  // reaches its caller.
  if (state_->suspend_requested) Park(state_, lock);
}

PlatformThread::PlatformThread() : state_(new PlatformThreadState) { state_->owner = this; }

// A thread never started only loses the object's reference. A suspended one cannot end, so it is
// detached and keeps its own reference. Otherwise the thread is asked to terminate and waited for
// without a time limit, so Execute must return for this to finish.
PlatformThread::~PlatformThread() {
  PlatformThreadState* state = state_;
  state_ = nullptr;
  bool join = false;
  {
    std::unique_lock<std::mutex> lock(state->mutex);
    if (state->started && !state->joined) {
      if (state->suspended) {
        pthread_detach(state->handle);
      } else {
        state->terminate.store(true);
        // Entering the scope may park the caller for good; with the mutex still held, the thread
        // could then never mark its end.
        lock.unlock();
        {
          PosixWaitScope scope;
          lock.lock();
          state->changed.wait(lock, [state] { return state->ended; });
        }
        join = true;
      }
      state->joined = true;
    }
  }
  // ended is set before Trampoline returns, so the join waits out its last steps, the release of
  // its reference among them.
  if (join) pthread_join(state->handle, nullptr);
  Release(state);
}

bool PlatformStartThread(PlatformThread* thread) {
  if (thread == nullptr || thread->state_ == nullptr) return false;
  PlatformThreadState* state = thread->state_;
  std::unique_lock<std::mutex> lock(state->mutex);
  if (state->started) return false;
  // The new thread's reference is counted before the thread exists. If creation fails a plain
  // subtraction is enough, because the object still holds its own.
  state->references.fetch_add(1);
  if (pthread_create(&state->handle, nullptr, Trampoline, state) != 0) {
    state->references.fetch_sub(1);
    return false;
  }
  state->started = true;
  // The id is known before this returns, so PlatformThreadIdOf never answers 0 afterwards.
  state->changed.wait(lock, [state] { return state->tid != 0; });
  return true;
}

void PlatformRequestTermination(PlatformThread* thread) {
  if (thread != nullptr && thread->state_ != nullptr) thread->state_->terminate.store(true);
}

bool PlatformTerminationRequested(const PlatformThread* thread) {
  return thread != nullptr && thread->state_ != nullptr && thread->state_->terminate.load();
}

uint32_t PlatformWaitForThread(PlatformThread* thread, uint32_t milliseconds) {
  if (thread == nullptr || thread->state_ == nullptr) return kPlatformWaitFailed;
  PlatformThreadState* state = thread->state_;
  PosixWaitScope scope;
  std::unique_lock<std::mutex> lock(state->mutex);
  // Tested first, so a finished thread answers at once, even with a time of 0.
  if (state->ended) return kPlatformWaitObject0;
  bool never_ends = !state->started || state->suspended;
  // Nothing would end this wait, so it fails at once instead of hanging.
  if (never_ends && milliseconds == kPlatformInfinite) return kPlatformWaitFailed;
  if (never_ends) {
    // The predicate stays false so that notifications do not cut the wait short: 50 ms are waited
    // in full before the time-out is reported.
    WaitUntil(state, lock, milliseconds, [] { return false; });
    return kPlatformWaitTimeout;
  }
  return WaitUntil(state, lock, milliseconds, [state] { return state->ended; })
             ? kPlatformWaitObject0
             : kPlatformWaitTimeout;
}

bool PlatformSuspendThread(PlatformThread* thread) {
  if (thread == nullptr || thread->state_ == nullptr) return false;
  PlatformThreadState* state = thread->state_;
  std::unique_lock<std::mutex> lock(state->mutex);
  if (!state->started || state->ended) return false;
  if (state->suspended) return true;
  state->suspend_requested = true;
  // No signal is sent. A target already inside a wait satisfies this at once; one that is
  // computing holds the caller here until it next enters a wait or ends.
  state->changed.wait(lock, [state] { return state->waits > 0 || state->parked || state->ended; });
  if (state->ended) {
    // The thread ended before it could be stopped, so the request is withdrawn and the call
    // reports failure.
    state->suspend_requested = false;
    return false;
  }
  state->suspended = true;
  return true;
}

bool PlatformThreadSuspended(const PlatformThread* thread) {
  if (thread == nullptr || thread->state_ == nullptr) return false;
  std::lock_guard<std::mutex> lock(thread->state_->mutex);
  return thread->state_->suspended;
}

bool PlatformThreadStarted(const PlatformThread* thread) {
  if (thread == nullptr || thread->state_ == nullptr) return false;
  std::lock_guard<std::mutex> lock(thread->state_->mutex);
  return thread->state_->started;
}

bool PlatformSetThreadPriority(PlatformThread* thread, int32_t priority) {
  if (thread == nullptr || thread->state_ == nullptr || !PlatformIsPriority(priority)) return false;
  std::lock_guard<std::mutex> lock(thread->state_->mutex);
  // Stored even before the start; Trampoline applies it once the thread has an id.
  thread->state_->priority = priority;
  // After the end the kernel may give the id to another thread, whose priority must not change.
  if (thread->state_->started && !thread->state_->ended)
    ApplyPriority(thread->state_->tid, priority);
  return true;
}

int32_t PlatformGetThreadPriority(const PlatformThread* thread) {
  if (thread == nullptr || thread->state_ == nullptr) return 0;
  std::lock_guard<std::mutex> lock(thread->state_->mutex);
  return thread->state_->priority;
}

uint32_t PlatformThreadIdOf(const PlatformThread* thread) {
  if (thread == nullptr || thread->state_ == nullptr) return 0;
  std::lock_guard<std::mutex> lock(thread->state_->mutex);
  return thread->state_->tid;
}

// ---------------------------------------------------------------------------------------------

struct PlatformEventState {
  std::mutex mutex;
  std::condition_variable changed;
  bool manual_reset = false;
  // A flag and not a count: two sets before a wait release an automatic event's waiter only once.
  bool set = false;
};

PlatformEvent::PlatformEvent(bool manual_reset, bool initially_set)
    : state_(new PlatformEventState) {
  state_->manual_reset = manual_reset;
  state_->set = initially_set;
}

PlatformEvent::~PlatformEvent() { delete state_; }

bool PlatformSetEvent(PlatformEvent* event) {
  if (event == nullptr || event->state_ == nullptr) return false;
  PlatformEventState* state = event->state_;
  std::lock_guard<std::mutex> lock(state->mutex);
  state->set = true;
  // A manual event stays set, so every waiter may go on; an automatic one is used up by a single
  // waiter, so waking one is enough.
  if (state->manual_reset)
    state->changed.notify_all();
  else
    state->changed.notify_one();
  return true;
}

bool PlatformResetEvent(PlatformEvent* event) {
  if (event == nullptr || event->state_ == nullptr) return false;
  std::lock_guard<std::mutex> lock(event->state_->mutex);
  event->state_->set = false;
  return true;
}

uint32_t PlatformWaitForEvent(PlatformEvent* event, uint32_t milliseconds) {
  if (event == nullptr || event->state_ == nullptr) return kPlatformWaitFailed;
  PlatformEventState* state = event->state_;
  // Declared before the lock, so it is destroyed after it: a thread that parks on leaving no
  // longer holds the event's mutex, and others can go on using the event.
  PosixWaitScope scope;
  std::unique_lock<std::mutex> lock(state->mutex);
  auto is_set = [state] { return state->set; };
  // wait returns nothing, so the comma supplies true for the wait without a limit.
  bool got = milliseconds == kPlatformInfinite
                 ? (state->changed.wait(lock, is_set), true)
                 : state->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), is_set);
  if (!got) return kPlatformWaitTimeout;
  // Cleared under the same lock that saw it set, so no second waiter can take the same signal.
  if (!state->manual_reset) state->set = false;
  return kPlatformWaitObject0;
}

}  // namespace korvo
