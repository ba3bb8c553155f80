#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "korvo/platform/fpu.h"
#include "korvo/shims/_fpu.h"
#include "korvo/strings/_str.h"

namespace korvo {
namespace {

// The program's start-up leaves every thread with the working control word (64-bit
// significand, exceptions masked) before the strings module starts.
class NumberEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    PlatformSetFpuDefaultControlWord(kFpuWorkingWord);
    PlatformSetFpuControlWord(kFpuWorkingWord);
    StrStart();
  }
  void TearDown() override { StrStop(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new NumberEnvironment);

struct DigitCase {
  const char* text;
  bool ok;
  uint32_t value;
};

void ExpectDigits(bool (*parse)(const BoundedString&, uint32_t*), const DigitCase* cases,
                  size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t value = 77;
    EXPECT_EQ(parse(cases[i].text, &value), cases[i].ok) << cases[i].text;
    EXPECT_EQ(value, cases[i].value) << cases[i].text;
  }
}

TEST(NumberTest, ParseHex) {
  const DigitCase cases[] = {
      {"FF", true, 255},       {"ffffffff", true, 0xFFFFFFFFu},
      {"aBcD", true, 0xABCD},  {"0", true, 0},
      {" \tFF\t ", true, 255}, {"123456789", false, 0},
      {"1G", false, 0},        {"   ", false, 0},
      {"", false, 0},          {"F F", false, 0},
      {"-1", false, 0},        {"00000000", true, 0},
  };
  ExpectDigits(ParseHex, cases, std::size(cases));
  EXPECT_FALSE(ParseHex("FF", nullptr));
}

TEST(NumberTest, ParseBinAndOct) {
  const std::string ones32(32, '1');
  const std::string ones33(33, '1');
  const DigitCase bin[] = {
      {"101", true, 5},
      {ones32.c_str(), true, 0xFFFFFFFFu},
      {ones33.c_str(), false, 0},
      {"102", false, 0},
      {"", false, 0},
      {" 1 ", true, 1},
  };
  ExpectDigits(ParseBin, bin, std::size(bin));
  const DigitCase oct[] = {
      {"777", true, 511},
      {"8", false, 0},
      {"37777777777", true, 0xFFFFFFFFu},
      {"77777777777", true, 0xFFFFFFFFu},  // 33 bits, taken modulo 2^32
      {"40000000000", true, 0},
      {"100000000000", false, 0},  // twelve digits
      {"7a", false, 0},
  };
  ExpectDigits(ParseOct, oct, std::size(oct));
}

TEST(NumberTest, ParseIntValuesAndErrorPositions) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;  // the number, or the error position
  };
  const Case cases[] = {
      {" 42 ", true, 42},
      {"-2147483648", true, std::numeric_limits<int32_t>::min()},
      {"2147483647", true, std::numeric_limits<int32_t>::max()},
      {"+7", true, 7},
      {"00012", true, 12},
      {"$FF", true, 255},
      {"0x10", true, 16},
      {"X1f", true, 31},
      {"-$10", true, -16},
      {"$FFFFFFFF", true, -1},
      {"2147483648", false, 10},   // the digit that overflows
      {"-2147483649", false, 11},  // ... on the negative side
      {"99999999999", false, 10},
      {"12x4", false, 3},
      {"", false, 1},
      {"   ", false, 1},
      {"+", false, 2},
      {"-", false, 2},
      {"$", false, 2},
      {"0x", false, 3},
      {"$123456789", false, 10},  // the ninth hexadecimal digit
      {"$G", false, 2},
      {"1 2", false, 2},
      {"1.5", false, 2},
      {"--1", false, 2},
      {"\xA0"
       "1",
       false, 1},  // the no-break space is no blank
  };
  for (const Case& c : cases) {
    int32_t value = -77;
    EXPECT_EQ(ParseInt(c.text, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  EXPECT_FALSE(ParseInt("1", nullptr));
}

TEST(NumberTest, ParseDecimalTakesOnlyPlainDecimalsOfAnyLength) {
  const std::pair<std::string, int32_t> numbers[] = {
      {" 42\t", 42},
      {"-2147483648", std::numeric_limits<int32_t>::min()},
      {"+2147483647", std::numeric_limits<int32_t>::max()},
      {"-0", 0},
      {"0000000000002147483647", std::numeric_limits<int32_t>::max()},
      {std::string(300, ' ') + std::string(300, '0') + "12 ", 12},  // past 255 bytes
  };
  for (const auto& [text, number] : numbers) {
    int32_t value = -77;
    EXPECT_TRUE(ParseDecimal(text, &value)) << text;
    EXPECT_EQ(value, number) << text;
  }
  // Malformed or out of range: false, and the value keeps what it held.
  // (4294967338 is 2^32 + 42: a reader that wrapped at 32 bits would take it for 42.)
  for (const char* text :
       {"2147483648", "-2147483649", "2147483650", "4294967338", "-4294967338",
        "99999999999999999999", "$FF", "0x10", "", " ", "+", "--1", "+-1", "1 2", "12x",
        "\xA0"
        "1"}) {
    int32_t value = -77;
    EXPECT_FALSE(ParseDecimal(text, &value)) << text;
    EXPECT_EQ(value, -77) << text;
  }
  EXPECT_FALSE(ParseDecimal("1", nullptr));
}

TEST(NumberTest, ParseFloatValuesAndErrorPositions) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    bool ok;
    double value;  // the number, or the error position
  };
  const Case cases[] = {
      {"1.5e3", true, 1500},
      {"  3.25  ", true, 3.25},
      {"-0.25", true, -0.25},
      {"+.5", true, 0.5},
      {"5.", true, 5},
      {"0.1", true, 0.1},
      {"1E-5", true, 1e-5},
      {"2.5e+2", true, 250},
      {"123456789012345678901234567890", true, 123456789012345678901234567890.0},
      {"1e400", true, kInf},
      {"-1e400", true, -kInf},
      {"1e-400", true, 0.0},
      {"1,5", false, 2},
      {"", false, 1},
      {".", false, 2},
      {"e5", false, 1},
      {"1e", false, 3},
      {"1e+", false, 4},
      {"1.5x", false, 4},
      {"--1", false, 2},
      {"nan", false, 1},
      {"inf", false, 1},
      {"0x10", false, 2},
      {"1 000", false, 2},
  };
  for (const Case& c : cases) {
    double value = -77;
    EXPECT_EQ(ParseFloat(c.text, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  double negative_zero = 1;
  EXPECT_TRUE(ParseFloat("-1e-400", &negative_zero));
  EXPECT_TRUE(std::signbit(negative_zero));
  EXPECT_FALSE(ParseFloat("1", nullptr));
}

// The readers' own conversions (up to 19 significant digits, powers of ten up to 27) against
// from_chars, bit for bit: short and long significands, with and without a point, ties and
// their neighbours among them.
TEST(NumberTest, ParseFloatAgreesWithFromCharsBitForBit) {
  uint64_t state = 0x853C49E6748FEA9Bull;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 11;
  };
  for (int i = 0; i < 40000; ++i) {
    const int length = 1 + static_cast<int>(next() % 21);
    std::string digits;
    for (int k = 0; k < length; ++k) digits += static_cast<char>('0' + next() % 10);
    if (i % 7 == 0) digits.back() = '5';  // halfway cases of the shorter forms
    const int point = static_cast<int>(next() % (length + 1));
    std::string text = digits.substr(0, point) + "." + digits.substr(point);
    if (point == 0 && next() % 2) text = digits;
    const int exponent = static_cast<int>(next() % 61) - 30;
    if (next() % 3 != 0) text += "e" + std::to_string(exponent);
    if (next() % 4 == 0) text = "-" + text;
    double got = 0, want = 0;
    ASSERT_TRUE(ParseFloat(BoundedString(text), &got)) << text;
    const std::from_chars_result r = std::from_chars(text.data(), text.data() + text.size(), want);
    ASSERT_EQ(r.ptr, text.data() + text.size()) << text;
    uint64_t got_bits = 0, want_bits = 0;
    std::memcpy(&got_bits, &got, sizeof got);
    std::memcpy(&want_bits, &want, sizeof want);
    ASSERT_EQ(got_bits, want_bits) << text;
  }
}

TEST(NumberTest, IntToBoundedWidths) {
  struct Case {
    int32_t value;
    int32_t width;
    std::string expected;
  };
  const Case cases[] = {
      {-42, 6, "   -42"},
      {-42, -6, "-42   "},
      {-42, 2, "-42"},
      {-42, -3, "-42"},
      {0, 0, "0"},
      {std::numeric_limits<int32_t>::min(), 0, "-2147483648"},
      {std::numeric_limits<int32_t>::max(), -11, "2147483647 "},
      {7, 300, std::string(254, ' ') + "7"},
      {7, -300, "7" + std::string(254, ' ')},
      {7, std::numeric_limits<int32_t>::min(), "7" + std::string(254, ' ')},
  };
  for (const Case& c : cases) {
    BoundedString text("junk");
    IntToBounded(c.value, c.width, &text);
    EXPECT_EQ(text.Str(), c.expected) << c.value << " width " << c.width;
  }
  IntToBounded(1, 0, nullptr);  // does nothing
}

struct FloatCase {
  double value;
  const char* expected;
};

// With the default settings: width 0, 14 digits.
const FloatCase kDefaultCases[] = {
    {0.5, "0.5"},
    {123.456, "123.456"},
    {0.001234, "0.001234"},
    {12345.5, "12345.5"},
    {123456.7, "1.234567E5"},
    {95000.5, "9.50005E4"},  // exponent 5 corrected to 4
    {3000000000.0, "3E9"},
    {0.0001, "1E-4"},
    {0.00009, "9E-5"},
    {2147483648.0, "2.147483648E9"},  // just past the integer path
    {-0.25, "-0.25"},
    {0.0, "0"},
    {-0.0, "0"},
    {-5.0, "-5"},
    {2147483647.0, "2147483647"},
    {-2147483648.0, "-2147483648"},
    {-2147483649.0, "-2.147483649E9"},
    {1.0 / 3.0, "0.33333333333333"},
    {2.0 / 3.0, "0.66666666666667"},
    {0.05, "0.05"},
    {99999.5, "9.99995E4"},
    {31622.5, "31622.5"},
    {31623.5, "3.16235E4"},
    {12345678.9, "1.23456789E7"},
    {1e300, "1E300"},
    {-1.5e-300, "-1.5E-300"},
    {4.9406564584124654e-324, "4.94065645841247E-324"},
    {1.7976931348623157e308, "1.79769313486232E308"},
};

TEST(NumberTest, FloatToBoundedExamples) {
  for (const FloatCase& c : kDefaultCases) {
    BoundedString text;
    FloatToBoundedDefault(&text, c.value);
    EXPECT_EQ(text.Str(), c.expected) << c.expected;
    BoundedString explicit_text;
    FloatToBounded(0, 14, &explicit_text, c.value);
    EXPECT_EQ(explicit_text, text);
  }
}

TEST(NumberTest, FloatToBoundedSpecialValuesDigitsAndWidths) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    int32_t width;
    int32_t digits;
    double value;
    const char* expected;
  };
  const Case cases[] = {
      {0, 14, nan, "NAN"},
      {0, 14, -nan, "NAN"},
      {0, 14, inf, "+INF"},
      {0, 14, -inf, "-INF"},
      {6, 14, nan, "   NAN"},
      {-6, 14, inf, "+INF  "},
      {3, 14, -inf, "-INF"},
      {12, 14, 123456.7, "  1.234567E5"},
      {-12, 14, 123456.7, "1.234567E5  "},
      {0, 2, 3.14159, "3.14"},
      {0, 0, 3.7, "4"},
      {0, 1, 2.25, "2.2"},  // an exact tie goes to the even digit
      {0, 1, 2.75, "2.8"},
      {0, 3, 1234567.0, "1234567"},
      {0, 3, 1.5e10, "1.5E10"},
      {0, 2, 0.125, "0.125"},  // a small value gets up to 3 decimals more
      {0, 2, 0.0015, "0.0015"},
      {0, 3, 9999.9999, "10000"},  // rounded up past the field
      {0, 18, 0.1, "0.1000000000000000056"},
  };
  for (const Case& c : cases) {
    BoundedString text;
    FloatToBounded(c.width, c.digits, &text, c.value);
    EXPECT_EQ(text.Str(), c.expected) << c.expected;
  }
  FloatToBounded(0, 14, nullptr, 1.5);  // does nothing
}

// Mantissas that lie halfway in decimal, scaled by a computed power just below the true power of
// ten, so that the scaled mantissa lies a hair above the halfway point: every digit of the
// extended value counts, and these round up wherever the significand has 64 bits or more.
TEST(NumberTest, ScaledMantissaRoundsOnEveryBitOfItsSignificand) {
  const struct {
    int32_t digits;
    double value;
    const char* expected;
  } cases[] = {
      {14, 99999999999999.5, "1E14"},
      {12, 999999999999.5, "1E12"},
      {7, 9999999.5, "1E7"},
      {14, -99999999999999.5, "-1E14"},
  };
  for (const auto& c : cases) {
    BoundedString text;
    FloatToBounded(0, c.digits, &text, c.value);
    EXPECT_EQ(text.Str(), c.expected);
  }
}

TEST(NumberTest, FloatTextReadsBackWithinTheDigits) {
  // Values over the whole range, from a fixed generator so that a failure repeats.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 2000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const double mantissa = 1.0 + static_cast<double>(state >> 11) / 9007199254740992.0;
    const int exponent = static_cast<int>((state >> 3) % 600) - 300;
    const double value = ((state & 1) ? -1.0 : 1.0) * mantissa * std::pow(10.0, exponent);
    BoundedString text;
    FloatToBoundedDefault(&text, value);
    double back = 0;
    ASSERT_TRUE(ParseFloat(text, &back)) << text.Str();
    EXPECT_NEAR(back / value, 1.0, 2e-14) << text.Str();
    EXPECT_LE(text.length, 60);
  }
}

TEST(NumberTest, SameTextsOnAThreadStartedLater) {
  std::string texts[std::size(kDefaultCases)];
  std::thread worker([&texts] {
    for (size_t i = 0; i < std::size(kDefaultCases); ++i) {
      BoundedString text;
      FloatToBoundedDefault(&text, kDefaultCases[i].value);
      texts[i] = text.Str();
    }
  });
  worker.join();
  for (size_t i = 0; i < std::size(kDefaultCases); ++i)
    EXPECT_EQ(texts[i], kDefaultCases[i].expected);
}

// A thread whose word asks for a 53-bit significand (what _beginthreadex or a bare
// CreateThread gives on Win32) or another rounding gets the same texts, and its word back.
TEST(NumberTest, SameTextsUnderAnyPrecisionAndRoundingOfTheThread) {
  for (const uint16_t word : {0x027F, 0x023F, 0x007F, 0x0E7F, 0x137F}) {
    std::string texts[std::size(kDefaultCases)];
    uint16_t after = 0;
    std::thread worker([&] {
      PlatformSetFpuControlWord(word);
      for (size_t i = 0; i < std::size(kDefaultCases); ++i) {
        BoundedString text;
        FloatToBoundedDefault(&text, kDefaultCases[i].value);
        texts[i] = text.Str();
      }
      after = PlatformFpuControlWord();
    });
    worker.join();
    SCOPED_TRACE(::testing::Message() << "word " << std::hex << word);
    EXPECT_EQ(after, word & kPlatformControlWordBits);
    for (size_t i = 0; i < std::size(kDefaultCases); ++i)
      EXPECT_EQ(texts[i], kDefaultCases[i].expected);
  }
}

TEST(NumberTest, IgnoresTheLocale) {
  // Only where a locale with a decimal comma is installed; "C" otherwise tells nothing new.
  const char* names[] = {"de_DE.UTF-8", "ru_RU.UTF-8", "fr_FR.UTF-8", "German_Germany.1252"};
  const char* chosen = nullptr;
  for (const char* name : names) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      chosen = name;
      break;
    }
  }
  double value = 0;
  const bool parsed = ParseFloat("1.5", &value);
  BoundedString text;
  FloatToBounded(0, 14, &text, 0.25);
  std::setlocale(LC_ALL, "C");
  if (chosen == nullptr) GTEST_SKIP() << "no locale with a decimal comma here";
  EXPECT_TRUE(parsed);
  EXPECT_EQ(value, 1.5);
  EXPECT_EQ(text.Str(), "0.25");
}

// The fast writer against the plain one, byte for byte: doubles of every exponent and random
// bits, short decimals (where tails of nines would show), values right at the boundaries
// between decimal exponents and at the correction of the scaled mantissa, every digits value
// and a few widths.
TEST(NumberTest, FloatTextSameAsThePlainComputation) {
  std::vector<double> values;
  uint64_t state = 0x243F6A8885A308D3ull;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state;
  };
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = next();
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    values.push_back(value);
    const double mantissa = 1.0 + static_cast<double>(next() >> 11) / 9007199254740992.0;
    values.push_back(mantissa * std::pow(10.0, static_cast<int>(next() % 640) - 325));
    values.push_back(static_cast<double>(static_cast<int32_t>(next())) /
                     std::pow(10.0, static_cast<int>(next() % 23)));
  }
  for (int e = -330; e <= 310; ++e) {
    for (const double base :
         {std::pow(10.0, e - 0.5), std::pow(10.0, e), 0.99999999999999 * std::pow(10.0, e)}) {
      double v = base;
      for (int step = 0; step < 4; ++step) v = std::nextafter(v, 0.0);
      for (int step = 0; step < 8; ++step, v = std::nextafter(v, HUGE_VAL)) values.push_back(v);
    }
  }
  int mismatches = 0;
  for (size_t i = 0; i < values.size() && mismatches < 10; ++i) {
    const int32_t digits = static_cast<int32_t>(i % 19);
    const int32_t width = i % 7 == 0 ? static_cast<int32_t>(i % 41) - 20 : 0;
    BoundedString fast, plain;
    FloatToBounded(width, digits, &fast, values[i]);
    FloatToBoundedPlain(width, digits, &plain, values[i]);
    if (fast.Str() != plain.Str()) {
      ++mismatches;
      ADD_FAILURE() << std::hexfloat << values[i] << " digits " << digits << ": " << fast.Str()
                    << " beside " << plain.Str();
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace korvo
