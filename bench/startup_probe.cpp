// The module table's start-up and shut-down as a program of its own, for the start-up
// benchmark; it prints how long each took on its own clock, in nanoseconds.
//   startup_probe table     starts the table and stops it: "<start ns> <stop ns>"
//   startup_probe connect   starts the table, joins \\.\pipe\test as KorvoTest does, waits for
//                           "exit" without the chat loop's pauses, closes, stops the table:
//                           "<start ns> <connect-to-exit ns> <stop ns>"
#include <chrono>
#include <cstdio>
#include <string>

#include "app/chat.h"
#include "korvo/pipes/Korvo.h"
#include "korvo/platform/console.h"
#include "korvo/startup/startup.h"

namespace {

using Clock = std::chrono::steady_clock;

long long Nanoseconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "table";
  korvo::PlatformSetConsoleProgram(true);
  const Clock::time_point begin = Clock::now();
  korvo::StartModules();
  const Clock::time_point started = Clock::now();
  if (mode == "connect") {
    korvo::TPipe* endpoint = korvo::PipeOpen(korvo::ChatPipeName(korvo::ChatRole::kClient), "");
    std::string received;
    // Poll steps back to back: the reference blocks in the kernel and wakes at once, so a
    // pause here would only measure the pause.
    const Clock::time_point give_up = started + std::chrono::seconds(10);
    while (!korvo::IsExitText(received) && Clock::now() < give_up)
      received += korvo::PipeReceive(endpoint, 2147483647);
    korvo::PipeClose(endpoint);
    if (!korvo::IsExitText(received)) return 1;
    korvo::PipeTakeJournal();
  }
  const Clock::time_point stopping = Clock::now();
  korvo::StopModules();
  const Clock::time_point end = Clock::now();
  if (mode == "connect") {
    std::printf("%lld %lld %lld\n", Nanoseconds(begin, started), Nanoseconds(started, stopping),
                Nanoseconds(stopping, end));
  } else {
    std::printf("%lld %lld\n", Nanoseconds(begin, started), Nanoseconds(stopping, end));
  }
  return 0;
}
