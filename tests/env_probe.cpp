// A small program on the program-environment module, run by the env process suite. argv[1]
// picks the scenario:
//   fallback  says it is no console program, so the module's start-up gives it the console
//             fallback; writes through std::cout, the report sink, the platform's standard output
//             and the console module's output thread, reads an empty and a filled input, overflows
//             the output FIFO; after the shut-down it prints what it saw, one "name=value" line
//             each, through the real std::cout
//   console   marks itself a console program, then sends a report and prints whether an
//             output FIFO exists
//   journal PREFIX TAG LINES ROUNDS
//             a console program; in each round R it opens journal channel 5 on PREFIX R ".LOG",
//             prints "readyR", waits for a line on its input, queues LINES lines
//             "TAG line NNNNN", waits until its writer has written them out and prints
//             "lostR=N" (the channel's Lost) and "drainedR=1"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "korvo/console/_ASCIO.h"
#include "korvo/core/_alloc.h"
#include "korvo/env/_fio.h"
#include "korvo/env/lower_modules.h"
#include "korvo/platform/clock.h"
#include "korvo/platform/console.h"

namespace {

using namespace korvo;

// Escapes CR and LF so that a captured text fits on one line.
std::string Shown(const std::string& text) {
  std::string shown;
  for (char c : text) {
    if (c == '\r')
      shown += "\\r";
    else if (c == '\n')
      shown += "\\n";
    else
      shown += c;
  }
  return shown;
}

// Waits until the FIFO holds at least the count (at most, with down).
bool WaitForCount(TFifo* fifo, int32_t count, bool down = false) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (down ? GetCount(fifo) > count : GetCount(fifo) < count) {
    if (std::chrono::steady_clock::now() > end) return false;
    PlatformSleep(1);
  }
  return true;
}

int Fallback() {
  PlatformSetConsoleProgram(false);
  FioStart();
  TFifo* out = GetConsoleOutFifo();
  TFifo* in = GetConsoleInFifo();
  std::string results;

  std::cout << "from cout ";
  ReportSink("from sink\r\n");
  std::cout << "again" << 42 << '\n';
  ConsoleMessageWriter("direct ");
  PlatformStdOutWrite("platform");
  PlatformStdOutFlush();
  ASCIOStart();
  // Counted before the line is queued: the output thread may write it at once.
  const int32_t before_console = GetCount(out);
  WriteLine(GetStdOut(), "console line");
  bool arrived = WaitForCount(out, before_console + 14);
  ASCIOStop();
  results += "order=" + Shown(ReadText(out, GetCount(out))) + "\n";
  results += "console_arrived=" + std::to_string(arrived) + "\n";
  results += "out_lost=" + std::to_string(GetLost(out)) + "\n";

  std::string line;
  bool got = static_cast<bool>(std::getline(std::cin, line));
  results += "empty_cin=" + std::to_string(got) + "," + std::to_string(std::cin.eof()) + "\n";
  results += "empty_platform_eof=" + std::to_string(PlatformStdInEof()) + "\n";
  std::cin.clear();
  WriteText(in, "typed line\nsecond\r\nthird");
  std::getline(std::cin, line);
  results += "cin_line=" + line + "\n";
  results += "platform_line=" + PlatformStdInReadLine() + "\n";
  std::string last = PlatformStdInReadLine();
  results += "platform_last=" + last + "," + std::to_string(PlatformStdInEof()) + "\n";

  // 129 MiB through std::cout: 128 MiB fit after growing; the last MiB is lost.
  std::string mib(1 << 20, 'm');
  for (int i = 0; i < 129; ++i)
    std::cout.write(mib.data(), static_cast<std::streamsize>(mib.size()));
  results += "full_count=" + std::to_string(GetCount(out)) + "\n";
  results += "full_capacity=" + std::to_string(GetCapacity(out)) + "\n";
  results += "full_lost=" + std::to_string(GetLost(out)) + "\n";
  ReportSink("12345");
  results += "sink_lost=" + std::to_string(GetLost(out)) + "\n";
  results += "cout_good=" + std::to_string(std::cout.good()) + "\n";

  FioStop();
  results += "after_stop_fifo=" + std::to_string(GetConsoleOutFifo() == nullptr) + "\n";
  ReportSink("vanishes\r\n");  // no FIFO any more: nothing happens
  std::cout << results << "real cout again" << std::endl;
  return 0;
}

int Console() {
  PlatformSetConsoleProgram(true);
  FioStart();
  ReportSink("report at once\r\n");
  std::cout << "fifo=" << (GetConsoleOutFifo() == nullptr ? "none" : "some") << std::endl;
  FioStop();
  return 0;
}

int Journal(const std::string& prefix, const std::string& tag, int lines, int rounds) {
  PlatformSetConsoleProgram(true);
  StartEnvironmentModules();
  char line[64];
  for (int round = 0; round < rounds; ++round) {
    DebugOutOpen(5, BoundedString(prefix + std::to_string(round) + ".LOG"), 1 << 20, false, false,
                 0);
    TFifo* fifo = DebugOutFifos[5];
    TPolling* polling = DebugOutPollings[5];
    std::cout << "ready" << round << std::endl;
    std::string go;
    if (!std::getline(std::cin, go)) break;
    for (int i = 0; i < lines; ++i) {
      std::snprintf(line, sizeof line, "%s line %05d", tag.c_str(), i);
      DebugOutLine(5, BoundedString(line));
    }
    // Written out: the FIFO is empty and its writer has finished a cycle after that.
    bool drained = WaitForCount(fifo, 0, true);
    uint64_t cycles = GetCycleCount(polling);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (drained && GetCycleCount(polling) <= cycles + 1) {
      if (std::chrono::steady_clock::now() > end) drained = false;
      Wake(polling);
      PlatformSleep(1);
    }
    std::cout << "lost" << round << "=" << GetLost(fifo) << "\ndrained" << round << "=" << drained
              << std::endl;
  }
  StopEnvironmentModules();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  AllocStart();
  FifoStart();
  std::string scenario = argc > 1 ? argv[1] : "";
  int status = 2;
  if (scenario == "fallback")
    status = Fallback();
  else if (scenario == "console")
    status = Console();
  else if (scenario == "journal" && argc > 5)
    status = Journal(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  FifoStop();
  AllocStop();
  return status;
}
