// ZFindText, ZFindTextNoCase, ZFindChar and ZFindCharNoCase against a plain scan. The searches
// read whole aligned blocks, so both strings also stand at the very end of heap blocks of their
// exact size, where a read past the terminator leaves the block.
#include <memory>

#include "fuzz/fuzz_input.h"
#include "korvo/strings/_str.h"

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

// A copy of the text and its terminator in a heap block of exactly that size.
std::unique_ptr<char[]> ExactCopy(const std::string& text) {
  std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

void Check(const char* s, const char* t) {
  for (const bool no_case : {false, true}) {
    const char* got = no_case ? ZFindTextNoCase(s, t) : ZFindText(s, t);
    const char* want = PlainFind(s, t, no_case);
    if (got != want)
      FuzzFail(no_case ? "ZFindTextNoCase position" : "ZFindText position",
               got ? std::to_string(got - s) : "null", want ? std::to_string(want - s) : "null");
    const char c = t[0] == '\0' ? 'a' : t[0];
    const char* got_char = no_case ? ZFindCharNoCase(s, c) : ZFindChar(s, c);
    FuzzCheck(got_char == PlainFindChar(s, c, no_case), "ZFindChar position");
  }
}

}  // namespace
}  // namespace korvo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvo;
  FuzzInput in(data, size);
  // Short patterns over a small alphabet find something often; the text is what is left.
  const std::string t = in.Text(12);
  const std::string s = in.Rest();
  Check(s.c_str(), t.c_str());
  // The same search from each of the first 16 positions of exact-size copies, so that every
  // alignment of the text's start and end to the blocks comes up.
  const std::unique_ptr<char[]> s_copy = ExactCopy(s), t_copy = ExactCopy(t);
  const size_t s_length = std::strlen(s_copy.get()), t_length = std::strlen(t_copy.get());
  for (size_t skip = 0; skip <= 15 && skip <= s_length; ++skip)
    Check(s_copy.get() + skip, t_copy.get() + (t_length > 0 ? skip % t_length : 0));
  FuzzCheck(
      ZFindText(nullptr, t.c_str()) == nullptr && ZFindTextNoCase(s.c_str(), nullptr) == nullptr,
      "null strings find nothing");
  return 0;
}
