// The platform layer: the only code that includes OS headers. Everything above it is written
// once against these calls, which are shaped like the Win32 calls the modules were designed
// for; results and error codes are Win32's numbers on both backends.
#pragma once

#include "platform/atomic.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/fpu.h"
#include "platform/library.h"
#include "platform/lock.h"
#include "platform/paths.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/thread.h"
