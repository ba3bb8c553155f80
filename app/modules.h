// The library's modules in their fixed start-up order. The programs start the table before the
// chat loop and stop it in reverse at the orderly end of the process.
#pragma once

namespace korvo {

struct ModuleEntry {
  const char* name;
  void (*start)();
  void (*stop)();
};

// The table, in start-up order, and its length.
const ModuleEntry* Modules(int* count);

// Starts every module in order; stops them all in reverse. Each module's own start counter
// makes a repeated start do nothing.
void StartModules();
void StopModules();

}  // namespace korvo
