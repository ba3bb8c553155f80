#include "korvo/platform/interrupt.h"

#include <signal.h>

#include <atomic>

namespace korvo {

namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// One shot (SA_RESETHAND): the second signal finds the system's own action again.
void Caught(int) { g_interrupted.store(true); }

}  // namespace

void PlatformCatchInterrupts() {
  struct sigaction action = {};
  action.sa_handler = Caught;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool PlatformInterrupted() { return g_interrupted.load(); }

}  // namespace korvo
