// ASCII-only letter case, for names the system itself defines ("pipe", "TimeOut", registry
// keys): those compare without regard to case on Win32 whatever the code page, so no table is
// consulted. Text in code page 1251 goes through the strings module instead.
#pragma once

#include <string_view>

namespace korvo {

inline char PlatformAsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// True when a and b have the same length and differ only in the case of ASCII letters.
inline bool PlatformSameAsciiText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (PlatformAsciiLower(a[i]) != PlatformAsciiLower(b[i])) return false;
  return true;
}

}  // namespace korvo
