// Zero-terminated strings and the case operations on them and on byte strings. Every walk stops
// at the terminator or at its limit, whichever comes first; the searches read whole aligned
// blocks that may reach past the terminator, never past its page (see FindStop).
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "korvo/strings/_str.h"

namespace korvo {

namespace {

inline uint8_t U8(char c) { return static_cast<uint8_t>(c); }

}  // namespace

char* ZFromBounded(char* destination, const BoundedString& s) {
  // The bounded string's bytes are not terminated: the limit keeps the walk inside them.
  return ZCopyMax(destination, s.bytes, s.length);
}

namespace {

// The searches test a block of 16 bytes per step for the terminator and for the one or two
// bytes they look for, and find the position inside a block only once it has one of them; so
// the scan costs the same wherever the compiler places its loop. It reads aligned blocks, from
// the one that holds the string's first byte on. Such a block never reaches into another page
// than the bytes of the string it holds, so reading the bytes before the string and after the
// terminator that share its block cannot fault; none of them is ever taken for a result. The
// address sanitizer would still flag them (and the thread sanitizer a neighbour's write to
// them), hence the exemption of the scan.
#define KORVO_WHOLE_BLOCKS __attribute__((no_sanitize("address", "thread")))
constexpr size_t kBlock = 16;

// When the bytes looked for differ in at most one bit, as a letter and its other case do in
// code page 1251 (but for the pair 0xA8 and 0xB8), setting that bit in every byte makes both
// one byte.
inline bool OneBitApart(uint8_t a, uint8_t b) {
  const uint8_t diff = a ^ b;
  return (diff & (diff - 1)) == 0;
}

#if defined(__SSE2__)

// Compares 16 bytes at once.
class Stops {
 public:
  Stops(uint8_t a, uint8_t b)
      : fold_(_mm_set1_epi8(static_cast<char>(OneBitApart(a, b) ? a ^ b : 0))),
        want_a_(_mm_set1_epi8(static_cast<char>(OneBitApart(a, b) ? a | b : a))),
        want_b_(_mm_set1_epi8(static_cast<char>(OneBitApart(a, b) ? a | b : b))) {}
  // Bit i set when byte i of the aligned block at p is a stop.
  KORVO_WHOLE_BLOCKS uint32_t In(uintptr_t p) const {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i folded = _mm_or_si128(v, fold_);
    const __m128i hits = _mm_or_si128(
        _mm_cmpeq_epi8(v, _mm_setzero_si128()),
        _mm_or_si128(_mm_cmpeq_epi8(folded, want_a_), _mm_cmpeq_epi8(folded, want_b_)));
    return static_cast<uint32_t>(_mm_movemask_epi8(hits));
  }

 private:
  __m128i fold_, want_a_, want_b_;
};

#else

// Compares the bytes of a machine word at once, as many words as make a block.
class Stops {
 public:
  Stops(uint8_t a, uint8_t b)
      : fold_(kOnes * static_cast<uint8_t>(OneBitApart(a, b) ? a ^ b : 0)),
        want_a_(kOnes * static_cast<uint8_t>(OneBitApart(a, b) ? a | b : a)),
        want_b_(kOnes * static_cast<uint8_t>(OneBitApart(a, b) ? a | b : b)) {}
  // Bit i set when byte i of the aligned block at p is a stop.
  KORVO_WHOLE_BLOCKS uint32_t In(uintptr_t p) const {
    Word w[kWords];
    Word any = 0;
    for (size_t k = 0; k < kWords; ++k) {
      w[k] = *reinterpret_cast<const AliasedWord*>(p + k * kWord);
      any |= Any(w[k]);
    }
    // Most blocks hold no stop, and the test for any is cheaper than the one for where.
    if (any == 0) return 0;
    uint32_t bits = 0;
    for (size_t k = 0; k < kWords; ++k) bits |= Bits(Exact(w[k])) << (k * kWord);
    return bits;
  }

 private:
  using Word = uintptr_t;
  typedef Word __attribute__((may_alias)) AliasedWord;
  static constexpr size_t kWord = sizeof(Word);
  static constexpr size_t kWords = kBlock / kWord;
  static constexpr Word kOnes = ~Word{0} / 0xFF;  // 0x01 in every byte
  static constexpr Word kHighs = kOnes * 0x80;    // 0x80 in every byte
  static constexpr Word kLows = ~kHighs;          // 0x7F in every byte

  // Non-zero exactly when some byte of x is 0; it tells whether, not where (a flag may also
  // stand at a byte above a zero byte).
  static Word HasZeroByte(Word x) { return (x - kOnes) & ~x & kHighs; }
  // 0x80 in exactly the bytes of x that are 0.
  static Word ZeroBytes(Word x) { return ~(((x & kLows) + kLows) | x | kLows); }
  // Bit i set for each flagged byte at memory position i of the word. On a little-endian host
  // one multiplication gathers the flags, bit 8i + 7 to bit i of the top byte: every partial
  // product lands on a bit of its own, so nothing carries.
  static uint32_t Bits(Word flags) {
    if constexpr (std::endian::native == std::endian::little) {
      Word gather = 0;
      for (size_t k = 0; k < kWord; ++k) gather |= Word{1} << (8 * k + (kWord - 1 - k));
      return static_cast<uint32_t>(((flags >> 7) * gather) >> (8 * (kWord - 1)));
    } else {
      uint32_t bits = 0;
      for (size_t i = 0; i < kWord; ++i)
        bits |= static_cast<uint32_t>((flags >> (8 * (kWord - 1 - i) + 7)) & 1u) << i;
      return bits;
    }
  }
  Word Any(Word w) const {
    const Word folded = w | fold_;
    return HasZeroByte(w) | HasZeroByte(folded ^ want_a_) | HasZeroByte(folded ^ want_b_);
  }
  Word Exact(Word w) const {
    const Word folded = w | fold_;
    return ZeroBytes(w) | ZeroBytes(folded ^ want_a_) | ZeroBytes(folded ^ want_b_);
  }

  Word fold_, want_a_, want_b_;
};

#endif

// The first byte at or after s that is the terminator, a or b (a and b may be the same byte).
const uint8_t* FindStop(const uint8_t* s, uint8_t a, uint8_t b) {
  const Stops stops(a, b);
  const uintptr_t start = reinterpret_cast<uintptr_t>(s);
  uintptr_t p = start - start % kBlock;
  // The first block without the bytes before s.
  uint32_t bits = stops.In(p) >> (start - p);
  if (bits != 0) return s + std::countr_zero(bits);
  do {
    p += kBlock;
    bits = stops.In(p);
  } while (bits == 0);
  return s + (p - start + static_cast<size_t>(std::countr_zero(bits)));
}

// The bytes whose UpperTable value is that of c: its upper-case and its lower-case form (c
// itself for a byte without case). The case tables pair each upper-case letter with one
// lower-case letter and map every other byte to itself, so no third byte shares the value, and
// both forms come from one lookup each, not from a chain of lookups.
struct CaseBytes {
  uint8_t upper;
  uint8_t lower;
};

inline CaseBytes CaseBytesOf(char c) { return {UpperTable[U8(c)], LowerTable[U8(c)]}; }

// True when reading `bytes` bytes from p stays within p's page (pages have at least 4096
// bytes).
inline bool WithinPage(const void* p, size_t bytes) {
  return reinterpret_cast<uintptr_t>(p) % 4096 <= 4096 - bytes;
}

#if defined(__SSE2__)

// Marked as the scans are: a separate function of its own is instrumented apart from them.
KORVO_WHOLE_BLOCKS inline __m128i Load(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
inline uint32_t Mask(__m128i v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }
inline __m128i Bytes(uint8_t b) { return _mm_set1_epi8(static_cast<char>(b)); }

// 0xFF in the bytes of v within first .. first + count - 1, 0 elsewhere (unsigned bytes; count
// below 128). Moved so that `first` becomes -128, the range is one signed compare: two steps
// instead of three on the way of every case mapping.
inline __m128i InRange(__m128i v, uint8_t first, uint8_t count) {
  const __m128i t = _mm_add_epi8(v, Bytes(static_cast<uint8_t>(0x80 - first)));
  return _mm_cmplt_epi8(t, Bytes(static_cast<uint8_t>(0x80 + count)));
}

// UpperTable and LowerTable of 16 bytes at once: the tables' content is the letter lists'
// (a..z, 0xE0..0xFF and 0xB8 move down by 0x20 or 0x10, and back), and the suites hold these
// to the tables for every byte.
inline __m128i UpperBlock(__m128i v) {
  const __m128i by_20 = _mm_or_si128(InRange(v, 'a', 26), InRange(v, 0xE0, 32));
  const __m128i by_10 = _mm_cmpeq_epi8(v, Bytes(0xB8));
  return _mm_sub_epi8(
      v, _mm_or_si128(_mm_and_si128(by_20, Bytes(0x20)), _mm_and_si128(by_10, Bytes(0x10))));
}
inline __m128i LowerBlock(__m128i v) {
  const __m128i by_20 = _mm_or_si128(InRange(v, 'A', 26), InRange(v, 0xC0, 32));
  const __m128i by_10 = _mm_cmpeq_epi8(v, Bytes(0xA8));
  return _mm_add_epi8(
      v, _mm_or_si128(_mm_and_si128(by_20, Bytes(0x20)), _mm_and_si128(by_10, Bytes(0x10))));
}

// The first n bytes of v (n below 16) stored at p, and nothing past them: in pieces of 8, 4, 2
// and 1 bytes, not a byte at a time through the table.
inline void StoreFirst(char* p, __m128i v, size_t n) {
  alignas(16) char bytes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(bytes), v);
  size_t k = 0;
  if ((n & 8) != 0) {
    std::memcpy(p, bytes, 8);
    k = 8;
  }
  if ((n & 4) != 0) {
    std::memcpy(p + k, bytes + k, 4);
    k += 4;
  }
  if ((n & 2) != 0) {
    std::memcpy(p + k, bytes + k, 2);
    k += 2;
  }
  if ((n & 1) != 0) p[k] = bytes[k];
}

// Zero exactly in the bytes where a has its terminator or a and b differ.
inline __m128i Continues(__m128i a, __m128i b) { return _mm_min_epu8(a, _mm_cmpeq_epi8(a, b)); }
inline uint32_t Stops16(__m128i a, __m128i b) {
  return Mask(_mm_cmpeq_epi8(Continues(a, b), _mm_setzero_si128()));
}

#endif

// The compares walk both strings in blocks (32 or 16 bytes, four at a time while there is
// room), each read whole while it stays within both strings' pages, byte by byte for the few
// positions where one would cross into the next page; bytes read past a terminator are never
// taken, as in FindStop.

#if defined(__SSE2__)
template <bool fold>
inline __m128i Map16(__m128i v) {
  if constexpr (fold) return UpperBlock(v);
  return v;
}
#endif

// One step of the compare at position i: true with the result in *at when it stops in this
// step (n when the stop lies at or past n); otherwise i moves on past what was compared.
template <bool fold>
KORVO_WHOLE_BLOCKS inline bool StopStep(const uint8_t* a, const uint8_t* b, size_t n, size_t* i,
                                        size_t* at) {
#if defined(__SSE2__)
  if (WithinPage(a + *i, 16) && WithinPage(b + *i, 16)) {
    const uint32_t bits = Stops16(Map16<fold>(Load(a + *i)), Map16<fold>(Load(b + *i)));
    if (bits == 0) {
      *i += 16;
      return false;
    }
    const size_t stop = *i + static_cast<size_t>(std::countr_zero(bits));
    *at = stop < n ? stop : n;
    return true;
  }
#else
  if constexpr (!fold) {
    // A machine word at a time where one can be read; any difference or zero byte in it leaves
    // the byte step below to find the position.
    using Word = uintptr_t;
    constexpr Word kOnes = ~Word{0} / 0xFF;
    if (WithinPage(a + *i, sizeof(Word)) && WithinPage(b + *i, sizeof(Word))) {
      Word wa = 0, wb = 0;
      std::memcpy(&wa, a + *i, sizeof wa);
      std::memcpy(&wb, b + *i, sizeof wb);
      if (((wa ^ wb) | ((wa - kOnes) & ~wa & (kOnes * 0x80))) == 0) {
        *i += sizeof(Word);
        return false;
      }
    }
  }
#endif
  const uint8_t x = fold ? UpperTable[a[*i]] : a[*i];
  const uint8_t y = fold ? UpperTable[b[*i]] : b[*i];
  if (x != y || x == 0) {
    *at = *i;
    return true;
  }
  ++*i;
  return false;
}

// The first position below n at which a has its terminator or a and b differ; n when none. With
// `fold` the bytes are compared through UpperTable (only the terminator maps to 0).
// Bytes from p to the end of its page.
inline size_t PageRoom(const void* p) { return 4096 - reinterpret_cast<uintptr_t>(p) % 4096; }

// The first position below n at which a has its terminator or a and b differ; n when none. With
// `fold` the bytes are compared through UpperTable (only the terminator maps to 0).
//
// Where a block would cross a page end of either string, the block that ends at that page end
// is compared instead: it begins at positions already compared (equal and no terminator, so
// within both strings), which can only give no stop there.
template <bool fold>
KORVO_WHOLE_BLOCKS size_t FirstStopPortable(const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0, at = 0;
#if defined(__SSE2__)
  // The first block, then on from where a's blocks are aligned.
  if (WithinPage(a, 16) && WithinPage(b, 16)) {
    const uint32_t bits = Stops16(Map16<fold>(Load(a)), Map16<fold>(Load(b)));
    if (bits != 0) {
      const size_t stop = static_cast<size_t>(std::countr_zero(bits));
      return stop < n ? stop : n;
    }
    i = 16 - reinterpret_cast<uintptr_t>(a) % 16;
  }
#endif
  while (i < n) {
#if defined(__SSE2__)
    if (n - i >= 64 && WithinPage(a + i, 64) && WithinPage(b + i, 64)) {
      const __m128i c0 = Continues(Map16<fold>(Load(a + i)), Map16<fold>(Load(b + i)));
      const __m128i c1 = Continues(Map16<fold>(Load(a + i + 16)), Map16<fold>(Load(b + i + 16)));
      const __m128i c2 = Continues(Map16<fold>(Load(a + i + 32)), Map16<fold>(Load(b + i + 32)));
      const __m128i c3 = Continues(Map16<fold>(Load(a + i + 48)), Map16<fold>(Load(b + i + 48)));
      const __m128i zero = _mm_setzero_si128();
      const __m128i all = _mm_min_epu8(_mm_min_epu8(c0, c1), _mm_min_epu8(c2, c3));
      if (Mask(_mm_cmpeq_epi8(all, zero)) == 0) {
        i += 64;
        continue;
      }
      const uint64_t bits = Mask(_mm_cmpeq_epi8(c0, zero)) |
                            static_cast<uint64_t>(Mask(_mm_cmpeq_epi8(c1, zero))) << 16 |
                            static_cast<uint64_t>(Mask(_mm_cmpeq_epi8(c2, zero))) << 32 |
                            static_cast<uint64_t>(Mask(_mm_cmpeq_epi8(c3, zero))) << 48;
      const size_t stop = i + static_cast<size_t>(std::countr_zero(bits));
      return stop < n ? stop : n;
    }
    const size_t room = std::min(PageRoom(a + i), PageRoom(b + i));
    if (room >= 16 || i + room >= 16) {
      const size_t j = room >= 16 ? i : i + room - 16;
      const uint32_t bits = Stops16(Map16<fold>(Load(a + j)), Map16<fold>(Load(b + j)));
      if (bits != 0) {
        const size_t stop = j + static_cast<size_t>(std::countr_zero(bits));
        return stop < n ? stop : n;
      }
      i = j + 16;
      continue;
    }
#endif
    if (StopStep<fold>(a, b, n, &i, &at)) return at;
  }
  return n;
}

// The result of a compare that stopped at position i.
template <bool fold>
int32_t DifferenceAt(const char* a, const char* b, size_t i) {
  const uint8_t x = U8(a[i]), y = U8(b[i]);
  return fold ? static_cast<int32_t>(UpperTable[x]) - UpperTable[y] : static_cast<int32_t>(x) - y;
}

inline const uint8_t* AsBytes(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))

// The same walk with the 32-byte blocks of processors that have them (AVX2), chosen at run time.
#define KORVO_AVX2 __attribute__((target("avx2")))

KORVO_AVX2 KORVO_WHOLE_BLOCKS inline __m256i Load32(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
KORVO_AVX2 inline __m256i Bytes32(uint8_t b) { return _mm256_set1_epi8(static_cast<char>(b)); }
KORVO_AVX2 inline __m256i InRange32(__m256i v, uint8_t first, uint8_t count) {
  const __m256i t = _mm256_add_epi8(v, Bytes32(static_cast<uint8_t>(0x80 - first)));
  return _mm256_cmpgt_epi8(Bytes32(static_cast<uint8_t>(0x80 + count)), t);
}
template <bool fold>
KORVO_AVX2 inline __m256i Map32(__m256i v) {
  if constexpr (!fold) return v;
  const __m256i by_20 = _mm256_or_si256(InRange32(v, 'a', 26), InRange32(v, 0xE0, 32));
  const __m256i by_10 = _mm256_cmpeq_epi8(v, Bytes32(0xB8));
  return _mm256_sub_epi8(v, _mm256_or_si256(_mm256_and_si256(by_20, Bytes32(0x20)),
                                            _mm256_and_si256(by_10, Bytes32(0x10))));
}
KORVO_AVX2 inline __m256i Continues32(__m256i a, __m256i b) {
  return _mm256_min_epu8(a, _mm256_cmpeq_epi8(a, b));
}
KORVO_AVX2 inline uint32_t Zeros32(__m256i v) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
}

// The positions before `compared` are known to hold no stop.
template <bool fold>
KORVO_AVX2 KORVO_WHOLE_BLOCKS size_t FirstStopAvx2(const uint8_t* a, const uint8_t* b, size_t n,
                                                   size_t compared) {
  size_t i = compared, at = 0;
  // On from where a's blocks are aligned (fewer of them straddle two cache lines): back among
  // the positions compared, or past a first block.
  const size_t misaligned = reinterpret_cast<uintptr_t>(a + i) % 32;
  if (misaligned != 0 && misaligned <= i) {
    i -= misaligned;
  } else if (misaligned != 0 && WithinPage(a + i, 32) && WithinPage(b + i, 32)) {
    const uint32_t bits =
        Zeros32(Continues32(Map32<fold>(Load32(a + i)), Map32<fold>(Load32(b + i))));
    if (bits != 0) {
      const size_t stop = i + static_cast<size_t>(std::countr_zero(bits));
      return stop < n ? stop : n;
    }
    i += 32 - misaligned;
  }
  while (i < n) {
    if (n - i >= 128 && WithinPage(a + i, 128) && WithinPage(b + i, 128)) {
      const __m256i c0 = Continues32(Map32<fold>(Load32(a + i)), Map32<fold>(Load32(b + i)));
      const __m256i c1 =
          Continues32(Map32<fold>(Load32(a + i + 32)), Map32<fold>(Load32(b + i + 32)));
      const __m256i c2 =
          Continues32(Map32<fold>(Load32(a + i + 64)), Map32<fold>(Load32(b + i + 64)));
      const __m256i c3 =
          Continues32(Map32<fold>(Load32(a + i + 96)), Map32<fold>(Load32(b + i + 96)));
      if (Zeros32(_mm256_min_epu8(_mm256_min_epu8(c0, c1), _mm256_min_epu8(c2, c3))) == 0) {
        i += 128;
        continue;
      }
      const __m256i c[4] = {c0, c1, c2, c3};
      for (size_t k = 0;; ++k) {
        const uint32_t bits = Zeros32(c[k]);
        if (bits != 0) {
          const size_t stop = i + 32 * k + static_cast<size_t>(std::countr_zero(bits));
          return stop < n ? stop : n;
        }
      }
    }
    const size_t room = std::min(PageRoom(a + i), PageRoom(b + i));
    if (room >= 32 || i + room >= 32) {
      const size_t j = room >= 32 ? i : i + room - 32;
      const uint32_t bits =
          Zeros32(Continues32(Map32<fold>(Load32(a + j)), Map32<fold>(Load32(b + j))));
      if (bits != 0) {
        const size_t stop = j + static_cast<size_t>(std::countr_zero(bits));
        return stop < n ? stop : n;
      }
      i = j + 32;
      continue;
    }
    if (StopStep<fold>(a, b, n, &i, &at)) return at;
  }
  return n;
}

// Bit i set when byte i of the aligned block at p is the terminator or not in the set: the set's
// 32 bytes are two tables of 16, looked up by bits 3..6 of each byte and chosen by its bit 7;
// bits 0..2 pick the bit.
KORVO_AVX2 KORVO_WHOLE_BLOCKS inline uint32_t SkipStops(uintptr_t p, __m256i low_table,
                                                        __m256i high_table, __m256i bit_of) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i index = _mm256_and_si256(_mm256_srli_epi16(c, 3), Bytes32(0x0F));
  const __m256i row = _mm256_blendv_epi8(_mm256_shuffle_epi8(low_table, index),
                                         _mm256_shuffle_epi8(high_table, index), c);
  const __m256i bit = _mm256_shuffle_epi8(bit_of, _mm256_and_si256(c, Bytes32(7)));
  const __m256i out = _mm256_cmpeq_epi8(_mm256_and_si256(row, bit), zero);
  return static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_or_si256(out, _mm256_cmpeq_epi8(c, zero))));
}

// The first byte at or after s that is the terminator or not in the set, 32 bytes a step, in
// aligned blocks from the one that holds s, as FindStop reads.
KORVO_AVX2 const uint8_t* SkipSetAvx2(const uint8_t* s, const ByteSet& set) {
  static_assert(sizeof set.bits == 32,
                "a set is 32 bytes, bit b of the set bit b % 8 of byte b / 8");
  static_assert(std::endian::native == std::endian::little, "x86 is little-endian");
  const __m256i low_table =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(set.bits)));
  const __m256i high_table =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(set.bits + 4)));
  const __m256i bit_of =
      _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16,
                       32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const uintptr_t start = reinterpret_cast<uintptr_t>(s);
  uintptr_t p = start - start % 32;
  uint32_t bits = SkipStops(p, low_table, high_table, bit_of) >> (start - p);
  if (bits != 0) return s + std::countr_zero(bits);
  do {
    p += 32;
    bits = SkipStops(p, low_table, high_table, bit_of);
  } while (bits == 0);
  return s + (p - start + static_cast<size_t>(std::countr_zero(bits)));
}

bool DetectAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

// Asked once, while the library loads, so that a call asks a plain flag and not a guarded
// local's state (a guard that keeps registers saved in every caller). Start-up code that runs
// before sees false, and takes the 16-byte and byte walks, which give the same results.
bool has_avx2 = DetectAvx2();

inline bool HasAvx2() { return has_avx2; }

// The compare of the first n positions (the result of ZCompareMax, or of ZCompareMaxNoCase with
// `fold`) with the walk past the first block apart: a short compare, done in that block, then
// saves no registers for the longer walks' loops.
template <bool fold>
__attribute__((noinline)) int32_t DifferenceLong(const char* a, const char* b, size_t n,
                                                 size_t compared) {
  const size_t i = HasAvx2() ? FirstStopAvx2<fold>(AsBytes(a), AsBytes(b), n, compared)
                             : FirstStopPortable<fold>(AsBytes(a), AsBytes(b), n);
  return i == n ? 0 : DifferenceAt<fold>(a, b, i);
}

template <bool fold>
KORVO_WHOLE_BLOCKS inline int32_t Difference(const char* a, const char* b, size_t n) {
  // Short strings end in their first block, before the choice of the walk costs anything.
  size_t compared = 0;
  if (WithinPage(a, 16) && WithinPage(b, 16)) {
    const uint32_t bits = Stops16(Map16<fold>(Load(a)), Map16<fold>(Load(b)));
    if (bits != 0) {
      const size_t stop = static_cast<size_t>(std::countr_zero(bits));
      return stop < n ? DifferenceAt<fold>(a, b, stop) : 0;
    }
    if (n <= 16) return 0;
    compared = 16;
  }
  return DifferenceLong<fold>(a, b, n, compared);
}

#else

template <bool fold>
int32_t Difference(const char* a, const char* b, size_t n) {
  const size_t i = FirstStopPortable<fold>(AsBytes(a), AsBytes(b), n);
  return i == n ? 0 : DifferenceAt<fold>(a, b, i);
}

#endif

// The first n bytes of a and b have the same UpperTable values.
bool SameNoCase(const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    if (Mask(_mm_cmpeq_epi8(UpperBlock(Load(a + i)), UpperBlock(Load(b + i)))) != 0xFFFFu)
      return false;
  }
#endif
  for (; i < n; ++i)
    if (UpperTable[a[i]] != UpperTable[b[i]]) return false;
  return true;
}

// The bytes of a bounded string's copy through the table, 16 at a time where the processor can.
// The bytes are read from the string, not from the copy just made: a block read back from
// stores of the copy that it straddles (the bytes start one past the record's alignment) would
// wait for them to reach memory.
BoundedString MapBounded(const BoundedString& s, const ByteTable& table, bool upper) {
  BoundedString r = s;
  int32_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= s.length; i += 16) {
    const __m128i v = Load(s.bytes + i);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r.bytes + i),
                     upper ? UpperBlock(v) : LowerBlock(v));
  }
#else
  (void)upper;
#endif
  for (; i < s.length; ++i) r.bytes[i] = static_cast<char>(table[U8(s.bytes[i])]);
  return r;
}

// True when the text at p matches all of t after its first byte, through UpperTable; only the
// terminator has the UpperTable value 0, which no byte of t has, so the text's end is a
// mismatch like any other. Compared 16 bytes at a time where the processor can, and where
// reading them stays within the pages of the two strings (the bytes read past a terminator are
// never taken, as in FindStop).
KORVO_WHOLE_BLOCKS bool RestMatchesNoCase(const uint8_t* p, const uint8_t* t) {
  size_t i = 1;
#if defined(__SSE2__)
  while (WithinPage(p + i, 16) && WithinPage(t + i, 16)) {
    const __m128i vt = Load(t + i);
    // The positions before t's terminator.
    const uint32_t end = Mask(_mm_cmpeq_epi8(vt, _mm_setzero_si128()));
    const uint32_t before = end != 0 ? (end & (0u - end)) - 1 : 0xFFFFu;
    const uint32_t same = Mask(_mm_cmpeq_epi8(UpperBlock(vt), UpperBlock(Load(p + i))));
    if ((same & before) != before) return false;
    if (end != 0) return true;
    i += kBlock;
  }
#endif
  while (t[i] != 0 && UpperTable[t[i]] == UpperTable[p[i]]) ++i;
  return t[i] == 0;
}

}  // namespace

KORVO_WHOLE_BLOCKS char* ZLowerCase(char* s) {
  if (s == nullptr) return nullptr;
  char* p = s;
#if defined(__SSE2__)
  // A whole block is written only when the terminator is not in it: nothing past the string is
  // ever written. Two blocks a step where they are within the page, so that a short string is
  // done in one step, one block where only that is, a byte near the page's end.
  const __m128i zero = _mm_setzero_si128();
  for (;;) {
    if (WithinPage(p, 32)) {
      const __m128i v0 = Load(p);
      const __m128i v1 = Load(p + 16);
      const uint32_t end = Mask(_mm_cmpeq_epi8(v0, zero)) | Mask(_mm_cmpeq_epi8(v1, zero)) << 16;
      if (end == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), LowerBlock(v0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), LowerBlock(v1));
        p += 32;
        continue;
      }
      size_t n = static_cast<size_t>(std::countr_zero(end));
      __m128i v = v0;
      if (n >= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), LowerBlock(v0));
        p += 16;
        n -= 16;
        v = v1;
      }
      // (A string that fills its blocks maps no block more.)
      if (n != 0) StoreFirst(p, LowerBlock(v), n);
      return s;
    }
    if (WithinPage(p, 16)) {
      const __m128i v = Load(p);
      const uint32_t end = Mask(_mm_cmpeq_epi8(v, zero));
      if (end == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), LowerBlock(v));
        p += 16;
        continue;
      }
      if ((end & 1) == 0) StoreFirst(p, LowerBlock(v), static_cast<size_t>(std::countr_zero(end)));
      return s;
    }
    if (*p == '\0') return s;
    *p = LowerChar(*p);
    ++p;
  }
#else
  for (; *p != '\0'; ++p) *p = LowerChar(*p);
  return s;
#endif
}

BoundedString SUpperCase(const BoundedString& s) { return MapBounded(s, UpperTable, true); }

BoundedString SLowerCase(const BoundedString& s) { return MapBounded(s, LowerTable, false); }

bool BSameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && SameNoCase(reinterpret_cast<const uint8_t*>(a.data()),
                                            reinterpret_cast<const uint8_t*>(b.data()), a.size());
}

int32_t ZDifference(const char* a, const char* b, size_t n) { return Difference<false>(a, b, n); }

int32_t ZCompareMaxNoCase(const char* a, const char* b, int32_t n) {
  if (a == nullptr || b == nullptr || n <= 0) [[unlikely]]
    return 0;
  return Difference<true>(a, b, static_cast<size_t>(n));
}

const char* ZFindCharNoCase(const char* s, char c) {
  if (s == nullptr || c == '\0') return nullptr;
  const CaseBytes first = CaseBytesOf(c);
  const uint8_t* p = FindStop(reinterpret_cast<const uint8_t*>(s), first.upper, first.lower);
  return *p == 0 ? nullptr : reinterpret_cast<const char*>(p);
}

namespace {

// The first position in s where all of t occurs: candidates are the bytes equal to `first`
// (either of its forms) that FindStop gives, and rest_matches compares what follows them. The
// exact and the case-blind search differ only in these two.
const char* FindText(const char* s, const char* t, CaseBytes first,
                     bool (*rest_matches)(const uint8_t* p, const uint8_t* t)) {
  if (s == nullptr || t == nullptr || *t == '\0') return nullptr;
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(s);; ++p) {
    p = FindStop(p, first.upper, first.lower);
    if (*p == 0) return nullptr;
    if (rest_matches(p, reinterpret_cast<const uint8_t*>(t)))
      return reinterpret_cast<const char*>(p);
  }
}

}  // namespace

const char* ZFindTextNoCase(const char* s, const char* t) {
  return FindText(s, t, t != nullptr ? CaseBytesOf(*t) : CaseBytes{}, RestMatchesNoCase);
}

const char* ZSkipSet(const char* s, const ByteSet* set) {
  if (s == nullptr) return nullptr;
  // Most skips end within a byte or two: those are walked one at a time, before any block.
  for (int32_t k = 0; k < 2; ++k, ++s)
    if (*s == '\0' || !InSet(set, U8(*s))) return s;
#if defined(KORVO_AVX2)
  if (HasAvx2())
    return reinterpret_cast<const char*>(SkipSetAvx2(reinterpret_cast<const uint8_t*>(s), *set));
#endif
  while (*s != '\0' && InSet(set, U8(*s))) ++s;
  return s;
}

}  // namespace korvo
