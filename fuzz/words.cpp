// Word splitting and the other bounded-string operations against plain std::string versions.
#include <vector>

#include "fuzz/fuzz_input.h"
#include "korvo/strings/_str.h"

namespace korvo {
namespace {

// The model for SWordCount and SWord. A run of delimiters, or one at either end, yields no empty
// word: "a,,b," cut at "," gives "a" and "b". With no delimiters the whole text is one word.
std::vector<std::string> Split(const std::string& s, const std::string& delimiters) {
  std::vector<std::string> words;
  std::string word;
  for (char c : s) {
    if (delimiters.find(c) != std::string::npos) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// Without the cast, bytes from 128 up would be negative where char is signed and would count as
// blank.
bool IsBlank(char c) { return static_cast<uint8_t>(c) <= 32; }

}  // namespace
}  // namespace korvo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvo;
  FuzzInput in(data, size);
  const std::string delimiters = in.Text(6);
  const uint8_t width = in.Byte();
  const std::string text = in.Bytes(255);
  const BoundedString s(text);
  ByteSet set;
  for (char c : delimiters) set = set.With(static_cast<uint8_t>(c));

  const std::vector<std::string> words = Split(text, delimiters);
  FuzzCheckEqual(SWordCount(s, &set), static_cast<int64_t>(words.size()), "SWordCount");
  // Word numbers start at 1. With two words n runs from -1 to 3, and -1, 0 and 3 must give an
  // empty string.
  for (int32_t n = -1; n <= static_cast<int32_t>(words.size()) + 1; ++n) {
    const std::string want = n >= 1 && n <= static_cast<int32_t>(words.size()) ? words[n - 1] : "";
    FuzzCheckEqual(SWord(n, s, &set).Str(), want, "SWord");
  }
  FuzzCheckEqual(SWordCount(s, nullptr), text.empty() ? 0 : 1, "SWordCount without delimiters");

  size_t first = 0, last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  // Scanned afresh because last stops at first: for two blanks first and last are both 2, while
  // right must reach 0.
  size_t right = text.size();
  while (right > 0 && IsBlank(text[right - 1])) --right;
  FuzzCheckEqual(STrim(s).Str(), text.substr(first, last - first), "STrim");
  FuzzCheckEqual(STrimLeft(s).Str(), text.substr(first), "STrimLeft");
  FuzzCheckEqual(STrimRight(s).Str(), text.substr(0, right), "STrimRight");
  FuzzCheckEqual(SIsBlank(s), first == last, "SIsBlank");
  // Positions count from 1, leaving 0 for no match: in "a,b," the last "," is at index 3, so 4 is
  // expected.
  const size_t at = text.find_last_of(delimiters);
  FuzzCheckEqual(SLastOf(&set, s), at == std::string::npos ? 0 : static_cast<int64_t>(at + 1),
                 "SLastOf");
  const size_t w = width;
  // Compared before subtracting, since the unsigned difference would wrap. Text already as long as
  // the width stays whole.
  const std::string fill = text.size() < w ? std::string(w - text.size(), '*') : "";
  FuzzCheckEqual(SPadLeft(s, width, '*').Str(), fill + text, "SPadLeft");
  FuzzCheckEqual(SPadRight(s, width, '*').Str(), text + fill, "SPadRight");
  return 0;
}
