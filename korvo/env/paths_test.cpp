// The program's paths and the report sink of a console program.
#include <gtest/gtest.h>

#include <string>

#include "korvo/env/_fio.h"
#include "korvo/platform/console.h"
#include "korvo/platform/process.h"

namespace korvo {
namespace {

TEST(ProgramPaths, FromTheExecutableAndTheDocumentsFolder) {
  struct Case {
    const char* executable;
    const char* documents;
    const char* path;
    const char* dir;
    const char* home;
    const char* ini;
  } cases[] = {
#if defined(_WIN32)
    {"C:\\Apps\\Tool.exe", "C:\\Users\\Ann\\Documents", "C:\\APPS\\TOOL.EXE", "C:\\APPS",
     "C:\\Users\\Ann", "C:\\APPS\\TOOL.INI"},
    // In a drive's root the delimiter after the colon stays.
    {"C:\\TOOL.EXE", "C:\\Users\\Ann\\Documents\\", "C:\\TOOL.EXE", "C:\\",
     "C:\\Users\\Ann\\Documents", "C:\\TOOL.INI"},
    {"C:\\Apps\\tool", "", "C:\\APPS\\TOOL", "C:\\APPS", "", "C:\\APPS\\TOOL.INI"},
#else
    {"/opt/Apps/Tool.exe", "\\home\\Ann\\Documents", "\\OPT\\APPS\\TOOL.EXE", "\\OPT\\APPS",
     "\\home\\Ann", "\\OPT\\APPS\\TOOL.INI"},
    // POSIX has no drives: the root is "\", and it keeps its delimiter too.
    {"C:\\TOOL.EXE", "\\home\\Ann\\Documents\\", "\\TOOL.EXE", "\\", "\\home\\Ann\\Documents",
     "\\TOOL.INI"},
    {"/opt/Apps/tool", "", "\\OPT\\APPS\\TOOL", "\\OPT\\APPS", "", "\\OPT\\APPS\\TOOL.INI"},
#endif
  };
  for (const Case& c : cases) {
    TProgramPaths paths = ProgramPathsOf(c.executable, c.documents);
    EXPECT_EQ(c.path, paths.ProgramPath.Str()) << c.executable;
    EXPECT_EQ(c.dir, paths.ProgramDir.Str()) << c.executable;
    EXPECT_EQ(c.home, paths.HomeDir.Str()) << c.documents;
    EXPECT_EQ(c.ini, paths.IniPath.Str()) << c.executable;
  }
  // A path longer than 255 bytes is cut first: the result is what remains of it.
  std::string long_path = "\\" + std::string(300, 'd');
  EXPECT_EQ(PathFullUpper(std::string_view(long_path).substr(0, 255)),
            ProgramPathsOf(long_path, "").ProgramPath);
}

TEST(ProgramPaths, StartUpTakesThemFromTheSourcesAndInstallsTheSink) {
  PlatformSetConsoleProgram(true);
  ReportSink = nullptr;
  ExecutablePathSource = [] { return std::string("/opt/Apps/Tool.exe"); };
  DocumentsFolderSource = [] { return BoundedString("\\home\\Ann\\Documents\\"); };
  FioStart();
  EXPECT_EQ(ProgramPathsOf("/opt/Apps/Tool.exe", "\\home\\Ann\\Documents\\").IniPath, GetIniPath());
  EXPECT_EQ(PathFullUpper("/opt/Apps/Tool.exe"), GetProgramPath());
  EXPECT_EQ(PathDirectory(GetProgramPath()), GetProgramDir());
  EXPECT_EQ("\\home\\Ann\\Documents", GetHomeDir().Str());
  EXPECT_EQ(ReportSink, &ConsoleMessageWriter);
  EXPECT_EQ(nullptr, GetConsoleOutFifo());  // a console program has none
  EXPECT_EQ(nullptr, GetConsoleInFifo());
  FioStop();
  EXPECT_EQ(ReportSink, &ConsoleMessageWriter);  // stays after the shut-down
  ExecutablePathSource = nullptr;
  DocumentsFolderSource = nullptr;

  // The real sources: this test program's own path.
  FioStart();
  EXPECT_EQ(PathFullUpper(std::string_view(PlatformExecutablePath())), GetProgramPath());
  FioStop();
  ReportSink = nullptr;
}

}  // namespace
}  // namespace korvo
