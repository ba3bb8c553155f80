// The platform layer: the only code that includes OS headers. Everything above it is written
// once against these calls, which are shaped like the Win32 calls the modules were designed
// for; results and error codes are Win32's numbers on both backends.
#pragma once

#include "korvo/platform/api.h"
#include "korvo/platform/atomic.h"
#include "korvo/platform/clock.h"
#include "korvo/platform/console.h"
#include "korvo/platform/errors.h"
#include "korvo/platform/files.h"
#include "korvo/platform/fpu.h"
#include "korvo/platform/interrupt.h"
#include "korvo/platform/library.h"
#include "korvo/platform/lock.h"
#include "korvo/platform/paths.h"
#include "korvo/platform/pipe.h"
#include "korvo/platform/process.h"
#include "korvo/platform/registry.h"
#include "korvo/platform/thread.h"
