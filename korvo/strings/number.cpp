#include "korvo/strings/number.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>

#include "korvo/platform/fpu.h"
#include "korvo/shims/_fpu.h"
#include "korvo/strings/_str.h"

namespace korvo {

int32_t DefaultFloatWidth = 0;
int32_t DefaultFloatDigits = 14;

namespace {

// ---------------------------------------------------------------------------------------------
// Readers.

bool ParseDigits(const BoundedString& text, uint32_t base, int32_t limit, uint32_t* value) {
  if (value == nullptr) return false;
  int32_t first = 1;
  int32_t last = text.length;
  while (first <= last && static_cast<uint8_t>(text.At(first)) <= 32) ++first;
  while (last >= first && static_cast<uint8_t>(text.At(last)) <= 32) --last;
  uint32_t result = 0;
  int32_t count = 0;
  bool stopped = false;
  for (int32_t i = first; i <= last; ++i) {
    const uint32_t digit = DigitValues[static_cast<uint8_t>(text.At(i))];
    if (digit >= base) {
      stopped = true;
      break;
    }
    result = result * base + digit;  // unsigned: wraps modulo 2^32
    ++count;
  }
  const bool ok = count >= 1 && count <= limit && !stopped;
  *value = ok ? result : 0;
  return ok;
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// Passes over a '+' or '-' at the 1-based position; true for '-'.
bool TakeSign(const BoundedString& t, int32_t* pos) {
  const char c = t.At(*pos);
  if (c == '+' || c == '-') ++*pos;
  return c == '-';
}

// A failed read: the value receives the 1-based position of the byte rejected.
template <class T>
bool Failed(T* value, int32_t at) {
  *value = static_cast<T>(at);
  return false;
}

// Reads the digits as the magnitude of a number of the sign, up to the first byte that is no
// digit or would take the number out of the signed 32-bit range; returns how many bytes it took.
size_t ReadDecimal(std::string_view digits, bool negative, uint32_t* magnitude) {
  const uint32_t limit = negative ? 2147483648u : 2147483647u;
  uint32_t result = 0;
  size_t i = 0;
  for (; i < digits.size() && IsDecimalDigit(digits[i]); ++i) {
    const uint32_t digit = static_cast<uint32_t>(digits[i] - '0');
    if (result > (limit - digit) / 10) break;
    result = result * 10 + digit;
  }
  *magnitude = result;
  return i;
}

// ---------------------------------------------------------------------------------------------
// Writers.

// The text into the destination, filled with spaces to the width.
void Fill(std::string_view text, int32_t width, BoundedString* destination) {
  const BoundedString plain(text);
  if (width > 0) {
    *destination = SPadLeft(plain, width > kBoundedMax ? kBoundedMax : width, ' ');
  } else if (width < 0) {
    *destination = SPadRight(plain, width < -kBoundedMax ? kBoundedMax : -width, ' ');
  } else {
    *destination = plain;
  }
}

// Decimal text of a signed 32-bit value into out (at least 12 bytes); returns its length.
int32_t IntText(int32_t value, char* out) {
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  char reversed[10];
  int32_t count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int32_t length = 0;
  if (value < 0) out[length++] = '-';
  while (count > 0) out[length++] = reversed[--count];
  return length;
}

// An unsigned integer of up to 384 bits, enough for a significand of up to 113 bits times 10^21
// shifted by the exponents that the floating-point writer meets. Only the limbs in use are touched.
class WideInt {
 public:
  static constexpr int32_t kLimbs = 12;

  explicit WideInt(uint64_t value) : WideInt(0, value) {}
  // high * 2^64 + low.
  WideInt(uint64_t high, uint64_t low) {
    limb_[0] = static_cast<uint32_t>(low);
    limb_[1] = static_cast<uint32_t>(low >> 32);
    limb_[2] = static_cast<uint32_t>(high);
    limb_[3] = static_cast<uint32_t>(high >> 32);
    used_ = 4;
    Trim();
  }
  void MulSmall(uint32_t factor) {
    uint64_t carry = 0;
    for (int32_t i = 0; i < used_; ++i) {
      const uint64_t product = static_cast<uint64_t>(limb_[i]) * factor + carry;
      limb_[i] = static_cast<uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0 && used_ < kLimbs) limb_[used_++] = static_cast<uint32_t>(carry);
  }
  void AddOne() {
    for (int32_t i = 0; i < kLimbs; ++i) {
      if (++limb_[i] != 0) {
        if (i >= used_) used_ = i + 1;
        return;
      }
    }
  }
  bool Bit(int32_t i) const {
    return i >= 0 && i < used_ * 32 && ((limb_[i >> 5] >> (i & 31)) & 1u) != 0;
  }
  // Whether any bit below position i is set.
  bool AnyBelow(int32_t i) const {
    for (int32_t w = 0; w < used_ && w * 32 < i; ++w) {
      const int32_t bits = i - w * 32;
      const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1u);
      if ((limb_[w] & mask) != 0) return true;
    }
    return false;
  }
  void ShiftRight(int32_t s) {
    const int32_t words = s >> 5;
    const int32_t bits = s & 31;
    int32_t i = 0;
    for (; i + words < used_; ++i) {
      uint64_t v = limb_[i + words] >> bits;
      if (bits != 0 && i + words + 1 < used_)
        v |= static_cast<uint64_t>(limb_[i + words + 1]) << (32 - bits);
      limb_[i] = static_cast<uint32_t>(v);
    }
    for (int32_t j = i; j < used_; ++j) limb_[j] = 0;
    used_ = i;
    Trim();
  }
  void ShiftLeft(int32_t s) {
    const int32_t words = s >> 5;
    const int32_t bits = s & 31;
    int32_t top = used_ + words + 1;
    if (top > kLimbs) top = kLimbs;
    for (int32_t i = top - 1; i >= 0; --i) {
      const int32_t from = i - words;
      uint64_t v = from >= 0 && from < used_ ? static_cast<uint64_t>(limb_[from]) << bits : 0;
      if (bits != 0 && from - 1 >= 0 && from - 1 < used_) v |= limb_[from - 1] >> (32 - bits);
      limb_[i] = static_cast<uint32_t>(v);
    }
    used_ = top;
    Trim();
  }
  bool IsZero() const { return used_ == 0; }
  // Divides by the divisor in place and returns the remainder.
  uint32_t DivSmall(uint32_t divisor) {
    uint64_t remainder = 0;
    for (int32_t i = used_ - 1; i >= 0; --i) {
      const uint64_t current = (remainder << 32) | limb_[i];
      limb_[i] = static_cast<uint32_t>(current / divisor);
      remainder = current % divisor;
    }
    Trim();
    return static_cast<uint32_t>(remainder);
  }

 private:
  void Trim() {
    while (used_ > 0 && limb_[used_ - 1] == 0) --used_;
  }

  uint32_t limb_[kLimbs] = {};
  int32_t used_ = 0;
};

constexpr uint32_t kPowersOfTen[10] = {1,      10,      100,      1000,      10000,
                                       100000, 1000000, 10000000, 100000000, 1000000000};

// A positive finite extended value as (high * 2^64 + low) * 2^power, exactly: every bit of the
// significand, 64 on x87, 113 where long double is the IEEE quadruple format (ARM64), so that
// the text is rounded on the value itself and never on a value cut to 64 bits (which would
// take a mantissa a hair above a halfway point for one below it). The x87 format is read from
// its bits: a conversion to an integer would cost a control word load on every call.
void Decompose(long double value, uint64_t* high, uint64_t* low, int32_t* power) {
#if (defined(__i386__) || defined(__x86_64__)) && __LDBL_MANT_DIG__ == 64
  unsigned char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  *high = 0;
  std::memcpy(low, bytes, 8);  // the integer bit is explicit
  uint16_t sign_exponent = 0;
  std::memcpy(&sign_exponent, bytes + 8, 2);
  const int32_t biased = sign_exponent & 0x7FFF;
  *power = (biased == 0 ? 1 : biased) - 16383 - 63;
#else
  static_assert(std::numeric_limits<long double>::digits <= 128, "the significand fits 128 bits");
  constexpr int kBits = std::numeric_limits<long double>::digits;
  int exponent = 0;
  const long double fraction = std::frexp(value, &exponent);  // in [0.5, 1)
  // An integer below 2^kBits, exactly; its two halves are exact as well.
  const long double whole = std::ldexp(fraction, kBits);
  const long double top = kBits > 64 ? std::floor(std::ldexp(whole, -64)) : 0.0L;
  *high = static_cast<uint64_t>(top);
  *low = static_cast<uint64_t>(whole - std::ldexp(top, 64));
  *power = exponent - kBits;
#endif
}

constexpr int32_t kFixedMax = 40;

// The value in fixed notation with the decimals, exactly rounded (a tie to the even last
// digit), as printf's "%.*Lf" writes it; cut to 40 bytes. Needs |value| < 2^180 and decimals
// of at most 21, which the writer's scaled mantissas always meet. Returns the length.
int32_t FixedText(long double value, int32_t decimals, char* out) {
  char text[160];
  int32_t length = 0;
  if (std::signbit(value)) text[length++] = '-';
  const long double magnitude = std::fabs(value);
  WideInt scaled(0);
  if (magnitude != 0) {
    uint64_t high = 0, low = 0;
    int32_t power = 0;  // magnitude = (high * 2^64 + low) * 2^power
    Decompose(magnitude, &high, &low, &power);
    scaled = WideInt(high, low);
    for (int32_t left = decimals; left > 0; left -= 9)
      scaled.MulSmall(kPowersOfTen[left < 9 ? left : 9]);
    if (power < 0) {
      const int32_t shift = -power;
      const bool half = scaled.Bit(shift - 1);
      const bool beyond_half = scaled.AnyBelow(shift - 1);
      scaled.ShiftRight(shift);
      if (half && (beyond_half || scaled.Bit(0))) scaled.AddOne();
    } else {
      scaled.ShiftLeft(power);
    }
  }
  // Nine digits a division, lowest first; the number has fewer than 120 digits.
  char reversed[128];
  int32_t count = 0;
  for (;;) {
    uint32_t chunk = scaled.DivSmall(kPowersOfTen[9]);
    if (scaled.IsZero()) {  // the top chunk, without leading zeros
      do {
        reversed[count++] = static_cast<char>('0' + chunk % 10);
        chunk /= 10;
      } while (chunk != 0);
      break;
    }
    for (int32_t k = 0; k < 9; ++k) {
      reversed[count++] = static_cast<char>('0' + chunk % 10);
      chunk /= 10;
    }
  }
  while (count < decimals + 1) reversed[count++] = '0';
  while (count > decimals) text[length++] = reversed[--count];
  if (decimals > 0) {
    text[length++] = '.';
    while (count > 0) text[length++] = reversed[--count];
  }
  if (length > kFixedMax) length = kFixedMax;
  std::memcpy(out, text, static_cast<size_t>(length));
  return length;
}

// ln 10 to the precision of the extended type.
constexpr long double kLn10 = 2.302585092994045684017991454684364208L;

// 10^-d for the digits 0 .. 18, correctly rounded (cheaper and closer than exp(-d * ln 10)).
constexpr long double kNegativePowersOfTen[19] = {
    1.0L,   1e-1L,  1e-2L,  1e-3L,  1e-4L,  1e-5L,  1e-6L,  1e-7L,  1e-8L, 1e-9L,
    1e-10L, 1e-11L, 1e-12L, 1e-13L, 1e-14L, 1e-15L, 1e-16L, 1e-17L, 1e-18L};

// The nearest integer to a value within +-2^30, a tie to the even one, whatever the rounding
// mode in force. The integer part comes from a double (cheap on every unit) and is then put
// right on the exact extended remainder.
int32_t NearestInt(long double v) {
  int32_t r = static_cast<int32_t>(static_cast<double>(v));
  long double rest = v - r;
  if (rest < 0) {
    --r;
    rest += 1;
  } else if (rest >= 1) {
    ++r;
    rest -= 1;
  }
  if (rest > 0.5L || (rest == 0.5L && (r & 1) != 0)) ++r;
  return r;
}

// The mantissa's tail: trailing zeros after a '.' (which the mantissa has when it was written
// with decimals: its integer part is short enough never to be cut) and a bare trailing '.'
// dropped, then the exponent text when e is not 0. Returns the new length.
int32_t FinishText(char* out, int32_t length, int32_t e, bool has_point) {
  if (has_point) {
    while (out[length - 1] == '0') --length;  // stops at the '.' at the latest
  }
  while (length >= 2 && out[length - 1] == '.') --length;
  if (e != 0) {
    out[length++] = 'E';
    length += IntText(e, out + length);
  }
  return length;
}

// The writer's text of a finite value that is no 32-bit integer, step by step in extended
// precision with the platform's logarithm and exponential: the definition of the text, which
// the fast path below reproduces exactly and falls back to where it cannot be sure. Not
// inlined, so that none of its long double arithmetic can be moved out of the caller's guard.
__attribute__((noinline)) int32_t ScaledTextPlain(int32_t digits, double value, char* out) {
  if (digits < 0) digits = 0;
  if (digits > 18) digits = 18;

  const long double x = value;
  int32_t e = NearestInt(std::log(std::fabs(x)) / kLn10);
  long double m = x;
  if (e >= -3 && e <= -1) {
    digits -= e;
    e = 0;
  } else if (e >= 0 && e <= 4) {
    e = 0;
  } else {
    m = x / std::exp(e * kLn10);
    if (1.0L - kNegativePowersOfTen[digits] > std::fabs(m)) {
      --e;
      m = x / std::exp(e * kLn10);
    }
  }

  return FinishText(out, FixedText(m, digits, out), e, digits > 0);
}

#if (defined(__i386__) || defined(__x86_64__)) && __LDBL_MANT_DIG__ == 64
#define KORVO_FAST_FLOAT_TEXT 1
#endif

#ifdef KORVO_FAST_FLOAT_TEXT

// ---------------------------------------------------------------------------------------------
// The fast path. The plain path spends most of its time in the extended logarithm and
// exponential and in saving and restoring the unit's environment around them. The exponential
// only ever sees e * ln 10 for the few hundred exponents a double can have, so its results are
// computed once, by the very expression the plain path uses, and kept as exact significands
// and powers of two; the one division by such a power and the fixed-notation text are done in
// integer arithmetic, rounding to nearest exactly as the unit does with a 64-bit significand.
// No floating-point instruction runs, so no guard is needed and no flag is raised. The decimal
// exponent comes from a table of the boundaries between exponents; a value within a hair of one
// goes the plain way, as does anything else this path does not cover.

// A positive extended value as sig * 2^power, sig with its top bit set.
struct Extended {
  uint64_t sig;
  int32_t power;
};

bool Less(Extended a, Extended b) { return a.power != b.power ? a.power < b.power : a.sig < b.sig; }

// The 128-bit product of two 64-bit numbers.
void Multiply(uint64_t a, uint64_t b, uint64_t* high, uint64_t* low) {
#ifdef __SIZEOF_INT128__
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  *high = static_cast<uint64_t>(p >> 64);
  *low = static_cast<uint64_t>(p);
#else
  const uint64_t a0 = static_cast<uint32_t>(a), a1 = a >> 32;
  const uint64_t b0 = static_cast<uint32_t>(b), b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const uint64_t middle = (p00 >> 32) + static_cast<uint32_t>(p01) + static_cast<uint32_t>(p10);
  *low = (middle << 32) | static_cast<uint32_t>(p00);
  *high = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
#endif
}

// (high * 2^64 + low) / divisor for high < divisor: the quotient (which fits in 64 bits) and
// the remainder.
uint64_t Divide(uint64_t high, uint64_t low, uint64_t divisor, uint64_t* remainder) {
#ifdef __SIZEOF_INT128__
  const unsigned __int128 n = (static_cast<unsigned __int128>(high) << 64) | low;
  *remainder = static_cast<uint64_t>(n % divisor);
  return static_cast<uint64_t>(n / divisor);
#else
  // Bit by bit; the remainder may pass 2^64 for a moment, which the carry catches.
  uint64_t r = high, q = 0;
  for (int32_t i = 63; i >= 0; --i) {
    const bool carry = (r >> 63) != 0;
    r = (r << 1) | ((low >> i) & 1u);
    q <<= 1;
    if (carry || r >= divisor) {
      r -= divisor;
      q |= 1u;
    }
  }
  *remainder = r;
  return q;
#endif
}

// a / b rounded to a 64-bit significand, to nearest with a tie to even: the unit's division.
Extended Quotient(Extended a, Extended b) {
  uint64_t remainder = 0;
  uint64_t q = 0;
  int32_t power = a.power - b.power;
  if (a.sig >= b.sig) {  // the ratio lies in [1, 2): a * 2^63 / b
    q = Divide(a.sig >> 1, a.sig << 63, b.sig, &remainder);
    power -= 63;
  } else {  // in (1/2, 1): a * 2^64 / b
    q = Divide(a.sig, 0, b.sig, &remainder);
    power -= 64;
  }
  const uint64_t rest = b.sig - remainder;  // compares 2 * remainder with b without overflow
  if (remainder > rest || (remainder == rest && (q & 1u) != 0)) {
    if (++q == 0) {
      q = uint64_t{1} << 63;
      ++power;
    }
  }
  return {q, power};
}

// Only where long double is the x87 format (this path's condition): its significand is 64 bits.
Extended ExtendedOf(long double value) {
  Extended x;
  uint64_t high = 0;
  Decompose(value, &high, &x.sig, &x.power);
  return x;
}

// Every normal double; the subnormals go the plain way (their significand is not normalised,
// and the boundaries between their exponents are too coarse as doubles).
constexpr int32_t kLowestExponent = -309;
constexpr int32_t kHighestExponent = 309;
constexpr double kLowestFast = std::numeric_limits<double>::min();

struct Tables {
  // exp(e * ln 10) as the plain path computes it, for e from kLowestExponent.
  Extended power[kHighestExponent - kLowestExponent + 1];
  // 10^(e - 1/2): the lowest value whose nearest decimal exponent is e (within a hair); and
  // the same boundary raised and lowered by 1e-9 of itself, inside which the logarithm decides.
  // The logarithm is good to a few units of 2^-64, so beyond that margin there is no doubt.
  double lower[kHighestExponent - kLowestExponent + 2];
  double lower_raised[kHighestExponent - kLowestExponent + 2];
  double lower_lowered[kHighestExponent - kLowestExponent + 2];
  // 1 - 10^-digits, the bound below which the scaled mantissa is corrected.
  Extended corrected[19];
};

// Runs under the extended-precision guard: the same expressions, the same unit state, as the
// plain path.
__attribute__((noinline)) void FillTables(Tables* t) {
  for (int32_t e = kLowestExponent; e <= kHighestExponent; ++e)
    t->power[e - kLowestExponent] = ExtendedOf(std::exp(e * kLn10));
  for (int32_t e = kLowestExponent; e <= kHighestExponent + 1; ++e) {
    const long double lower = std::exp((e - 0.5L) * kLn10);
    t->lower[e - kLowestExponent] = static_cast<double>(lower);
    t->lower_raised[e - kLowestExponent] = static_cast<double>(lower * (1 + 1e-9L));
    t->lower_lowered[e - kLowestExponent] = static_cast<double>(lower * (1 - 1e-9L));
  }
  for (int32_t d = 0; d <= 18; ++d) t->corrected[d] = ExtendedOf(1.0L - kNegativePowersOfTen[d]);
}

const Tables& TheTables() {
  static const Tables* tables = [] {
    static Tables t;
    PlatformExtendedPrecision extended;
    FillTables(&t);
    return &t;
  }();
  return *tables;
}

// The nearest decimal exponent of a in [kLowestFast, max], as the plain path finds it; false
// when a lies so close to a boundary that only the plain path can tell. Comparisons only: no
// arithmetic that could raise a flag or round by the thread's mode.
bool DecimalExponent(const Tables& t, double a, int32_t binary, int32_t* e) {
  // log10(2) ~ 78913 / 2^18; the estimate is off by at most one either way.
  int32_t k = (binary * 78913 + (1 << 17)) >> 18;
  if (k < kLowestExponent) k = kLowestExponent;
  if (k > kHighestExponent) k = kHighestExponent;
  while (k < kHighestExponent && a >= t.lower[k + 1 - kLowestExponent]) ++k;
  while (k > kLowestExponent && a < t.lower[k - kLowestExponent]) --k;
  if (k <= kLowestExponent || k >= kHighestExponent) return false;
  if (a < t.lower_raised[k - kLowestExponent] || a > t.lower_lowered[k + 1 - kLowestExponent])
    return false;
  *e = k;
  return true;
}

constexpr uint64_t kPowersOfTen64[20] = {1u,
                                         10u,
                                         100u,
                                         1000u,
                                         10000u,
                                         100000u,
                                         1000000u,
                                         10000000u,
                                         100000000u,
                                         1000000000u,
                                         10000000000u,
                                         100000000000u,
                                         1000000000000u,
                                         10000000000000u,
                                         100000000000000u,
                                         1000000000000000u,
                                         10000000000000000u,
                                         100000000000000000u,
                                         1000000000000000000u,
                                         10000000000000000000u};

// "00" .. "99".
constexpr char kTwoDigits[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The eight digits of v < 10^8 at out, zeros in front: four independent pairs.
inline void EightDigits(uint32_t v, char* out) {
  const uint32_t high = v / 10000, low = v % 10000;
  std::memcpy(out, kTwoDigits + 2 * (high / 100), 2);
  std::memcpy(out + 2, kTwoDigits + 2 * (high % 100), 2);
  std::memcpy(out + 4, kTwoDigits + 2 * (low / 100), 2);
  std::memcpy(out + 6, kTwoDigits + 2 * (low % 100), 2);
}

// The number of decimal digits of n (1 for 0).
inline int32_t DigitCount(uint64_t n) {
  const int32_t guess = (static_cast<int32_t>(std::bit_width(n | 1)) * 1233) >> 12;  // ~log10
  return guess + (n >= kPowersOfTen64[guess] ? 1 : 0);
}

// Writes n in decimal with `decimals` of its digits after a '.' (none and no '.' for 0), at
// least one digit before it; returns the bytes written.
int32_t DecimalDigits(uint64_t n, int32_t decimals, char* out) {
  char all[24];  // the 20 digits of any 64-bit number, zeros in front, from all + 4
  constexpr uint64_t k8 = 100000000u, k16 = k8 * k8;
  EightDigits(static_cast<uint32_t>(n / k16), all);
  EightDigits(static_cast<uint32_t>(n % k16 / k8), all + 8);
  EightDigits(static_cast<uint32_t>(n % k8), all + 16);
  int32_t count = DigitCount(n);
  if (count < decimals + 1) count = decimals + 1;
  const char* digits = all + 24 - count;
  const int32_t whole = count - decimals;
  std::memcpy(out, digits, static_cast<size_t>(whole));
  if (decimals == 0) return whole;
  out[whole] = '.';
  std::memcpy(out + whole + 1, digits + whole, static_cast<size_t>(decimals));
  return count + 1;
}

// FixedText of m = sig * 2^power (sign given apart) when the scaled value fits in 64 bits;
// -1 otherwise.
int32_t FixedTextFast(bool negative, Extended m, int32_t decimals, char* out) {
  if (decimals > 19 || m.power >= 0 || m.power < -127) return -1;
  const int32_t shift = -m.power;
  uint64_t high = 0, low = 0;
  Multiply(m.sig, kPowersOfTen64[decimals], &high, &low);
  uint64_t n = 0;
  bool half = false, beyond = false;
  if (shift >= 64) {
    const int32_t s = shift - 64;  // 0 .. 63
    n = s == 0 ? high : high >> s;
    const uint64_t below = s == 0 ? 0 : high & ((uint64_t{1} << s) - 1);
    if (s == 0) {
      half = (low >> 63) != 0;
      beyond = (low << 1) != 0;
    } else {
      half = ((below >> (s - 1)) & 1u) != 0;
      beyond = (below & ((uint64_t{1} << (s - 1)) - 1)) != 0 || low != 0;
    }
  } else {
    if ((high >> shift) != 0) return -1;  // more than 64 bits
    n = (high << (64 - shift)) | (low >> shift);
    half = ((low >> (shift - 1)) & 1u) != 0;
    beyond = shift > 1 && (low & ((uint64_t{1} << (shift - 1)) - 1)) != 0;
  }
  if (half && (beyond || (n & 1u) != 0)) {
    if (n == ~uint64_t{0}) return -1;
    ++n;
  }
  int32_t length = 0;
  if (negative) out[length++] = '-';
  return length + DecimalDigits(n, decimals, out + length);  // at most 22 bytes: never cut
}

// ScaledTextPlain's text without the unit, or -1 where this path cannot be sure of it.
int32_t ScaledTextFast(int32_t digits, double value, char* out) {
  if (digits < 0) digits = 0;
  if (digits > 18) digits = 18;
  const bool negative = std::signbit(value);
  const double a = std::fabs(value);
  if (!(a >= kLowestFast)) return -1;
  uint64_t bits = 0;
  std::memcpy(&bits, &a, sizeof bits);
  // a is normal here: the implicit bit made explicit at the top of 64.
  const Extended x = {((bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52)) << 11,
                      static_cast<int32_t>(bits >> 52) - 1075 - 11};
  const Tables& t = TheTables();
  int32_t e = 0;
  if (!DecimalExponent(t, a, x.power + 63, &e)) return -1;
  Extended m = x;
  if (e >= -3 && e <= -1) {
    digits -= e;
    e = 0;
  } else if (e >= 0 && e <= 4) {
    e = 0;
  } else {
    m = Quotient(x, t.power[e - kLowestExponent]);
    if (Less(m, t.corrected[digits])) {
      --e;
      m = Quotient(x, t.power[e - kLowestExponent]);
    }
  }
  const int32_t length = FixedTextFast(negative, m, digits, out);
  return length < 0 ? -1 : FinishText(out, length, e, digits > 0);
}

#endif  // KORVO_FAST_FLOAT_TEXT

// The writer's text without filling; returns its length (at most 60). `fast` false takes the
// plain path throughout.
int32_t FloatText(int32_t digits, double value, char* out, bool fast) {
  if (IsNaN(value)) {
    std::memcpy(out, "NAN", 3);
    return 3;
  }
  if (IsInfinite(value)) {
    std::memcpy(out, value > 0 ? "+INF" : "-INF", 4);
    return 4;
  }
  if (value >= -2147483648.0 && value <= 2147483647.0 &&
      static_cast<double>(static_cast<int32_t>(value)) == value) {
    return IntText(static_cast<int32_t>(value), out);
  }
#ifdef KORVO_FAST_FLOAT_TEXT
  if (fast) {
    const int32_t length = ScaledTextFast(digits, value, out);
    if (length >= 0) return length;
  }
#else
  (void)fast;
#endif
  // The scaling needs a 64-bit significand, which the calling thread's word need not give
  // (0x027F on a Win32 thread started without the C runtime's help): the guard sets it, and
  // rounding to nearest, for this call alone.
  PlatformExtendedPrecision extended;
  return ScaledTextPlain(digits, value, out);
}

}  // namespace

bool ParseBin(const BoundedString& text, uint32_t* value) {
  return ParseDigits(text, 2, 32, value);
}
bool ParseOct(const BoundedString& text, uint32_t* value) {
  return ParseDigits(text, 8, 11, value);
}
bool ParseHex(const BoundedString& text, uint32_t* value) {
  return ParseDigits(text, 16, 8, value);
}

bool ParseInt(const BoundedString& text, int32_t* value) {
  if (value == nullptr) return false;
  const BoundedString t = STrim(text);
  const int32_t n = t.length;
  int32_t pos = 1;
  const bool negative = TakeSign(t, &pos);
  bool hex = false;
  if (t.At(pos) == '$' || t.At(pos) == 'x' || t.At(pos) == 'X') {
    hex = true;
    ++pos;
  } else if (t.At(pos) == '0' && (t.At(pos + 1) == 'x' || t.At(pos + 1) == 'X')) {
    hex = true;
    pos += 2;
  }
  if (pos > n) return Failed(value, pos);  // the text ends where a digit is due

  uint32_t magnitude = 0;
  if (hex) {
    for (int32_t count = 0; pos <= n; ++pos, ++count) {
      const uint32_t digit = DigitValues[static_cast<uint8_t>(t.At(pos))];
      if (digit > 15 || count == 8) return Failed(value, pos);
      magnitude = magnitude * 16 + digit;
    }
  } else {
    const int32_t taken = static_cast<int32_t>(
        ReadDecimal(t.View().substr(static_cast<size_t>(pos - 1)), negative, &magnitude));
    if (pos + taken <= n) return Failed(value, pos + taken);
  }
  *value = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
  return true;
}

namespace {

// Whether double arithmetic here rounds to nearest: true only where doubles are computed in
// their own format (SSE2, ARM64: no x87 excess precision) and the thread's rounding mode is to
// nearest; elsewhere the reader leaves every conversion to from_chars. The mode is asked of the
// arithmetic itself, which is cheaper than reading the control register: 1 + tiny and 1 - tiny
// both give 1 only when rounding to nearest. (The value is read from memory that the compiler
// must not assume, so that nothing is worked out before run time.)
bool DoublesRoundToNearest() {
#if defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ == 0
  static volatile double tiny_source = std::numeric_limits<double>::min();
  const double tiny = tiny_source;
  return tiny + 1.0 == 1.0 - tiny;
#else
  return false;
#endif
}

// 10^0 .. 10^22: each exactly a double.
constexpr double kExactPowersOfTen[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The value of eight decimal digits read as a little-endian word: pairs, then fours, then the
// eight, each by one multiplication.
uint32_t EightDigitsValue(uint64_t eight) {
  eight -= 0x3030303030303030u;
  eight = eight * 10 + (eight >> 8);  // each even byte: two digits' value
  const uint64_t mask = 0x000000FF000000FFu;
  eight =
      (((eight & mask) * 0x000F424000000064u) + (((eight >> 16) & mask) * 0x0000271000000001u)) >>
      32;
  return static_cast<uint32_t>(eight);
}

#ifdef __SIZEOF_INT128__

// 5^0 .. 5^27: each below 2^63.
constexpr uint64_t kPowersOfFive[28] = {1u,
                                        5u,
                                        25u,
                                        125u,
                                        625u,
                                        3125u,
                                        15625u,
                                        78125u,
                                        390625u,
                                        1953125u,
                                        9765625u,
                                        48828125u,
                                        244140625u,
                                        1220703125u,
                                        6103515625u,
                                        30517578125u,
                                        152587890625u,
                                        762939453125u,
                                        3814697265625u,
                                        19073486328125u,
                                        95367431640625u,
                                        476837158203125u,
                                        2384185791015625u,
                                        11920928955078125u,
                                        59604644775390625u,
                                        298023223876953125u,
                                        1490116119384765625u,
                                        7450580596923828125u};

// value * 2^power, value > 0 below 2^128, rounded to the nearest double (a tie to the even
// significand; `sticky`: the true value lies a hair above) in integer arithmetic alone: the
// result does not depend on the thread's rounding mode. Only for results in the normal range.
double RoundedDouble(unsigned __int128 value, int32_t power, bool sticky) {
  const uint64_t high = static_cast<uint64_t>(value >> 64);
  const int32_t length = high != 0 ? 128 - std::countl_zero(high)
                                   : 64 - std::countl_zero(static_cast<uint64_t>(value));
  uint64_t significand = 0;
  if (length <= 53) {
    significand = static_cast<uint64_t>(value) << (53 - length);
    power -= 53 - length;
  } else {
    const int32_t shift = length - 53;
    significand = static_cast<uint64_t>(value >> shift);
    const unsigned __int128 rest = value & ((static_cast<unsigned __int128>(1) << shift) - 1);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    if (rest > half || (rest == half && (sticky || (significand & 1u) != 0))) ++significand;
    power += shift;
    if (significand == (uint64_t{1} << 53)) {
      significand >>= 1;
      ++power;
    }
  }
  // significand * 2^power with 2^52 <= significand < 2^53.
  const uint64_t bits =
      (static_cast<uint64_t>(power + 52 + 1023) << 52) | (significand & ((uint64_t{1} << 52) - 1));
  double result = 0;
  std::memcpy(&result, &bits, sizeof result);
  return result;
}

// digits * 10^exponent10, correctly rounded, for digits > 0 and exponents within -27 .. 27
// (where 5^|exponent10| is below 2^63): one multiplication, or one division of a 128-bit
// number by 5^k whose quotient fits 64 bits, then the rounding above.
double ExactlyScaled(uint64_t digits, int32_t exponent10) {
  if (exponent10 >= 0) {
    const unsigned __int128 product =
        static_cast<unsigned __int128>(digits) * kPowersOfFive[exponent10];
    return RoundedDouble(product, exponent10, false);
  }
  const int32_t k = -exponent10;
  const uint64_t divisor = kPowersOfFive[k];
  // The dividend digits * 2^s with s such that the quotient has 63 or 64 bits.
  const int32_t s = std::countl_zero(digits) + 63 - std::countl_zero(divisor);
  const unsigned __int128 dividend = static_cast<unsigned __int128>(digits) << s;
  uint64_t quotient = 0, remainder = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  // The unit's own 128-by-64 division (the quotient fits: the dividend is below divisor *
  // 2^64), without the run-time library's general one, which costs as much as the rest.
  __asm__("divq %4"
          : "=a"(quotient), "=d"(remainder)
          : "a"(static_cast<uint64_t>(dividend)), "d"(static_cast<uint64_t>(dividend >> 64)),
            "rm"(divisor)
          : "cc");
#else
  quotient = static_cast<uint64_t>(dividend / divisor);
  remainder = static_cast<uint64_t>(dividend % divisor);
#endif
  return RoundedDouble(quotient, -s - k, remainder != 0);
}

#endif

}  // namespace

bool ParseFloat(const BoundedString& text, double* value) {
  if (value == nullptr) return false;
  // The trimmed text in place (BTrim's rule); error positions are 1-based within it, as in
  // STrim's copy.
  const char* first = text.bytes;
  const char* end = text.bytes + text.length;
  while (first < end && static_cast<uint8_t>(*first) <= 32) ++first;
  while (end > first && static_cast<uint8_t>(end[-1]) <= 32) --end;
  const auto position = [first](const char* p) { return static_cast<int32_t>(p - first) + 1; };
  const auto is_digit = [end](const char* p) {
    return p < end && static_cast<uint32_t>(static_cast<uint8_t>(*p)) - '0' <= 9;
  };
  const char* p = first;
  const bool negative = p < end && *p == '-';
  if (p < end && (*p == '-' || *p == '+')) ++p;
  const char* const number_start = p;

  // The grammar: integer digits, fraction digits, the exponent. The digits are gathered on the
  // way (modulo 2^64: exact when there are at most 19 past the leading zeros).
  uint64_t digits = 0;
  const auto gather = [&digits, is_digit, end](const char* q) {
    // Eight digits at a time while there are (the multiply chain of one at a time is what
    // long numbers cost), then one at a time.
    if constexpr (std::endian::native == std::endian::little) {
      while (end - q >= 8) {
        uint64_t eight = 0;
        std::memcpy(&eight, q, 8);
        if ((((eight + 0x4646464646464646u) | (eight - 0x3030303030303030u)) &
             0x8080808080808080u) != 0)
          break;  // not all of them digits
        digits = digits * 100000000u + EightDigitsValue(eight);
        q += 8;
      }
    }
    for (; is_digit(q); ++q) digits = digits * 10 + static_cast<uint32_t>(*q - '0');
    return q;
  };
  const char* const whole = p;
  const char* const whole_end = p = gather(p);
  const char* fraction = p;
  if (p < end && *p == '.') {
    fraction = p + 1;
    p = gather(fraction);
  }
  const char* const fraction_end = p;
  if (whole_end == whole && fraction_end == fraction) return Failed(value, position(p));
  int64_t exponent10 = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool exponent_negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) ++p;
    const char* const exponent_start = p;
    for (; is_digit(p); ++p) {
      if (exponent10 < 100000) exponent10 = exponent10 * 10 + (*p - '0');
    }
    if (p == exponent_start) return Failed(value, position(p));
    if (exponent_negative) exponent10 = -exponent10;
  }
  if (p != end) return Failed(value, position(p));

  // The significant digits (those from the first that is not 0) and the decimal exponent of
  // the last one.
  const char* lead = whole;
  while (lead < whole_end && *lead == '0') ++lead;
  const char* fraction_lead = fraction;
  if (lead == whole_end) {
    while (fraction_lead < fraction_end && *fraction_lead == '0') ++fraction_lead;
  }
  const int64_t significant = (whole_end - lead) + (fraction_end - fraction_lead);
  if (significant == 0) {
    *value = negative ? -0.0 : 0.0;
    return true;
  }
  exponent10 -= fraction_end - fraction;
  if (significant <= 19) {
    // Up to 19 digits are exact in 64 bits; with a power of ten that is an exact double as well
    // (Clinger's case), one division or multiplication rounded to nearest is the correctly
    // rounded value.
    if (digits <= (uint64_t{1} << 53) && exponent10 >= -22 && exponent10 <= 22 &&
        DoublesRoundToNearest()) {
      const double m = static_cast<double>(digits);
      const double v =
          exponent10 < 0 ? m / kExactPowersOfTen[-exponent10] : m * kExactPowersOfTen[exponent10];
      *value = negative ? -v : v;
      return true;
    }
#ifdef __SIZEOF_INT128__
    // The longer significands (and a few more powers) exactly, in integer arithmetic.
    if (exponent10 >= -27 && exponent10 <= 27) {
      const double v = ExactlyScaled(digits, static_cast<int32_t>(exponent10));
      *value = negative ? -v : v;
      return true;
    }
#endif
  }
  // The decimal exponent of the first significant digit, which tells an overflow from an
  // underflow below.
  const int64_t leading_exponent = exponent10 + significant - 1;

  // Everything else by from_chars, which reads '-' but not '+'; the grammar is checked.
  const char* begin = negative ? number_start - 1 : number_start;
  double result = 0;
  const std::from_chars_result r = std::from_chars(begin, end, result);
  if (r.ec == std::errc::result_out_of_range) {
    result = leading_exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    if (negative) result = -result;
  } else if (r.ec != std::errc() || r.ptr != end) {
    return Failed(value, position(r.ptr));  // not expected after the checks
  }
  *value = result;
  return true;
}

void IntToBounded(int32_t value, int32_t width, BoundedString* destination) {
  if (destination == nullptr) return;
  char text[12];
  const int32_t length = IntText(value, text);
  Fill(std::string_view(text, static_cast<size_t>(length)), width, destination);
}

void FloatToBounded(int32_t width, int32_t digits, BoundedString* destination, double value) {
  if (destination == nullptr) return;
  char text[64];
  const int32_t length = FloatText(digits, value, text, true);
  if (width == 0) {
    // What Fill leaves, without its two whole-record copies: the text, then zeros. Stores of
    // fixed sizes are plain vector stores; a variable one over the record would be a string
    // instruction, which costs more to start than all of them.
    std::memset(text + length, 0, sizeof text - static_cast<size_t>(length));
    destination->length = static_cast<uint8_t>(length);
    std::memcpy(destination->bytes, text, sizeof text);
    std::memset(destination->bytes + sizeof text, 0, sizeof destination->bytes - sizeof text);
    return;
  }
  Fill(std::string_view(text, static_cast<size_t>(length)), width, destination);
}

void FloatToBoundedPlain(int32_t width, int32_t digits, BoundedString* destination, double value) {
  if (destination == nullptr) return;
  char text[64];
  const int32_t length = FloatText(digits, value, text, false);
  Fill(std::string_view(text, static_cast<size_t>(length)), width, destination);
}

void FloatToBoundedDefault(BoundedString* destination, double value) {
  FloatToBounded(DefaultFloatWidth, DefaultFloatDigits, destination, value);
}

}  // namespace korvo
