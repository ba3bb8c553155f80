// The resolution of configuration file names against a plain reading of its steps, each on a
// std::string of any length: a name that would pass 255 bytes at any step resolves to nothing,
// every other one as the steps say. The program's and the home directory are long, and the
// variable KORVO_FUZZ_LONG holds 200 bytes, so that every step can pass the limit.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "fuzz/path_reference.h"
#include "korvo/core/_alloc.h"
#include "korvo/env/_fio.h"
#include "korvo/env/lower_modules.h"
#include "korvo/platform/console.h"

namespace korvo {
namespace {

std::string Root() {
#if defined(_WIN32)
  return "C:\\";
#else
  return "\\";
#endif
}

void StartModules() {
  PlatformSetConsoleProgram(true);
#if defined(_WIN32)
  _putenv_s("KORVO_FUZZ_LONG", std::string(200, 'V').c_str());
#else
  setenv("KORVO_FUZZ_LONG", std::string(200, 'V').c_str(), 1);
#endif
  ExecutablePathSource = [] { return Root() + std::string(100, 'P') + "\\TOOL.EXE"; };
  DocumentsFolderSource = [] {
    return BoundedString(Root() + std::string(150, 'H') + "\\Documents");
  };
  AllocStart();
  StartEnvironmentModules();
  std::atexit([] {
    StopEnvironmentModules();
    AllocStop();
  });
}

// The steps of the resolution with "*" for the pairs and the prefixes "~~" and "~".
std::string Reference(const std::string& name, const std::string& extension,
                      const std::string& base_file) {
  constexpr size_t kMost = 255;
  std::string r = PlainTrim(name);
  if (r.empty() || r.size() > kMost) return std::string();
  r = PlainTrim(ExpandVarPairs(r, ConfigVarPairs, true, nullptr));
  if (r.size() > kMost) return std::string();
  if (r.compare(0, 2, "~~") == 0) {
    r = GetProgramDir().Str() + r.substr(2);
  } else if (r.compare(0, 1, "~") == 0) {
    r = GetHomeDir().Str() + r.substr(1);
  }
  if (r.size() > kMost) return std::string();
  const std::string e = PlainTrim(extension);
  if (e.size() > kMost) return std::string();
  if (!e.empty()) r = PlainDefaultExtension(r, e);
  if (r.size() > kMost) return std::string();
  const std::string base = PlainTrim(base_file);
  if (base.size() > kMost) return std::string();
  if (!base.empty()) r = PlainJoin(r, PlainDirectory(base));
  if (r.size() > kMost) return std::string();
  // The system completes the name; the library's part ends here.
  return PathFull(BoundedString(r)).Str();
}

}  // namespace
}  // namespace korvo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvo;
  FuzzStartOnce<StartModules>();
  FuzzInput in(data, size);
  const std::string extension = in.Text(300), base = in.Text(300), name = in.Text(1000);
  const std::string got = ResolveConfigName(name, extension, base, "*", "~~", "~");
  FuzzCheckEqual(got, Reference(name, extension, base), "ResolveConfigName");
  if (got.size() > 255) FuzzFail("resolved length", got, "at most 255 bytes");
  return 0;
}
