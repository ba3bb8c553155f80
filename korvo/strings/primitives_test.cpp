/*
 * Checks the string primitives mostly by running tables of inputs against exact expected results,
 * and the floating-point directives against the C library's snprintf. One global environment
 * starts the allocator and the strings module before the tests and stops them afterwards, so the
 * tests share the module's tables. Failures that the primitives report instead of throwing are
 * seen by swapping ReportSink for a collector for the length of a scope. Tests that change such
 * program-wide state (the sink, the allocation failure switch, the C locale) must put it back, as
 * later tests run in the same process.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "korvo/core/_alloc.h"
#include "korvo/platform/process.h"
#include "korvo/strings/_str.h"

namespace korvo {
namespace {

// Starts the module once for the whole program, as the start-up table does.
class StringsEnvironment : public ::testing::Environment {
 public:
  // The allocator starts before the strings module and TearDown stops them in the reverse order,
  // so the strings module has an allocator from its start to its stop.
  void SetUp() override {
    AllocStart();
    StrStart();
  }
  void TearDown() override {
    StrStop();
    AllocStop();
  }
};
// This initialiser runs before main, which is early enough for GoogleTest to call SetUp ahead of
// the first test. GoogleTest takes ownership of the object, so it must not be deleted here.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new StringsEnvironment);

// Collects what reaches the report sink.
struct ReportCapture {
  // The sink is a static function with no object to write to, so the lines live in one list shared
  // by all captures, created on first use.
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Sink(const std::string& text) { Lines().push_back(text); }
  // The old sink is saved before it is replaced, and the list is emptied so that a capture counts
  // only its own reports. A nested capture would therefore wipe the lines of the outer one.
  ReportCapture() : saved(ReportSink) {
    Lines().clear();
    ReportSink = Sink;
  }
  // Restoring in the destructor also covers a test that returns early, as a failed ASSERT does.
  ~ReportCapture() { ReportSink = saved; }
  ReportSinkProc saved;
};

// A zero-terminated copy in a heap buffer of exactly its size, so that ASan sees any read past
// the terminator.
struct ExactZ {
  // The view's size decides how much is copied, since a string_view need not end in a terminator;
  // the extra byte is for the one written here.
  explicit ExactZ(std::string_view text) : buffer(new char[text.size() + 1]) {
    std::memcpy(buffer.get(), text.data(), text.size());
    buffer[text.size()] = '\0';
  }
  const char* get() const { return buffer.get(); }
  std::unique_ptr<char[]> buffer;
};

TEST(CaseTables, MapCyrillicAndLatinLetters) {
  // Beside the real pairs, the table holds bytes that must map to themselves: '@' and '[' stand
  // just outside A..Z, and 0xB3, 0xB2, 0xBA, 0xAA, 0xBF, 0xA5, 0xB4, 0xA1 and 0xA2 are not in the
  // two letter lists.
  struct Case {
    uint8_t byte, upper, lower;
  } cases[] = {
      {'a', 'A', 'a'},    {'z', 'Z', 'z'},    {'A', 'A', 'a'},    {'Z', 'Z', 'z'},
      {0xB8, 0xA8, 0xB8}, {0xA8, 0xA8, 0xB8}, {0xB3, 0xB3, 0xB3}, {0xB2, 0xB2, 0xB2},
      {0xFF, 0xDF, 0xFF}, {0xDF, 0xDF, 0xFF}, {0xE0, 0xC0, 0xE0}, {0xC0, 0xC0, 0xE0},
      {0xBA, 0xBA, 0xBA}, {0xAA, 0xAA, 0xAA}, {0xBF, 0xBF, 0xBF}, {0xA5, 0xA5, 0xA5},
      {0xB4, 0xB4, 0xB4}, {0xA1, 0xA1, 0xA1}, {0xA2, 0xA2, 0xA2}, {0xA0, 0xA0, 0xA0},
      {'@', '@', '@'},    {'[', '[', '['},    {0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpperByte(c.byte), c.upper) << int(c.byte);
    EXPECT_EQ(LowerByte(c.byte), c.lower) << int(c.byte);
  }
  // These are the bytes below 'A' (0x41), none of which has a case.
  for (int b = 0; b < 0x41; ++b) {
    EXPECT_EQ(UpperByte(uint8_t(b)), b);
    EXPECT_EQ(LowerByte(uint8_t(b)), b);
  }
  // The range stops at 0xA7 because 0xA8 is the first byte of the upper half with a partner, 0xB8.
  for (int b = 0x80; b <= 0xA7; ++b) {
    EXPECT_EQ(UpperByte(uint8_t(b)), b);
    EXPECT_EQ(LowerByte(uint8_t(b)), b);
  }
}

TEST(CaseTables, StartUpBuildsWhatProgramLoadHad) {
  ByteTable upper, lower;
  // The tables may start uninitialised, as BuildMapTable first sets every entry to its own index.
  // Swapping the two lists gives the reverse table, and comparing both with the live ones shows
  // that the start-up changed nothing.
  BuildMapTable(&upper, LowerLetters, UpperLetters);
  BuildMapTable(&lower, UpperLetters, LowerLetters);
  EXPECT_EQ(upper, UpperTable);
  EXPECT_EQ(lower, LowerTable);
  EXPECT_EQ(LowerLetters.length, 59);
  EXPECT_EQ(UpperLetters.length, 59);
}

TEST(BuildMapTable, LaterSourcePositionWinsAndShorterListLimits) {
  ByteTable t;
  // 'a' is set to 'x' and then to 'y', and 'b' to 'z'. The fourth target byte has no source byte,
  // so it is not used and 'w' keeps its identity entry.
  BuildMapTable(&t, BoundedString("aab"), BoundedString("xyzw"));
  EXPECT_EQ(t['a'], 'y');
  EXPECT_EQ(t['b'], 'z');
  EXPECT_EQ(t['w'], 'w');
  EXPECT_EQ(t['c'], 'c');
  BuildMapTable(nullptr, BoundedString("a"), BoundedString("b"));  // nothing to fill
}

TEST(CaseOperations, StringsAndByteStrings) {
  // An array rather than a pointer to a literal, because ZLowerCase writes into the string it is
  // given and returns that same address.
  char word[] = "\xCF\xD0\xC8\xC2\xC5\xD2 World";
  EXPECT_EQ(ZLowerCase(word), word);
  EXPECT_STREQ(word, "\xEF\xF0\xE8\xE2\xE5\xF2 world");
  EXPECT_EQ(ZLowerCase(nullptr), nullptr);
  EXPECT_EQ(SUpperCase(BoundedString("\xB8lk\xB3")).Str(), "\xA8LK\xB3");
  EXPECT_EQ(SLowerCase(BoundedString("\xA8LK\xB2")).Str(), "\xB8lk\xB2");
  EXPECT_TRUE(BSameText("", ""));
  EXPECT_TRUE(BSameText(std::string("\xB8") + "Ab", std::string("\xA8") + "aB"));
  EXPECT_FALSE(BSameText("ab", "abc"));
  EXPECT_FALSE(BSameText("\xB3", "\xB2"));
  // The explicit length 3 keeps the 0 byte in the std::string; the comparison goes by size, so it
  // must reach the 'b' behind it.
  EXPECT_TRUE(BSameText(std::string("a\0b", 3), std::string("A\0B", 3)));
}

TEST(ZeroTerminated, LengthAndCopy) {
  ExactZ ten("0123456789");
  EXPECT_EQ(ZLength(ten.get()), 10);
  EXPECT_EQ(ZLength(nullptr), 0);
  EXPECT_EQ(ZLengthMax(ten.get(), 4), 4);
  EXPECT_EQ(ZLengthMax(ten.get(), -1), 0);
  EXPECT_EQ(ZLengthMax(ten.get(), 0), 0);
  // The limit lies far beyond the 11-byte buffer, so the scan has to stop at the terminator.
  EXPECT_EQ(ZLengthMax(ten.get(), 100), 10);
  EXPECT_EQ(ZLengthMax(nullptr, 5), 0);
  // A limit inside an unterminated buffer reads nothing past the limit.
  char raw[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(ZLengthMax(raw, 4), 4);

  // Six bytes are exactly the n + 1 that ZCopyMax needs for the limit of 5 used below.
  char dest[6];
  EXPECT_EQ(ZCopyMax(dest, ten.get(), 5), dest);
  EXPECT_STREQ(dest, "01234");
  EXPECT_STREQ(ZCopyMax(dest, "ab", 5), "ab");
  EXPECT_STREQ(ZCopyMax(dest, nullptr, 5), "");
  // A negative limit counts as 0 but the terminator is still written, so the "ab" left by an
  // earlier copy does not show through.
  EXPECT_STREQ(ZCopyMax(dest, "ab", -3), "");
  EXPECT_EQ(ZCopyMax(nullptr, "ab", 5), nullptr);

  char out[256];
  // 255 bytes is the longest bounded string, and with its terminator it fills all 256 bytes of
  // out.
  BoundedString b(std::string(255, 'x'));
  EXPECT_EQ(ZLength(ZFromBounded(out, b)), 255);
  // The length 5 is given because a plain literal would end at the inner 0 byte. The copy stops
  // there, so "cd" is dropped.
  BoundedString inner(std::string_view("ab\0cd", 5));
  EXPECT_STREQ(ZFromBounded(out, inner), "ab");
}

TEST(ZeroTerminated, Compare) {
  struct Case {
    const char* a;
    const char* b;
    int32_t n;  // -100: ZCompare
    int32_t expected;
  } cases[] = {
      {"ab", "abc", -100, -99},
      {"abc", "ab", -100, 99},
      {"ab", "ab", -100, 0},
      {nullptr, "ab", -100, 0},
      {"ab", nullptr, -100, 0},
      {"", "", -100, 0},
      {"\xFF", "a", -100, 0xFF - 'a'},
      {"abcX", "abcY", 3, 0},
      {"abcX", "abcY", 4, -1},
      {"ab", "abc", 2, 0},
      {"ab", "abc", 3, -99},
      {"x", "y", 0, 0},
      {"x", "y", -1, 0},
      {nullptr, "y", 5, 0},
  };
  for (const Case& c : cases) {
    // The marker is -100 because 0 and -1 are tested as limits themselves. The 0xFF row expects
    // 255 - 97 = 158, which a signed byte compare would get wrong, and "abcX" against "abcY"
    // differs only once the limit reaches the fourth position.
    int32_t got = c.n == -100 ? ZCompare(c.a, c.b) : ZCompareMax(c.a, c.b, c.n);
    EXPECT_EQ(got, c.expected) << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");
  }
  // A Russian word in lower and upper case; a and A.
  EXPECT_EQ(ZCompareMaxNoCase("\xEF\xF0\xE8\xE2\xE5\xF2\xB8", "\xCF\xD0\xC8\xC2\xC5\xD2\xA8", 7),
            0);
  // The difference is taken between the upper-case values, 67 - 68 = -1; the raw bytes 'c' and 'D'
  // would give 99 - 68 = 31.
  EXPECT_EQ(ZCompareMaxNoCase("abc", "ABD", 3), 'C' - 'D');
  // The first string ends at index 2, within the limit, so its terminator counts as 0 and the
  // result is 0 - 67.
  EXPECT_EQ(ZCompareMaxNoCase("ab", "ABC", 10), -'C');
  EXPECT_EQ(ZCompareMaxNoCase("\xB3", "\xB2", 1), 1);  // no case mapping for these
  EXPECT_EQ(ZCompareMaxNoCase(nullptr, "a", 1), 0);
}

TEST(ZeroTerminated, FindAndSkip) {
  // The offsets used below: 'H' is at 0, the first 'l' at 2, the Cyrillic word at 7 and the second
  // "hello" at 11.
  ExactZ s("Hello, \xEC\xE8\xF0 hello");
  const char* p = s.get();
  EXPECT_EQ(ZFindChar(p, 'l'), p + 2);
  EXPECT_EQ(ZFindChar(p, 'Q'), nullptr);
  EXPECT_EQ(ZFindChar(p, '\0'), nullptr);
  EXPECT_EQ(ZFindChar(nullptr, 'a'), nullptr);
  EXPECT_EQ(ZFindCharNoCase(p, 'h'), p);
  // 0xCC is the upper case of the 0xEC at offset 7, so this match needs the Cyrillic half of
  // UpperTable.
  EXPECT_EQ(ZFindCharNoCase(p, '\xCC'), p + 7);
  EXPECT_EQ(ZFindCharNoCase(p, '\0'), nullptr);

  EXPECT_EQ(ZFindText(p, "hello"), p + 11);
  EXPECT_EQ(ZFindText(p, "Hello"), p);
  EXPECT_EQ(ZFindText(p, ""), nullptr);
  EXPECT_EQ(ZFindText(p, nullptr), nullptr);
  EXPECT_EQ(ZFindText(nullptr, "a"), nullptr);
  EXPECT_EQ(ZFindText(p, "hello!"), nullptr);  // runs into the terminator, not past it
  EXPECT_EQ(ZFindTextNoCase(p, "HELLO"), p);
  EXPECT_EQ(ZFindTextNoCase(p, "\xCC\xC8\xD0"), p + 7);
  EXPECT_EQ(ZFindTextNoCase(p, ""), nullptr);
  // The first 'a' matches and then the second fails against 'b'; the search must start again at
  // index 1 and not behind the bytes already read.
  ExactZ restart("aab");
  EXPECT_EQ(ZFindText(restart.get(), "ab"), restart.get() + 1);

  const ByteSet space = ByteSet().With(' ');
  ExactZ spaces("    ");
  EXPECT_EQ(ZSkipSet(spaces.get(), &space), spaces.get() + 4);
  EXPECT_EQ(ZSkipSet(nullptr, &space), nullptr);
  // This set holds the byte 0 as well, so a walk that asked only the set would run on past the
  // terminator.
  const ByteSet all = ByteSet().WithRange(0, 255);
  EXPECT_EQ(ZSkipSet(spaces.get(), &all), spaces.get() + 4);  // the terminator always stops
  ExactZ mixed("  x ");
  EXPECT_EQ(ZSkipSet(mixed.get(), &space), mixed.get() + 2);
  // A null set counts as the empty set, so nothing is skipped.
  EXPECT_EQ(ZSkipSet(mixed.get(), nullptr), mixed.get());
}

TEST(Bounded, Trim) {
  // Blanks are the bytes up to 32, so 0, 0x01 and 0x1F are trimmed while 0xA0 stays. The last row
  // gives its lengths because it starts with a 0 byte. Inputs stay within 255 bytes, so one column
  // serves both STrim and BTrim.
  struct Case {
    std::string in, left, right, both;
  } cases[] = {
      {"", "", "", ""},
      {"  a b \t", "a b \t", "  a b", "a b"},
      {std::string(255, ' '), "", "", ""},
      {"\xA0", "\xA0", "\xA0", "\xA0"},
      {std::string("\0\x01x\x1F ", 5), "x\x1F ", std::string("\0\x01x", 3), "x"},
  };
  for (const Case& c : cases) {
    BoundedString s(c.in);
    EXPECT_EQ(STrimLeft(s).Str(), c.left);
    EXPECT_EQ(STrimRight(s).Str(), c.right);
    EXPECT_EQ(STrim(s).Str(), c.both);
    EXPECT_EQ(BTrim(c.in), c.both);
  }
  std::string long_text = " ";  // built in place, as GCC 12 warns of " " + ... at -O2
  // With its blanks the text is 302 bytes long, more than a bounded string can hold.
  long_text.append(300, 'x');
  long_text += '\t';
  EXPECT_EQ(BTrim(long_text), std::string(300, 'x'));  // never cut as a bounded string is
  EXPECT_EQ(STrimUpper(BoundedString("  ab\xB8 ")).Str(), "AB\xA8");
  EXPECT_TRUE(SIsBlank(BoundedString()));
  EXPECT_TRUE(SIsBlank(BoundedString(" \t\r\n")));
  EXPECT_FALSE(SIsBlank(BoundedString("\xA0")));
}

TEST(Bounded, LastOfAndWords) {
  const ByteSet comma = ByteSet().With(',');
  const ByteSet slashes = ByteSet().WithBytes("\\/");
  // Positions count from 1, which leaves 0 free to mean that no byte is in the set: in "a\b/c" the
  // slash is the fourth byte.
  EXPECT_EQ(SLastOf(&slashes, BoundedString("a\\b/c")), 4);
  EXPECT_EQ(SLastOf(&slashes, BoundedString("abc")), 0);
  EXPECT_EQ(SLastOf(nullptr, BoundedString("a,b")), 0);

  struct Case {
    std::string text;
    int32_t count;
    std::vector<std::string> words;  // words 1..count
  } cases[] = {
      {",,,", 0, {}},
      {"a,,b", 2, {"a", "b"}},
      {",a,", 1, {"a"}},
      {"", 0, {}},
      {"one,two,,,three,", 3, {"one", "two", "three"}},
      {std::string(255, 'w'), 1, {std::string(255, 'w')}},
  };
  for (const Case& c : cases) {
    BoundedString s(c.text);
    EXPECT_EQ(SWordCount(s, &comma), c.count) << c.text;
    // Words are numbered from 1 and the vector from 0, hence i + 1. The numbers just outside the
    // range, count + 1 and 0, must give the empty string, not the nearest word.
    for (int32_t i = 0; i < c.count; ++i) EXPECT_EQ(SWord(i + 1, s, &comma).Str(), c.words[i]);
    EXPECT_TRUE(SWord(c.count + 1, s, &comma).Empty());
    EXPECT_TRUE(SWord(0, s, &comma).Empty());
    EXPECT_TRUE(SWord(-1, s, &comma).Empty());
  }
  // With no delimiters the comma is an ordinary byte, so "a,b" is a single word.
  EXPECT_EQ(SWordCount(BoundedString("a,b"), nullptr), 1);
}

TEST(Bounded, Pad) {
  EXPECT_EQ(SPadLeft(BoundedString("42"), 5, ' ').Str(), "   42");
  EXPECT_EQ(SPadRight(BoundedString("42"), 5, '*').Str(), "42***");
  EXPECT_EQ(SPadLeft(BoundedString("12345"), 3, ' ').Str(), "12345");
  EXPECT_EQ(SPadRight(BoundedString("12345"), 3, ' ').Str(), "12345");
  // The width 1000 is clamped to 255, so 254 fill bytes join the 'x'. Likewise -4 becomes 0, which
  // is below the length and leaves the string as it is.
  EXPECT_EQ(SPadRight(BoundedString("x"), 1000, '.').length, 255);
  EXPECT_EQ(SPadLeft(BoundedString("x"), 1000, '.').length, 255);
  EXPECT_EQ(SPadLeft(BoundedString("x"), -4, '.').Str(), "x");
  BoundedString full(std::string(255, 'f'));
  EXPECT_EQ(SPadLeft(full, 255, ' '), full);
}

TEST(HeapBounded, SizesClasses) {
  struct Case {
    // The rows sit on both sides of each step of (length + 8) with the low three bits cleared: 7
    // gives 15, cut to 8, and 8 gives 16; 255 gives 263, cut to 256.
    int32_t length, size;
  } cases[] = {{0, 8}, {7, 8}, {8, 16}, {15, 16}, {248, 256}, {255, 256}};
  for (const Case& c : cases)
    EXPECT_EQ(HeapBoundedSize(BoundedString(std::string(c.length, 'x'))), c.size) << c.length;
}

TEST(HeapBounded, NewAssignGet) {
  HeapBounded h = nullptr;
  HeapBoundedNew(&h, BoundedString());
  EXPECT_EQ(h, nullptr);
  HeapBoundedAssign(&h, BoundedString("twelve bytes"));
  ASSERT_NE(h, nullptr);
  HeapBoundedBlock* first = h;
  // Twelve bytes need (12 + 8) cut to 16 and ten need (10 + 8) cut to 16, so the string fits the
  // block already held.
  HeapBoundedAssign(&h, BoundedString("ten bytes!"));
  EXPECT_EQ(h, first);  // same size class: the block is reused
  BoundedString out;
  HeapBoundedGet(&out, 255, h);
  EXPECT_EQ(out.Str(), "ten bytes!");
  // Forty bytes need a block of 48, so the 16-byte block cannot be reused and is replaced.
  HeapBoundedAssign(&h, BoundedString(std::string(40, 'L')));
  HeapBoundedGet(&out, 255, h);
  EXPECT_EQ(out.Str(), std::string(40, 'L'));
  EXPECT_EQ(HeapBoundedBlockSize(h), 48);
  HeapBoundedAssign(&h, BoundedString());
  EXPECT_EQ(h, nullptr);

  // HeapBoundedNew does not free what the variable held; it may be called here only because the
  // assignment of the empty string has just left null.
  HeapBoundedNew(&h, BoundedString("abcdef"));
  HeapBoundedGet(&out, 3, h);
  EXPECT_EQ(out.Str(), "abc");
  HeapBoundedGet(&out, -1, h);
  EXPECT_EQ(out.Str(), "");
  // The maximum is clamped to 255 first, then the held length of 6 decides.
  HeapBoundedGet(&out, 300, h);
  EXPECT_EQ(out.Str(), "abcdef");
  HeapBoundedGet(&out, 255, nullptr);
  EXPECT_TRUE(out.Empty());
  HeapBoundedGet(nullptr, 255, h);
  HeapBoundedFree(&h);
  EXPECT_EQ(h, nullptr);

  BoundedString full(std::string(255, 'z'));
  HeapBoundedNew(&h, full);
  HeapBoundedGet(&out, 255, h);
  EXPECT_EQ(out, full);
  HeapBoundedFree(&h);
}

TEST(HeapBounded, AllocationFailureIsReportedAndLeavesNull) {
  ReportCapture capture;
  HeapBounded h = nullptr;
  HeapBoundedNew(&h, BoundedString("short"));
  PlatformFailAllocationsAfter(0);
  // "short" sits in an 8-byte block and the new text of 25 bytes needs 32, so it cannot be stored
  // in place and must ask for memory, which is refused.
  HeapBoundedAssign(&h, BoundedString("a longer text than before"));
  // The failure switch acts on the whole process, so it is turned off before the checks and the
  // tests that follow.
  PlatformFailAllocationsAfter(-1);
  EXPECT_EQ(h, nullptr);  // the old block is freed, the variable holds the empty string
  EXPECT_FALSE(ReportCapture::Lines().empty());
}

TEST(SafeFormat, Directives) {
  // Precision counts digits without the sign, so "%3.3d" of -5 is "-005". An int -1 prints eight F
  // digits because the argument remembers its 4-byte size. A width never cuts: "longer text"
  // passes "%-5s" whole. The '*' takes 4 as the width before 1 is formatted, and 107 under "%c" is
  // the byte 'k'.
  struct Case {
    std::string got, expected;
  } cases[] = {
      {SafeFormat("%d", 42), "42"},
      {SafeFormat("%d", -2147483647 - 1), "-2147483648"},
      {SafeFormat("%d", int64_t{-9000000000}), "-9000000000"},
      {SafeFormat("%s=%d", std::string("x"), 1), "x=1"},
      {SafeFormat("%-60s = %d", "Name", int64_t{7}),
       std::string("Name") + std::string(56, ' ') + " = 7"},
      {SafeFormat("[%-25s]", "TFifo"), "[TFifo                    ]"},
      {SafeFormat("[%-5s]", "longer text"), "[longer text]"},
      {SafeFormat("%8.8x", 255u), "000000FF"},
      {SafeFormat("%8.8x", -1), "FFFFFFFF"},
      {SafeFormat("%8.8x", static_cast<const void*>(reinterpret_cast<char*>(0xABC))), "00000ABC"},
      {SafeFormat("%2.2d", 5), "05"},
      {SafeFormat("%3.3d", 7), "007"},
      {SafeFormat("%4.4d", 2024), "2024"},
      {SafeFormat("%2.2d", 123), "123"},
      {SafeFormat("%3.3d", -5), "-005"},
      {SafeFormat("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042"},
      {SafeFormat("%u", 4000000000u), "4000000000"},
      {SafeFormat("%c%c", 'o', 107), "ok"},
      {SafeFormat("%s", BoundedString("bnd")), "bnd"},
      {SafeFormat("%s", static_cast<const char*>(nullptr)), ""},
      {SafeFormat("%.2s", "abcdef"), "ab"},
      {SafeFormat("%.3f", 1.5), "1.500"},
      {SafeFormat("100%%"), "100%"},
      {SafeFormat("%*d", 4, 1), "   1"},
      {SafeFormat("%ld", 3L), "3"},
      {SafeFormat("no directives", 1, 2), "no directives"},
      {SafeFormat(""), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(SafeFormat, PatternThatDoesNotFitGivesEmptyAndAReport) {
  struct Case {
    // The calls are wrapped in functions so that each runs inside its own capture; made directly
    // in the table, as in the test above, they would report before any capture exists.
    std::function<std::string()> format;
    const char* why;
  } cases[] = {
      {[] { return SafeFormat("%d %d", 1); }, "too few arguments"},
      {[] { return SafeFormat("%s"); }, "no argument"},
      {[] { return SafeFormat("%d", "text"); }, "text for an integer"},
      {[] { return SafeFormat("%s", 5); }, "integer for a text"},
      {[] { return SafeFormat("%f", 5); }, "integer for a float"},
      {[] { return SafeFormat("%q", 5); }, "unknown conversion"},
      {[] { return SafeFormat("trailing %", 5); }, "pattern ends inside a directive"},
      {[] { return SafeFormat("%99999999d", 5); }, "absurd width"},
  };
  for (const Case& c : cases) {
    // A new capture for each case empties the list, so the count of 1 below belongs to this call
    // alone.
    ReportCapture capture;
    EXPECT_EQ(c.format(), "") << c.why;
    EXPECT_EQ(ReportCapture::Lines().size(), 1u) << c.why;  // one report per failed call
  }
}

// A host program may switch the C locale to one whose decimal separator is a comma; the
// floating-point directives still write '.'. Skipped where no such locale is installed.
TEST(SafeFormat, FloatDirectivesIgnoreTheLocale) {
  // The name is copied into a std::string because later setlocale calls may overwrite the buffer
  // that the returned pointer refers to.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  const char* comma_locale = nullptr;
  // Systems spell locale names differently, so several are tried. A name that is not installed
  // gives null and leaves the locale unchanged; one that is accepted must still prove to use a
  // comma.
  for (const char* name : {"German_Germany.1252", "de_DE.UTF-8", "de_DE.utf8", "de_DE",
                           "fr_FR.UTF-8", "ru_RU.UTF-8", "ru_RU.CP1251"}) {
    if (std::setlocale(LC_ALL, name) != nullptr &&
        std::string(std::localeconv()->decimal_point) == ",") {
      comma_locale = name;
      break;
    }
  }
  // The results are gathered under the comma locale but checked only after it has been restored.
  std::string fixed, exponent, general, wide;
  if (comma_locale != nullptr) {
    fixed = SafeFormat("%.2f", 1.5);
    exponent = SafeFormat("%e", -1234.5);
    general = SafeFormat("%g|%G", 0.25, 1e-10);
    wide = SafeFormat("%+010.3f", 2.0);
  }
  // This must come before GTEST_SKIP, which returns from the test, as the loop may have left
  // behind a locale it accepted but did not choose.
  std::setlocale(LC_ALL, saved.c_str());
  if (comma_locale == nullptr) GTEST_SKIP() << "no locale with a decimal comma here";
  EXPECT_EQ(fixed, "1.50") << comma_locale;
  EXPECT_EQ(exponent, "-1.234500e+03");
  EXPECT_EQ(general, "0.25|1E-10");
  EXPECT_EQ(wide, "+00002.000");
}

// The floating-point directives against the C library's printf in the "C" locale.
TEST(SafeFormat, FloatDirectivesAsPrintfWritesThem) {
  // The values aim at the corners of rounding: 0.5 and 2.5 are exact ties for "%.0f", 9.9999 gains
  // a digit when rounded to three places, and 0.000123 and 1e-5 lie on either side of the point
  // where "%g" turns to an exponent. -0.0 must keep its sign, and 5e-324 is the smallest positive
  // double.
  const double values[] = {0.0,     -0.0,     1.5,      -2.25, 0.1,  1e-5,   123456789.125,
                           1e100,   -1e-300,  5e-324,   0.5,   2.5,  9.9999, 1e15,
                           1.0 / 3, 999999.5, 0.000123, 100.0, 1e21, -7.0,   65536.0};
  const char* patterns[] = {"%f",      "%.0f",    "%#.0f", "%.3f", "%10.2f", "%-10.2f|", "%+f",
                            "% f",     "%010.3f", "%e",    "%.0e", "%#.0e",  "%E",       "%.10e",
                            "%+12.3e", "%g",      "%G",    "%.0g", "%.1g",   "%#g",      "%#.3g",
                            "%.17g",   "%-12g|",  "%012g", "%F",   "% .2e",  "%#G"};
  for (const char* pattern : patterns) {
    // Only "%#g", "%#.3g" and "%#G" are meant; "%#.0f" and "%#.0e" are still compared for every
    // value. 999999.5 has an exact double form, so testing it with == is reliable.
    const bool alternate_general = std::strchr(pattern, '#') != nullptr &&
                                   (std::strchr(pattern, 'g') || std::strchr(pattern, 'G'));
    for (double v : values) {
      // glibc keeps no zeros there; the C standard's "%#g" of it is 1.00000e+06, checked below.
      if (alternate_general && v == 999999.5) continue;
      // The longest result here is "%f" of 1e100: 101 digits, the point and 6 decimals, well
      // inside 512 bytes.
      char expected[512];
      // snprintf follows the current locale, so this comparison relies on the decimal point being
      // '.' again after the test above.
      std::snprintf(expected, sizeof expected, pattern, v);
      EXPECT_EQ(SafeFormat(pattern, v), expected) << pattern << " of " << v;
    }
  }
  // Six significant digits round the value up to 1000000, whose exponent 6 is no longer below the
  // precision, so the exponent form is used and '#' keeps its zeros.
  EXPECT_EQ(SafeFormat("%#g", 999999.5), "1.00000e+06");
  const double inf = std::numeric_limits<double>::infinity();
  // The case of the conversion letter decides between "inf" and "INF", while width and the '+'
  // flag work as they do for numbers.
  EXPECT_EQ(SafeFormat("%f|%E|%5g|%-5f|%+f", inf, -inf, inf, inf, inf),
            "inf|-INF|  inf|inf  |+inf");
  EXPECT_EQ(SafeFormat("%f|%G", std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::quiet_NaN()),
            "nan|NAN");
}

TEST(HttpStatusTexts, AscendingAndComplete) {
  EXPECT_EQ(HttpStatusTexts[0].code, 100);
  EXPECT_EQ(HttpStatusTexts[0].text, "Continue");
  EXPECT_EQ(HttpStatusTexts[kHttpStatusCount - 1].code, 505);
  EXPECT_EQ(HttpStatusTexts[kHttpStatusCount - 1].text, "HTTP Version not supported");
  // The comparison is strict, so a code listed twice fails as well as one out of order.
  for (int32_t i = 1; i < kHttpStatusCount; ++i)
    EXPECT_LT(HttpStatusTexts[i - 1].code, HttpStatusTexts[i].code);
  // Stays false when there is no 404 record at all, so a missing record fails like a wrong text.
  bool found = false;
  for (const HttpStatusText& t : HttpStatusTexts)
    if (t.code == 404) found = t.text == "Not Found";
  EXPECT_TRUE(found);
}

TEST(StrStart, RepeatedStartAndStopAreCounted) {
  StrStart();  // the environment already started the module: this only counts
  // Start and stop must stay paired: this one undoes only the start above, and the environment's
  // own start is left for TearDown to undo.
  StrStop();
  EXPECT_EQ(UpperByte(0xE0), 0xC0);
}

}  // namespace
}  // namespace korvo
