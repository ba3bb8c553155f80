// A program of a user's own on the library, started the documented way and nothing more: it
// never says what kind of program it is. Between StartModules and StopModules it echoes every
// line of std::cin to std::cout as "got LINE", then "end of input"; after the stop it prints
// "console=1" or "console=0", the kind the platform took it for.
#include <iostream>
#include <string>

#include "korvo/platform/console.h"
#include "korvo/startup/startup.h"

int main() {
  korvo::StartModules();
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::cout << "got " << line << std::endl;
  }
  std::cout << "end of input" << std::endl;
  korvo::StopModules();
  std::cout << "console=" << korvo::PlatformIsConsoleProgram() << std::endl;
  return 0;
}
