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
// at its own writer after the start. A program that forgot StartModules is told so: the
// operations that need a started module (the configuration reader, ReadPollingSettings,
// DebugOutOpen, PipeOpen) give their neutral value and make one report each, on standard error
// while no ReportSink is set (ReportNotStarted in <korvo/core/_alloc.h>).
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
// still alive then is reported by the object core's shut-down, which writes its account to two
// places, each off unless asked for: the statistics lines ("ObjectRegistry.Count", the objects
// still alive; "Balance of TMasterObject.Born/Kill", births less deaths; the allocation
// balances) to the file korvo::StatisticsFile names (<korvo/core/_alloc.h>; empty by default,
// set it before this call to see them), and the balance lines to BORNKILL.LOG beside the
// program when the program was started with -BornKillLog, after a BORN and a KILL line for
// every object's life. A clean end shows the count and the Born/Kill and Allocate balances at
// 0 (the GetMem/FreeMem line is the memory manager's difference, which covers what the runtime
// keeps, and need not be).
void StopModules();

}  // namespace korvo
KORVO_API_END
