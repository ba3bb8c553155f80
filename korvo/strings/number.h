// Number and value text: strict readers of digit strings in base 2, 8 and 16, readers of
// decimal integers and floating-point numbers that say where a text went wrong, an integer
// writer with a field width, and a floating-point writer that prints integers without a point,
// drops trailing zeros and switches to an exponent for very large and very small numbers.
//
// None of them raises or depends on the locale: the decimal separator is always '.'. Every
// operation may run on any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "korvo/platform/api.h"
#include "korvo/strings/bounded.h"

KORVO_API_BEGIN
namespace korvo {

// Settings of FloatToBoundedDefault: the field width (0: no filling) and the decimals of the
// mantissa before trailing zeros are dropped. Nothing in the library changes them.
extern int32_t DefaultFloatWidth;   // 0
extern int32_t DefaultFloatDigits;  // 14

// Strict digit readers. The text is taken between its first and last byte above 32; every byte
// in between must be a digit of the base (hexadecimal digits in either case). True, with the
// value modulo 2^32, for 1 to 32 binary, 1 to 11 octal or 1 to 8 hexadecimal digits; otherwise
// false and the value is set to 0. Eleven octal digits hold 33 bits: "77777777777" is accepted
// and taken modulo 2^32. A null value address gives false.
bool ParseBin(const BoundedString& text, uint32_t* value);
bool ParseOct(const BoundedString& text, uint32_t* value);
bool ParseHex(const BoundedString& text, uint32_t* value);

// Reads STrim of the text as a signed 32-bit decimal integer: an optional '+' or '-', then
// decimal digits, or, after '$', 'x', 'X', "0x" or "0X", 1 to 8 hexadecimal digits (taken
// modulo 2^32, so "$FFFFFFFF" is -1). On success the value receives the number and the result
// is true. On failure the result is false and the value receives the 1-based position in the
// trimmed text of the first byte rejected: a byte that is no digit, the digit with which the
// number leaves -2147483648 .. 2147483647, the ninth hexadecimal digit, or the position just
// past the text when it ends where a digit is due (1 for an empty text). A null value address
// gives false.
bool ParseInt(const BoundedString& text, int32_t* value);

// Reads BTrim of the text (of any length) as a signed 32-bit decimal integer: an optional '+' or
// '-', then one or more decimal digits and nothing else; leading zeros are allowed, the other
// forms ParseInt reads are not. True with the number in the value; false, the value unchanged,
// when the text is malformed or the number leaves -2147483648 .. 2147483647. A null value
// address gives false. Inline, as the standard library's from_chars is: configuration values
// are read with it in loops.
inline bool ParseDecimal(std::string_view text, int32_t* value) {
  if (value == nullptr) return false;
  const char* p = text.data();
  const char* end = p + text.size();
  // BTrim's rule, in place.
  while (p < end && static_cast<uint8_t>(*p) <= 32) ++p;
  while (end > p && static_cast<uint8_t>(end[-1]) <= 32) --end;
  const bool negative = p < end && *p == '-';
  if (p < end && (negative || *p == '+')) ++p;
  if (p == end) return false;
  // A digit after 214748364 leaves the range whatever it is; up to there ten times the number
  // and a digit fit in 32 bits. One pass, with leading zeros (which add nothing) and no count of
  // digits: the range's exact edge is checked once, at the end.
  uint32_t magnitude = 0;
  for (; p < end; ++p) {
    const uint32_t digit = static_cast<uint32_t>(static_cast<uint8_t>(*p)) - '0';
    if (digit > 9 || magnitude > 214748364u) return false;
    magnitude = magnitude * 10 + digit;
  }
  if (magnitude > (negative ? 2147483648u : 2147483647u)) return false;
  *value = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
  return true;
}

// Reads STrim of the text as a floating-point number: an optional sign, decimal digits with an
// optional '.' and fraction (at least one digit in all), and an optional exponent 'E' or 'e'
// with an optional sign and at least one digit. On success the value receives the number,
// correctly rounded to 64 bits (beyond the range: an infinity or a zero of the number's sign),
// and the result is true. On failure the result is false and the value receives the 1-based
// error position, found as ParseInt finds it ("1,5" fails at 2). A null value address gives
// false.
bool ParseFloat(const BoundedString& text, double* value);

// The decimal text of the value ('-' before a negative value, no leading zeros), filled with
// spaces to the width: a positive width right-justifies, a negative width left-justifies to its
// magnitude; a width whose magnitude is not above the text's length leaves the text alone.
// Widths beyond +-255 count as +-255. A null destination does nothing.
void IntToBounded(int32_t value, int32_t width, BoundedString* destination);

// The text of the value:
// - "NAN" for a NaN, "+INF" and "-INF" for the infinities;
// - the decimal text of an integral value within -2147483648 .. 2147483647 (-5.0 gives -5);
// - otherwise a mantissa in fixed notation and, unless the decimal exponent e is 0, "E" and e:
//   for |value| whose nearest decimal exponent is 0 to 4 the value itself with `digits`
//   decimals, for -3 to -1 the value itself with up to 3 decimals more, else the value scaled
//   to 1 <= |m| < 10 with `digits` decimals; trailing zeros and a bare trailing '.' are dropped.
//   Computed in extended precision, rounding to nearest, on every thread whatever its control
//   word asks for: 95000.5 gives 9.50005E4, 123456.7 gives 1.234567E5, 3000000000 gives 3E9,
//   0.00009 gives 9E-5, 0.001234 gives 0.001234. The significand is 64 bits on x86; where long
//   double is wider (113 bits on ARM64) the scaling uses all of it. The mantissa is rounded to
//   its decimals on every bit of that significand, one exactly halfway to the even last digit.
//   A value halfway in decimal (99999999999999.5 with 14 digits) is rarely halfway once scaled
//   by the computed power of ten: it rounds to the side the scaled mantissa lies on, which with
//   this power (a hair below 10^14) is up, to 1E14. Since the two widths' powers of ten err
//   differently, such a value can end in another last digit on ARM64 than on x86.
// Then filled to the width as IntToBounded does. Digits are taken within 0 .. 18. A null
// destination does nothing.
void FloatToBounded(int32_t width, int32_t digits, BoundedString* destination, double value);

// The same text computed step by step in extended precision with the platform's logarithm and
// exponential, as the description above reads; FloatToBounded gives it byte for byte, faster.
// For checking the one against the other.
void FloatToBoundedPlain(int32_t width, int32_t digits, BoundedString* destination, double value);

// FloatToBounded with DefaultFloatWidth and DefaultFloatDigits.
void FloatToBoundedDefault(BoundedString* destination, double value);

}  // namespace korvo
KORVO_API_END
