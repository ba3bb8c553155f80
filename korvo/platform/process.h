// Process facts and the raw allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "korvo/platform/api.h"

KORVO_API_BEGIN
namespace korvo {

uint32_t PlatformThreadId();
uint32_t PlatformProcessId();

// The executable's full path in the library's path form: '\' separators on every backend
// (on POSIX "\usr\bin\prog" for /usr/bin/prog), letter case as the system gives it.
std::string PlatformExecutablePath();

// The command-line arguments after the program name.
std::vector<std::string> PlatformCommandLineArgs();

// The memory manager's total of bytes currently allocated to the program.
int64_t PlatformAllocatedBytes();

// The file name of the module (executable or library) that holds a code address, and the
// address's offset from that module's start. False when the address belongs to no module.
bool PlatformModuleOfAddress(const void* address, std::string* module_name, uintptr_t* offset);

// Zero-filled memory from the system allocator; null when none is left.
void* PlatformRawAllocate(size_t size);
void PlatformRawFree(void* block);

// Test switch: after `successes` more successful raw allocations every further one fails,
// until called again with a negative count (which turns the switch off).
void PlatformFailAllocationsAfter(int32_t successes);
// The same, but only one allocation fails, the one after `successes` more successful ones;
// the switch is off again after it. A negative count turns the switch off.
void PlatformFailOneAllocationAfter(int32_t successes);
// How many raw allocations the switch has refused since the program started.
int32_t PlatformRefusedAllocations();
// Raw blocks allocated and not yet freed, for leak checks.
int32_t PlatformLiveRawBlocks();

}  // namespace korvo
KORVO_API_END
