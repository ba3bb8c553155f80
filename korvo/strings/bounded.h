// The bounded string: one length byte and up to 255 bytes, 256 bytes in all wherever it is
// stored. Building a longer one keeps its first 255 bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "korvo/platform/api.h"

KORVO_API_BEGIN
namespace korvo {

constexpr int32_t kBoundedMax = 255;

// A bounded string: a length byte and up to 255 bytes, 256 bytes in a record. Building one from a
// longer text keeps its first 255 bytes.
struct BoundedString {
  uint8_t length = 0;
  char bytes[kBoundedMax] = {};

  BoundedString() = default;
  // Keeps the first 255 bytes of a longer text.
  BoundedString(std::string_view text) { Assign(text); }  // NOLINT: implicit on purpose
  BoundedString(const char* text) { Assign(text ? std::string_view(text) : std::string_view()); }

  void Assign(std::string_view text) {
    length = static_cast<uint8_t>(text.size() > kBoundedMax ? kBoundedMax : text.size());
    if (length) std::memcpy(bytes, text.data(), length);
  }
  std::string_view View() const { return std::string_view(bytes, length); }
  std::string Str() const { return std::string(bytes, length); }
  bool Empty() const { return length == 0; }
  // The byte at a 1-based position (the length byte is position 0); 0 outside the text.
  char At(int32_t position) const {
    return position >= 1 && position <= length ? bytes[position - 1] : '\0';
  }
};

static_assert(sizeof(BoundedString) == 256, "a bounded string occupies 256 bytes");

inline bool operator==(const BoundedString& a, const BoundedString& b) {
  return a.View() == b.View();
}

}  // namespace korvo
KORVO_API_END
