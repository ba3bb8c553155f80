#include "korvo/strings/scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace korvo {
namespace {

// A record with room for several values, filled with a marker so that unwritten bytes show.
struct Record {
  uint8_t bytes[1024];
  Record() { std::memset(bytes, 0xEE, sizeof bytes); }
  int32_t Int(size_t at) const {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes[at + i];
    return static_cast<int32_t>(v);
  }
  uint16_t Word(size_t at) const { return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)); }
  double Float(size_t at) const {
    double d;
    std::memcpy(&d, bytes + at, sizeof d);
    return d;
  }
  std::string Bounded(size_t at) const {
    return std::string(reinterpret_cast<const char*>(bytes + at + 1), bytes[at]);
  }
};

// The offset of the result in the text, or -1 for null.
std::ptrdiff_t Scan(uint16_t flags, const std::string& text, const char* format, Record* r) {
  const char* result = ScanValues(flags, text.c_str(), BoundedString(format), r->bytes,
                                  static_cast<int32_t>(sizeof r->bytes));
  return result == nullptr ? -1 : result - text.c_str();
}

TEST(ScanValues, IntegerFieldsByKey) {
  struct Case {
    uint16_t flags;
    std::string text;
    const char* format;
    bool ok;
    int32_t value;
  } cases[] = {
      {0, "Port = 8080", "Port%D", true, 8080},
      {0, "Port = 8080", "port%D", false, 0},
      {1, "Port = 8080", "port%D", true, 8080},
      {3, "Port = 8080", "port%D", true, 8080},
      {2, "PORT = 8080", "Port%D", true, 8080},
      {13, "Support 1\rPort 2", "Port%D", true, 2},
      {1, "Support 1\rPort 2", "Port%D", true, 1},
      {0, "Port\r8080", "Port%D", false, 0},
      {0, "Mask = $FF", "Mask%D", true, 255},
      {0, "Mask = hff", "Mask%I", true, 255},
      {0, "Mask = B101", "Mask%D", true, 5},
      {0, "Mask = O17", "Mask%D", true, 15},
      {0, "Mask = -12", "Mask%D", true, -12},
      {0, "Mask = 0x1F", "Mask%D", true, 0},
      {0, "Mask = FF", "Mask%D", false, 0},
      {0, "Mask = XFFFFFFFF", "Mask%D", true, -1},
      {0, "Mask = 2147483648", "Mask%D", false, 0},
      {0, "Port", "Port%D", false, 0},   // the key ends the text
      {8, "xPort", "Port%D", false, 0},  // a key at the very end never counts
      {4, "Port=1", "Port%D", true, 1},  // start of the text counts as a boundary
      {12, "Port,7", "Port%D", true, 7},
      {0, "Other = 1", "Port%D", false, 0},
  };
  for (const Case& c : cases) {
    Record r;
    std::ptrdiff_t end = Scan(c.flags, c.text, c.format, &r);
    EXPECT_EQ(end >= 0, c.ok) << c.text << " / " << c.format;
    if (c.ok && end >= 0) {
      EXPECT_EQ(r.Int(0), c.value) << c.text;
    }
  }
  Record r;
  EXPECT_EQ(Scan(0, "Port = 8080 and more", "Port%D", &r), 11);  // just after 8080
  EXPECT_EQ(r.bytes[4], 0xEE);                                   // four bytes only
}

TEST(ScanValues, WordKeepsLow16Bits) {
  Record r;
  ASSERT_GE(Scan(0, "N = 70000", "N%W", &r), 0);
  EXPECT_EQ(r.Word(0), 4464);
  EXPECT_EQ(r.bytes[2], 0xEE);  // two bytes only
}

TEST(ScanValues, BooleansCharsFloats) {
  struct Case {
    std::string text;
    bool ok;
    uint8_t value;
  } cases[] = {{"Flag = Yes", true, 1}, {"Flag = false", true, 0}, {"Flag = 1", true, 1},
               {"Flag = x", false, 0},  {"Flag = TRUE", true, 1},  {"Flag = No", true, 0},
               {"Flag = 0", true, 0},   {"Flag =\r1", false, 0}};
  for (const Case& c : cases) {
    Record r;
    std::ptrdiff_t end = Scan(0, c.text, "Flag%B", &r);
    EXPECT_EQ(end >= 0, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(r.bytes[0], c.value) << c.text;
      EXPECT_EQ(end, static_cast<std::ptrdiff_t>(c.text.size()));  // the whole word is read
    }
  }
  Record r;
  ASSERT_GE(Scan(0, "Sep = ;x", "Sep%C", &r), 0);
  EXPECT_EQ(r.bytes[0], 'x');  // ';' is a separator and is skipped
  EXPECT_EQ(Scan(0, "Sep = \r", "Sep%C", &r), -1);
  ASSERT_GE(Scan(0, "Ratio = 1.5e3", "Ratio%F", &r), 0);
  EXPECT_EQ(r.Float(0), 1500.0);
  EXPECT_EQ(Scan(0, "Ratio = abc", "Ratio%F", &r), -1);
}

TEST(ScanValues, WordsAndRestOfLine) {
  Record r;
  ASSERT_GE(Scan(0, "Name = Alpha Beta\rNext", "Name%A", &r), 0);
  EXPECT_EQ(r.Bounded(0), "Alpha");
  EXPECT_EQ(r.bytes[1 + 5], 0xEE);  // bytes after the word keep their content
  ASSERT_GE(Scan(0, "Name = Alpha Beta\rNext", "Name%S", &r), 0);
  EXPECT_EQ(r.Bounded(0), "Alpha Beta");
  std::string longline = "Name = " + std::string(300, 'v');
  std::ptrdiff_t end = Scan(0, longline, "Name%S", &r);
  EXPECT_EQ(r.Bounded(0), std::string(255, 'v'));
  EXPECT_EQ(end, 7 + 255);
}

TEST(ScanValues, SeveralFieldsAndTheFromStartFlag) {
  Record r;
  ASSERT_GE(Scan(16, "B = 2, A = 1", "A%D;B%D", &r), 0);
  EXPECT_EQ(r.Int(0), 1);
  EXPECT_EQ(r.Int(4), 2);
  EXPECT_EQ(Scan(0, "B = 2, A = 1", "A%D;B%D", &r), -1);
  // Without flag 16 the B before A is passed over and the one after A's value is read.
  ASSERT_GE(Scan(0, "B = 9, A = 1, B = 2", "A%D;B%D", &r), 0);
  EXPECT_EQ(r.Int(0), 1);
  EXPECT_EQ(r.Int(4), 2);
  ASSERT_GE(Scan(16, "B = 9, A = 1, B = 2", "A%D;B%D", &r), 0);
  EXPECT_EQ(r.Int(4), 9);
  ASSERT_GE(Scan(0, "A = 1, B = 2", "A%D\rB%D", &r), 0);
  EXPECT_EQ(r.Int(4), 2);
  // An empty key reads where the scan stands.
  ASSERT_GE(Scan(0, "Port = 1, 2", "Port%D;%D", &r), 0);
  EXPECT_EQ(r.Int(0), 1);
  EXPECT_EQ(r.Int(4), 2);
  // Mixed sizes lie back to back.
  ASSERT_GE(Scan(0, "a=1 b=Y c=z d=word", "a%d;b%b;c%c;d%a", &r), 0);
  EXPECT_EQ(r.Int(0), 1);
  EXPECT_EQ(r.bytes[4], 1);
  EXPECT_EQ(r.bytes[5], 'z');
  EXPECT_EQ(r.Bounded(6), "word");
}

TEST(ScanValues, FormatErrorsAndNulls) {
  Record r;
  std::string text = "Port = 1";
  EXPECT_EQ(Scan(0, text, ";;\r;", &r), 0);  // no fields: the text itself
  EXPECT_EQ(r.bytes[0], 0xEE);
  EXPECT_EQ(Scan(0, text, "Port", &r), -1);   // no '%'
  EXPECT_EQ(Scan(0, text, "Port%", &r), -1);  // no type letter
  EXPECT_EQ(Scan(0, text, "Port%Q", &r), -1);
  EXPECT_EQ(Scan(0, text, " Port %d trailing", &r), 8);  // bytes after the letter are ignored
  EXPECT_EQ(ScanValues(0, nullptr, BoundedString("Port%D"), r.bytes), nullptr);
  EXPECT_EQ(ScanValues(0, text.c_str(), BoundedString("Port%D"), nullptr), nullptr);
  EXPECT_EQ(ScanValues(0, text.c_str(), BoundedString(""), r.bytes), text.c_str());
  EXPECT_EQ(Scan(0, "", "%D", &r), -1);
}

TEST(ScanValues, SizedRecordIsNeverOverrun) {
  uint8_t small[6];
  std::memset(small, 0, sizeof small);
  const char* text = "a=1 b=2";
  // The second integer would need bytes 4..7 of a 6-byte record.
  EXPECT_EQ(ScanValues(0, text, BoundedString("a%d;b%d"), small, 6), nullptr);
  EXPECT_EQ(small[0], 1);
  EXPECT_EQ(small[4], 0);
  uint8_t exact[4];
  EXPECT_NE(ScanValues(0, text, BoundedString("b%d"), exact, 4), nullptr);
}

}  // namespace
}  // namespace korvo
