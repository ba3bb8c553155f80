// The test program's operator new, with the switch of failing_new.h.
#include "korvo/core/failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int> g_countdown{0};
std::atomic<bool> g_fail_on{false};  // the failures go on after the countdown's
std::atomic<bool> g_failing{false};

bool FailThisOne() {
  if (g_failing.load()) return true;
  int left = g_countdown.load();
  while (left > 0) {
    if (g_countdown.compare_exchange_weak(left, left - 1)) {
      if (left != 1) return false;
      if (g_fail_on.load()) g_failing.store(true);
      return true;
    }
  }
  return false;
}

}  // namespace

namespace korvo::testing {

void FailNthNew(int n) {
  g_failing.store(false);
  g_fail_on.store(false);
  g_countdown.store(n > 0 ? n : 0);
}

void FailNewFrom(int n) {
  FailNthNew(0);
  g_fail_on.store(n > 0);
  g_countdown.store(n > 0 ? n : 0);
}

bool FailNewPending() { return g_countdown.load() > 0; }

}  // namespace korvo::testing

// Kept out of line: inlined, the compiler would pair the malloc with the delete's free and warn.
__attribute__((noinline)) void* operator new(std::size_t size) {
  if (FailThisOne()) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
// The other forms too, so that whatever form a block was made with, it goes back the same way
// (a sanitizer's own form would otherwise meet one of these).
__attribute__((noinline)) void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
__attribute__((noinline)) void* operator new[](std::size_t size) { return ::operator new(size); }
__attribute__((noinline)) void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return ::operator new(size, std::nothrow);
}
__attribute__((noinline)) void operator delete[](void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
