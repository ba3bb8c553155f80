// The path routines against plain std::string versions of their contracts (PathFull excepted:
// it asks the system).
#include "korvo/fuzz/fuzz_input.h"
#include "korvo/strings/_str.h"

namespace korvo {
namespace {

bool IsDelimiter(char c) { return c == '/' || c == ':' || c == '\\'; }

bool Blank(const std::string& s) { return PlainTrim(s).empty(); }

std::string Cut(const std::string& s) { return s.substr(0, 255); }

std::string AddDelimiter(const std::string& path) {
  const std::string t = PlainTrim(path);
  if (t.empty()) return "\\";
  return IsDelimiter(t.back()) ? t : Cut(t + "\\");
}

std::string DropDelimiter(const std::string& path) {
  const std::string t = PlainTrim(path);
  const size_t n = t.size();
  if (n >= 2 && (t[n - 1] == '/' || t[n - 1] == '\\') && !IsDelimiter(t[n - 2]))
    return t.substr(0, n - 1);
  return t;
}

bool IsRelative(const std::string& path) {
  size_t i = 0;
  while (i < path.size() && static_cast<uint8_t>(path[i]) <= 32) ++i;
  if (i == path.size()) return false;
  if (path[i] == '/' || path[i] == '\\') return false;
  return !(i + 1 < path.size() && path[i + 1] == ':');
}

// The 1-based position of the last '.', and whether it starts an extension.
bool FindExtension(const std::string& path, int32_t* position) {
  const size_t dot = path.rfind('.');
  *position = dot == std::string::npos ? 0 : static_cast<int32_t>(dot + 1);
  if (dot == std::string::npos) return false;
  size_t delimiter = std::string::npos;  // the last delimiter, if any
  for (size_t i = 0; i < path.size(); ++i)
    if (IsDelimiter(path[i])) delimiter = i;
  if (delimiter != std::string::npos && delimiter > dot) return false;
  const bool first_of_name = delimiter == std::string::npos ? dot == 0 : dot == delimiter + 1;
  if (first_of_name && Blank(path.substr(dot + 1))) return false;
  return !(dot > 0 && path[dot - 1] == '.');
}

std::string WithExtension(const std::string& stem, const std::string& extension) {
  const std::string e = PlainTrim(extension);
  const bool joint = !e.empty() && e.find('.') == std::string::npos;
  return Cut(stem + (joint ? "." : "") + e);
}

std::string DefaultExtension(const std::string& path, const std::string& extension) {
  const std::string t = PlainTrim(path);
  int32_t dot = 0;
  return FindExtension(t, &dot) ? t : WithExtension(t, extension);
}

std::string ChangeExtension(const std::string& path, const std::string& extension) {
  std::string t = PlainTrim(path);
  int32_t dot = 0;
  if (FindExtension(t, &dot)) t.resize(static_cast<size_t>(dot - 1));
  return WithExtension(t, extension);
}

std::string Join(const std::string& path, const std::string& directory) {
  const std::string t = PlainTrim(path);
  if (!IsRelative(t) || Blank(directory)) return t;
  return Cut(AddDelimiter(directory) + t);
}

std::string Directory(const std::string& path) {
  size_t end = 0;
  for (size_t i = 0; i < path.size(); ++i)
    if (IsDelimiter(path[i])) end = i + 1;
  return DropDelimiter(path.substr(0, end));
}

}  // namespace
}  // namespace korvo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvo;
  FuzzInput in(data, size);
  const std::string a = in.Text(255), b = in.Text(255);
  const BoundedString pa(a), pb(b);
  FuzzCheckEqual(PathAddDelimiter(pa).Str(), AddDelimiter(a), "PathAddDelimiter");
  FuzzCheckEqual(PathDropDelimiter(pa).Str(), DropDelimiter(a), "PathDropDelimiter");
  FuzzCheckEqual(PathHasWildcards(pa), a.find_first_of("*?") != std::string::npos,
                 "PathHasWildcards");
  FuzzCheckEqual(PathIsRelative(pa), IsRelative(a), "PathIsRelative");
  int32_t got = -1, want = -1;
  FuzzCheckEqual(PathFindExtension(pa, &got), FindExtension(a, &want), "PathFindExtension");
  FuzzCheckEqual(got, want, "PathFindExtension position");
  FuzzCheckEqual(PathDefaultExtension(pa, pb).Str(), DefaultExtension(a, b),
                 "PathDefaultExtension");
  FuzzCheckEqual(PathChangeExtension(pa, pb).Str(), ChangeExtension(a, b), "PathChangeExtension");
  FuzzCheckEqual(PathJoin(pa, pb).Str(), Join(a, b), "PathJoin");
  FuzzCheckEqual(PathDirectory(pa).Str(), Directory(a), "PathDirectory");
  return 0;
}
