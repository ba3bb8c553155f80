// FloatToBounded: the special values, the integer path, the filling to the width, the form of
// the text, the round trip through ParseFloat within the digits asked for, and the same text
// whatever precision and rounding the calling thread's control word asks for, and the same text
// as the plain step-by-step computation in extended precision.
#include <cmath>

#include "fuzz/fuzz_input.h"
#include "korvo/platform/fpu.h"
#include "korvo/strings/_str.h"

namespace korvo {
namespace {

std::string Text(int32_t width, int32_t digits, double value) {
  BoundedString text;
  FloatToBounded(width, digits, &text, value);
  return text.Str();
}

// What the filling must make of the unfilled text.
std::string Filled(const std::string& text, int32_t width) {
  const size_t magnitude = static_cast<size_t>(width < 0 ? -width : width);
  if (magnitude <= text.size()) return text;
  const std::string fill(magnitude - text.size(), ' ');
  return width > 0 ? fill + text : text + fill;
}

}  // namespace
}  // namespace korvo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvo;
  FuzzStartOnce<StrStart>();
  FuzzInput in(data, size);
  double value = in.Double();
  // Some inputs pick "nice" decimal values, which are where the tails of nines would show.
  const uint8_t shape = in.Byte();
  if (shape & 1)
    value = static_cast<double>(static_cast<int32_t>(in.U32())) / std::pow(10.0, shape % 23);
  const int32_t digits = in.Byte() % 19;
  const int32_t width = static_cast<int8_t>(in.Byte());

  const std::string plain = Text(0, digits, value);
  BoundedString reference;
  FloatToBoundedPlain(0, digits, &reference, value);
  FuzzCheckEqual(plain, reference.Str(), "the same text as the plain computation");
  FuzzCheck(plain.size() <= 60 && !plain.empty(), "at most 60 bytes before filling");
  FuzzCheckEqual(Text(width, digits, value), Filled(plain, width), "filling to the width");

  if (std::isnan(value)) {
    FuzzCheckEqual(plain, "NAN", "NaN");
  } else if (std::isinf(value)) {
    FuzzCheckEqual(plain, value > 0 ? "+INF" : "-INF", "infinity");
  } else if (value >= -2147483648.0 && value <= 2147483647.0 && value == std::trunc(value)) {
    FuzzCheckEqual(plain, std::to_string(static_cast<int32_t>(value)), "integer path");
  } else {
    // The mantissa: no trailing zero after a '.', no bare trailing '.'.
    const size_t e = plain.find('E');
    const std::string mantissa = plain.substr(0, e);
    if (mantissa.find('.') != std::string::npos)
      FuzzCheck(mantissa.back() != '0' && mantissa.back() != '.', "trailing zeros dropped");
    FuzzCheck(plain.find(',') == std::string::npos, "never a comma");
    double back = 0;
    FuzzCheck(ParseFloat(BoundedString(plain), &back), "the text reads back");
    const double tolerance = std::fmax(2 * std::pow(10.0, -digits), 1e-15);
    // Near the largest double a mantissa rounded up can read back as an infinity.
    const bool overflowed = std::isinf(back) && std::fabs(value) * (1 + tolerance) > 1.7e308;
    if (!overflowed && !(std::fabs(back - value) <= tolerance * std::fabs(value)))
      FuzzFail("the text reads back within the digits", plain, std::to_string(value));
  }

  // A thread whose word asks for a 53-bit significand or another rounding gets the same text.
  const uint16_t before = PlatformFpuControlWord();
  const uint16_t word = (shape & 2) ? 0x027F : 0x0E7F;
  PlatformSetFpuControlWord(word);
  const std::string other = Text(0, digits, value);
  const uint16_t after = PlatformFpuControlWord();
  PlatformSetFpuControlWord(before);
  FuzzCheckEqual(other, plain, "same text under another control word");
  FuzzCheckEqual(after, word & kPlatformControlWordBits, "the caller's word is kept");
  return 0;
}
