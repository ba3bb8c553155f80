// ZFindText, ZFindTextNoCase, ZFindChar and ZFindCharNoCase against a plain scan.
#include "fuzz/fuzz_input.h"
#include "strings/_str.h"

namespace korvo {
namespace {

bool Same(char a, char b, bool no_case) { return no_case ? UpperChar(a) == UpperChar(b) : a == b; }

// The first position of s at which all of t stands; null for an empty t.
const char* PlainFind(const char* s, const char* t, bool no_case) {
  const size_t n = std::strlen(s), m = std::strlen(t);
  if (m == 0) return nullptr;
  for (size_t i = 0; i + m <= n; ++i) {
    size_t k = 0;
    while (k < m && Same(s[i + k], t[k], no_case)) ++k;
    if (k == m) return s + i;
  }
  return nullptr;
}

const char* PlainFindChar(const char* s, char c, bool no_case) {
  if (c == '\0') return nullptr;
  for (; *s != '\0'; ++s)
    if (Same(*s, c, no_case)) return s;
  return nullptr;
}

}  // namespace
}  // namespace korvo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvo;
  FuzzInput in(data, size);
  // Short patterns over a small alphabet find something often; the text is what is left.
  const std::string t = in.Text(12);
  const std::string s = in.Rest();
  for (const bool no_case : {false, true}) {
    const char* got =
        no_case ? ZFindTextNoCase(s.c_str(), t.c_str()) : ZFindText(s.c_str(), t.c_str());
    const char* want = PlainFind(s.c_str(), t.c_str(), no_case);
    if (got != want)
      FuzzFail(no_case ? "ZFindTextNoCase position" : "ZFindText position",
               got ? std::to_string(got - s.c_str()) : "null",
               want ? std::to_string(want - s.c_str()) : "null");
    const char c = t.empty() ? 'a' : t[0];
    const char* got_char = no_case ? ZFindCharNoCase(s.c_str(), c) : ZFindChar(s.c_str(), c);
    FuzzCheck(got_char == PlainFindChar(s.c_str(), c, no_case), "ZFindChar position");
  }
  FuzzCheck(
      ZFindText(nullptr, t.c_str()) == nullptr && ZFindTextNoCase(s.c_str(), nullptr) == nullptr,
      "null strings find nothing");
  return 0;
}
