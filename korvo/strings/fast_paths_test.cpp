// The fast paths of the compares and the case mapping against their plain forms
// (korvo/strings/plain.h): every byte through the case blocks, every alignment of both strings
// and every length up to beyond a few blocks, and strings that cross a page end, where the
// compares read the block that ends at that page end instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <string>

#include "korvo/strings/_str.h"
#include "korvo/strings/plain.h"

namespace korvo {
namespace {

// Every byte but the terminator, twice, so that each one meets each block position.
std::string EveryByte() {
  std::string text;
  for (int round = 0; round < 2; ++round)
    for (int b = 1; b < 256; ++b) text += static_cast<char>(b);
  return text;
}

TEST(FastPaths, CaseMappingAgreesWithTheTablesForEveryByte) {
  const std::string every = EveryByte();
  for (size_t from = 0; from < 255; from += 15) {
    const BoundedString s(every.substr(from));
    EXPECT_EQ(SUpperCase(s).Str(), SUpperCasePlain(s).Str()) << from;
    EXPECT_EQ(SLowerCase(s).Str(), SLowerCasePlain(s).Str()) << from;
  }
  std::string fast = every, plain = every;
  EXPECT_EQ(ZLowerCase(fast.data()), fast.data());
  ZLowerCasePlain(plain.data());
  EXPECT_EQ(fast, plain);
  std::string upper = every;
  for (char& c : upper) c = UpperChar(c);
  EXPECT_TRUE(BSameText(every, upper));
  EXPECT_EQ(ZCompareMaxNoCase(every.c_str(), upper.c_str(), 1000), 0);
  for (size_t i = 0; i < every.size(); ++i) {
    std::string other = upper;
    other[i] = static_cast<char>(other[i] == 'Q' ? 'R' : 'Q');
    const bool same = UpperChar(other[i]) == UpperChar(every[i]);
    EXPECT_EQ(BSameText(every, other), BSameTextPlain(every, other)) << i;
    EXPECT_EQ(BSameText(every, other), same) << i;
    EXPECT_EQ(ZCompareMaxNoCase(every.c_str(), other.c_str(), 1000),
              ZCompareMaxNoCasePlain(every.c_str(), other.c_str(), 1000))
        << i;
  }
}

// A buffer of three pages, aligned to a page, in which strings are placed at chosen offsets.
struct Pages {
  static constexpr size_t kSize = 3 * 4096;
  Pages() : bytes(static_cast<char*>(::operator new(kSize, std::align_val_t(4096)))) {
    std::memset(bytes, 'z', kSize);
  }
  ~Pages() { ::operator delete(bytes, std::align_val_t(4096)); }
  char* Place(size_t offset, const std::string& text) {
    text.copy(bytes + offset, text.size());
    bytes[offset + text.size()] = '\0';
    return bytes + offset;
  }
  char* bytes;
};

// Texts over letters in both cases and their neighbours, so that differences come in every
// form: equal, equal but for case, different.
std::string RandomText(std::mt19937& rng, size_t length) {
  static const char kAlphabet[] = "aAzZ@[`{\xE0\xC0\xFF\xDF\xB8\xA8\xB3\x80";
  std::string text;
  for (size_t i = 0; i < length; ++i) text += kAlphabet[rng() % (sizeof kAlphabet - 1)];
  return text;
}

void CheckPair(const char* a, const char* b, int32_t n, const std::string& what) {
  ASSERT_EQ(ZCompare(a, b), ZComparePlain(a, b)) << what;
  ASSERT_EQ(ZCompareMax(a, b, n), ZCompareMaxPlain(a, b, n)) << what << " n " << n;
  ASSERT_EQ(ZCompareMaxNoCase(a, b, n), ZCompareMaxNoCasePlain(a, b, n)) << what << " n " << n;
}

TEST(FastPaths, ComparesAgreeAtEveryAlignmentLengthAndPageEnd) {
  std::mt19937 rng(29);
  Pages pages;
  for (int round = 0; round < 20000; ++round) {
    const size_t length = rng() % 300;
    const std::string a = RandomText(rng, length);
    std::string b = a;
    // Mostly equal but for case, or with one byte changed, or cut short.
    for (char& c : b)
      if (rng() % 3 == 0) c = static_cast<char>(rng() % 2 ? UpperChar(c) : LowerChar(c));
    if (length > 0 && rng() % 2 == 0) b[rng() % length] = RandomText(rng, 1)[0];
    if (length > 0 && rng() % 5 == 0) b.resize(rng() % length);
    // Near the start of a page, or starting before and running into a page end (the first
    // page's for a, the second's for b).
    const size_t back_a = std::min<size_t>(rng() % (a.size() + 40), 4000);
    const size_t back_b = std::min<size_t>(rng() % (b.size() + 40), 1500);
    const char* pa = pages.Place(rng() % 2 ? rng() % 64 : 4096 - back_a, a);
    const char* pb = pages.Place(rng() % 2 ? 8192 + rng() % 64 : 8192 - back_b, b);
    const int32_t n = static_cast<int32_t>(rng() % (length + 20)) - 2;
    CheckPair(pa, pb, n, a + " / " + b);
    CheckPair(pb, pa, n, b + " / " + a);
  }
  EXPECT_EQ(ZCompare(nullptr, "a"), 0);
  EXPECT_EQ(ZCompareMax("a", nullptr, 3), 0);
  EXPECT_EQ(ZCompareMaxNoCase("a", "b", 0), 0);
}

TEST(FastPaths, SkipSetAgreesAtEveryAlignmentAndForEveryByte) {
  std::mt19937 rng(37);
  Pages pages;
  for (int round = 0; round < 5000; ++round) {
    // A set of a few ranges, a text mostly of its bytes with one that is not somewhere.
    ByteSet set;
    for (int k = rng() % 4; k >= 0; --k) {
      const uint32_t first = rng() % 256;
      set = set.WithRange(static_cast<uint8_t>(first),
                          static_cast<uint8_t>(std::min<uint32_t>(255, first + rng() % 80)));
    }
    std::string in_set;
    for (int b = 1; b < 256; ++b)
      if (set.Has(static_cast<uint8_t>(b))) in_set += static_cast<char>(b);
    std::string text;
    const size_t length = rng() % 200;
    for (size_t i = 0; i < length; ++i)
      text += in_set.empty() || rng() % 50 == 0 ? static_cast<char>(1 + rng() % 255)
                                                : in_set[rng() % in_set.size()];
    const size_t offset = rng() % 2 ? rng() % 64 : 4096 - rng() % (text.size() + 40);
    const char* p = pages.Place(offset, text);
    ASSERT_EQ(ZSkipSet(p, &set) - p, ZSkipSetPlain(p, &set) - p) << round;
  }
  const ByteSet every = ByteSet().WithRange(0, 255);
  const std::string all = EveryByte();
  EXPECT_EQ(ZSkipSet(all.c_str(), &every), all.c_str() + all.size());
  for (int b = 1; b < 256; ++b) {
    const ByteSet one = ByteSet().With(static_cast<uint8_t>(b));
    ByteSet without = every;
    without.bits[b >> 5] &= ~(1u << (b & 31));
    EXPECT_EQ(ZSkipSet(all.c_str(), &without), all.c_str() + b - 1) << b;
    EXPECT_EQ(ZSkipSet(all.c_str() + b - 1, &one), all.c_str() + b) << b;
  }
  EXPECT_EQ(ZSkipSet(all.c_str(), nullptr), all.c_str());
}

TEST(FastPaths, LowerCaseWritesNothingPastTheTerminator) {
  std::mt19937 rng(31);
  Pages pages;
  for (int round = 0; round < 3000; ++round) {
    const std::string text = RandomText(rng, rng() % 200);
    const size_t offset = rng() % 2 ? rng() % 64 : 4096 - rng() % (text.size() + 40);
    char* p = pages.Place(offset, text);
    std::string plain = text;
    ZLowerCasePlain(plain.data());
    ZLowerCase(p);
    ASSERT_EQ(std::string(p), plain);
    // The bytes after the terminator stay as they were, never lower-cased.
    std::memset(p + text.size() + 1, 'Q', 20);
    ZLowerCase(p);
    ASSERT_EQ(std::string(p + text.size() + 1, 20), std::string(20, 'Q'));
  }
}

}  // namespace
}  // namespace korvo
