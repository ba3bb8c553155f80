// Plain std::string readings of the path text rules, at any length: the references of the
// fuzz targets for the path routines (which cut their results to 255 bytes) and for the name
// resolution (which refuses a name that would pass them).
#pragma once

#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"

namespace korvo {

inline bool PlainIsDelimiter(char c) { return c == '/' || c == ':' || c == '\\'; }

inline bool PlainBlank(const std::string& s) { return PlainTrim(s).empty(); }

inline std::string PlainAddDelimiter(const std::string& path) {
  const std::string t = PlainTrim(path);
  if (t.empty()) return "\\";
  return PlainIsDelimiter(t.back()) ? t : t + "\\";
}

inline std::string PlainDropDelimiter(const std::string& path) {
  const std::string t = PlainTrim(path);
  const size_t n = t.size();
  if (n >= 2 && (t[n - 1] == '/' || t[n - 1] == '\\') && !PlainIsDelimiter(t[n - 2]))
    return t.substr(0, n - 1);
  return t;
}

inline bool PlainIsRelative(const std::string& path) {
  size_t i = 0;
  while (i < path.size() && static_cast<uint8_t>(path[i]) <= 32) ++i;
  if (i == path.size()) return false;
  if (path[i] == '/' || path[i] == '\\') return false;
  return !(i + 1 < path.size() && path[i + 1] == ':');
}

// The 1-based position of the last '.', and whether it starts an extension.
inline bool PlainFindExtension(const std::string& path, int32_t* position) {
  const size_t dot = path.rfind('.');
  *position = dot == std::string::npos ? 0 : static_cast<int32_t>(dot + 1);
  if (dot == std::string::npos) return false;
  size_t delimiter = std::string::npos;  // the last delimiter, if any
  for (size_t i = 0; i < path.size(); ++i)
    if (PlainIsDelimiter(path[i])) delimiter = i;
  if (delimiter != std::string::npos && delimiter > dot) return false;
  const bool first_of_name = delimiter == std::string::npos ? dot == 0 : dot == delimiter + 1;
  if (first_of_name && PlainBlank(path.substr(dot + 1))) return false;
  return !(dot > 0 && path[dot - 1] == '.');
}

inline std::string PlainWithExtension(const std::string& stem, const std::string& extension) {
  const std::string e = PlainTrim(extension);
  const bool joint = !e.empty() && e.find('.') == std::string::npos;
  return stem + (joint ? "." : "") + e;
}

inline std::string PlainDefaultExtension(const std::string& path, const std::string& extension) {
  const std::string t = PlainTrim(path);
  int32_t dot = 0;
  return PlainFindExtension(t, &dot) ? t : PlainWithExtension(t, extension);
}

inline std::string PlainChangeExtension(const std::string& path, const std::string& extension) {
  std::string t = PlainTrim(path);
  int32_t dot = 0;
  if (PlainFindExtension(t, &dot)) t.resize(static_cast<size_t>(dot - 1));
  return PlainWithExtension(t, extension);
}

inline std::string PlainJoin(const std::string& path, const std::string& directory) {
  const std::string t = PlainTrim(path);
  if (!PlainIsRelative(t) || PlainBlank(directory)) return t;
  return PlainAddDelimiter(directory) + t;
}

inline std::string PlainDirectory(const std::string& path) {
  size_t end = 0;
  for (size_t i = 0; i < path.size(); ++i)
    if (PlainIsDelimiter(path[i])) end = i + 1;
  return PlainDropDelimiter(path.substr(0, end));
}

}  // namespace korvo
