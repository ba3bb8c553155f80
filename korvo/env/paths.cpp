// The program's paths, computed once at start-up.
#include "korvo/env/_fio.h"
#include "korvo/env/module.h"
#include "korvo/platform/process.h"

namespace korvo {

namespace {

// Filled by ComputeProgramPaths and reset by ClearProgramPaths; the getters copy from it and
// compute nothing.
TProgramPaths paths;

std::string PlatformExecutable() { return PlatformExecutablePath(); }

}  // namespace

std::string (*ExecutablePathSource)() = nullptr;
BoundedString (*DocumentsFolderSource)() = nullptr;

TProgramPaths ProgramPathsOf(const std::string& executable, const BoundedString& documents) {
  TProgramPaths result;
  // The conversion cuts a path beyond 255 bytes before it is completed and upper-cased.
  result.ProgramPath = PathFullUpper(BoundedString(executable));
  result.ProgramDir = PathDirectory(result.ProgramPath);
  result.HomeDir = PathDirectory(documents);
  result.IniPath = PathChangeExtension(result.ProgramPath, ".INI");
  return result;
}

void ComputeProgramPaths() {
  // A null source means the platform's own; one set after this call has no effect until the next.
  std::string (*executable)() = ExecutablePathSource ? ExecutablePathSource : PlatformExecutable;
  BoundedString (*documents)() = DocumentsFolderSource ? DocumentsFolderSource : PersonalFolder;
  paths = ProgramPathsOf(executable(), documents());
}

void ClearProgramPaths() { paths = TProgramPaths(); }

BoundedString GetProgramPath() { return paths.ProgramPath; }
BoundedString GetProgramDir() { return paths.ProgramDir; }
BoundedString GetHomeDir() { return paths.HomeDir; }
BoundedString GetIniPath() { return paths.IniPath; }

}  // namespace korvo
