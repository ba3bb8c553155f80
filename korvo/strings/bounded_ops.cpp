// Operations on bounded strings. They only shorten or keep their input, or pad it to a width
// of at most 255, so no result can outgrow the 255 bytes of the struct.
#include <cassert>

#include "korvo/strings/_str.h"

namespace korvo {

namespace {

inline bool IsBlank(char c) { return static_cast<uint8_t>(c) <= 32; }

BoundedString Slice(const BoundedString& s, int32_t first, int32_t count) {
  assert(count <= 0 || (first >= 0 && first + count <= s.length));
  BoundedString r;
  if (count > 0) r.Assign(std::string_view(s.bytes + first, static_cast<size_t>(count)));
  return r;
}

int32_t FirstKept(const BoundedString& s) {
  int32_t i = 0;
  while (i < s.length && IsBlank(s.bytes[i])) ++i;
  return i;
}

// One past the last byte above 32, or 0.
int32_t EndKept(const BoundedString& s) {
  int32_t i = s.length;
  while (i > 0 && IsBlank(s.bytes[i - 1])) --i;
  return i;
}

// Finds the first word at or after the 0-based index *at: true with the word's first index in
// *start and *at just past its end; false when only delimiters are left.
bool NextWord(const BoundedString& s, const ByteSet* delimiters, int32_t* at, int32_t* start) {
  int32_t i = *at;
  while (i < s.length && InSet(delimiters, static_cast<uint8_t>(s.bytes[i]))) ++i;
  *start = i;
  while (i < s.length && !InSet(delimiters, static_cast<uint8_t>(s.bytes[i]))) ++i;
  *at = i;
  return i > *start;
}

inline int32_t ClampWidth(int32_t width) {
  return width < 0 ? 0 : (width > kBoundedMax ? kBoundedMax : width);
}

}  // namespace

BoundedString STrimLeft(const BoundedString& s) {
  int32_t first = FirstKept(s);
  return Slice(s, first, s.length - first);
}

BoundedString STrimRight(const BoundedString& s) { return Slice(s, 0, EndKept(s)); }

BoundedString STrim(const BoundedString& s) { return BoundedString(BTrim(s.View())); }

std::string_view BTrim(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

BoundedString STrimUpper(const BoundedString& s) { return SUpperCase(STrim(s)); }

bool SIsBlank(const BoundedString& s) { return FirstKept(s) == s.length; }

int32_t SLastOf(const ByteSet* set, const BoundedString& s) {
  for (int32_t i = s.length; i >= 1; --i)
    if (InSet(set, static_cast<uint8_t>(s.bytes[i - 1]))) return i;
  return 0;
}

int32_t SWordCount(const BoundedString& s, const ByteSet* delimiters) {
  int32_t count = 0, at = 0, start = 0;
  while (NextWord(s, delimiters, &at, &start)) ++count;
  return count;
}

BoundedString SWord(int32_t n, const BoundedString& s, const ByteSet* delimiters) {
  if (n < 1) return BoundedString();
  int32_t count = 0, at = 0, start = 0;
  while (NextWord(s, delimiters, &at, &start))
    if (++count == n) return Slice(s, start, at - start);
  return BoundedString();
}

BoundedString SPadRight(const BoundedString& s, int32_t width, char fill) {
  width = ClampWidth(width);
  BoundedString r = s;
  while (r.length < width) r.bytes[r.length++] = fill;
  return r;
}

BoundedString SPadLeft(const BoundedString& s, int32_t width, char fill) {
  width = ClampWidth(width);
  if (s.length >= width) return s;
  BoundedString r;
  int32_t pad = width - s.length;
  for (int32_t i = 0; i < pad; ++i) r.bytes[i] = fill;
  for (int32_t i = 0; i < s.length; ++i) r.bytes[pad + i] = s.bytes[i];
  r.length = static_cast<uint8_t>(width);
  return r;
}

}  // namespace korvo
