#include "korvo/platform/interrupt.h"

#include <windows.h>

#include <atomic>

namespace korvo {

namespace {

std::atomic<bool> g_interrupted{false};

// The system calls this on a thread of its own. The first Ctrl+C or Ctrl+Break is taken;
// answering FALSE to a later one lets the system end the process as it would have.
BOOL WINAPI Caught(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  return g_interrupted.exchange(true) ? FALSE : TRUE;
}

}  // namespace

void PlatformCatchInterrupts() { SetConsoleCtrlHandler(Caught, TRUE); }

bool PlatformInterrupted() { return g_interrupted.load(); }

}  // namespace korvo
