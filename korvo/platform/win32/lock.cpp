/*
 * Keeps a Win32 critical section in the lock's own bytes; the thread holding it may enter again,
 * leaving once per entry.
 */
#include "korvo/platform/lock.h"

#include <windows.h>

#include <new>

namespace korvo {

static_assert(sizeof(CRITICAL_SECTION) <= 64, "PlatformLock storage too small");

static CRITICAL_SECTION* Section(unsigned char* storage) {
  return reinterpret_cast<CRITICAL_SECTION*>(storage);
}

// Placement new allocates nothing; the system call makes the section usable.
PlatformLock::PlatformLock() { InitializeCriticalSection(new (storage_) CRITICAL_SECTION); }

PlatformLock::~PlatformLock() { DeleteCriticalSection(Section(storage_)); }

void PlatformLock::Enter() { EnterCriticalSection(Section(storage_)); }

void PlatformLock::Leave() { LeaveCriticalSection(Section(storage_)); }

}  // namespace korvo
