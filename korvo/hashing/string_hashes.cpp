// The string hashes of the catalogue, numbers 0 to 46, and their fixed tables.
//
// Each function takes the bytes as unsigned and every sum and product in uint32_t (or uint64_t
// for the 64-bit products of CRAP8 and CRAPWOW), so wrap-around is defined everywhere. Words are
// put together from single bytes: the input may have any alignment, and the last partial word
// is built from the bytes that are there and no others.
#include <cstdint>

#include "korvo/hashing/_hash.h"

namespace korvo {

#include "korvo/hashing/fixed_tables.inc"

const uint8_t* const HashPearsonTable = kPearsonTable;
const uint32_t* const HashGoulburnTable1 = kGoulburnTable1;
const uint32_t* const HashGoulburnTable2 = kGoulburnTable2;
const uint32_t* const HashSBox = kSBox;

namespace {

inline uint32_t Rotl(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

inline uint32_t Word16(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}

inline uint32_t Word32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The little-endian value of the 0 to 3 bytes left over, missing high bytes zero.
inline uint32_t PartialWord(const uint8_t* p, int32_t rest) {
  uint32_t w = 0;
  for (int32_t i = rest - 1; i >= 0; --i) w = w << 8 | p[i];
  return w;
}

// A negative count reads nothing: the hash of the empty input.
inline int32_t Count(int32_t n) { return n < 0 ? 0 : n; }

inline const uint8_t* Bytes(const void* data) { return static_cast<const uint8_t*>(data); }

// The byte-wise hashes without a final step, as h = step(h, c) over every byte from start.
template <class Step>
inline uint32_t ByteWise(const void* data, int32_t n, uint32_t start, Step step) {
  if (data == nullptr) return 0;
  const uint8_t* p = Bytes(data);
  n = Count(n);
  uint32_t h = start;
  for (int32_t i = 0; i < n; ++i) h = step(h, p[i]);
  return h;
}

// The multiplicative byte-wise hashes: h = h * Factor + c over every byte from Start.
template <uint32_t Start, uint32_t Factor>
inline uint32_t TimesPlus(const void* data, int32_t n) {
  return ByteWise(data, n, Start, [](uint32_t h, uint32_t c) { return h * Factor + c; });
}

// The word-wise hashes: h = step(h, w) over the Width-byte little-endian words from start, the
// 1 to Width - 1 bytes left over entering once more as one partial word.
template <int32_t Width, class Step>
inline uint32_t WordWise(const void* data, int32_t n, uint32_t start, Step step) {
  static_assert(Width == 2 || Width == 4);
  if (data == nullptr) return 0;
  const uint8_t* p = Bytes(data);
  n = Count(n);
  uint32_t h = start;
  int32_t i = 0;
  for (; i + Width <= n; i += Width) h = step(h, Width == 2 ? Word16(p + i) : Word32(p + i));
  if (i < n) h = step(h, Width == 2 ? p[i] : PartialWord(p + i, n - i));
  return h;
}

constexpr uint32_t kRsA = 63689;
constexpr uint32_t kRsB = 378551;
constexpr uint32_t kSdbm = 65599;

}  // namespace

namespace {

// The RS step over a byte or a word; the multiplier moves on after each (after the last partial
// word too, where nothing reads it any more).
class RsStep {
 public:
  uint32_t operator()(uint32_t h, uint32_t w) {
    h = h * a_ + w;
    a_ *= kRsB;
    return h;
  }

 private:
  uint32_t a_ = kRsA;
};

constexpr auto kSdbmStep = [](uint32_t h, uint32_t w) { return h * kSdbm + w; };

}  // namespace

uint32_t RS(const void* data, int32_t n) { return ByteWise(data, n, 0, RsStep()); }

uint32_t RS_W2(const void* data, int32_t n) { return WordWise<2>(data, n, 0, RsStep()); }

uint32_t RS_W4(const void* data, int32_t n) { return WordWise<4>(data, n, 0, RsStep()); }

uint32_t SDBM(const void* data, int32_t n) { return ByteWise(data, n, 0, kSdbmStep); }

uint32_t SDBM_W2(const void* data, int32_t n) { return WordWise<2>(data, n, 0, kSdbmStep); }

uint32_t SDBM_W4(const void* data, int32_t n) { return WordWise<4>(data, n, 0, kSdbmStep); }

// Walks a pointer to the end instead of counting, the shape the hand-written loop had.
uint32_t SDBM_ASM(const void* data, int32_t n) {
  if (data == nullptr) return 0;
  const uint8_t* p = Bytes(data);
  const uint8_t* end = p + Count(n);
  uint32_t h = 0;
  while (p != end) h = h * kSdbm + *p++;
  return h;
}

uint32_t SDBM_SHF(const void* data, int32_t n) {
  return ByteWise(data, n, 0, [](uint32_t h, uint32_t c) { return (h << 6) + (h << 16) - h + c; });
}

uint32_t ROT13(const void* data, int32_t n) {
  return ByteWise(data, n, 0, [](uint32_t h, uint32_t c) {
    h += c;
    return h - Rotl(h, 13);
  });
}

uint32_t ROT13_ASM(const void* data, int32_t n) {
  if (data == nullptr) return 0;
  const uint8_t* p = Bytes(data);
  const uint8_t* end = p + Count(n);
  uint32_t h = 0;
  while (p != end) {
    h += *p++;
    h -= (h << 13) | (h >> 19);
  }
  return h;
}

uint32_t LY(const void* data, int32_t n) {
  return ByteWise(data, n, 0,
                  [](uint32_t h, uint32_t c) { return h * 1664525u + c + 1013904223u; });
}

uint32_t FNV(const void* data, int32_t n) {
  return ByteWise(data, n, 0, [](uint32_t h, uint32_t c) { return (h * 0x811C9DC5u) ^ c; });
}

uint32_t FNV0(const void* data, int32_t n) {
  return ByteWise(data, n, 0, [](uint32_t h, uint32_t c) { return (h * 16777619u) ^ c; });
}

uint32_t FNV1(const void* data, int32_t n) {
  return ByteWise(data, n, 0x811C9DC5u, [](uint32_t h, uint32_t c) { return (h * 16777619u) ^ c; });
}

uint32_t FNV1A(const void* data, int32_t n) {
  return ByteWise(data, n, 0x811C9DC5u, [](uint32_t h, uint32_t c) { return (h ^ c) * 16777619u; });
}

uint32_t JENKINS(const void* data, int32_t n) {
  if (data == nullptr) return 0;
  uint32_t h = ByteWise(data, n, 0, [](uint32_t h, uint32_t c) {
    h += c;
    h += h << 10;
    return h ^ (h >> 6);
  });
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

uint32_t ONEATTIME(const void* data, int32_t n) {
  if (data == nullptr) return 0;
  const uint8_t* p = Bytes(data);
  const uint8_t* end = p + Count(n);
  uint32_t h = 0;
  while (p != end) {
    h += *p++;
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

uint32_t AP(const void* data, int32_t n) {
  if (data == nullptr) return 0;
  const uint8_t* p = Bytes(data);
  n = Count(n);
  uint32_t h = 0xAAAAAAAAu;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t c = p[i];
    if ((i & 1) == 0)
      h ^= (h << 7) ^ (c * (h >> 3));
    else
      h ^= ~((h << 11) + (c ^ (h >> 5)));
  }
  return h;
}

uint32_t ALSHA1(const void* data, int32_t n) {
  uint32_t a = 0xB612AFE9u;
  return ByteWise(data, n, 0, [&a](uint32_t h, uint32_t c) {
    h = (h + c) * a;
    a *= kRsB;
    return h;
  });
}

uint32_t ALSHA2(const void* data, int32_t n) {
  return ByteWise(data, n, 0,
                  [](uint32_t h, uint32_t c) { return (h + 0x59D65D2Fu + c) * 0x3E0F83E1u; });
}

namespace {

inline uint32_t Murmur3Scramble(uint32_t k) {
  k *= 0xCC9E2D51u;
  k = Rotl(k, 15);
  return k * 0x1B873593u;
}

inline uint32_t Murmur3Final(uint32_t h, int32_t n) {
  h ^= static_cast<uint32_t>(n);
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

}  // namespace

uint32_t MURMUR3(const void* data, int32_t n) {
  if (data == nullptr) return 0;
  const uint8_t* p = Bytes(data);
  n = Count(n);
  uint32_t h = 0;
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    h ^= Murmur3Scramble(Word32(p + i));
    h = Rotl(h, 13);
    h = h * 5 + 0xE6546B64u;
  }
  if (i < n) h ^= Murmur3Scramble(PartialWord(p + i, n - i));
  return Murmur3Final(h, n);
}

// Counts blocks and takes the tail by falling through its bytes, as the reference code does.
uint32_t MURMUR3_ASM(const void* data, int32_t n) {
  if (data == nullptr) return 0;
  const uint8_t* p = Bytes(data);
  n = Count(n);
  uint32_t h = 0;
  for (int32_t blocks = n / 4; blocks > 0; --blocks, p += 4) {
    uint32_t k = Word32(p);
    k *= 0xCC9E2D51u;
    k = (k << 15) | (k >> 17);
    k *= 0x1B873593u;
    h ^= k;
    h = (h << 13) | (h >> 19);
    h = h * 5 + 0xE6546B64u;
  }
  uint32_t k = 0;
  switch (n & 3) {
    case 3:
      k ^= static_cast<uint32_t>(p[2]) << 16;
      [[fallthrough]];
    case 2:
      k ^= static_cast<uint32_t>(p[1]) << 8;
      [[fallthrough]];
    case 1:
      k ^= p[0];
      k *= 0xCC9E2D51u;
      k = (k << 15) | (k >> 17);
      k *= 0x1B873593u;
      h ^= k;
  }
  return Murmur3Final(h, n);
}

uint32_t BKDR131(const void* data, int32_t n) { return TimesPlus<0, 131u>(data, n); }

uint32_t BKDR31(const void* data, int32_t n) { return TimesPlus<0, 31u>(data, n); }

uint32_t BKDR1313(const void* data, int32_t n) { return TimesPlus<0, 1313u>(data, n); }

uint32_t BKDR13131(const void* data, int32_t n) { return TimesPlus<0, 13131u>(data, n); }

uint32_t BKDR131313(const void* data, int32_t n) { return TimesPlus<0, 131313u>(data, n); }

uint32_t DJB(const void* data, int32_t n) { return TimesPlus<5381, 33u>(data, n); }

uint32_t DJB_SHF(const void* data, int32_t n) {
  return ByteWise(data, n, 5381, [](uint32_t h, uint32_t c) { return (h << 5) + h + c; });
}

uint32_t JS(const void* data, int32_t n) {
  return ByteWise(data, n, 1315423911u,
                  [](uint32_t h, uint32_t c) { return h ^ ((h << 5) + c + (h >> 2)); });
}

uint32_t LUA(const void* data, int32_t n) {
  return ByteWise(data, n, 0, [](uint32_t h, uint32_t c) { return h ^ ((h << 5) + (h >> 2) + c); });
}

uint32_t H37(const void* data, int32_t n) { return TimesPlus<0x7F7F7F7Fu, 37u>(data, n); }

uint32_t TDH17(const void* data, int32_t n) { return TimesPlus<0, 17u>(data, n); }

// The four PJW formulations differ only in how the top nibble, already folded down, is cleared.
uint32_t TDPJW(const void* data, int32_t n) {
  return ByteWise(data, n, 0, [](uint32_t h, uint32_t c) {
    h = (h << 4) + c;
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) {
      h ^= g >> 24;
      h ^= g;
    }
    return h;
  });
}

uint32_t PJW(const void* data, int32_t n) {
  return ByteWise(data, n, 0, [](uint32_t h, uint32_t c) {
    h = (h << 4) + c;
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) {
      h ^= g >> 24;
      h &= ~g;
    }
    return h;
  });
}

uint32_t PJW32(const void* data, int32_t n) {
  return ByteWise(data, n, 0, [](uint32_t h, uint32_t c) {
    h = (h << 4) + c;
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) {
      h ^= g >> 24;
      h &= 0x0FFFFFFFu;
    }
    return h;
  });
}

uint32_t ELF(const void* data, int32_t n) {
  return ByteWise(data, n, 0, [](uint32_t h, uint32_t c) {
    h = (h << 4) + c;
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    return h & ~g;
  });
}

uint32_t DEK(const void* data, int32_t n) {
  return ByteWise(data, n, static_cast<uint32_t>(Count(n)),
                  [](uint32_t h, uint32_t c) { return ((h << 5) ^ (h >> 27)) ^ c; });
}

uint32_t BP(const void* data, int32_t n) {
  return ByteWise(data, n, 0, [](uint32_t h, uint32_t c) { return (h << 7) ^ c; });
}

uint32_t LOSER(const void* data, int32_t n) {
  return ByteWise(data, n, 0, [](uint32_t h, uint32_t c) { return h + c; });
}

uint32_t JCL(const void* data, int32_t n) {
  if (data == nullptr) return 0;
  const uint8_t* p = Bytes(data);
  n = Count(n);
  uint8_t s[4] = {0, 1, 2, 3};
  for (int32_t i = 0; i < n; ++i)
    for (uint8_t& state : s) state = kPearsonTable[state ^ p[i]];
  return Word32(s) & 0x7FFFFFFFu;
}

uint32_t GOULBURN(const void* data, int32_t n) {
  return ByteWise(data, n, 0, [](uint32_t h, uint32_t c) {
    h += kGoulburnTable1[c];
    h ^= Rotl(h, 3);
    h += kGoulburnTable2[h >> 25];
    h ^= Rotl(h, 14);
    return h + 0x6A54B7C4u;
  });
}

uint32_t SBOX(const void* data, int32_t n) {
  if (data == nullptr) return 0;
  uint32_t h = ByteWise(data, n, static_cast<uint32_t>(Count(n)),
                        [](uint32_t h, uint32_t c) { return (h ^ kSBox[c]) * 3u; });
  return h + ((h >> 22) ^ (h << 4));
}

namespace {

inline uint64_t Product(uint32_t a, uint32_t b) {
  return static_cast<uint64_t>(a) * static_cast<uint64_t>(b);
}
inline uint32_t Low(uint64_t p) { return static_cast<uint32_t>(p); }
inline uint32_t High(uint64_t p) { return static_cast<uint32_t>(p >> 32); }

// The word walk both CRAP hashes share: each 8-byte block as `first` of its low word and
// `second` of its high word, 4 bytes left as one more `first`, and the 1 to 3 bytes after them
// as `second` of one partial word.
template <class First, class Second>
inline void CrapWords(const uint8_t* p, int32_t n, First first, Second second) {
  int32_t i = 0;
  for (; n - i >= 8; i += 8) {
    first(Word32(p + i));
    second(Word32(p + i + 4));
  }
  if (n - i >= 4) {
    first(Word32(p + i));
    i += 4;
  }
  if (i < n) second(PartialWord(p + i, n - i));
}

}  // namespace

uint32_t CRAP8(const void* data, int32_t n) {
  if (data == nullptr) return 0;
  constexpr uint32_t m = 0x83D2E73Bu;
  constexpr uint32_t q = 0x97E1CC59u;
  const uint8_t* p = Bytes(data);
  n = Count(n);
  uint32_t h = static_cast<uint32_t>(n);
  uint32_t k = h + q;
  auto mix = [&h, &k](uint32_t w) {
    h *= m;
    const uint64_t product = Product(w, m);
    k ^= Low(product);
    h ^= High(product);
  };
  CrapWords(p, n, mix, mix);
  const uint64_t product = Product(h ^ k, q);
  return k ^ Low(product) ^ High(product);
}

uint32_t CRAPWOW(const void* data, int32_t n) {
  if (data == nullptr) return 0;
  constexpr uint32_t m = 0x57559429u;
  constexpr uint32_t q = 0x5052ACDBu;
  const uint8_t* p = Bytes(data);
  n = Count(n);
  uint32_t h = static_cast<uint32_t>(n);
  uint32_t k = h + q;
  auto mix_a = [&h, &k](uint32_t w) {
    const uint64_t product = Product(w, m);
    k ^= Low(product);
    h ^= High(product);
  };
  auto mix_b = [&h, &k](uint32_t w) {
    const uint64_t product = Product(w, q);
    h ^= Low(product);
    k ^= High(product);
  };
  CrapWords(p, n, mix_b, mix_a);
  mix_b(h ^ (k + q));
  return h ^ k;
}

uint32_t SUPERFAST(const void* data, int32_t n) {
  if (data == nullptr) return 0;
  const uint8_t* p = Bytes(data);
  n = Count(n);
  uint32_t h = static_cast<uint32_t>(n);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    h += Word16(p + i);
    const uint32_t t = (Word16(p + i + 2) << 11) ^ h;
    h = (h << 16) ^ t;
    h += h >> 11;
  }
  switch (n - i) {
    case 3:
      h += Word16(p + i);
      h ^= h << 16;
      h ^= static_cast<uint32_t>(p[i + 2]) << 18;
      h += h >> 11;
      break;
    case 2:
      h += Word16(p + i);
      h ^= h << 11;
      h += h >> 17;
      break;
    case 1:
      h += p[i];
      h ^= h << 10;
      h += h >> 1;
      break;
  }
  h ^= h << 3;
  h += h >> 5;
  h ^= h << 4;
  h += h >> 17;
  h ^= h << 25;
  h += h >> 6;
  return h;
}

uint32_t Murmur2(const void* data, int32_t n) {
  if (data == nullptr) return 0;
  constexpr uint32_t m = 0x5BD1E995u;
  const uint8_t* p = Bytes(data);
  n = Count(n);
  uint32_t h = static_cast<uint32_t>(n);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint32_t k = Word32(p + i);
    k *= m;
    k ^= k >> 24;
    k *= m;
    h *= m;
    h ^= k;
  }
  if (i < n) {
    h ^= PartialWord(p + i, n - i);
    h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

}  // namespace korvo
