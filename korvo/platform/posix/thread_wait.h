// The POSIX stand-in for SuspendThread: a thread can only be stopped for good at a point where
// it is known to touch nothing above the platform layer, and those points are the platform's
// own waits. Each blocking wait of the POSIX backend (console input, events, waiting for a
// thread) runs inside one PosixWaitScope.
#pragma once

namespace korvo {

struct PlatformThreadState;

// Marks the calling thread as inside a platform wait for the scope's life. When a suspension
// was asked for, entering or leaving the scope parks the thread for good instead of returning.
// On a thread not made by PlatformThread the scope does nothing.
class PosixWaitScope {
 public:
  PosixWaitScope();
  ~PosixWaitScope();
  PosixWaitScope(const PosixWaitScope&) = delete;
  PosixWaitScope& operator=(const PosixWaitScope&) = delete;

 private:
  PlatformThreadState* state_;
};

}  // namespace korvo
