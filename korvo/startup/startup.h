// The way to start the library in a program of one's own: StartModules before the first use of
// any module, StopModules at the end, as KorvoTest and KorvoServe do around their chat loop.
//
//   int main() {
//     korvo::StartModules();
//     ...  // any module's operations
//     korvo::StopModules();
//   }
//
// The modules start in their fixed order (the object core first, the pipe module last) and stop
// in reverse. A program's standard input and output stay its own: the program environment takes
// them over into two FIFOs only for a program that is no console program, which on Win32 is a
// GUI-subsystem executable and on POSIX one that said so with PlatformSetConsoleProgram(false)
// before StartModules. A console program that wants its report text elsewhere points ReportSink
// at its own writer after the start.
#pragma once

#include "korvo/platform/api.h"

KORVO_API_BEGIN
namespace korvo {

// One module of the table: its name as the journal and the statistics lines know it, and its
// start and stop functions.
struct ModuleEntry {
  const char* name;
  void (*start)();
  void (*stop)();
};

// The table, in start-up order, and its length in *count (when count is not null).
const ModuleEntry* Modules(int* count);

// Starts every module in order. Each module's own start counter makes a repeated start do
// nothing, so a library that starts the modules inside a program that already did is harmless;
// each start then needs its own StopModules.
void StartModules();
// Stops every module in reverse order; only the stop that matches the first start acts. What is
// still alive then is reported by the object core's shut-down.
void StopModules();

}  // namespace korvo
KORVO_API_END
