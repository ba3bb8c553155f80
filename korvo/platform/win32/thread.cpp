#include "korvo/platform/thread.h"

#include <windows.h>

#include "korvo/platform/fpu.h"
#include "korvo/platform/win32/thread_wait.h"

namespace korvo {

// Shared by the PlatformThread object and the running thread, each holding one reference: a
// thread left behind suspended keeps its reference for good, so nothing it might still point
// at is ever freed under it.
struct PlatformThreadState {
  CRITICAL_SECTION lock;
  CONDITION_VARIABLE changed;  // with lock: waits, parked and ended moved
  PlatformThread* owner = nullptr;
  HANDLE handle = nullptr;
  DWORD tid = 0;
  bool started = false;
  bool ended = false;  // the body has returned
  bool suspended = false;
  bool suspend_requested = false;
  bool parked = false;  // the thread is about to suspend itself, or has
  int32_t waits = 0;    // platform waits the thread is inside (they may nest)
  int32_t priority = kPlatformPriorityNormal;
  volatile LONG terminate = 0;
  volatile LONG references = 1;
};

namespace {

thread_local PlatformThreadState* current_thread = nullptr;

// WaitForSingleObject in the platform's wait results.
uint32_t WaitOnHandle(HANDLE handle, uint32_t milliseconds) {
  switch (WaitForSingleObject(handle, milliseconds)) {
    case WAIT_OBJECT_0:
      return kPlatformWaitObject0;
    case WAIT_TIMEOUT:
      return kPlatformWaitTimeout;
    default:
      return kPlatformWaitFailed;
  }
}

// One field of a thread's state, read under its lock; no state reads as zero.
template <typename V>
V LockedField(PlatformThreadState* state, V PlatformThreadState::*field) {
  if (state == nullptr) return V();
  EnterCriticalSection(&state->lock);
  const V value = state->*field;
  LeaveCriticalSection(&state->lock);
  return value;
}

void Release(PlatformThreadState* state) {
  if (state != nullptr && InterlockedExchangeAdd(&state->references, -1) == 1) {
    if (state->handle != nullptr) CloseHandle(state->handle);
    DeleteCriticalSection(&state->lock);
    delete state;
  }
}

DWORD WINAPI Trampoline(LPVOID argument) {
  PlatformThreadState* state = static_cast<PlatformThreadState*>(argument);
  PlatformFpuThreadStart();
  current_thread = state;
  try {
    state->owner->Execute();
  } catch (...) {
    // An exception that leaves the body ends the thread and goes nowhere.
  }
  EnterCriticalSection(&state->lock);
  state->ended = true;
  WakeAllConditionVariable(&state->changed);
  LeaveCriticalSection(&state->lock);
  current_thread = nullptr;
  Release(state);
  return 0;
}

// Suspends the calling thread for good; the lock is held on entry. The suspender sees parked
// and counts the thread as suspended; the thread's own SuspendThread then never returns.
[[noreturn]] void Park(PlatformThreadState* state) {
  state->parked = true;
  WakeAllConditionVariable(&state->changed);
  LeaveCriticalSection(&state->lock);
  for (;;) SuspendThread(GetCurrentThread());
}

}  // namespace

Win32WaitScope::Win32WaitScope() : state_(current_thread) {
  if (state_ == nullptr) return;
  EnterCriticalSection(&state_->lock);
  if (state_->suspend_requested) Park(state_);
  ++state_->waits;
  WakeAllConditionVariable(&state_->changed);
  LeaveCriticalSection(&state_->lock);
}

Win32WaitScope::~Win32WaitScope() {
  if (state_ == nullptr) return;
  EnterCriticalSection(&state_->lock);
  --state_->waits;
  if (state_->suspend_requested) Park(state_);
  LeaveCriticalSection(&state_->lock);
}

PlatformThread::PlatformThread() : state_(new PlatformThreadState) {
  InitializeCriticalSection(&state_->lock);
  state_->owner = this;
}

PlatformThread::~PlatformThread() {
  PlatformThreadState* state = state_;
  state_ = nullptr;
  EnterCriticalSection(&state->lock);
  bool wait = state->started && !state->suspended && !state->ended;
  HANDLE handle = state->handle;
  LeaveCriticalSection(&state->lock);
  if (wait) {
    InterlockedExchange(&state->terminate, 1);
    Win32WaitScope scope;
    WaitForSingleObject(handle, INFINITE);
  }
  Release(state);
}

bool PlatformStartThread(PlatformThread* thread) {
  if (thread == nullptr || thread->state_ == nullptr) return false;
  PlatformThreadState* state = thread->state_;
  EnterCriticalSection(&state->lock);
  bool ok = false;
  if (!state->started) {
    InterlockedExchangeAdd(&state->references, 1);
    DWORD tid = 0;
    HANDLE handle = CreateThread(nullptr, 0, Trampoline, state, CREATE_SUSPENDED, &tid);
    if (handle == nullptr) {
      InterlockedExchangeAdd(&state->references, -1);
    } else {
      state->handle = handle;
      state->tid = tid;
      SetThreadPriority(handle, state->priority);
      state->started = true;
      ResumeThread(handle);
      ok = true;
    }
  }
  LeaveCriticalSection(&state->lock);
  return ok;
}

void PlatformRequestTermination(PlatformThread* thread) {
  if (thread != nullptr && thread->state_ != nullptr)
    InterlockedExchange(&thread->state_->terminate, 1);
}

bool PlatformTerminationRequested(const PlatformThread* thread) {
  if (thread == nullptr || thread->state_ == nullptr) return false;
  return InterlockedCompareExchange(&thread->state_->terminate, 0, 0) != 0;
}

uint32_t PlatformWaitForThread(PlatformThread* thread, uint32_t milliseconds) {
  if (thread == nullptr || thread->state_ == nullptr) return kPlatformWaitFailed;
  PlatformThreadState* state = thread->state_;
  EnterCriticalSection(&state->lock);
  bool ended = state->ended;
  bool never_ends = !state->started || state->suspended;
  HANDLE handle = state->handle;
  LeaveCriticalSection(&state->lock);
  if (ended) return kPlatformWaitObject0;
  if (never_ends && milliseconds == kPlatformInfinite) return kPlatformWaitFailed;
  Win32WaitScope scope;
  if (never_ends) {
    Sleep(milliseconds);
    return kPlatformWaitTimeout;
  }
  // The handle is signalled when the thread has left the trampoline, after the body.
  return WaitOnHandle(handle, milliseconds);
}

// The suspension takes hold inside a platform wait only (korvo/platform/win32/thread_wait.h): a
// thread inside one is stopped by SuspendThread at once; one that runs elsewhere suspends
// itself when it enters or leaves its next wait, and this call waits for that or for its end.
bool PlatformSuspendThread(PlatformThread* thread) {
  if (thread == nullptr || thread->state_ == nullptr) return false;
  PlatformThreadState* state = thread->state_;
  EnterCriticalSection(&state->lock);
  bool ok = false;
  if (state->suspended) {
    ok = true;
  } else if (state->started && !state->ended) {
    state->suspend_requested = true;
    while (state->waits == 0 && !state->parked && !state->ended)
      SleepConditionVariableCS(&state->changed, &state->lock, INFINITE);
    if (state->ended) {
      state->suspend_requested = false;
    } else {
      if (!state->parked) {
        // Inside a wait, which it cannot leave past the lock held here.
        SuspendThread(state->handle);
        // SuspendThread only asks; reading the context waits until the thread has stopped.
        CONTEXT context;
        context.ContextFlags = CONTEXT_CONTROL;
        GetThreadContext(state->handle, &context);
      }
      state->suspended = true;
      ok = true;
    }
  }
  LeaveCriticalSection(&state->lock);
  return ok;
}

bool PlatformThreadSuspended(const PlatformThread* thread) {
  return thread != nullptr && LockedField(thread->state_, &PlatformThreadState::suspended);
}

bool PlatformThreadStarted(const PlatformThread* thread) {
  return thread != nullptr && LockedField(thread->state_, &PlatformThreadState::started);
}

// The kPlatformPriority values are the Win32 THREAD_PRIORITY numbers themselves.
bool PlatformSetThreadPriority(PlatformThread* thread, int32_t priority) {
  if (thread == nullptr || thread->state_ == nullptr || !PlatformIsPriority(priority)) return false;
  PlatformThreadState* state = thread->state_;
  EnterCriticalSection(&state->lock);
  state->priority = priority;
  if (state->started && !state->ended) SetThreadPriority(state->handle, priority);
  LeaveCriticalSection(&state->lock);
  return true;
}

int32_t PlatformGetThreadPriority(const PlatformThread* thread) {
  return thread != nullptr ? LockedField(thread->state_, &PlatformThreadState::priority) : 0;
}

uint32_t PlatformThreadIdOf(const PlatformThread* thread) {
  return thread != nullptr ? LockedField(thread->state_, &PlatformThreadState::tid) : 0;
}

// ---------------------------------------------------------------------------------------------

struct PlatformEventState {
  HANDLE handle = nullptr;
};

PlatformEvent::PlatformEvent(bool manual_reset, bool initially_set)
    : state_(new PlatformEventState) {
  state_->handle = CreateEventA(nullptr, manual_reset, initially_set, nullptr);
}

PlatformEvent::~PlatformEvent() {
  if (state_->handle != nullptr) CloseHandle(state_->handle);
  delete state_;
}

bool PlatformSetEvent(PlatformEvent* event) {
  if (event == nullptr || event->state_ == nullptr || event->state_->handle == nullptr)
    return false;
  return SetEvent(event->state_->handle) != 0;
}

bool PlatformResetEvent(PlatformEvent* event) {
  if (event == nullptr || event->state_ == nullptr || event->state_->handle == nullptr)
    return false;
  return ResetEvent(event->state_->handle) != 0;
}

uint32_t PlatformWaitForEvent(PlatformEvent* event, uint32_t milliseconds) {
  if (event == nullptr || event->state_ == nullptr || event->state_->handle == nullptr)
    return kPlatformWaitFailed;
  Win32WaitScope scope;
  return WaitOnHandle(event->state_->handle, milliseconds);
}

}  // namespace korvo
