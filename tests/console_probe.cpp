// A small program on the console module, run by the console suite with its standard input and
// output on pipes. argv[1] picks the scenario:
//   echo     prints every line read as "<line>" until the line "quit"; the line "crlf" prints
//            a text that ends with CR LF itself
//   abandon  makes the input wrapper, destroys it while nothing was typed, prints "freed",
//            then makes a new one and prints "second <line>" for the first line it reads
#include <chrono>
#include <string>

#include "korvo/console/_ASCIO.h"
#include "korvo/core/_alloc.h"
#include "korvo/platform/clock.h"
#include "korvo/platform/console.h"

namespace {

void Say(const std::string& text) {
  korvo::PlatformStdOutWrite(text + "\r\n");
  korvo::PlatformStdOutFlush();
}

// The next non-empty line, or an empty text when none comes within the deadline.
std::string NextLine(std::chrono::seconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    std::string line = korvo::ReadLine(korvo::GetStdIn());
    if (!line.empty()) return line;
    korvo::PlatformSleep(10);
  }
  return std::string();
}

int Echo() {
  for (;;) {
    std::string line = NextLine(std::chrono::seconds(60));
    if (line.empty() || line == "quit") break;
    korvo::WriteLine(korvo::GetStdOut(), line == "crlf" ? "ends with\r\n" : "<" + line + ">");
  }
  return 0;
}

int Abandon() {
  korvo::GetStdIn();
  korvo::ASCIOStop();  // must not wait for a line: nothing has been typed
  Say("freed");
  korvo::ASCIOStart();
  std::string line = NextLine(std::chrono::seconds(60));
  Say("second " + line);
  return line.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  korvo::PlatformSetConsoleProgram(true);
  korvo::AllocStart();
  korvo::ASCIOStart();
  std::string scenario = argc > 1 ? argv[1] : "";
  int status = scenario == "echo" ? Echo() : scenario == "abandon" ? Abandon() : 2;
  korvo::ASCIOStop();
  korvo::AllocStop();
  return status;
}
