// The searches on zero-terminated strings against the plain restart-after-each-candidate scan,
// over every alignment of the start and every length up to beyond a few words, and the shape of
// the case tables that the case-blind first-byte scan relies on.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "korvo/strings/_str.h"

namespace korvo {
namespace {

uint8_t U8(char c) { return static_cast<uint8_t>(c); }

bool Same(char x, char y, bool no_case) {
  return no_case ? UpperTable[U8(x)] == UpperTable[U8(y)] : x == y;
}

const char* PlainFindText(const char* s, const char* t, bool no_case) {
  if (s == nullptr || t == nullptr || *t == '\0') return nullptr;
  for (const char* p = s; *p != '\0'; ++p) {
    size_t i = 0;
    while (t[i] != '\0' && p[i] != '\0' && Same(p[i], t[i], no_case)) ++i;
    if (t[i] == '\0') return p;
  }
  return nullptr;
}

const char* PlainFindChar(const char* s, char c, bool no_case) {
  if (s == nullptr || c == '\0') return nullptr;
  for (const char* p = s; *p != '\0'; ++p)
    if (Same(*p, c, no_case)) return p;
  return nullptr;
}

// The case-blind scan looks for the upper-case and the lower-case form of the pattern's first
// byte and for nothing else: those two must be all the bytes that share its upper-case value.
TEST(CaseTables, EveryByteSharesItsUpperCaseWithItsTwoFormsAlone) {
  for (int x = 0; x < 256; ++x) {
    const uint8_t upper = UpperTable[x];
    EXPECT_EQ(UpperTable[LowerTable[x]], upper) << x;
    for (int y = 0; y < 256; ++y) {
      if (UpperTable[y] == upper) {
        EXPECT_TRUE(y == upper || y == LowerTable[x]) << x << " and " << y;
      }
    }
  }
  // Below 0x80 only the Latin letters have case (compared a block at a time without the table).
  for (int x = 0; x < 0x80; ++x) EXPECT_EQ(UpperTable[x], x >= 'a' && x <= 'z' ? x - 0x20 : x);
  // Only the terminator has the upper-case value 0.
  for (int x = 1; x < 256; ++x) EXPECT_NE(UpperTable[x], 0) << x;
}

// A string placed at the very end of its heap block, its first byte at the given offset from
// the block's (aligned) start, so that every alignment is met and no byte follows the terminator.
struct TailString {
  TailString(const std::string& text, size_t offset)
      : block(new char[offset + text.size() + 1]), s(block.get() + offset) {
    text.copy(s, text.size());
    s[text.size()] = '\0';
  }
  std::unique_ptr<char[]> block;
  char* s;
};

// Texts over a small alphabet of letters in both cases (Latin, Cyrillic, the pair 0xA8/0xB8
// that differs in more than one bit, a letter without a case partner) and other bytes, so that
// candidates, near misses and matches come often.
const char kAlphabet[] = "aAbB\xE0\xC0\xB8\xA8\xB3 -";

std::string RandomText(std::mt19937& rng, size_t length) {
  std::string text;
  for (size_t i = 0; i < length; ++i) text += kAlphabet[rng() % (sizeof kAlphabet - 1)];
  return text;
}

TEST(Search, AgreesWithThePlainScanAtEveryAlignmentAndLength) {
  std::mt19937 rng(7);
  for (size_t length = 0; length <= 80; ++length)
    for (size_t offset = 0; offset < 16; ++offset) {
      const TailString text(RandomText(rng, length), offset);
      for (int k = 0; k < 4; ++k) {
        const std::string pattern = RandomText(rng, 1 + rng() % 3);
        const char* t = pattern.c_str();
        ASSERT_EQ(ZFindText(text.s, t), PlainFindText(text.s, t, false))
            << "length " << length << " offset " << offset << " pattern " << pattern;
        ASSERT_EQ(ZFindTextNoCase(text.s, t), PlainFindText(text.s, t, true))
            << "length " << length << " offset " << offset << " pattern " << pattern;
        ASSERT_EQ(ZFindChar(text.s, t[0]), PlainFindChar(text.s, t[0], false));
        ASSERT_EQ(ZFindCharNoCase(text.s, t[0]), PlainFindChar(text.s, t[0], true));
      }
    }
}

// Patterns long enough to be compared a block at a time: taken from the text itself with their
// case changed, some with one byte altered (a near miss at every place, a byte from 0x80 up),
// some running past the text's end.
TEST(Search, LongPatternsAgreeWithThePlainScan) {
  std::mt19937 rng(11);
  const char kLatin[] = "aAbBzZ@[`{";  // letters and the bytes just beside the letter ranges
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const size_t length = 1 + rng() % 90;
    for (size_t i = 0; i < length; ++i) text += kLatin[rng() % (sizeof kLatin - 1)];
    const TailString tail(text, rng() % 16);
    const size_t from = rng() % length;
    std::string pattern = text.substr(from, 1 + rng() % 40);
    if (rng() % 4 == 0) pattern += "a";  // past the end of the text
    for (char& c : pattern)
      if (rng() % 2 == 0) c = static_cast<char>(rng() % 2 == 0 ? UpperChar(c) : LowerChar(c));
    if (rng() % 2 == 0) {
      const char kOther[] = "b\xE1\xC1Q";
      pattern[rng() % pattern.size()] = kOther[rng() % (sizeof kOther - 1)];
    }
    ASSERT_EQ(ZFindTextNoCase(tail.s, pattern.c_str()),
              PlainFindText(tail.s, pattern.c_str(), true))
        << text << " / " << pattern;
    ASSERT_EQ(ZFindText(tail.s, pattern.c_str()), PlainFindText(tail.s, pattern.c_str(), false))
        << text << " / " << pattern;
  }
}

TEST(Search, FindsAKeyAtEveryPositionOfALongerText) {
  const std::string filler(100, 'x');
  for (size_t at = 0; at + 5 <= filler.size(); ++at)
    for (size_t offset = 0; offset < 16; offset += 5) {
      std::string text = filler;
      text.replace(at, 5, "K\xE5y\xB8Z");
      const TailString tail(text, offset);
      EXPECT_EQ(ZFindTextNoCase(tail.s, "k\xC5Y\xA8z"), tail.s + at) << at;
      EXPECT_EQ(ZFindText(tail.s, "K\xE5y\xB8Z"), tail.s + at) << at;
      EXPECT_EQ(ZFindText(tail.s, "k\xE5y\xB8Z"), nullptr) << at;
      // A pattern that runs into the terminator is not found past it.
      EXPECT_EQ(ZFindTextNoCase(tail.s,
                                "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                                "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"),
                nullptr);
    }
}

}  // namespace
}  // namespace korvo
