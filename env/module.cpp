// The module's start-up and shut-down.
#include "env/module.h"

#include "env/_fio.h"
#include "platform/console.h"
#include "platform/files.h"

namespace korvo {

namespace {

TStartCounter g_starts;
// Remembers that FioStart set up the console fallback, so that FioStop undoes it only then.
bool fallback = false;

}  // namespace

void FioStart() {
  if (!FirstStart(&g_starts)) return;
  fallback = !PlatformIsConsoleProgram();
  if (fallback) StartConsoleFallback();
  ReportSink = ConsoleMessageWriter;
  if (PlatformInsideDynamicLibrary())
    ClearProgramPaths();
  else
    ComputeProgramPaths();
  ClearDebugOutTables();
  StartConfig();
}

void FioStop() {
  if (!LastStop(&g_starts)) return;
  // StopConfig still opens the report channel once, with an empty name, so it runs before
  // DebugOutCloseAll.
  StopConfig();
  DebugOutCloseAll();
  if (fallback) StopConsoleFallback();
  fallback = false;
}

}  // namespace korvo
