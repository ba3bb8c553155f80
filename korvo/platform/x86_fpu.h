// The x87 and SSE control registers as both backends reach them on i686 and x86-64: inline
// assembly of the compiler, no OS header. Only the platform layer includes this file.
#pragma once

#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)

namespace korvo {
namespace x86 {

inline uint16_t X87Word() {
  uint16_t word = 0;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}

// Pending flags go first: loading a word that unmasks a pending exception would fault on the
// next x87 instruction.
inline void X87Load(uint16_t word) { __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(word)); }

#if defined(__x86_64__)
// MXCSR without its six flag bits: DAZ, the masks, rounding and flush-to-zero.
constexpr uint32_t kSseControlBits = 0xFFC0;

inline uint32_t SseControl() {
  uint32_t csr = 0;
  __asm__ volatile("stmxcsr %0" : "=m"(csr));
  return csr & kSseControlBits;
}

// Loaded without flags, which clears the pending ones.
inline void SseLoad(uint32_t control) {
  const uint32_t csr = control & kSseControlBits;
  __asm__ volatile("ldmxcsr %0" : : "m"(csr));
}
#endif

}  // namespace x86
}  // namespace korvo

#endif
