// For tests, benchmarks and fuzz targets that run the program environment without the
// program's start-up table: the modules it builds on, started and stopped in the table's
// order, with the environment itself on top.
#pragma once

#include "korvo/containers/_dynar.h"
#include "korvo/containers/_fifo.h"
#include "korvo/containers/_hl.h"
#include "korvo/env/_fio.h"
#include "korvo/polling/_Polling.h"
#include "korvo/strings/_str.h"
#include "korvo/time/_rtc.h"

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
