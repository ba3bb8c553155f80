// Blanks around pipe names and option values: any byte of 32 or less.
#pragma once

#include <string>

namespace korvo {

// The text without leading and trailing blanks; not cut to 255 bytes as a bounded string would
// be, so a long name is never shortened into another pipe's name.
inline std::string PipeTrimBlanks(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return text.substr(begin, end - begin);
}

}  // namespace korvo
