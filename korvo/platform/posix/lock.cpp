#include "korvo/platform/lock.h"

#include <pthread.h>

#include <new>

namespace korvo {

static_assert(sizeof(pthread_mutex_t) <= 64, "PlatformLock storage too small");

static pthread_mutex_t* Mutex(unsigned char* storage) {
  return reinterpret_cast<pthread_mutex_t*>(storage);
}

PlatformLock::PlatformLock() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(new (storage_) pthread_mutex_t, &attr);
  pthread_mutexattr_destroy(&attr);
}

PlatformLock::~PlatformLock() { pthread_mutex_destroy(Mutex(storage_)); }

void PlatformLock::Enter() { pthread_mutex_lock(Mutex(storage_)); }

void PlatformLock::Leave() { pthread_mutex_unlock(Mutex(storage_)); }

}  // namespace korvo
