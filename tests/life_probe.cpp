// KorvoTest's whole life with the one thing the shipped program has no way to do: name a
// statistics file. The probe exists only for the process tests; KorvoTest itself never sets
// StatisticsFile.
//   life_probe --modules          prints the start-up table's module names, one a line, in order
//   life_probe --stats PATH ...   names PATH as the statistics file, then runs KorvoTest's entry
//                                 (start-up, the client's chat loop, shut-down); the other
//                                 arguments stay for the modules ("-BornKillLog")
//   life_probe --report TEXT      starts the table, reports an exception whose message is TEXT
//                                 (an echo report: the message and CR LF), stops the table
#include <cstdio>
#include <string>
#include <vector>

#include "app/chat.h"
#include "korvo/core/_alloc.h"
#include "korvo/platform/console.h"
#include "korvo/startup/startup.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--modules") {
    int count = 0;
    const korvo::ModuleEntry* table = korvo::Modules(&count);
    for (int i = 0; i < count; ++i) std::printf("%s\n", table[i].name);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--report") {
    korvo::PlatformSetConsoleProgram(true);
    korvo::StartModules();
    const korvo::EEchoException report(argv[2]);
    korvo::ReportException(&report, nullptr, std::string());
    korvo::StopModules();
    return 0;
  }
  // "--stats FILE" is the probe's own; the program's entry gets the rest, as KorvoTest would.
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (i + 1 < argc && std::string(argv[i]) == "--stats")
      korvo::StatisticsFile = argv[++i];
    else
      rest.push_back(argv[i]);
  }
  rest.push_back(nullptr);
  return korvo::ChatMain(korvo::ChatRole::kClient, static_cast<int>(rest.size()) - 1, rest.data());
}
