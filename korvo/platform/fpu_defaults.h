// Inside the platform layer: what the backends' floating-point code shares about the process
// default state.
#pragma once

#include "korvo/platform/fpu.h"

namespace korvo {

// Whether a default word or state has been set; readable before any static initialisation has
// run (the Win32 backend's _fpreset asks while the run-time library starts).
bool PlatformFpuDefaultIsSet();

}  // namespace korvo
