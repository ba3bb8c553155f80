// The plain forms: the contracts read one byte at a time, with nothing clever in them.
#include "korvo/strings/plain.h"

namespace korvo {

namespace {

// Going through uint8_t keeps bytes from 0x80 up positive even where char is signed: 0xFF against
// 'a' gives 255 - 97 = 158, not a negative number.
inline int32_t U8(char c) { return static_cast<uint8_t>(c); }
inline int32_t Up(char c) { return UpperTable[static_cast<uint8_t>(c)]; }

}  // namespace

int32_t ZComparePlain(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  for (;; ++a, ++b) {
    // Testing only a for the end is enough: when the bytes are equal, a zero in one is a zero in
    // both. "ab" and "abc" part at index 2, giving 0 - 99 = -99.
    if (*a != *b || *a == '\0') return U8(*a) - U8(*b);
  }
}

int32_t ZCompareMaxPlain(const char* a, const char* b, int32_t n) {
  if (a == nullptr || b == nullptr || n <= 0) return 0;
  for (int32_t i = 0; i < n; ++i) {
    if (a[i] != b[i] || a[i] == '\0') return U8(a[i]) - U8(b[i]);
  }
  return 0;
}

int32_t ZCompareMaxNoCasePlain(const char* a, const char* b, int32_t n) {
  if (a == nullptr || b == nullptr || n <= 0) return 0;
  for (int32_t i = 0; i < n; ++i) {
    // Only the terminator maps to 0, so a zero here means one of the strings has ended.
    if (Up(a[i]) != Up(b[i]) || Up(a[i]) == 0) return Up(a[i]) - Up(b[i]);
  }
  return 0;
}

const char* ZFindCharNoCasePlain(const char* s, char c) {
  if (s == nullptr || c == '\0') return nullptr;
  for (; *s != '\0'; ++s)
    if (Up(*s) == Up(c)) return s;
  return nullptr;
}

const char* ZFindTextNoCasePlain(const char* s, const char* t) {
  if (s == nullptr || t == nullptr || *t == '\0') return nullptr;
  for (; *s != '\0'; ++s) {
    // Each start in s compares t from its beginning again, so "ab" is found at index 1 of "aab".
    // The end of s needs no test of its own, because its 0 cannot equal the nonzero Up(t[i]).
    int32_t i = 0;
    while (t[i] != '\0' && Up(s[i]) == Up(t[i])) ++i;
    if (t[i] == '\0') return s;
  }
  return nullptr;
}

const char* ZSkipSetPlain(const char* s, const ByteSet* set) {
  if (s == nullptr) return nullptr;
  while (*s != '\0' && InSet(set, static_cast<uint8_t>(*s))) ++s;
  return s;
}

char* ZLowerCasePlain(char* s) {
  if (s == nullptr) return nullptr;
  for (char* p = s; *p != '\0'; ++p) *p = LowerChar(*p);
  return s;
}

BoundedString SUpperCasePlain(const BoundedString& s) {
  BoundedString r = s;
  // The length bounds the walk, not a terminator, so a 0 byte inside the string does not end it.
  for (int32_t i = 0; i < r.length; ++i) r.bytes[i] = UpperChar(r.bytes[i]);
  return r;
}

BoundedString SLowerCasePlain(const BoundedString& s) {
  BoundedString r = s;
  for (int32_t i = 0; i < r.length; ++i) r.bytes[i] = LowerChar(r.bytes[i]);
  return r;
}

bool BSameTextPlain(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Up(a[i]) != Up(b[i])) return false;
  return true;
}

}  // namespace korvo
