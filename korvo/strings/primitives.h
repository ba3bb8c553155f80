// The strings module's primitives: the three string kinds and their small operations, the case
// tables that know the Cyrillic letters of code page 1251, bounded strings kept on the heap, a
// formatting call that never throws, the code-page tables and the digit values. The module's
// other headers build on this one; korvo/strings/_str.h gathers them all.
//
// String kinds: a byte string is std::string; a zero-terminated string is const char* / char*
// and every operation accepts null; a bounded string is BoundedString (korvo/strings/bounded.h).
// Text is bytes of code page 1251; bytes compare as unsigned values 0..255. A blank is any byte
// of value 32 or less (0xA0, the no-break space, is not one).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "korvo/core/_alloc.h"
#include "korvo/platform/api.h"
#include "korvo/strings/bounded.h"

KORVO_API_BEGIN
namespace korvo {

// ---------------------------------------------------------------------------------------------
// Byte sets: 256 bits, bit b standing for the byte b. Operations take them by address, treat a
// null set as the empty set, and never change them. The builders are constexpr so that the
// module's sets are constants.

// A set of bytes, built with WithBytes, WithRange and With, asked with Has.
struct ByteSet {
  uint32_t bits[8] = {};

  constexpr bool Has(uint8_t b) const { return (bits[b >> 5] >> (b & 31)) & 1u; }
  constexpr bool Has(char c) const { return Has(static_cast<uint8_t>(c)); }
  constexpr bool Has(int b) const { return Has(static_cast<uint8_t>(b & 0xFF)); }
  // A copy with the byte added.
  constexpr ByteSet With(uint8_t b) const {
    ByteSet s = *this;
    s.bits[b >> 5] |= 1u << (b & 31);
    return s;
  }
  // A copy with the bytes first..last (both included) added; nothing when first > last.
  constexpr ByteSet WithRange(uint8_t first, uint8_t last) const {
    ByteSet s = *this;
    for (uint32_t b = first; b <= last; ++b) s = s.With(static_cast<uint8_t>(b));
    return s;
  }
  // A copy with every byte of the text added.
  constexpr ByteSet WithBytes(std::string_view text) const {
    ByteSet s = *this;
    for (char c : text) s = s.With(static_cast<uint8_t>(c));
    return s;
  }
};

// True when the set is present and holds the byte.
inline bool InSet(const ByteSet* set, uint8_t b) { return set != nullptr && set->Has(b); }

// A 256-byte translation table: entry b is what the byte b becomes.
using ByteTable = std::array<uint8_t, 256>;

// ---------------------------------------------------------------------------------------------
// Case tables. Both are valid from program load on (constant-initialised with the same content
// the start-up builds), so code that runs before the start-up still maps case correctly.

// a..z to A..Z, 0xE0..0xFF to 0xC0..0xDF, 0xB8 to 0xA8; every other byte to itself.
extern ByteTable UpperTable;
// The reverse: A..Z to a..z, 0xC0..0xDF to 0xE0..0xFF, 0xA8 to 0xB8.
extern ByteTable LowerTable;
// The two 59-letter lists the tables are built from: a..z and the 33 Russian letters in
// alphabetical order (with 0xB8 after 0xE5), and the same in upper case.
extern const BoundedString LowerLetters;
extern const BoundedString UpperLetters;

// Sets every entry i of the table to i, then, for j = 1 .. the smaller length, the entry of the
// j-th source byte to the j-th target byte (a repeated source byte: the later position wins).
// A null table does nothing.
void BuildMapTable(ByteTable* table, const BoundedString& source, const BoundedString& target);

inline uint8_t UpperByte(uint8_t b) { return UpperTable[b]; }
inline uint8_t LowerByte(uint8_t b) { return LowerTable[b]; }
inline char UpperChar(char c) { return static_cast<char>(UpperTable[static_cast<uint8_t>(c)]); }
inline char LowerChar(char c) { return static_cast<char>(LowerTable[static_cast<uint8_t>(c)]); }

// Lower-cases every byte before the terminator in place; returns s (null for null).
char* ZLowerCase(char* s);
// Same length, every byte through UpperTable / LowerTable.
BoundedString SUpperCase(const BoundedString& s);
BoundedString SLowerCase(const BoundedString& s);
// Same length and the same UpperTable value at every position; two empty strings are equal.
bool BSameText(const std::string& a, const std::string& b);

// ---------------------------------------------------------------------------------------------
// Byte strings.

// The part of the text between its first and last byte above 32 (a view into the text); empty
// for a text of blanks. Never cut to 255 bytes as a bounded string would be, so a long name is
// not shortened into another one.
std::string_view BTrim(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Zero-terminated strings. No operation takes a byte past the terminator or, where a limit is
// given, past the limit, nor writes one. (The scans read whole aligned or page-bounded blocks,
// as the C library's own routines do, which may hold bytes past the terminator but never reach
// into a page the string does not touch.)

// Bytes before the terminator; 0 for null. (The C library's strlen, which does exactly this.)
inline int32_t ZLength(const char* s) {
  return s == nullptr ? 0 : static_cast<int32_t>(std::strlen(s));
}
// min(ZLength(s), n); 0 for null or n <= 0; reads no byte beyond the n-th. (memchr for the
// terminator: it stops at the first match as if it read the bytes in order, so it never reads
// past the n-th byte of an unterminated buffer either.)
// (A limit past the end of a buffer that holds the terminator is no fault: the compiler's
// warning about one is silenced here.)
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 11
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
inline int32_t ZLengthMax(const char* s, int32_t n) {
  if (s == nullptr || n <= 0) return 0;
  const void* end = std::memchr(s, 0, static_cast<size_t>(n));
  return end == nullptr ? n : static_cast<int32_t>(static_cast<const char*>(end) - s);
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 11
#pragma GCC diagnostic pop
#endif
// Copies the first min(ZLength(source), n) bytes and a terminator into the destination, which
// must hold n + 1 bytes (n < 0 counts as 0). A null source gives an empty destination; a null
// destination gives null and writes nothing. Returns the destination.
inline char* ZCopyMax(char* destination, const char* source, int32_t n) {
  if (destination == nullptr) return nullptr;
  const int32_t count = ZLengthMax(source, n);
  if (count > 0) std::memmove(destination, source, static_cast<size_t>(count));
  destination[count] = '\0';
  return destination;
}
// ZCopyMax(destination, the string's bytes, its length): also ends at a 0 byte inside the
// bounded string. The destination must hold 256 bytes.
char* ZFromBounded(char* destination, const BoundedString& s);
// ZCompareMax of two strings that are not null, over n positions (SIZE_MAX: no limit): the walk
// that finds the exact difference, by itself.
int32_t ZDifference(const char* a, const char* b, size_t n);
// At the first position where the bytes differ or either string ends: byte of a minus byte of
// b (a terminator counts as 0); 0 when equal or when either is null. ZCompare("ab", "abc") is
// -99. The C library's strcmp and strncmp tell equal strings from others at their best speed
// but promise only the sign of a difference: the exact one is then found by ZDifference.
//
// A null string makes both strings empty, which compare equal: chosen without a branch, as is a
// limit of 0 or below, with which strncmp compares nothing. So a loop of compares runs as a loop
// of the library calls would, and the walk for the exact difference stays off its straight path.
inline void EmptyIfNull(const char** a, const char** b) {
  const bool null = *a == nullptr || *b == nullptr;
  *a = null ? "" : *a;
  *b = null ? "" : *b;
}
inline int32_t ZCompare(const char* a, const char* b) {
  EmptyIfNull(&a, &b);
  if (std::strcmp(a, b) == 0) [[likely]]
    return 0;
  return ZDifference(a, b, SIZE_MAX);
}
// As ZCompare over at most n positions; 0 for n <= 0 or a null string.
inline int32_t ZCompareMax(const char* a, const char* b, int32_t n) {
  EmptyIfNull(&a, &b);
  const size_t limit = n > 0 ? static_cast<size_t>(n) : 0;
  if (std::strncmp(a, b, limit) == 0) [[likely]]
    return 0;
  return ZDifference(a, b, limit);
}
// As ZCompareMax on the UpperTable values of the bytes.
int32_t ZCompareMaxNoCase(const char* a, const char* b, int32_t n);
// The first byte equal to c; null when none, for a null string, and for c == 0. (strchr.)
inline const char* ZFindChar(const char* s, char c) {
  if (s == nullptr || c == '\0') [[unlikely]]
    return nullptr;
  return std::strchr(s, c);
}
// The first byte with the same UpperTable value as c; otherwise as ZFindChar.
const char* ZFindCharNoCase(const char* s, char c);
// The first position in s where all of t occurs; null when either is null or t is empty.
// (strstr.)
inline const char* ZFindText(const char* s, const char* t) {
  if (s == nullptr || t == nullptr || *t == '\0') [[unlikely]]
    return nullptr;
  return std::strstr(s, t);
}
// As ZFindText, comparing through UpperTable.
const char* ZFindTextNoCase(const char* s, const char* t);
// The first byte not in the set, or the terminator (which always stops the walk); null for null.
const char* ZSkipSet(const char* s, const ByteSet* set);

// ---------------------------------------------------------------------------------------------
// Bounded strings. These only shorten or keep their input; the padding widths are at most 255.

// Without leading blanks / trailing blanks / both. A string of blanks gives the empty string.
BoundedString STrimLeft(const BoundedString& s);
BoundedString STrimRight(const BoundedString& s);
BoundedString STrim(const BoundedString& s);
// STrim, then every byte through UpperTable.
BoundedString STrimUpper(const BoundedString& s);
// True when every byte is a blank (also for the empty string).
bool SIsBlank(const BoundedString& s);
// 1-based position of the last byte that is in the set; 0 when none.
int32_t SLastOf(const ByteSet* set, const BoundedString& s);
// Number of words: maximal runs of bytes not in the delimiter set. Consecutive, leading and
// trailing delimiters make no empty words.
int32_t SWordCount(const BoundedString& s, const ByteSet* delimiters);
// The n-th word (from 1); empty for n < 1 or when the string has fewer than n words.
BoundedString SWord(int32_t n, const BoundedString& s, const ByteSet* delimiters);
// When the length is below the width (clamped to 0..255): the string followed (SPadRight) or
// preceded (SPadLeft) by fill bytes up to the width; otherwise the string itself.
BoundedString SPadRight(const BoundedString& s, int32_t width, char fill);
BoundedString SPadLeft(const BoundedString& s, int32_t width, char fill);

// ---------------------------------------------------------------------------------------------
// Heap bounded strings: a bounded string copied into a general-heap block of HeapBoundedSize
// bytes (the length byte and the bytes; nothing past them is ever read). A variable holding one
// is null (the empty string) or the block's address, and owns the block. Callers that share
// such a variable between threads guard it themselves.

struct HeapBoundedBlock;  // opaque: its first byte is the length
using HeapBounded = HeapBoundedBlock*;

// (length + 8) with its three low bits cleared: 8 for lengths 0..7, ..., 256 for 248..255.
int32_t HeapBoundedSize(const BoundedString& s);
// The block size of a held string; 0 for null.
int32_t HeapBoundedBlockSize(const HeapBoundedBlock* block);
// The length of a held string; 0 for null.
int32_t HeapBoundedLength(const HeapBoundedBlock* block);
// Sets the variable to a new block holding the string, or to null for the empty string. A
// failed allocation is reported (ReportException) and leaves null. Does not free what the
// variable held before: use HeapBoundedAssign for that. A null variable address does nothing.
void HeapBoundedNew(HeapBounded* variable, const BoundedString& s);
// Stores the string in the variable: in place when the variable holds a block of the same
// HeapBoundedSize and the string is not empty; otherwise through HeapBoundedNew, freeing the old
// block afterwards (also when the new allocation failed, leaving null). Never raises.
void HeapBoundedAssign(HeapBounded* variable, const BoundedString& s);
// HeapBoundedAssign of the empty string: frees the block and leaves null.
void HeapBoundedFree(HeapBounded* variable);
// The first min(length, maximum) bytes of the held string (maximum clamped to 0..255), or the
// empty string for null. A null destination does nothing. Never raises.
void HeapBoundedGet(BoundedString* destination, int32_t maximum, const HeapBoundedBlock* block);

// ---------------------------------------------------------------------------------------------
// SafeFormat: printf-style formatting that never throws and never reads past its arguments.
// The arguments travel with their types, so a pattern that does not fit them is found out.
//
// A directive is '%', flags from "-+ 0#", a width, '.' and a precision (either may be '*',
// taking an integer argument), and a conversion:
//   d i u  decimal integer (precision: minimum digits, zero-filled: "%2.2d" of 5 is "05")
//   x X    hexadecimal integer in upper case ("%8.8x" of 255 is "000000FF"); also a pointer
//   o      octal integer
//   c      one character (a char argument, or an integer taken as a byte)
//   s      text: std::string, string_view, zero-terminated (null as empty), BoundedString, char;
//          precision: the most bytes taken
//   f F e E g G  floating point, as printf writes it in the "C" locale: '.' is the decimal
//          separator whatever locale the program has set
//   p      pointer, 8 or more upper-case hexadecimal digits
//   %%     a '%'
// A directive without its argument, an argument of a kind the conversion does not take and an
// unknown conversion are formatting failures; extra arguments are ignored.

// One argument of SafeFormat, taken from any integer, floating-point number, text, pointer or
// character; its kind decides which directives it serves.
class FormatArg {
 public:
  enum class Kind : uint8_t { kSigned, kUnsigned, kFloat, kText, kPointer, kChar };

  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, char> &&
                                          !std::is_same_v<T, bool> && std::is_signed_v<T>,
                                      int> = 0>
  FormatArg(T v)  // NOLINT
      : kind_(Kind::kSigned), size_(sizeof(T)), i_(static_cast<int64_t>(v)) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, char> &&
                                          !std::is_same_v<T, bool> && std::is_unsigned_v<T>,
                                      int> = 0>
  FormatArg(T v)  // NOLINT
      : kind_(Kind::kUnsigned), size_(sizeof(T)), u_(static_cast<uint64_t>(v)) {}
  template <class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
  FormatArg(T v) : FormatArg(static_cast<std::underlying_type_t<T>>(v)) {}             // NOLINT
  FormatArg(bool v) : kind_(Kind::kUnsigned), u_(v ? 1u : 0u) {}                       // NOLINT
  FormatArg(char v) : kind_(Kind::kChar), c_(v) {}                                     // NOLINT
  FormatArg(double v) : kind_(Kind::kFloat), f_(v) {}                                  // NOLINT
  FormatArg(float v) : kind_(Kind::kFloat), f_(v) {}                                   // NOLINT
  FormatArg(long double v) : kind_(Kind::kFloat), f_(static_cast<double>(v)) {}        // NOLINT
  FormatArg(const char* v) : kind_(Kind::kText), text_(v ? v : std::string_view()) {}  // NOLINT
  FormatArg(char* v) : FormatArg(static_cast<const char*>(v)) {}                       // NOLINT
  FormatArg(const std::string& v) : kind_(Kind::kText), text_(v) {}                    // NOLINT
  FormatArg(std::string_view v) : kind_(Kind::kText), text_(v) {}                      // NOLINT
  FormatArg(const BoundedString& v) : kind_(Kind::kText), text_(v.View()) {}           // NOLINT
  FormatArg(const void* v)                                                             // NOLINT
      : kind_(Kind::kPointer), size_(sizeof(void*)), u_(reinterpret_cast<uintptr_t>(v)) {}
  FormatArg(std::nullptr_t) : kind_(Kind::kPointer), size_(sizeof(void*)), u_(0) {}  // NOLINT

  Kind kind() const { return kind_; }
  // The byte size of an integer or pointer argument (so that "%x" of an int32_t -1 is
  // FFFFFFFF); 8 otherwise.
  int32_t size() const { return size_; }
  int64_t as_signed() const { return i_; }
  uint64_t as_unsigned() const { return u_; }
  double as_float() const { return f_; }
  char as_char() const { return c_; }
  std::string_view as_text() const { return text_; }

 private:
  Kind kind_;
  uint8_t size_ = 8;
  union {
    int64_t i_;
    uint64_t u_;
    double f_;
    char c_;
  };
  std::string_view text_;
};

// What SafeFormat reports for a pattern that does not fit its arguments.
class EFormatError : public ELibraryException {
  using ELibraryException::ELibraryException;
};

// The pattern formatted with count arguments (args may be null when count is 0). A failure is
// reported through ReportException(exception, null, "") and gives the empty text.
std::string SafeFormatList(const std::string& pattern, const FormatArg* args, int32_t count);

template <class... Args>
std::string SafeFormat(const std::string& pattern, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return SafeFormatList(pattern, nullptr, 0);
  } else {
    const FormatArg list[] = {FormatArg(args)...};
    return SafeFormatList(pattern, list, static_cast<int32_t>(sizeof...(Args)));
  }
}

// ---------------------------------------------------------------------------------------------
// HTTP status texts: 37 records in ascending code order.

// One record: a status code and its text.
struct HttpStatusText {
  int32_t code;
  std::string_view text;
};
constexpr int32_t kHttpStatusCount = 37;
extern const HttpStatusText HttpStatusTexts[kHttpStatusCount];

// ---------------------------------------------------------------------------------------------
// Code-page tables: replace every byte b by entry b. Each maps 0x00..0x7F to itself. Valid from
// program load on, like the case tables.

extern ByteTable Win1251To866;
// The exact inverse of Win1251To866 (the 866 list is a permutation of 0x80..0xFF).
extern ByteTable Cp866ToWin1251;
// Bytes without a KOI8-R equivalent become '?'.
extern ByteTable Win1251ToKoi8;
// '?' stays '?'; upper-half KOI8-R bytes no 1251 byte maps to stay themselves.
extern ByteTable Koi8ToWin1251;
// The three 128-byte lists the tables are built from.
extern const BoundedString IdentityList;
extern const BoundedString Cp866List;
extern const BoundedString Koi8List;

// The text with every byte replaced by its entry in the table; the text itself for a null table.
std::string BTranslate(const std::string& text, const ByteTable* table);

// ---------------------------------------------------------------------------------------------
// Hexadecimal digit values: '0'..'9' 0..9, 'A'..'F' and 'a'..'f' 10..15, every other byte 255.
// Defined and built here, by the strings start-up; the number readers use it.
extern ByteTable DigitValues;

}  // namespace korvo
KORVO_API_END
