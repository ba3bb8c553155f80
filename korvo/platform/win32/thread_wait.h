// Where the Win32 backend suspends a thread: only inside one of the platform's own waits
// (events, other threads, console input), where the thread holds none of the run-time
// library's locks. SuspendThread at an arbitrary point could leave the heap's lock held by a
// thread that never runs again, and the next allocation anywhere in the process would hang.
#pragma once

namespace korvo {

struct PlatformThreadState;

// Marks the calling thread as inside a platform wait for the scope's life. When a suspension
// was asked for, entering or leaving the scope suspends the thread for good instead. On a
// thread not made by PlatformThread the scope does nothing.
class Win32WaitScope {
 public:
  Win32WaitScope();
  ~Win32WaitScope();
  Win32WaitScope(const Win32WaitScope&) = delete;
  Win32WaitScope& operator=(const Win32WaitScope&) = delete;

 private:
  PlatformThreadState* state_;
};

}  // namespace korvo
