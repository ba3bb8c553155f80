// The tick count the configuration files time their checks with.
#pragma once

#include <cstdint>

namespace korvo {

// The system's 32-bit millisecond tick count (GetTickCount); differences are taken unsigned.
uint32_t ConfigTicks();

}  // namespace korvo
