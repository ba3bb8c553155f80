#include <gtest/gtest.h>

#include <set>
#include <string>

#include "korvo/strings/_str.h"

namespace korvo {
namespace {

TEST(CodePages, Win1251To866Places) {
  struct Case {
    uint8_t from, to;
  } cases[] = {{0xC0, 0x80}, {0xE0, 0xA0}, {0xF0, 0xE0}, {0xFF, 0xEF}, {0xA8, 0xF0},
               {0xB8, 0xF1}, {0xB9, 0xFC}, {0x41, 0x41}, {0xB0, 0xD8}, {0xB1, 0xF8},
               {0xBC, 0xF9}, {0x80, 0xB0}, {0xAF, 0xDF}, {0xB2, 0xF2}, {0x00, 0x00}};
  for (const Case& c : cases) {
    EXPECT_EQ(Win1251To866[c.from], c.to) << int(c.from);
    EXPECT_EQ(Cp866ToWin1251[c.to], c.from) << int(c.to);
  }
}

TEST(CodePages, Cp866ListIsAPermutationAndRoundTripsAllBytes) {
  std::set<uint8_t> targets(Cp866List.bytes, Cp866List.bytes + Cp866List.length);
  EXPECT_EQ(Cp866List.length, 128);
  EXPECT_EQ(targets.size(), 128u);
  EXPECT_EQ(*targets.begin(), 0x80);
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(Cp866ToWin1251[Win1251To866[b]], b) << b;
    EXPECT_EQ(Win1251To866[Cp866ToWin1251[b]], b) << b;
  }
  for (int b = 0; b < 0x80; ++b) EXPECT_EQ(Win1251To866[b], b);
}

TEST(CodePages, Win1251ToKoi8Places) {
  struct Case {
    uint8_t from, to;
  } cases[] = {{0xC0, 0xE1}, {0xE0, 0xC1}, {0xDF, 0xF1}, {0xFF, 0xD1}, {0xA8, 0xB3},
               {0xB8, 0xA3}, {0xA0, 0x3F}, {0x80, 0x80}, {0xB0, 0xA8}, {0xB3, 0xB1},
               {0xB9, 0xBC}, {0xC2, 0xF7}, {0xE6, 0xD6}, {0xFE, 0xC0}, {0xDE, 0xE0}};
  for (const Case& c : cases) EXPECT_EQ(Win1251ToKoi8[c.from], c.to) << int(c.from);
  for (uint8_t b : {0x8A, 0x9A, 0x9B, 0x9E, 0xA0, 0xA3, 0xA9, 0xB1, 0xB5, 0xB7, 0xBA, 0xBC, 0xBF})
    EXPECT_EQ(Win1251ToKoi8[b], '?') << int(b);
}

TEST(CodePages, Koi8ToWin1251Places) {
  struct Case {
    uint8_t from, to;
  } cases[] = {{0x3F, 0x3F}, {0xB3, 0xA8}, {0xA3, 0xB8}, {0xBC, 0xB9},
               {0xB0, 0xB0}, {0xE1, 0xC0}, {0xA8, 0xB0}, {0xC1, 0xE0}};
  for (const Case& c : cases) EXPECT_EQ(Koi8ToWin1251[c.from], c.to) << int(c.from);
  for (uint8_t b : {0x8A, 0x9A, 0x9B, 0x9E, 0xA0, 0xA9, 0xB0, 0xB5, 0xB7, 0xB8, 0xB9, 0xBA, 0xBF})
    EXPECT_EQ(Koi8ToWin1251[b], b) << int(b);
  for (int b = 0; b < 0x80; ++b) EXPECT_EQ(Koi8ToWin1251[b], b);
}

TEST(CodePages, Koi8RoundTripOfAll256Bytes) {
  // Every byte comes back except the 13 that have no KOI8-R equivalent, which become '?'.
  int lost = 0;
  for (int b = 0; b < 256; ++b) {
    uint8_t back = Koi8ToWin1251[Win1251ToKoi8[b]];
    if (Win1251ToKoi8[b] == '?' && b != '?') {
      EXPECT_EQ(back, '?');
      ++lost;
    } else {
      EXPECT_EQ(back, b) << b;
    }
  }
  EXPECT_EQ(lost, 13);
}

TEST(CodePages, RussianTextRoundTripsThroughBothPairs) {
  std::string text = "0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
  for (int b = 0xC0; b <= 0xFF; ++b) text.push_back(static_cast<char>(b));
  text += "\xA8\xB8";
  EXPECT_EQ(BTranslate(BTranslate(text, &Win1251To866), &Cp866ToWin1251), text);
  EXPECT_EQ(BTranslate(BTranslate(text, &Win1251ToKoi8), &Koi8ToWin1251), text);
  EXPECT_NE(BTranslate(text, &Win1251ToKoi8), text);
  EXPECT_EQ(BTranslate(text, nullptr), text);
}

TEST(CodePages, StartUpListsBuildTheSameTables) {
  ByteTable t;
  BuildMapTable(&t, IdentityList, Cp866List);
  EXPECT_EQ(t, Win1251To866);
  BuildMapTable(&t, IdentityList, Koi8List);
  EXPECT_EQ(t, Win1251ToKoi8);
}

TEST(DigitValues, HexDigitsAndEverythingElse) {
  for (int b = 0; b < 256; ++b) {
    int expected = 255;
    if (b >= '0' && b <= '9') expected = b - '0';
    if (b >= 'A' && b <= 'F') expected = b - 'A' + 10;
    if (b >= 'a' && b <= 'f') expected = b - 'a' + 10;
    EXPECT_EQ(DigitValues[b], expected) << b;
  }
}

}  // namespace
}  // namespace korvo
