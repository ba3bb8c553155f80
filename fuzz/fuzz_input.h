// Helpers shared by the fuzz targets: a reader that turns the fuzzer's bytes into the values a
// target needs, and the check that stops a run when a result differs from its reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace korvo {

// Runs `Start` once, on the first input: a replay of the corpus has no initialiser to do it.
template <auto Start>
void FuzzStartOnce() {
  static const bool started = (Start(), true);
  (void)started;
}

// Takes values from the front of the input; an exhausted input gives zeros and empty texts, so
// every input is a valid run.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return size_ == 0; }
  size_t Left() const { return size_; }

  uint8_t Byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return v;
  }
  uint64_t U64() { return U32() | (static_cast<uint64_t>(U32()) << 32); }
  double Double() {
    const uint64_t bits = U64();
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  // A text of up to `most` bytes, its length taken from the input first.
  std::string Text(size_t most) {
    size_t n = Byte();
    if (most > 255) n = n | (static_cast<size_t>(Byte()) << 8);
    if (n > most) n = n % (most + 1);
    return Bytes(n);
  }
  // The next n bytes (fewer when the input ends).
  std::string Bytes(size_t n) {
    if (n > size_) n = size_;
    std::string s(reinterpret_cast<const char*>(data_), n);
    data_ += n;
    size_ -= n;
    return s;
  }
  // Everything that is left.
  std::string Rest() { return Bytes(size_); }

 private:
  const uint8_t* data_;
  size_t size_;
};

// The text without the blanks (bytes of code 32 and below) at both ends.
inline std::string PlainTrim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<uint8_t>(s[b]) <= 32) ++b;
  while (e > b && static_cast<uint8_t>(s[e - 1]) <= 32) --e;
  return std::string(s.substr(b, e - b));
}

// Same length, and the same bytes but for the case of ASCII letters.
inline bool PlainSameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Prints what differed and aborts, so that the fuzzer keeps the input as a finding and a
// replay fails.
[[noreturn]] inline void FuzzFail(const char* what, const std::string& got,
                                  const std::string& expected) {
  std::fprintf(stderr, "fuzz check failed: %s\n  got:      \"%s\"\n  expected: \"%s\"\n", what,
               got.c_str(), expected.c_str());
  std::abort();
}

inline void FuzzCheck(bool ok, const char* what) {
  if (!ok) FuzzFail(what, "false", "true");
}

inline void FuzzCheckEqual(const std::string& got, const std::string& expected, const char* what) {
  if (got != expected) FuzzFail(what, got, expected);
}

inline void FuzzCheckEqual(int64_t got, int64_t expected, const char* what) {
  if (got != expected) FuzzFail(what, std::to_string(got), std::to_string(expected));
}

}  // namespace korvo
