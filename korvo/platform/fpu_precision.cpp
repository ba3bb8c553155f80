// The extended-precision guard, common to both backends: both run long double on the x87 unit
// of i686 or x86-64.
#include "korvo/platform/fpu.h"

namespace korvo {

#if (defined(__i386__) || defined(__x86_64__)) && __LDBL_MANT_DIG__ == 64

namespace {

// Every exception masked, 64-bit significand, rounding to nearest.
constexpr uint16_t kExtendedWord = 0x133F;

}  // namespace

// fnstenv masks every exception as it saves, so the word loaded next is the first thing that
// can change the unit's behaviour; the caller's pending flags travel in the saved environment.
// The x87 register stack is empty at a call, so restoring the tag word with the environment
// loses nothing.
PlatformExtendedPrecision::PlatformExtendedPrecision() {
  __asm__ volatile("fnstenv %0\n\tfldcw %1" : "=m"(saved_) : "m"(kExtendedWord) : "memory");
}

PlatformExtendedPrecision::~PlatformExtendedPrecision() {
  __asm__ volatile("fldenv %0" : : "m"(saved_) : "memory");
}

#else

PlatformExtendedPrecision::PlatformExtendedPrecision() {}
PlatformExtendedPrecision::~PlatformExtendedPrecision() {}

#endif

}  // namespace korvo
