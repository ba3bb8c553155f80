// Zero-terminated strings and the case operations on them and on byte strings. Every walk stops
// at the terminator or at its limit, whichever comes first; the searches read whole aligned
// blocks that may reach past the terminator, never past its page (see FindStop).
#include <bit>
#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "korvo/strings/_str.h"

namespace korvo {

namespace {

inline uint8_t U8(char c) { return static_cast<uint8_t>(c); }

}  // namespace

char* ZLowerCase(char* s) {
  if (s == nullptr) return nullptr;
  for (char* p = s; *p != '\0'; ++p) *p = LowerChar(*p);
  return s;
}

BoundedString SUpperCase(const BoundedString& s) {
  BoundedString r = s;
  for (int32_t i = 0; i < r.length; ++i) r.bytes[i] = UpperChar(r.bytes[i]);
  return r;
}

BoundedString SLowerCase(const BoundedString& s) {
  BoundedString r = s;
  for (int32_t i = 0; i < r.length; ++i) r.bytes[i] = LowerChar(r.bytes[i]);
  return r;
}

bool BSameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperTable[U8(a[i])] != UpperTable[U8(b[i])]) return false;
  return true;
}

int32_t ZLength(const char* s) {
  if (s == nullptr) return 0;
  const char* p = s;
  while (*p != '\0') ++p;
  return static_cast<int32_t>(p - s);
}

int32_t ZLengthMax(const char* s, int32_t n) {
  if (s == nullptr || n <= 0) return 0;
  int32_t i = 0;
  while (i < n && s[i] != '\0') ++i;
  return i;
}

char* ZCopyMax(char* destination, const char* source, int32_t n) {
  if (destination == nullptr) return nullptr;
  int32_t count = ZLengthMax(source, n);
  for (int32_t i = 0; i < count; ++i) destination[i] = source[i];
  destination[count] = '\0';
  return destination;
}

char* ZFromBounded(char* destination, const BoundedString& s) {
  // The bounded string's bytes are not terminated: the limit keeps the walk inside them.
  return ZCopyMax(destination, s.bytes, s.length);
}

int32_t ZCompare(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  for (;; ++a, ++b) {
    if (*a != *b || *a == '\0') return static_cast<int32_t>(U8(*a)) - U8(*b);
  }
}

int32_t ZCompareMax(const char* a, const char* b, int32_t n) {
  if (a == nullptr || b == nullptr || n <= 0) return 0;
  for (int32_t i = 0; i < n; ++i) {
    if (a[i] != b[i] || a[i] == '\0') return static_cast<int32_t>(U8(a[i])) - U8(b[i]);
  }
  return 0;
}

int32_t ZCompareMaxNoCase(const char* a, const char* b, int32_t n) {
  if (a == nullptr || b == nullptr || n <= 0) return 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t ua = UpperTable[U8(a[i])];
    int32_t ub = UpperTable[U8(b[i])];
    // Only the terminator maps to 0, so a zero here means one of the strings has ended.
    if (ua != ub || ua == 0) return ua - ub;
  }
  return 0;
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

#if defined(__SSE2__)

// True when reading 16 bytes from p stays within p's page (pages have at least 4096 bytes).
inline bool BlockWithinPage(const uint8_t* p) {
  return reinterpret_cast<uintptr_t>(p) % 4096 <= 4096 - kBlock;
}

// UpperTable of bytes below 0x80: a..z to A..Z, every other byte to itself.
inline __m128i AsciiUpper(__m128i v) {
  const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('a' - 1)),
                                      _mm_cmpgt_epi8(_mm_set1_epi8('z' + 1), v));
  return _mm_sub_epi8(v, _mm_and_si128(lower, _mm_set1_epi8(0x20)));
}

#endif

// True when the text at p matches all of t after its first byte, through UpperTable; only the
// terminator has the UpperTable value 0, which no byte of t has, so the text's end is a
// mismatch like any other. Runs of text below 0x80 are compared 16 bytes at a time where the
// processor can, and where reading them stays within the pages of the two strings (the bytes
// read past a terminator are never taken, as in FindStop).
KORVO_WHOLE_BLOCKS bool RestMatchesNoCase(const uint8_t* p, const uint8_t* t) {
  size_t i = 1;
#if defined(__SSE2__)
  while (BlockWithinPage(p + i) && BlockWithinPage(t + i)) {
    const __m128i vt = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    const __m128i vp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // The positions before t's terminator.
    const uint32_t end =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(vt, _mm_setzero_si128())));
    const uint32_t before = end != 0 ? (end & (0u - end)) - 1 : 0xFFFFu;
    // Bytes from 0x80 up take the table.
    if ((static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(vt, vp))) & before) != 0) break;
    const uint32_t same =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(AsciiUpper(vt), AsciiUpper(vp))));
    if ((same & before) != before) return false;
    if (end != 0) return true;
    i += kBlock;
  }
#endif
  while (t[i] != 0 && UpperTable[t[i]] == UpperTable[p[i]]) ++i;
  return t[i] == 0;
}

}  // namespace

const char* ZFindChar(const char* s, char c) {
  if (s == nullptr || c == '\0') return nullptr;
  const uint8_t* p = FindStop(reinterpret_cast<const uint8_t*>(s), U8(c), U8(c));
  return *p == 0 ? nullptr : reinterpret_cast<const char*>(p);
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

// As RestMatchesNoCase, byte for byte: a terminator in s differs from every byte of t.
bool RestMatches(const uint8_t* p, const uint8_t* t) {
  size_t i = 1;
  while (t[i] != 0 && t[i] == p[i]) ++i;
  return t[i] == 0;
}

}  // namespace

const char* ZFindText(const char* s, const char* t) {
  return FindText(s, t, t != nullptr ? CaseBytes{U8(*t), U8(*t)} : CaseBytes{}, RestMatches);
}

const char* ZFindTextNoCase(const char* s, const char* t) {
  return FindText(s, t, t != nullptr ? CaseBytesOf(*t) : CaseBytes{}, RestMatchesNoCase);
}

const char* ZSkipSet(const char* s, const ByteSet* set) {
  if (s == nullptr) return nullptr;
  while (*s != '\0' && InSet(set, U8(*s))) ++s;
  return s;
}

}  // namespace korvo
