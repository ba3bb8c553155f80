// A deliberate violation for the include check: strings may not reach up to env.
#include "korvo/core/_alloc.h"
#include "korvo/env/_fio.h"
