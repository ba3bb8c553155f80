// ParseBin, ParseOct, ParseHex, ParseInt and ParseFloat against plain readers written from
// their contracts; ParseFloat's value against the C library's strtod.
#include <cerrno>
#include <cmath>

#include "fuzz/fuzz_input.h"
#include "korvo/strings/_str.h"

namespace korvo {
namespace {

// The 99 for a non-digit is above every base in use, so the callers' single comparison turns away
// stray characters and digits too large for the base alike.
int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 99;
}

// The limit counts every character of the trimmed text, leading zeros included, so nine
// hexadecimal digits fail even when the first is zero. A failure stores 0.
bool PlainDigits(const std::string& text, int base, size_t limit, uint32_t* value) {
  const std::string t = PlainTrim(text);
  uint64_t v = 0;
  bool stopped = false;
  for (char c : t) {
    if (Digit(c) >= base) {
      stopped = true;
      break;
    }
    // The mask keeps the low 32 bits: eleven octal digits carry 33, so "77777777777" reads as
    // 0xFFFFFFFF.
    v = (v * static_cast<uint64_t>(base) + static_cast<uint64_t>(Digit(c))) & 0xFFFFFFFFu;
  }
  const bool ok = !stopped && !t.empty() && t.size() <= limit;
  *value = ok ? static_cast<uint32_t>(v) : 0;
  return ok;
}

// The decimal or hexadecimal reader; on failure *value is the 1-based position of the byte
// rejected (one past the end when a digit is due there).
bool PlainInt(const std::string& text, int32_t* value) {
  // Positions count from the first byte after trimming: " 1x" fails at 2, not 3.
  const std::string t = PlainTrim(text);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  bool hex = false;
  if (i < t.size() && (t[i] == '$' || t[i] == 'x' || t[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  auto fail = [&](size_t at) {
    *value = static_cast<int32_t>(at + 1);
    return false;
  };
  if (i == t.size()) return fail(i);
  int64_t v = 0;
  for (size_t count = 0; i < t.size(); ++i, ++count) {
    const int d = Digit(t[i]);
    // A ninth hexadecimal digit is refused whatever its value, which also keeps v within 32 bits.
    if (hex ? (d > 15 || count == 8) : d > 9) return fail(i);
    v = v * (hex ? 16 : 10) + d;
    // Tested after each digit, so v never comes near overflow and the position is that of the
    // digit that left the range: "2147483648" fails at 10, while "-2147483648" passes.
    if (!hex && (negative ? -v < INT32_MIN : v > INT32_MAX)) return fail(i);
  }
  if (hex) v &= 0xFFFFFFFF;
  // Negation is done unsigned and wraps, so hexadecimal covers all 32-bit patterns: "$FFFFFFFF"
  // gives -1 and "-$FFFFFFFF" gives 1.
  const uint32_t bits = static_cast<uint32_t>(negative ? 0 - static_cast<uint64_t>(v) : v);
  *value = static_cast<int32_t>(bits);
  return true;
}

// The grammar: sign, digits with an optional '.' and fraction (one digit at least), an
// optional exponent with at least one digit. On failure *position is the first byte rejected.
bool PlainFloat(const std::string& text, double* value, int32_t* position) {
  const std::string t = PlainTrim(text);
  size_t i = 0;
  // Moves the shared i past a run of digits and returns its length, which may be 0.
  auto digits = [&] {
    size_t n = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++n;
    return n;
  };
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t mantissa = digits();
  if (i < t.size() && t[i] == '.') {
    ++i;
    mantissa += digits();
  }
  bool ok = mantissa > 0;
  // Without a mantissa digit the exponent is not entered, so "e5" is rejected at 1; "1e" is
  // rejected at 3, where its digit is due.
  if (ok && i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    ok = digits() > 0;
  }
  if (!ok || i < t.size()) {
    *position = static_cast<int32_t>(i + 1);
    return false;
  }
  errno = 0;
  *value = std::strtod(t.c_str(), nullptr);
  return true;
}

}  // namespace
}  // namespace korvo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvo;
  FuzzStartOnce<StrStart>();
  FuzzInput in(data, size);
  const std::string raw = in.Bytes(255);
  const BoundedString text(raw);
  const struct {
    bool (*parse)(const BoundedString&, uint32_t*);
    int base;
    size_t limit;
    const char* name;
  } readers[] = {
      {ParseBin, 2, 32, "ParseBin"}, {ParseOct, 8, 11, "ParseOct"}, {ParseHex, 16, 8, "ParseHex"}};
  for (const auto& r : readers) {
    // Both start at the same nonzero value, so a parser that fails without storing 0 shows up as a
    // difference.
    uint32_t got = 77, want = 77;
    const bool ok = r.parse(text, &got);
    FuzzCheckEqual(ok, PlainDigits(raw, r.base, r.limit, &want), r.name);
    FuzzCheckEqual(got, want, r.name);
  }
  int32_t got_int = 0, want_int = 0;
  FuzzCheckEqual(ParseInt(text, &got_int), PlainInt(raw, &want_int), "ParseInt result");
  FuzzCheckEqual(got_int, want_int, "ParseInt value or position");

  double got_float = 0, want_float = 0;
  int32_t position = 0;
  const bool float_ok = ParseFloat(text, &got_float);
  const bool want_ok = PlainFloat(raw, &want_float, &position);
  FuzzCheckEqual(float_ok, want_ok, "ParseFloat result");
  // On failure ParseFloat must deliver the position as a double in place of the value.
  if (!want_ok) want_float = position;
  // Comparing bytes rather than values also tells -0.0 from 0.0, as for the text "-0".
  if (std::memcmp(&got_float, &want_float, sizeof got_float) != 0)
    FuzzFail("ParseFloat value or position", std::to_string(got_float), std::to_string(want_float));
  return 0;
}
