// Starts and stops the module table as the chat programs do, with a little work in between:
//   --stats PATH   names a statistics file before the shut-down
//   --latches N    makes and frees N latches
// or, as its only argument:
//   --forgot-start calls, twice each, the operations that need a started module, and never
//                  starts one; prints "done" after them
#include <cstdlib>
#include <string>

#include "korvo/core/_alloc.h"
#include "korvo/env/_fio.h"
#include "korvo/pipes/Korvo.h"
#include "korvo/platform/console.h"
#include "korvo/startup/startup.h"

namespace {

void CallWithoutStart() {
  for (int round = 0; round < 2; ++round) {
    char record[64] = {};
    korvo::ConfigRead("probe.cfg", "[System]", "Key%i", 29, korvo::kFormKeys, record);
    korvo::ConfigReadSection("probe.cfg", "[System]", korvo::kFormKeys);
    korvo::ConfigTrim(0);
    int32_t interval = 0;
    uint8_t priority = 0;
    korvo::ReadPollingSettings("probe.cfg", "[System]", "Key", &interval, &priority);
    korvo::DebugOutOpen(7, "probe.log", 4096, false, false, 0);
    korvo::TPipe* pipe = korvo::PipeOpen(".\\korvo-probe", "TimeOut=50");
    delete pipe;  // in no live list, so PipeClose would leave it
  }
}

}  // namespace

int main(int argc, char** argv) {
  korvo::PlatformSetConsoleProgram(true);  // as the chat programs mark themselves
  if (argc == 2 && std::string(argv[1]) == "--forgot-start") {
    CallWithoutStart();
    korvo::PlatformStdOutWrite("done\r\n");
    korvo::PlatformStdOutFlush();
    return 0;
  }
  korvo::StartModules();
  for (int i = 1; i + 1 < argc; ++i) {
    std::string option = argv[i];
    if (option == "--stats") korvo::StatisticsFile = argv[i + 1];
    if (option == "--latches") {
      for (int n = std::atoi(argv[i + 1]); n > 0; --n) {
        korvo::TLatch* latch = korvo::NewLatch();
        korvo::FreeLatch(&latch);
      }
    }
  }
  korvo::StopModules();
  return 0;
}
