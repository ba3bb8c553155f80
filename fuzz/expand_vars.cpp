// Variable expansion against a plain reference, and the name resolution for crashes: with a
// lookup that knows no variable the expansion is the identity; with one that knows every
// variable it must agree with a direct reading of the rules.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "korvo/core/_alloc.h"
#include "korvo/env/_fio.h"

namespace korvo {
namespace {

std::string Nobody(const std::string&) { return std::string(); }
// Knows a name when its length is odd: "<" + name + ">".
std::string Odd(const std::string& name) {
  return name.size() % 2 == 1 ? "<" + name + ">" : std::string();
}

bool HexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// "%" and two bytes that, trimmed, are one or two hexadecimal digits.
bool Escape(const std::string& t, size_t i) {
  if (t[i] != '%' || i + 2 >= t.size()) return false;
  std::string two = t.substr(i + 1, 2);
  while (!two.empty() && static_cast<unsigned char>(two.back()) <= 32) two.pop_back();
  while (!two.empty() && static_cast<unsigned char>(two.front()) <= 32) two.erase(0, 1);
  if (two.empty()) return false;
  for (char c : two)
    if (!HexDigit(c)) return false;
  return true;
}

std::string Reference(const std::string& t, char open, char close, bool hex) {
  std::string out;
  for (size_t i = 0; i < t.size();) {
    if (t[i] != open) {
      out += t[i++];
    } else if (hex && Escape(t, i)) {
      out += t.substr(i, 3);
      i += 3;
    } else {
      size_t end = t.find(close, i + 1);
      if (end == std::string::npos) return out + t.substr(i);
      std::string name = t.substr(i + 1, end - i - 1);
      std::string value = name.empty() ? "" : Odd(name);
      out += value.empty() ? t.substr(i, end + 1 - i) : value;
      i = end + 1;
    }
  }
  return out;
}

}  // namespace
}  // namespace korvo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvo;
  FuzzStartOnce<AllocStart>();
  if (size < 3) return 0;
  // Delimiters from a small set, so that they meet the text often.
  static const char kDelimiters[] = "%!<>$~";
  char open = kDelimiters[data[0] % 6], close = kDelimiters[data[1] % 6];
  bool hex = (data[2] & 1) != 0;
  std::string text(reinterpret_cast<const char*>(data) + 3, size - 3);
  std::string same = ExpandVars(text, open, close, hex, Nobody);
  if (same != text) FuzzFail("identity", same, text);
  std::string got = ExpandVars(text, open, close, hex, Odd);
  std::string want = Reference(text, open, close, hex);
  if (got != want) FuzzFail("expansion", got, want);
  ExpandVarPairs(text, text.substr(0, 5), hex, Odd);
  std::string resolved = ResolveConfigName(text, ".cfg", text, "*", "~~", "~");
  if (resolved.size() > 255) FuzzFail("resolved length", resolved, "at most 255 bytes");
  return 0;
}
