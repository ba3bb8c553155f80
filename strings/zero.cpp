// Zero-terminated strings and the case operations on them and on byte strings. Every walk stops
// at the terminator or at its limit, whichever comes first.
#include "strings/_str.h"

namespace korvo {

namespace {

inline uint8_t U8(char c) { return static_cast<uint8_t>(c); }

}  // namespace

char* ZLowerCase(char* s) {
  if (s == nullptr) return nullptr;
  for (char* p = s; *p != '\0'; ++p) *p = LowerChar(*p);
  return s;
}

BoundedString SUpperCase(const BoundedString& s) {
  BoundedString r = s;
  for (int32_t i = 0; i < r.length; ++i) r.bytes[i] = UpperChar(r.bytes[i]);
  return r;
}

BoundedString SLowerCase(const BoundedString& s) {
  BoundedString r = s;
  for (int32_t i = 0; i < r.length; ++i) r.bytes[i] = LowerChar(r.bytes[i]);
  return r;
}

bool BSameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperTable[U8(a[i])] != UpperTable[U8(b[i])]) return false;
  return true;
}

int32_t ZLength(const char* s) {
  if (s == nullptr) return 0;
  const char* p = s;
  while (*p != '\0') ++p;
  return static_cast<int32_t>(p - s);
}

int32_t ZLengthMax(const char* s, int32_t n) {
  if (s == nullptr || n <= 0) return 0;
  int32_t i = 0;
  while (i < n && s[i] != '\0') ++i;
  return i;
}

char* ZCopyMax(char* destination, const char* source, int32_t n) {
  if (destination == nullptr) return nullptr;
  int32_t count = ZLengthMax(source, n);
  for (int32_t i = 0; i < count; ++i) destination[i] = source[i];
  destination[count] = '\0';
  return destination;
}

char* ZFromBounded(char* destination, const BoundedString& s) {
  // The bounded string's bytes are not terminated: the limit keeps the walk inside them.
  return ZCopyMax(destination, s.bytes, s.length);
}

int32_t ZCompare(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  for (;; ++a, ++b) {
    if (*a != *b || *a == '\0') return static_cast<int32_t>(U8(*a)) - U8(*b);
  }
}

int32_t ZCompareMax(const char* a, const char* b, int32_t n) {
  if (a == nullptr || b == nullptr || n <= 0) return 0;
  for (int32_t i = 0; i < n; ++i) {
    if (a[i] != b[i] || a[i] == '\0') return static_cast<int32_t>(U8(a[i])) - U8(b[i]);
  }
  return 0;
}

int32_t ZCompareMaxNoCase(const char* a, const char* b, int32_t n) {
  if (a == nullptr || b == nullptr || n <= 0) return 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t ua = UpperTable[U8(a[i])];
    int32_t ub = UpperTable[U8(b[i])];
    // Only the terminator maps to 0, so a zero here means one of the strings has ended.
    if (ua != ub || ua == 0) return ua - ub;
  }
  return 0;
}

const char* ZFindChar(const char* s, char c) {
  if (s == nullptr || c == '\0') return nullptr;
  for (; *s != '\0'; ++s)
    if (*s == c) return s;
  return nullptr;
}

const char* ZFindCharNoCase(const char* s, char c) {
  if (s == nullptr || c == '\0') return nullptr;
  uint8_t want = UpperTable[U8(c)];
  for (; *s != '\0'; ++s)
    if (UpperTable[U8(*s)] == want) return s;
  return nullptr;
}

namespace {

// The first position in s where all of t occurs, its first byte found with find and the rest
// compared with compare: the exact and the case-blind search differ only in these two.
const char* FindText(const char* s, const char* t, const char* (*find)(const char*, char),
                     int32_t (*compare)(const char*, const char*, int32_t)) {
  if (s == nullptr || t == nullptr) return nullptr;
  int32_t n = ZLength(t);
  for (const char* p = find(s, t[0]); p != nullptr; p = find(p + 1, t[0]))
    if (compare(p, t, n) == 0) return p;
  return nullptr;
}

}  // namespace

const char* ZFindText(const char* s, const char* t) {
  return FindText(s, t, ZFindChar, ZCompareMax);
}

const char* ZFindTextNoCase(const char* s, const char* t) {
  return FindText(s, t, ZFindCharNoCase, ZCompareMaxNoCase);
}

const char* ZSkipSet(const char* s, const ByteSet* set) {
  if (s == nullptr) return nullptr;
  while (*s != '\0' && InSet(set, U8(*s))) ++s;
  return s;
}

}  // namespace korvo
