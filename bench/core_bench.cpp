// The latch against the lock it is built on: one Lock and one Unlock of a TLatch per iteration
// beside one lock and one unlock of a recursive pthread mutex (the latch's own lock on POSIX).
#include <benchmark/benchmark.h>
#include <pthread.h>

#include "bench/compare.h"
#include "korvo/core/_alloc.h"

namespace korvo {
namespace {

void BM_LatchLockUnlock(benchmark::State& state) {
  TLatch* latch = NewLatch();
  for (auto _ : state) {
    Lock(latch);
    Unlock(latch);
    benchmark::ClobberMemory();
  }
  FreeLatch(&latch);
}
BENCHMARK(BM_LatchLockUnlock);

void BM_RecursiveMutexLockUnlock(benchmark::State& state) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_t mutex;
  pthread_mutex_init(&mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  for (auto _ : state) {
    pthread_mutex_lock(&mutex);
    pthread_mutex_unlock(&mutex);
    benchmark::ClobberMemory();
  }
  pthread_mutex_destroy(&mutex);
}
BENCHMARK(BM_RecursiveMutexLockUnlock);

const BenchComparison kLatch[] = {
    {"TLatch Lock + Unlock, recursive pthread mutex", "BM_LatchLockUnlock",
     "BM_RecursiveMutexLockUnlock"},
};

}  // namespace
}  // namespace korvo
