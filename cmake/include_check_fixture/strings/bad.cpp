// A deliberate violation for the include check: strings may not reach up to env.
#include "core/_alloc.h"
#include "env/_fio.h"
