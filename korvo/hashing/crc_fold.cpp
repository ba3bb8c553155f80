// CRCs by carry-less multiplication. A CRC register is the remainder of the message, times
// x^32, divided by the generator G; the remainder of a long message can be had piecewise,
// because 128 bits of input followed by F more bits count as those 128 bits times x^F, and x^F
// can be taken modulo G first. So each 128-bit register of input is multiplied by the two
// 32-bit constants (x^(F+64) mod G and x^F mod G), one per 64-bit half, and added (exclusive
// or) to the input F bits further on: the input is folded onto itself without ever dividing,
// four 128-bit registers side by side (or sixteen, in four 512-bit ones) so that the
// multiplier's latency is hidden. At the end the last 128 bits are reduced to the 32-bit
// register in two steps of 32 bits and a Barrett reduction.
//
// Every width is computed as a 32-bit CRC (see CrcFolding), in one of two bit orders. A model
// whose input bytes are not reflected reads its input most significant bit first: the bytes
// are loaded in reverse order so that bit k of a register is the coefficient of x^k, and the
// products come out as they are. A reflected model reads each byte from its lowest bit: bit k
// of a register is the coefficient of x^(127 - k), the loads need no shuffle, and a product of
// two 64-bit halves comes out one bit low (multiplied by x), which the constants take into
// account (they are x^(E - 1), not x^E).
//
// The SIMD functions carry their own target attributes, so the rest of the library stays
// baseline x86; which one runs is decided per call from CrcCpuFeatures. The 512-bit code ends
// with vzeroupper, so that SSE code after it (ours or the caller's) does not pay for dirty
// upper register halves.
#include "korvo/hashing/crc_fold.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define KORVO_CRC_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace korvo {

namespace {

// ---------------------------------------------------------------------------------------------
// Constants, in plain arithmetic.

// x^e mod G, where G = x^32 + g; bit k is the coefficient of x^k.
uint32_t XPowMod(uint32_t e, uint32_t g) {
  uint32_t r = 1;
  for (uint32_t i = 0; i < e; ++i) r = (r & 0x80000000u) != 0 ? (r << 1) ^ g : r << 1;
  return r;
}

// floor(x^64 / G), 33 bits, by long division: the dividend's x^64 goes at once, then each
// lower coefficient that is still set takes G times its distance to x^32.
uint64_t BarrettQuotient(uint32_t g) {
  const uint64_t full = (uint64_t{1} << 32) | g;
  uint64_t q = uint64_t{1} << 32;
  uint64_t rem = static_cast<uint64_t>(g) << 32;
  for (int j = 31; j >= 0; --j)
    if (((rem >> (32 + j)) & 1u) != 0) {
      q |= uint64_t{1} << j;
      rem ^= full << j;
    }
  return q;
}

uint64_t Reverse64(uint64_t v) {
  uint64_t r = 0;
  for (int i = 0; i < 64; ++i) {
    r = r << 1 | (v & 1u);
    v >>= 1;
  }
  return r;
}

// The fold distances of CrcFolding::fold, in bits.
constexpr uint32_t kFoldBits[6] = {128, 256, 384, 512, 1024, 2048};

}  // namespace

void CrcFoldingInit(CrcFolding* f, int32_t width, uint32_t poly, bool refin, bool refout) {
  std::memset(f, 0, sizeof *f);
  if (width < 8 || width > 32 || refin != refout) return;
  const uint32_t mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
  const uint32_t g = (poly & mask) << (32 - width);
  const uint64_t mu = BarrettQuotient(g);
  const uint64_t full = (uint64_t{1} << 32) | g;
  f->usable = 1;
  if (refin) {
    // A reflected 64-bit half holds the coefficient of x^(63 - k) in bit k, so a polynomial
    // of degree 63 or less is its bit reversal; the products' extra factor x is taken off the
    // exponents. The half at bit 0 of a register is its higher-degree one.
    for (int i = 0; i < 6; ++i) {
      f->fold[i][0] = Reverse64(XPowMod(kFoldBits[i] + 63, g));
      f->fold[i][1] = Reverse64(XPowMod(kFoldBits[i] - 1, g));
    }
    f->reduce[0] = Reverse64(XPowMod(95, g));
    f->reduce[1] = Reverse64(XPowMod(63, g));
    f->reduce[2] = Reverse64(mu);
    f->reduce[3] = Reverse64(full);
    f->crc32c = width == 32 && poly == 0x1EDC6F41u ? 1 : 0;
    // A register c in the low 32 bits of a half, times x^(8 B - 33) there, comes out as a half
    // whose crc32 from 0 is c times x^(8 B): the register past B zero bytes.
    for (int i = 0; i < 3; ++i)
      f->chain[i] =
          Reverse64(XPowMod(8u * static_cast<uint32_t>(kCrcChainBlocks[i]) - 33, g)) >> 32;
  } else {
    for (int i = 0; i < 6; ++i) {
      f->fold[i][0] = XPowMod(kFoldBits[i], g);
      f->fold[i][1] = XPowMod(kFoldBits[i] + 64, g);
    }
    f->reduce[0] = XPowMod(96, g);
    f->reduce[1] = XPowMod(64, g);
    f->reduce[2] = mu;
    f->reduce[3] = full;
  }
}

#if KORVO_CRC_X86

// ---------------------------------------------------------------------------------------------
// The CPU.

namespace {

CrcCpu QueryCpu() {
  CrcCpu cpu = {false, false, false};
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return cpu;
  const bool sse2 = (d & (1u << 26)) != 0;
  const bool pclmul = (c & (1u << 1)) != 0;
  const bool ssse3 = (c & (1u << 9)) != 0;
  const bool sse41 = (c & (1u << 19)) != 0;
  const bool sse42 = (c & (1u << 20)) != 0;
  const bool osxsave = (c & (1u << 27)) != 0;
  cpu.carryless128 = sse2 && pclmul && ssse3 && sse41;
  cpu.crc32 = cpu.carryless128 && sse42;
  if (!cpu.carryless128 || !osxsave) return cpu;
  unsigned xcr0 = 0, xcr0_high = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  // SSE, AVX, the mask registers and both halves of the 512-bit state saved by the OS.
  if ((xcr0 & 0xE6u) != 0xE6u) return cpu;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return cpu;
  const bool avx512f = (b & (1u << 16)) != 0;
  const bool avx512bw = (b & (1u << 30)) != 0;
  const bool vpclmulqdq = (c & (1u << 10)) != 0;
  // The 512-bit engine ends CRC-32C with the crc32 instruction, which every such CPU has; a
  // virtual one that hid it would get the 128-bit engine.
  cpu.carryless512 = avx512f && avx512bw && vpclmulqdq && cpu.crc32;
  return cpu;
}

}  // namespace

extern const CrcCpu CrcCpuFound = QueryCpu();

// ---------------------------------------------------------------------------------------------
// 128-bit folding.

#define KORVO_TARGET_CLMUL __attribute__((target("pclmul,ssse3,sse4.1")))
#define KORVO_TARGET_CLMUL512 \
  __attribute__((target("avx512f,avx512bw,vpclmulqdq,pclmul,ssse3,sse4.1")))

namespace {

// The 16 bytes at p as a register: as they are when reflected, else in reverse order.
template <bool kReflected>
KORVO_TARGET_CLMUL inline __m128i Load(const uint8_t* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if constexpr (kReflected) return v;
  return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

// The register where it meets the first 32 bits of the input.
template <bool kReflected>
KORVO_TARGET_CLMUL inline __m128i Seed(uint32_t reg) {
  if constexpr (kReflected) return _mm_cvtsi32_si128(static_cast<int>(reg));
  return _mm_set_epi32(static_cast<int>(reg), 0, 0, 0);
}

KORVO_TARGET_CLMUL inline __m128i Constants(const uint64_t* pair) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pair));
}

// x moved on by the distance of the constants k.
KORVO_TARGET_CLMUL inline __m128i Fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// The 32-bit register of the 128 bits r, which stand for the input so far.
template <bool kReflected>
KORVO_TARGET_CLMUL inline uint32_t Reduce(__m128i r, const CrcFolding* f) {
  const __m128i k = Constants(f->reduce);
  const __m128i m = Constants(f->reduce + 2);
  if constexpr (kReflected) {
    // r x^32: the high-degree half (bits 0-63) times x^96 mod G, the other moved up by 32
    // bits; 96 bits in bits 32-127.
    const __m128i t1 =
        _mm_xor_si128(_mm_clmulepi64_si128(r, k, 0x00), _mm_slli_si128(_mm_srli_si128(r, 8), 4));
    // Its top 32 coefficients (bits 32-63) times x^64 mod G, onto the low 64 (bits 64-127).
    const __m128i t2 = _mm_xor_si128(_mm_clmulepi64_si128(t1, k, 0x10),
                                     _mm_unpackhi_epi64(_mm_setzero_si128(), t1));
    // Barrett: the quotient q = floor(floor(t2 / x^32) mu / x^32) comes out in bits 31-62 of
    // the product; moved up one bit, the low half holds q alone. The remainder is t2 + q G,
    // whose low 32 coefficients land one bit below t2's.
    const __m128i top = _mm_and_si128(_mm_srli_si128(t2, 8), _mm_set_epi32(0, 0, 0, -1));
    const __m128i q = _mm_slli_epi64(_mm_clmulepi64_si128(top, m, 0x00), 1);
    const __m128i qg = _mm_slli_epi64(_mm_clmulepi64_si128(q, m, 0x10), 1);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(qg, t2), 3));
  } else {
    // r x^32: the high half times x^96 mod G, the low half moved up by 32 bits; 96 bits.
    const __m128i t1 =
        _mm_xor_si128(_mm_clmulepi64_si128(r, k, 0x01), _mm_slli_si128(_mm_move_epi64(r), 4));
    // Its top 32 bits (64-95) times x^64 mod G, onto its low 64.
    const __m128i t2 = _mm_xor_si128(_mm_clmulepi64_si128(t1, k, 0x11), _mm_move_epi64(t1));
    // Barrett: q = floor(floor(t2 / x^32) mu / x^32); the remainder is t2 + q G.
    const __m128i q = _mm_srli_epi64(_mm_clmulepi64_si128(_mm_srli_epi64(t2, 32), m, 0x00), 32);
    return static_cast<uint32_t>(
        _mm_cvtsi128_si32(_mm_xor_si128(_mm_clmulepi64_si128(q, m, 0x10), t2)));
  }
}

// The 128 bits that stand for the register run over blocks * 16 bytes at p (blocks >= 1).
template <bool kReflected>
KORVO_TARGET_CLMUL inline __m128i Fold128Register(const CrcFolding* f, uint32_t reg,
                                                  const uint8_t* p, size_t blocks) {
  __m128i x0 = _mm_xor_si128(Load<kReflected>(p), Seed<kReflected>(reg));
  if (blocks >= 4) {
    // Four registers each take every fourth block, 64 bytes apart; even with no more than four
    // blocks they join sooner side by side than folded one after another.
    __m128i x1 = Load<kReflected>(p + 16);
    __m128i x2 = Load<kReflected>(p + 32);
    __m128i x3 = Load<kReflected>(p + 48);
    p += 64;
    blocks -= 4;
    const __m128i k512 = Constants(f->fold[3]);
    for (; blocks >= 4; blocks -= 4, p += 64) {
      x0 = _mm_xor_si128(Fold(x0, k512), Load<kReflected>(p));
      x1 = _mm_xor_si128(Fold(x1, k512), Load<kReflected>(p + 16));
      x2 = _mm_xor_si128(Fold(x2, k512), Load<kReflected>(p + 32));
      x3 = _mm_xor_si128(Fold(x3, k512), Load<kReflected>(p + 48));
    }
    x0 = _mm_xor_si128(
        _mm_xor_si128(Fold(x0, Constants(f->fold[2])), Fold(x1, Constants(f->fold[1]))),
        _mm_xor_si128(Fold(x2, Constants(f->fold[0])), x3));
  } else {
    p += 16;
    blocks -= 1;
  }
  const __m128i k128 = Constants(f->fold[0]);
  for (; blocks > 0; --blocks, p += 16) x0 = _mm_xor_si128(Fold(x0, k128), Load<kReflected>(p));
  return x0;
}

// pshufb masks, read at an offset s from 0 to 16: kUp[s..] moves a register's bytes up by 16 - s
// places, kDown[s..] down by s places (the places left empty become zero); kHigh[s..] keeps its
// top s bytes.
alignas(64) const uint8_t kUp[32] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15};
alignas(64) const uint8_t kDown[32] = {
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
alignas(64) const uint8_t kHigh[32] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

KORVO_TARGET_CLMUL inline __m128i Mask(const uint8_t* table, size_t at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + at));
}

// x, which stands for the input up to `end`, run over the r bytes (1 to 15) before end + r,
// without reading outside the input: the last 16 bytes are loaded whole, overlapping what x
// holds. The r + 16 bytes of x and the tail split into the r oldest ones, moved on past the
// 16 after them, and those 16: the rest of x beside the tail.
template <bool kReflected>
KORVO_TARGET_CLMUL inline __m128i FoldTail(const CrcFolding* f, __m128i x, const uint8_t* end,
                                           size_t r) {
  const __m128i last = Load<kReflected>(end + r - 16);
  __m128i older, rest;
  if constexpr (kReflected) {
    // The oldest bytes sit low in the register.
    older = _mm_shuffle_epi8(x, Mask(kUp, r));
    rest = _mm_or_si128(_mm_shuffle_epi8(x, Mask(kDown, r)), _mm_and_si128(last, Mask(kHigh, r)));
  } else {
    // The oldest bytes sit high in the register.
    older = _mm_shuffle_epi8(x, Mask(kDown, 16 - r));
    rest = _mm_or_si128(_mm_shuffle_epi8(x, Mask(kUp, 16 - r)),
                        _mm_andnot_si128(Mask(kHigh, 16 - r), last));
  }
  return _mm_xor_si128(Fold(older, Constants(f->fold[0])), rest);
}

// The register run over all n >= 16 bytes at p.
template <bool kReflected>
KORVO_TARGET_CLMUL inline uint32_t Fold128Bytes(const CrcFolding* f, uint32_t reg, const uint8_t* p,
                                                size_t n) {
  const size_t blocks = n / 16;
  __m128i x = Fold128Register<kReflected>(f, reg, p, blocks);
  if (n % 16 != 0) x = FoldTail<kReflected>(f, x, p + blocks * 16, n % 16);
  return Reduce<kReflected>(x, f);
}

// ---------------------------------------------------------------------------------------------
// 512-bit folding: four 128-bit lanes per register, four registers.

// GCC 12's intrinsics pass _mm512_undefined_epi32() as the unused merge source of broadcasts
// and extracts, which its own flow analysis then calls uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

template <bool kReflected>
KORVO_TARGET_CLMUL512 inline __m512i Load512(const uint8_t* p) {
  const __m512i v = _mm512_loadu_si512(p);
  if constexpr (kReflected) return v;
  return _mm512_shuffle_epi8(v, _mm512_broadcast_i32x4(_mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                                                    10, 11, 12, 13, 14, 15)));
}

// Each lane of z moved on by the distance of the constants k, plus y.
KORVO_TARGET_CLMUL512 inline __m512i Fold512(__m512i z, __m512i k, __m512i y) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(z, k, 0x00),
                                   _mm512_clmulepi64_epi128(z, k, 0x11), y, 0x96);
}

KORVO_TARGET_CLMUL512 inline __m512i Constants512(const uint64_t* pair) {
  return _mm512_broadcast_i32x4(Constants(pair));
}

// The 128 bits that stand for the register run over blocks * 16 bytes at p (blocks >= 16),
// with the upper halves of the vector registers left clean.
template <bool kReflected>
__attribute__((always_inline)) KORVO_TARGET_CLMUL512 inline __m128i Fold512Register(
    const CrcFolding* f, uint32_t reg, const uint8_t* p, size_t blocks) {
  __m512i z0 =
      _mm512_xor_si512(Load512<kReflected>(p), _mm512_zextsi128_si512(Seed<kReflected>(reg)));
  __m512i z1 = Load512<kReflected>(p + 64);
  __m512i z2 = Load512<kReflected>(p + 128);
  __m512i z3 = Load512<kReflected>(p + 192);
  p += 256;
  blocks -= 16;
  const __m512i k2048 = Constants512(f->fold[5]);
  for (; blocks >= 16; blocks -= 16, p += 256) {
    z0 = Fold512(z0, k2048, Load512<kReflected>(p));
    z1 = Fold512(z1, k2048, Load512<kReflected>(p + 64));
    z2 = Fold512(z2, k2048, Load512<kReflected>(p + 128));
    z3 = Fold512(z3, k2048, Load512<kReflected>(p + 192));
  }
  const __m512i k1024 = Constants512(f->fold[4]);
  const __m512i k512 = Constants512(f->fold[3]);
  z0 = Fold512(Fold512(z0, k1024, z2), k512, Fold512(z1, k1024, z3));
  for (; blocks >= 4; blocks -= 4, p += 64) z0 = Fold512(z0, k512, Load512<kReflected>(p));
  // The four lanes into one: the first three moved on to the fourth.
  const __m512i k = _mm512_inserti32x4(
      _mm512_inserti32x4(_mm512_inserti32x4(_mm512_setzero_si512(), Constants(f->fold[2]), 0),
                         Constants(f->fold[1]), 1),
      Constants(f->fold[0]), 2);
  const __m512i t = Fold512(z0, k, _mm512_setzero_si512());
  __m128i x = _mm_xor_si128(
      _mm_xor_si128(_mm512_castsi512_si128(t), _mm512_extracti32x4_epi32(t, 1)),
      _mm_xor_si128(_mm512_extracti32x4_epi32(t, 2), _mm512_extracti32x4_epi32(z0, 3)));
  const __m128i k128 = Constants(f->fold[0]);
  for (; blocks > 0; --blocks, p += 16) x = _mm_xor_si128(Fold(x, k128), Load<kReflected>(p));
  _mm256_zeroupper();
  return x;
}

// CRC-32C's register of the reflected 128 bits r: r times x^32 modulo G is the crc32
// instruction's register from zero over r's 16 bytes, two instructions where the reduction
// takes four multiplications and the shifts between them (CrcCpu::carryless512 includes it).
KORVO_TARGET_CLMUL512 inline uint32_t ReduceByInstruction(__m128i r) {
#if defined(__x86_64__)
  const uint64_t lo = static_cast<uint64_t>(_mm_cvtsi128_si64(r));
  const uint64_t hi = static_cast<uint64_t>(_mm_extract_epi64(r, 1));
  return static_cast<uint32_t>(_mm_crc32_u64(_mm_crc32_u64(0, lo), hi));
#else
  uint32_t c = 0;
  for (int i = 0; i < 4; ++i) {
    c = _mm_crc32_u32(c, static_cast<uint32_t>(_mm_cvtsi128_si32(r)));
    r = _mm_srli_si128(r, 4);
  }
  return c;
#endif
}

template <bool kReflected>
__attribute__((always_inline)) KORVO_TARGET_CLMUL512 inline uint32_t Fold512Bytes(
    const CrcFolding* f, uint32_t reg, const uint8_t* p, size_t n) {
  const size_t blocks = n / 16;
  __m128i x = Fold512Register<kReflected>(f, reg, p, blocks);
  if (n % 16 != 0) x = FoldTail<kReflected>(f, x, p + blocks * 16, n % 16);
  if constexpr (kReflected)
    if (f->crc32c != 0) return ReduceByInstruction(x);
  return Reduce<kReflected>(x, f);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// ---------------------------------------------------------------------------------------------
// The crc32 instruction, which is CRC-32C's reflected register update.

#define KORVO_TARGET_CRC32 __attribute__((target("sse4.2,pclmul")))

// The register over 8 bytes.
KORVO_TARGET_CRC32 inline uint32_t Crc32Step(uint32_t c, const uint8_t* p) {
#if defined(__x86_64__)
  uint64_t v;
  std::memcpy(&v, p, 8);
  return static_cast<uint32_t>(_mm_crc32_u64(c, v));
#else
  uint32_t lo, hi;
  std::memcpy(&lo, p, 4);
  std::memcpy(&hi, p + 4, 4);
  return _mm_crc32_u32(_mm_crc32_u32(c, lo), hi);
#endif
}

// The register c moved on past the zero bytes of the constant k (see CrcFoldingInit).
KORVO_TARGET_CRC32 inline uint32_t PastZeros(uint32_t c, uint64_t k) {
  const __m128i product =
      _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(c)),
                           _mm_cvtsi32_si128(static_cast<int>(static_cast<uint32_t>(k))), 0x00);
  const uint32_t lo = static_cast<uint32_t>(_mm_cvtsi128_si32(product));
  const uint32_t hi = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(product, 4)));
  return _mm_crc32_u32(_mm_crc32_u32(0, lo), hi);
}

KORVO_TARGET_CRC32 uint32_t Crc32Chains(const CrcFolding* f, uint32_t c, const uint8_t* p,
                                        size_t n) {
  // Each instruction waits for the one before it on its register: three registers over three
  // blocks keep the unit busy, and join at the end of the blocks.
  for (int size = 0; size < 3; ++size) {
    const size_t block = static_cast<size_t>(kCrcChainBlocks[size]);
    const uint64_t k = f->chain[size];
    for (; n >= 3 * block; n -= 3 * block, p += 3 * block) {
      uint32_t c0 = c, c1 = 0, c2 = 0;
      for (size_t i = 0; i < block; i += 8) {
        c0 = Crc32Step(c0, p + i);
        c1 = Crc32Step(c1, p + block + i);
        c2 = Crc32Step(c2, p + 2 * block + i);
      }
      c = PastZeros(PastZeros(c0, k) ^ c1, k) ^ c2;
    }
  }
  for (; n >= 8; n -= 8, p += 8) c = Crc32Step(c, p);
  for (; n > 0; --n, ++p) c = _mm_crc32_u8(c, *p);
  return c;
}

}  // namespace

KORVO_TARGET_CLMUL uint32_t CrcFold128(const CrcFolding* folding, bool reflected, uint32_t reg,
                                       const uint8_t* p, size_t n) {
  return reflected ? Fold128Bytes<true>(folding, reg, p, n)
                   : Fold128Bytes<false>(folding, reg, p, n);
}

KORVO_TARGET_CLMUL512 uint32_t CrcFold512(const CrcFolding* folding, bool reflected, uint32_t reg,
                                          const uint8_t* p, size_t n) {
  return reflected ? Fold512Bytes<true>(folding, reg, p, n)
                   : Fold512Bytes<false>(folding, reg, p, n);
}

uint32_t CrcInstruction(const CrcFolding* folding, uint32_t reg, const uint8_t* p, size_t n) {
  return Crc32Chains(folding, reg, p, n);
}

namespace {

__attribute__((noinline)) KORVO_TARGET_CRC32 uint32_t InstructionModelChains(const CrcModel* model,
                                                                             const uint8_t* p,
                                                                             size_t n) {
  const uint32_t c = Crc32Chains(&model->folding, model->reflected_init & model->mask, p, n);
  return (c ^ model->xorout) & model->mask;
}

}  // namespace

// Below three of the chains' smallest blocks there is one chain, and the call into them with
// its frame and its tests of the block sizes would cost as much as the instructions: such
// inputs are run here, 8 bytes a step and the last few in one step of 4, 2 and 1.
KORVO_TARGET_CRC32 uint32_t CrcInstructionModel(const CrcModel* model, const uint8_t* p, size_t n) {
  if (n >= 3 * static_cast<size_t>(kCrcChainBlocks[2])) return InstructionModelChains(model, p, n);
  uint32_t c = model->reflected_init & model->mask;
  for (; n >= 8; n -= 8, p += 8) c = Crc32Step(c, p);
  if ((n & 4) != 0) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    c = _mm_crc32_u32(c, v);
    p += 4;
  }
  if ((n & 2) != 0) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    c = _mm_crc32_u16(c, v);
    p += 2;
  }
  if ((n & 1) != 0) c = _mm_crc32_u8(c, *p);
  return (c ^ model->xorout) & model->mask;
}

namespace {

// The model's CRC by Fold (Fold128Bytes or Fold512Bytes) over the n bytes at p: the register
// starts and ends as the braided engine keeps it (CrcFolding), a left-shifting model's at the
// top of the word. A function template cannot be handed to another, hence the macro.
#define KORVO_FOLD_MODEL(Fold, model, p, n)                             \
  const CrcFolding* f = &(model)->folding;                              \
  const uint32_t mask = (model)->mask;                                  \
  uint32_t c;                                                           \
  if ((model)->refout != 0) {                                           \
    c = Fold<true>(f, (model)->reflected_init & mask, p, n);            \
  } else {                                                              \
    const int shift = 32 - (model)->width;                              \
    c = Fold<false>(f, ((model)->init & mask) << shift, p, n) >> shift; \
  }                                                                     \
  return (c ^ (model)->xorout) & mask

// Apart, and all of a piece, so that the short inputs' way through CrcFoldModel needs no stack
// frame of its own and the long ones' no calls.
__attribute__((noinline)) KORVO_TARGET_CLMUL512 uint32_t FoldModelWide(const CrcModel* model,
                                                                       const uint8_t* p, size_t n) {
  KORVO_FOLD_MODEL(Fold512Bytes, model, p, n);
}

}  // namespace

KORVO_TARGET_CLMUL uint32_t CrcFoldModel(const CrcModel* model, const uint8_t* p, size_t n) {
  if (n >= 256 && CrcCpuFound.carryless512) return FoldModelWide(model, p, n);
  KORVO_FOLD_MODEL(Fold128Bytes, model, p, n);
}

#undef KORVO_FOLD_MODEL

#else  // not x86: the tables serve every model.

extern const CrcCpu CrcCpuFound = {false, false, false};

uint32_t CrcFold128(const CrcFolding*, bool, uint32_t reg, const uint8_t*, size_t) { return reg; }
uint32_t CrcFoldModel(const CrcModel*, const uint8_t*, size_t) { return 0; }
uint32_t CrcFold512(const CrcFolding*, bool, uint32_t reg, const uint8_t*, size_t) { return reg; }
uint32_t CrcInstruction(const CrcFolding*, uint32_t reg, const uint8_t*, size_t) { return reg; }
uint32_t CrcInstructionModel(const CrcModel*, const uint8_t*, size_t) { return 0; }

#endif

}  // namespace korvo
