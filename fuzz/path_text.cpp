// The path routines against plain std::string versions of their contracts (PathFull excepted:
// it asks the system).
#include "fuzz/fuzz_input.h"
#include "fuzz/path_reference.h"
#include "korvo/strings/_str.h"

namespace korvo {
namespace {

// The library's routines keep the first 255 bytes of a longer result.
std::string Cut(const std::string& s) { return s.substr(0, 255); }

}  // namespace
}  // namespace korvo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvo;
  FuzzInput in(data, size);
  const std::string a = in.Text(255), b = in.Text(255);
  const BoundedString pa(a), pb(b);
  FuzzCheckEqual(PathAddDelimiter(pa).Str(), Cut(PlainAddDelimiter(a)), "PathAddDelimiter");
  FuzzCheckEqual(PathDropDelimiter(pa).Str(), PlainDropDelimiter(a), "PathDropDelimiter");
  FuzzCheckEqual(PathHasWildcards(pa), a.find_first_of("*?") != std::string::npos,
                 "PathHasWildcards");
  FuzzCheckEqual(PathIsRelative(pa), PlainIsRelative(a), "PathIsRelative");
  int32_t got = -1, want = -1;
  FuzzCheckEqual(PathFindExtension(pa, &got), PlainFindExtension(a, &want), "PathFindExtension");
  FuzzCheckEqual(got, want, "PathFindExtension position");
  FuzzCheckEqual(PathDefaultExtension(pa, pb).Str(), Cut(PlainDefaultExtension(a, b)),
                 "PathDefaultExtension");
  FuzzCheckEqual(PathChangeExtension(pa, pb).Str(), Cut(PlainChangeExtension(a, b)),
                 "PathChangeExtension");
  FuzzCheckEqual(PathJoin(pa, pb).Str(), Cut(PlainJoin(a, b)), "PathJoin");
  FuzzCheckEqual(PathDirectory(pa).Str(), PlainDirectory(a), "PathDirectory");
  return 0;
}
