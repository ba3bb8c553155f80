// The module's start-up and shut-down.
#include "korvo/env/module.h"

#include "korvo/env/_fio.h"
#include "korvo/platform/console.h"
#include "korvo/platform/files.h"

namespace korvo {

TStartCounter FioStarts;

namespace {

bool fallback = false;

}  // namespace

void FioStart() {
  if (!FirstStart(&FioStarts)) return;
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
  if (!LastStop(&FioStarts)) return;
  StopConfig();
  DebugOutCloseAll();
  if (fallback) StopConsoleFallback();
  fallback = false;
}

}  // namespace korvo
