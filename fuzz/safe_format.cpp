// SafeFormat: any pattern with a fixed set of arguments must give a text or the empty text and
// never read past its arguments; patterns built of directives that fit their arguments must
// give what the C library's snprintf gives for the same directive ("x" and "X" both in upper
// case, as SafeFormat promises), piece by piece and as a whole.
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "korvo/strings/_str.h"

namespace korvo {
namespace {

std::string Printf(const char* directive, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, directive);
  std::vsnprintf(buffer, sizeof buffer, directive, args);
  va_end(args);
  return buffer;
}

// "%#.0o" of 0 is "0" by the C standard (the '#' forces a first digit 0), but not every C
// library writes it: the reference asks for that digit through the precision instead.
void ZeroOctal(std::string* directive) {
  const size_t alternate = directive->find('#');
  if (alternate == std::string::npos) return;
  directive->erase(alternate, 1);
  const size_t dot = directive->find('.');
  if (dot == std::string::npos) return;
  size_t end = dot + 1;
  while (end < directive->size() && (*directive)[end] >= '0' && (*directive)[end] <= '9') ++end;
  if (std::atoi(directive->c_str() + dot + 1) == 0) directive->replace(dot, end - dot, ".1");
}

}  // namespace
}  // namespace korvo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvo;
  FuzzInput in(data, size);
  const uint8_t mode = in.Byte();
  if (mode & 1) {
    // Any pattern: only the result's shape can be checked.
    const std::string pattern = in.Rest();
    const std::string out = SafeFormat(pattern, -7, 42u, 1.5, "text", 'c', int64_t{-1} << 40,
                                       static_cast<const void*>(nullptr), std::string("bytes"));
    if (pattern.find('%') == std::string::npos) FuzzCheckEqual(out, pattern, "no directives");
    return 0;
  }
  std::string pattern, expected;
  std::vector<FormatArg> args;
  std::vector<std::string> keep;  // the texts that text arguments point into
  keep.reserve(64);
  while (!in.Empty() && args.size() < 32) {
    const uint8_t what = in.Byte();
    if (what < 64) {  // literal text without '%'
      std::string literal = in.Text(8);
      for (char& c : literal)
        if (c == '%' || c == '\0') c = '_';
      pattern += literal;
      expected += literal;
      continue;
    }
    static const char kConversions[] = "diuxXocsfFeEgG";
    const char conversion = kConversions[what % (sizeof kConversions - 1)];
    const bool is_float = std::strchr("fFeEgG", conversion) != nullptr;
    const bool is_integer = std::strchr("diuxXo", conversion) != nullptr;
    const uint8_t flags = in.Byte();
    std::string directive = "%";
    if (flags & 1) directive += '-';
    if (flags & 2) directive += '+';
    if (flags & 4) directive += ' ';
    // '0' and '#' only where C defines them; "%#g" is left out: glibc drops the kept zeros when
    // the rounding reaches the next power of ten.
    if ((flags & 8) && (is_integer || is_float)) directive += '0';
    if ((flags & 16) && (std::strchr("xXo", conversion) || std::strchr("fFeE", conversion)))
      directive += '#';
    if (flags & 32) directive += std::to_string(in.Byte() % 40);
    if ((flags & 64) && conversion != 'c') {
      directive += '.';
      directive += std::to_string(in.Byte() % 30);
    }
    // '+' and ' ' mean nothing to unsigned conversions; not every C library ignores them.
    std::string reference = directive;
    if (!is_float && conversion != 'd' && conversion != 'i') {
      reference.erase(std::remove(reference.begin(), reference.end(), '+'), reference.end());
      reference.erase(std::remove(reference.begin(), reference.end(), ' '), reference.end());
    }
    reference += conversion == 'x' ? 'X' : conversion;
    directive += conversion;
    std::string piece;
    if (is_float) {
      const double v = in.Double();
      args.emplace_back(v);
      if (std::isnan(v)) {
        // Whether printf shows a NaN's sign differs between C libraries (glibc "-nan", the
        // Win32 runtime "nan"): SafeFormat shows it, as the C standard's "[-]nan" has it.
        piece = SafeFormatList(directive, &args.back(), 1);
        FuzzCheck(
            piece.find(std::isupper(static_cast<unsigned char>(conversion)) ? "NAN" : "nan") !=
                std::string::npos,
            "a NaN is written as nan");
      } else {
        piece = Printf(reference.c_str(), v);
      }
    } else if (conversion == 's') {
      keep.push_back(in.Text(20));
      keep.back() = keep.back().substr(0, keep.back().find('\0'));
      args.emplace_back(keep.back());
      piece = Printf(reference.c_str(), keep.back().c_str());
    } else if (conversion == 'c') {
      const char c = static_cast<char>(in.Byte() | 1);
      args.emplace_back(c);
      piece = Printf(reference.c_str(), c);
    } else if (flags & 128) {
      int64_t v = static_cast<int64_t>(in.U64());
      if (flags & 16) v &= 0xFF;  // small values, 0 among them, for '#' and the precision
      if (v == 0 && conversion == 'o') ZeroOctal(&reference);
      args.emplace_back(v);
      reference.insert(reference.size() - 1, "ll");
      piece = Printf(reference.c_str(), static_cast<long long>(v));
    } else {
      int32_t v = static_cast<int32_t>(in.U32());
      if (flags & 16) v &= 0xFF;
      if (v == 0 && conversion == 'o') ZeroOctal(&reference);
      args.emplace_back(v);
      piece = Printf(reference.c_str(), v);
    }
    FuzzCheckEqual(SafeFormatList(directive, &args.back(), 1), piece, directive.c_str());
    pattern += directive;
    expected += piece;
  }
  FuzzCheckEqual(SafeFormatList(pattern, args.data(), static_cast<int32_t>(args.size())), expected,
                 "the whole pattern");
  return 0;
}
