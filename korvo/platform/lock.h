// A re-entrant lock: a critical section on Win32, a recursive mutex on POSIX.
#pragma once

#include "korvo/platform/api.h"

KORVO_API_BEGIN
namespace korvo {

class PlatformLock {
 public:
  PlatformLock();
  ~PlatformLock();
  PlatformLock(const PlatformLock&) = delete;
  PlatformLock& operator=(const PlatformLock&) = delete;

  // Waits as long as another thread holds the lock; the holder may enter again.
  void Enter();
  // Leaves once; the lock is free when the holder has left as often as it entered.
  void Leave();

 private:
  // Room for a CRITICAL_SECTION or a pthread_mutex_t, so no OS header reaches this one.
  alignas(16) unsigned char storage_[64];
};

}  // namespace korvo
KORVO_API_END
