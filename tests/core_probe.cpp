// Starts and stops the module table as the chat programs do, with a little work in between:
//   --stats PATH   names a statistics file before the shut-down
//   --latches N    makes and frees N latches
#include <cstdlib>
#include <string>

#include "korvo/core/_alloc.h"
#include "korvo/platform/console.h"
#include "korvo/startup/startup.h"

int main(int argc, char** argv) {
  korvo::PlatformSetConsoleProgram(true);  // as the chat programs mark themselves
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
