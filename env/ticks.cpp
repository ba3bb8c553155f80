/*
 * Supplies the configuration code's tick count from the pipe platform layer's counter.
 */
#include "env/ticks.h"

#include "platform/pipe.h"

namespace korvo {

uint32_t ConfigTicks() { return PlatformPipeTickCount(); }

}  // namespace korvo
