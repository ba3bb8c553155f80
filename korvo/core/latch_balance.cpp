// The latch balance, counted per thread.
//
// Each thread takes one slot of a fixed table on its first count and gives it back as it ends,
// folding its count into the total of ended threads. The table is static and never freed, so a
// count or a read never allocates and never meets freed memory: a thread whose end goes
// unnoticed (on Win32, where no thread-local destructor may take our lock) simply keeps its
// slot, still summed. When every slot is taken, further threads count straight into a shared
// atomic counter, which is slower but exact.
#include <mutex>
#include <thread>

#include "korvo/core/_alloc.h"
#include "korvo/platform/thread.h"

namespace korvo {

TLatchBalance LatchBalance;
thread_local constinit TLatchCount* ThreadLatchCount = nullptr;

namespace {

constexpr int kSlots = 256;

// A spin lock, constant-initialised and without a destructor, so that it serves from the first
// static constructor that locks a latch to the last thread that ends (the runtime's mutex is
// not constant-initialised everywhere). It is held for a few instructions at a thread's first
// count, at its end and at a read, none of them on the hot path.
class BalanceLock {
 public:
  void lock() {
    int32_t expected = 0;
    while (!PlatformAtomicCompareExchange32(&held_, &expected, 1)) {
      expected = 0;
      std::this_thread::yield();
    }
  }
  void unlock() { PlatformAtomicStore32(&held_, 0); }

 private:
  int32_t held_ = 0;
};

constinit BalanceLock g_balance_lock;
TLatchCount g_slots[kSlots];
int g_slots_used = 0;     // slots ever handed out; the ones beyond are all zero
int32_t g_ended = 0;      // what ended threads left, under the lock
int32_t g_unslotted = 0;  // counts of threads without a slot, atomic
// Set once the thread counts in g_unslotted for good: past its end, or when no slot was free.
thread_local bool t_shared = false;

uint32_t Wrapped(int32_t a, int32_t b) {
  return static_cast<uint32_t>(a) + static_cast<uint32_t>(b);
}

// Gives the thread's slot back as the thread ends.
struct SlotRelease {
  ~SlotRelease() {
    TLatchCount* count = ThreadLatchCount;
    t_shared = true;
    ThreadLatchCount = nullptr;
    if (count == nullptr) return;
    std::lock_guard<BalanceLock> guard(g_balance_lock);
    g_ended = static_cast<int32_t>(Wrapped(g_ended, PlatformRelaxedLoad32(&count->value)));
    PlatformRelaxedStore32(&count->value, 0);
    count->in_use = false;
  }
};

TLatchCount* TakeSlot() {
  std::lock_guard<BalanceLock> guard(g_balance_lock);
  for (int i = 0; i < kSlots; ++i) {
    if (g_slots[i].in_use) continue;
    g_slots[i].in_use = true;
    if (i >= g_slots_used) g_slots_used = i + 1;
    return &g_slots[i];
  }
  return nullptr;
}

}  // namespace

void CountLatchSlow(int32_t amount) {
  if (!t_shared) {
    TLatchCount* count = TakeSlot();
    if (count != nullptr) {
      if constexpr (kPlatformThreadEndHooks) {
        // Touching the releaser registers its destructor for this thread's end.
        static thread_local SlotRelease release;
        (void)release;
      }
      ThreadLatchCount = count;
      CountLatch(amount);
      return;
    }
    t_shared = true;
  }
  // A thread past its end (a latch locked by a later destructor) or without a slot.
  AtomicAdd(&g_unslotted, amount);
}

int32_t TLatchBalance::Read() const {
  std::lock_guard<BalanceLock> guard(g_balance_lock);
  uint32_t sum = static_cast<uint32_t>(g_ended) + static_cast<uint32_t>(AtomicRead(&g_unslotted));
  for (int i = 0; i < g_slots_used; ++i)
    sum += static_cast<uint32_t>(PlatformRelaxedLoad32(&g_slots[i].value));
  return static_cast<int32_t>(sum);
}

}  // namespace korvo
