// Ctrl+C and its kin as a request for the program's orderly end, instead of the end of the
// process on the spot.
//
// POSIX: SIGINT and SIGTERM. Win32: the console's Ctrl+C and Ctrl+Break events
// (SetConsoleCtrlHandler).
#pragma once

#include "korvo/platform/api.h"

KORVO_API_BEGIN
namespace korvo {

// From now on each of those is remembered instead of ending the process; a second one after
// the first ends the process as the system would have ended it, so that a program that never
// looks can still be stopped. Call it once, from the program's entry.
void PlatformCatchInterrupts();

// Whether one was caught since PlatformCatchInterrupts. Any thread may ask.
bool PlatformInterrupted();

}  // namespace korvo
KORVO_API_END
