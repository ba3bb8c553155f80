#include "app/modules.h"

#include "core/_alloc.h"

namespace korvo {

namespace {

// Object core first, pipes last; a module not built yet is absent, never a stub.
const ModuleEntry kModules[] = {
    {"_alloc", AllocStart, AllocStop},
};

}  // namespace

const ModuleEntry* Modules(int* count) {
  if (count != nullptr) *count = static_cast<int>(sizeof kModules / sizeof kModules[0]);
  return kModules;
}

void StartModules() {
  for (const ModuleEntry& entry : kModules) entry.start();
}

void StopModules() {
  int count = 0;
  const ModuleEntry* table = Modules(&count);
  for (int i = count - 1; i >= 0; --i) table[i].stop();
}

}  // namespace korvo
