// The module's translation tables and its start-up. Every table is constant-initialised with
// the content the start-up builds, so that code running before the start-up (or in a unit test
// that never starts the module) sees correct tables; the start-up then builds them the
// documented way, from the letter and code-page lists, which yields the same bytes.
#include <clocale>
#include <string_view>

#include "korvo/core/_alloc.h"
#include "korvo/strings/_str.h"

namespace korvo {

namespace {

using namespace std::string_view_literals;

// a..z and the Russian letters in alphabetical order: 0xE0..0xE5, 0xB8 (yo), 0xE6..0xFF.
constexpr std::string_view kLower =
    "abcdefghijklmnopqrstuvwxyz"
    "\xE0\xE1\xE2\xE3\xE4\xE5\xB8\xE6\xE7\xE8\xE9\xEA\xEB\xEC\xED\xEE\xEF"
    "\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF"sv;
constexpr std::string_view kUpper =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "\xC0\xC1\xC2\xC3\xC4\xC5\xA8\xC6\xC7\xC8\xC9\xCA\xCB\xCC\xCD\xCE\xCF"
    "\xD0\xD1\xD2\xD3\xD4\xD5\xD6\xD7\xD8\xD9\xDA\xDB\xDC\xDD\xDE\xDF"sv;
static_assert(kLower.size() == 59 && kUpper.size() == 59);

// For each code page 1251 byte 0x80..0xFF, its code page 866 byte. The Russian letters and the
// numero sign go to their 866 places; the other 61 bytes fill the 61 places left, one to one,
// so that 1251 -> 866 -> 1251 gives every byte back.
constexpr uint8_t Cp866Of(uint32_t b) {
  if (b >= 0xC0 && b <= 0xEF) return static_cast<uint8_t>(b - 0x40);
  if (b >= 0xF0) return static_cast<uint8_t>(b - 0x10);
  switch (b) {
    case 0xA8:
      return 0xF0;
    case 0xB8:
      return 0xF1;
    case 0xB9:
      return 0xFC;
    case 0xB0:
      return 0xD8;
    case 0xB1:
      return 0xF8;
    case 0xBA:
      return 0xFA;
    case 0xBB:
      return 0xFB;
    case 0xBC:
      return 0xF9;
    case 0xBD:
      return 0xFD;
    case 0xBE:
      return 0xFE;
    case 0xBF:
      return 0xFF;
    default:
      break;
  }
  if (b >= 0xB2 && b <= 0xB7) return static_cast<uint8_t>(b + 0x40);
  return static_cast<uint8_t>(b + 0x30);  // 0x80..0xA7 and 0xA9..0xAF
}

// KOI8-R places of the 32 Russian letters in alphabetical order, as offsets from 0xC0 (lower
// case) or 0xE0 (upper case): the KOI8-R rows are ordered yu, a, b, ts, d, ie, f, g, ...
constexpr uint8_t kKoi8LetterOffset[32] = {1,  2,  23, 7,  4,  5,  22, 26, 9,  10, 11,
                                           12, 13, 14, 15, 16, 18, 19, 20, 21, 6,  8,
                                           3,  30, 27, 29, 31, 25, 24, 28, 0,  17};

// For each code page 1251 byte 0x80..0xFF, its KOI8-R byte; '?' marks a byte without one.
constexpr uint8_t Koi8Of(uint32_t b) {
  if (b >= 0xE0) return static_cast<uint8_t>(0xC0 + kKoi8LetterOffset[b - 0xE0]);
  if (b >= 0xC0) return static_cast<uint8_t>(0xE0 + kKoi8LetterOffset[b - 0xC0]);
  switch (b) {
    case 0xA8:
      return 0xB3;
    case 0xB8:
      return 0xA3;
    case 0xB0:
      return 0xA8;
    case 0xB3:
      return 0xB1;
    case 0xB9:
      return 0xBC;
    case 0x8A:
    case 0x9A:
    case 0x9B:
    case 0x9E:
    case 0xA0:
    case 0xA3:
    case 0xA9:
    case 0xB1:
    case 0xB5:
    case 0xB7:
    case 0xBA:
    case 0xBC:
    case 0xBF:
      return '?';
    default:
      return static_cast<uint8_t>(b);
  }
}

// A list of the 128 upper-half bytes, each through the function.
template <uint8_t (*F)(uint32_t)>
struct UpperHalfList {
  char bytes[128] = {};
  constexpr UpperHalfList() {
    for (uint32_t b = 0x80; b <= 0xFF; ++b) bytes[b - 0x80] = static_cast<char>(F(b));
  }
  constexpr std::string_view View() const { return std::string_view(bytes, 128); }
};

constexpr uint8_t Same(uint32_t b) { return static_cast<uint8_t>(b); }
constexpr UpperHalfList<Same> kIdentity{};
constexpr UpperHalfList<Cp866Of> k866{};
constexpr UpperHalfList<Koi8Of> kKoi8{};

// The rule of BuildMapTable, usable at compile time.
constexpr ByteTable MapTable(std::string_view source, std::string_view target) {
  ByteTable table{};
  for (uint32_t i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  size_t n = source.size() < target.size() ? source.size() : target.size();
  for (size_t j = 0; j < n; ++j)
    table[static_cast<uint8_t>(source[j])] = static_cast<uint8_t>(target[j]);
  return table;
}

// The KOI8 list and the identity list without the positions marked '?': those are not
// inverted, so that '?' itself and every byte below 0x80 stay themselves.
struct Koi8Inverse {
  char source[128] = {};
  char target[128] = {};
  size_t count = 0;
  constexpr Koi8Inverse() {
    for (size_t j = 0; j < 128; ++j) {
      if (kKoi8.bytes[j] == '?') continue;
      source[count] = kKoi8.bytes[j];
      target[count] = kIdentity.bytes[j];
      ++count;
    }
  }
};
constexpr Koi8Inverse kKoi8Inverse{};

constexpr ByteTable DigitTable() {
  ByteTable table{};
  for (uint32_t i = 0; i < 256; ++i) table[i] = 255;
  for (uint32_t i = 0; i < 10; ++i) table['0' + i] = static_cast<uint8_t>(i);
  for (uint32_t i = 0; i < 6; ++i) {
    table['A' + i] = static_cast<uint8_t>(10 + i);
    table['a' + i] = static_cast<uint8_t>(10 + i);
  }
  return table;
}

TStartCounter g_starts;

}  // namespace

constinit ByteTable UpperTable = MapTable(kLower, kUpper);
constinit ByteTable LowerTable = MapTable(kUpper, kLower);
constinit ByteTable Win1251To866 = MapTable(kIdentity.View(), k866.View());
constinit ByteTable Cp866ToWin1251 = MapTable(k866.View(), kIdentity.View());
constinit ByteTable Win1251ToKoi8 = MapTable(kIdentity.View(), kKoi8.View());
constinit ByteTable Koi8ToWin1251 =
    MapTable(std::string_view(kKoi8Inverse.source, kKoi8Inverse.count),
             std::string_view(kKoi8Inverse.target, kKoi8Inverse.count));
constinit ByteTable DigitValues = DigitTable();

const BoundedString LowerLetters(kLower);
const BoundedString UpperLetters(kUpper);
const BoundedString IdentityList(kIdentity.View());
const BoundedString Cp866List(k866.View());
const BoundedString Koi8List(kKoi8.View());

void BuildMapTable(ByteTable* table, const BoundedString& source, const BoundedString& target) {
  if (table == nullptr) return;
  *table = MapTable(source.View(), target.View());
}

std::string BTranslate(const std::string& text, const ByteTable* table) {
  std::string result = text;
  if (table == nullptr) return result;
  for (char& c : result) c = static_cast<char>((*table)[static_cast<uint8_t>(c)]);
  return result;
}

void StrStart() {
  if (!FirstStart(&g_starts)) return;
  // Number texts are written and read with '.', whatever the user's regional settings say.
  std::setlocale(LC_NUMERIC, "C");
  BuildMapTable(&LowerTable, UpperLetters, LowerLetters);
  BuildMapTable(&UpperTable, LowerLetters, UpperLetters);
  BuildMapTable(&Win1251To866, IdentityList, Cp866List);
  BuildMapTable(&Cp866ToWin1251, Cp866List, IdentityList);
  BuildMapTable(&Win1251ToKoi8, IdentityList, Koi8List);
  BuildMapTable(&Koi8ToWin1251,
                BoundedString(std::string_view(kKoi8Inverse.source, kKoi8Inverse.count)),
                BoundedString(std::string_view(kKoi8Inverse.target, kKoi8Inverse.count)));
  DigitValues = DigitTable();
}

void StrStop() {
  if (!LastStop(&g_starts)) return;
  // The tables and the status texts are constants: nothing to release.
}

}  // namespace korvo
