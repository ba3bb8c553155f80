// For tests, benchmarks and fuzz targets that run the program environment without the
// program's start-up table: the modules it builds on, started and stopped in the table's
// order, with the environment itself on top.
#pragma once

#include "containers/_dynar.h"
#include "containers/_fifo.h"
#include "containers/_hl.h"
#include "env/_fio.h"
#include "polling/_Polling.h"
#include "strings/_str.h"
#include "time/_rtc.h"

namespace korvo {

inline void StartEnvironmentModules() {
  FifoStart();
  StrStart();
  RtcStart();
  DynarStart();
  HashListStart();
  PollingStart();
  FioStart();
}

inline void StopEnvironmentModules() {
  FioStop();
  PollingStop();
  HashListStop();
  DynarStop();
  RtcStop();
  StrStop();
  FifoStop();
}

}  // namespace korvo
