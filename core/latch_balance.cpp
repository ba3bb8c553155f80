// The latch balance, counted per thread.
//
// Each thread takes one slot of a fixed table on its first count and gives it back as it ends,
// folding its count into the total of ended threads. The table is static and never freed, so a
// count or a read never allocates and never meets freed memory: a thread whose end goes
// unnoticed (a runtime that runs no thread-local destructors) simply keeps its slot, still
// summed. When every slot is taken, further threads count straight into a shared atomic
// counter, which is slower but exact.
#include <mutex>

#include "korvo/core/_alloc.h"

namespace korvo {

TLatchBalance LatchBalance;
thread_local constinit TLatchCount* ThreadLatchCount = nullptr;

namespace {

constexpr int kSlots = 256;

// A constant-initialised mutex with a trivial destructor: usable from the first static
// constructor that locks a latch to the last thread that ends.
constinit std::mutex g_balance_mutex;
TLatchCount g_slots[kSlots];
int g_slots_used = 0;     // slots ever handed out; the ones beyond are all zero
int32_t g_ended = 0;      // what ended threads left, under the mutex
int32_t g_unslotted = 0;  // counts of threads without a slot, atomic
thread_local bool t_ended = false;

uint32_t Wrapped(int32_t a, int32_t b) {
  return static_cast<uint32_t>(a) + static_cast<uint32_t>(b);
}

// Gives the thread's slot back as the thread ends.
struct SlotRelease {
  ~SlotRelease() {
    TLatchCount* count = ThreadLatchCount;
    t_ended = true;
    ThreadLatchCount = nullptr;
    if (count == nullptr) return;
    std::lock_guard<std::mutex> guard(g_balance_mutex);
    g_ended =
        static_cast<int32_t>(Wrapped(g_ended, __atomic_load_n(&count->value, __ATOMIC_RELAXED)));
    __atomic_store_n(&count->value, 0, __ATOMIC_RELAXED);
    count->in_use = false;
  }
};

TLatchCount* TakeSlot() {
  std::lock_guard<std::mutex> guard(g_balance_mutex);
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
  if (!t_ended) {
    TLatchCount* count = TakeSlot();
    if (count != nullptr) {
      // Touching the releaser registers its destructor for this thread's end.
      static thread_local SlotRelease release;
      (void)release;
      ThreadLatchCount = count;
      CountLatch(amount);
      return;
    }
  }
  // A thread past its end (a latch locked by a later destructor) or without a slot.
  AtomicAdd(&g_unslotted, amount);
}

int32_t TLatchBalance::Read() const {
  std::lock_guard<std::mutex> guard(g_balance_mutex);
  uint32_t sum = static_cast<uint32_t>(g_ended) + static_cast<uint32_t>(AtomicRead(&g_unslotted));
  for (int i = 0; i < g_slots_used; ++i)
    sum += static_cast<uint32_t>(__atomic_load_n(&g_slots[i].value, __ATOMIC_RELAXED));
  return static_cast<int32_t>(sum);
}

}  // namespace korvo
