// The object core's start-up and shut-down seen from outside: the born/kill log next to the
// executable and the statistics file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "tests/log_lines.h"
#include "tests/process_util.h"

namespace korvo::testing {
namespace {

using std::chrono::seconds;

// The lines of a child's output, where standard error's lines end the platform's way.
std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    probe_ = dir_.path() + "/probe";
    ASSERT_TRUE(CopyFile(KORVO_CORE_PROBE, probe_));
    log_ = dir_.path() + "/BORNKILL.LOG";
  }

  int Run(const std::vector<std::string>& args) {
    ChildProcess child(probe_, args);
    EXPECT_TRUE(child.Started());
    int status = child.Wait(seconds(60));
    EXPECT_EQ(child.Output(), "");
    return status;
  }

  TempDir dir_;
  std::string probe_;
  std::string log_;
};

TEST_F(StartupTest, WithoutSwitchTheLogIsDeletedAndNotRecreated) {
  ASSERT_TRUE(std::ofstream(log_) << "stale");
  ASSERT_EQ(Run({"--latches", "3"}), 0);
  EXPECT_FALSE(FileExists(log_));
}

TEST_F(StartupTest, SwitchInAnyCaseWritesBornKillLinesAndBalances) {
  for (const char* spelling : {"-BornKillLog", "-bornkilllog", "-BORNKILLLOG"}) {
    SCOPED_TRACE(spelling);
    ASSERT_EQ(Run({"first", spelling, "--latches", "2"}), 0);
    std::vector<std::string> lines = CrLfLines(ReadFile(log_));
    ASSERT_GE(lines.size(), 6u);
    const std::regex born_registry("BORN TObjectRegistry {11}[0-9A-F]{8,16} [0-9A-F]{8} 0");
    EXPECT_TRUE(std::regex_match(lines.front(), born_registry)) << lines.front();
    size_t n = lines.size();
    const std::regex kill_registry("KILL TObjectRegistry {11}[0-9A-F]{8,16} [0-9A-F]{8} 0");
    EXPECT_TRUE(std::regex_match(lines[n - 5], kill_registry)) << lines[n - 5];
    EXPECT_TRUE(std::regex_match(lines[n - 4], std::regex("AllocMem balance = -?[0-9]+")));
    EXPECT_EQ(lines[n - 3], "BornKill balance = 0");
    EXPECT_EQ(lines[n - 2], "Allocate balance = 0");
    EXPECT_EQ(lines[n - 1], "AllocErrorsCount = 0");
    // Every KILL line belongs to an object born before it, and the balance runs as the lines
    // say: a BORN line shows it before its step, a KILL line after. Objects need not die in the
    // reverse order of their births (the port objects go in the order they came). The probe's
    // two latches are among them.
    std::set<std::string> born;  // addresses of the objects alive
    int64_t balance = 0;
    int latches = 0;
    for (size_t i = 0; i + 4 < n; ++i) {
      LifeLine life;
      ASSERT_TRUE(ParseLifeLine(lines[i], &life)) << lines[i];
      if (life.class_name == "TLatch") ++latches;
      if (life.born) {
        EXPECT_EQ(life.balance, balance++) << lines[i];
        EXPECT_TRUE(born.insert(life.address).second) << lines[i];
      } else {
        EXPECT_EQ(life.balance, --balance) << lines[i];
        ASSERT_EQ(born.erase(life.address), 1u) << lines[i];
      }
    }
    EXPECT_TRUE(born.empty());
    EXPECT_GE(latches, 4);
  }
}

TEST_F(StartupTest, StatisticsFileEndsWithTheObjectCoreLines) {
  std::string stats = dir_.path() + "/stats.txt";
  ASSERT_EQ(Run({"--stats", stats}), 0);
  std::vector<std::string> lines = CrLfLines(ReadFile(stats));
  const std::vector<std::string>& core = ObjectCoreStatistics();
  ASSERT_GE(lines.size(), core.size());
  size_t first = lines.size() - core.size();
  std::vector<int64_t> values;
  for (size_t i = 0; i < core.size(); ++i) {
    std::string name;
    int64_t value = 0;
    ASSERT_TRUE(ParseStatisticsLine(lines[first + i], &name, &value)) << lines[first + i];
    ASSERT_EQ(name, core[i]);
    values.push_back(value);
  }
  EXPECT_EQ(values[2] + values[3], values[4]);  // Count + Space = Capacity
  EXPECT_EQ(lines[first].substr(63), "0");      // no latch held
  EXPECT_EQ(lines[first + 1].substr(63), "0");  // no registry fault
  EXPECT_EQ(lines[first + 2].substr(63), "0");  // every object freed
  EXPECT_EQ(lines[first + 6].substr(63), "0");
  EXPECT_EQ(lines[first + 7].substr(63), "0");
  EXPECT_EQ(lines[first + 8].substr(63), "0");
}

// A statistics file that is no regular file but takes lines without blocking gets them: the
// standard output while it is a pipe (as here, or a terminal), the null device.
TEST_F(StartupTest, StatisticsGoToTheStandardOutputOrTheNullDevice) {
#if defined(_WIN32)
  const std::vector<std::string> sinks = {"NUL"};
#else
  const std::vector<std::string> sinks = {"/dev/stdout", "/dev/null"};
#endif
  for (const std::string& sink : sinks) {
    ChildProcess child(probe_, {"--stats", sink});
    ASSERT_EQ(0, child.Wait(seconds(60))) << sink;
    if (sink != "/dev/stdout") {
      EXPECT_EQ("", child.Output()) << sink;
      continue;
    }
    std::vector<std::string> lines = CrLfLines(child.Output());
    const std::vector<std::string>& core = ObjectCoreStatistics();
    ASSERT_GE(lines.size(), core.size()) << child.Output();
    for (size_t i = 0; i < core.size(); ++i) {
      std::string name;
      int64_t value = 0;
      const std::string& line = lines[lines.size() - core.size() + i];
      ASSERT_TRUE(ParseStatisticsLine(line, &name, &value)) << line;
      EXPECT_EQ(core[i], name);
    }
  }
}

// The modules' own lines come before the object core's, in the reverse order of the start-up:
// polling (started after the hash list) before the hash list, the clock (started before it)
// after it.
TEST_F(StartupTest, ModuleLinesComeInTheReverseOrderOfTheStartUp) {
  std::string stats = dir_.path() + "/stats.txt";
  ASSERT_EQ(Run({"--stats", stats}), 0);
  std::vector<std::string> lines = CrLfLines(ReadFile(stats));
  auto find = [&](const std::string& name) {
    const std::string padded = name + std::string(60 - name.size(), ' ') + " = ";
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].compare(0, padded.size(), padded) == 0) return static_cast<int>(i);
    return -1;
  };
  const int polling = find("FullPollingList.Count"), hash_list = find("HashList Collisions");
  const int clock = find("MSecNow.Monotone.Violations"),
            core = find("Balance of TLatch.Lock/Unlock");
  ASSERT_GE(polling, 0);
  ASSERT_GE(clock, 0);
  EXPECT_LT(polling, hash_list);
  EXPECT_LT(hash_list, clock);
  EXPECT_LT(clock, core);
  EXPECT_EQ(lines[polling].substr(63), "0");
  EXPECT_EQ(lines[clock].substr(63), "0");
}

// From a folder so deep that BORNKILL.LOG's path passes 255 bytes (the program's own path still
// fits the system's limit), the log is refused whole: no file at the name cut to 255 bytes is
// deleted or written, and the switch is answered with one line that says why. The folder is
// of the test's own length; the system may name it a byte or two otherwise, so every name the
// cut can leave of "BORNKILL.LOG" is planted.
TEST_F(StartupTest, ALogPathTooLongIsRefusedNotCut) {
  std::string deep = dir_.path();
  while (!deep.empty() && (deep.back() == '/' || deep.back() == '\\')) deep.pop_back();
  const size_t wanted = 249;  // the folder; "/BORNKILL.LOG" takes it to 262 bytes
  ASSERT_LT(deep.size() + 2, wanted);
  while (deep.size() < wanted) {
    const size_t room = wanted - deep.size() - 1;
    deep += "/" + std::string(room > 60 ? 60 : room, 'd');
  }
  ASSERT_TRUE(std::filesystem::create_directories(deep));
  const std::string probe = deep + "/probe";
  ASSERT_TRUE(CopyFile(KORVO_CORE_PROBE, probe));
  const std::string log_name = "BORNKILL.LOG";
  std::vector<std::string> planted;
  for (size_t n = 1; n < log_name.size(); ++n) {
    if (log_name[n - 1] == '.') continue;  // Windows drops a name's last dot: "BORNKILL" it is
    planted.push_back(log_name.substr(0, n));
    ASSERT_TRUE(std::ofstream(deep + "/" + planted.back()) << "another file");
  }

  ChildProcess child(probe, {"-BornKillLog", "--latches", "2"});
  ASSERT_TRUE(child.Started());
  ASSERT_EQ(child.Wait(seconds(60)), 0);
  const std::vector<std::string> lines = TextLines(child.Output());
  ASSERT_EQ(lines.size(), 1u) << child.Output();
  const std::regex report(
      ".* => Exception \xAB"
      "EObjectRegistry\xBB hint \xAB"
      "BORNKILL\\.LOG is not "
      "written: its path is too long \\(([0-9]+) bytes, at most 255\\): "
      "(.*BORNKILL\\.LOG)\xBB from \xAB"
      "Unknown\xBB");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, report)) << lines[0];
  EXPECT_EQ(match[1].str(), std::to_string(match[2].length()));
  EXPECT_GT(match[2].length(), 255);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(deep)) {
    const std::string name = entry.path().filename().string();
    names.push_back(name);
    if (name != "probe") EXPECT_EQ(ReadFile(entry.path().string()), "another file") << name;
  }
  planted.push_back("probe");
  std::sort(names.begin(), names.end());
  std::sort(planted.begin(), planted.end());
  EXPECT_EQ(names, planted);

  // Without the switch nothing is said: the run loses nothing.
  ChildProcess quiet(probe, {"--latches", "2"});
  ASSERT_EQ(quiet.Wait(seconds(60)), 0);
  EXPECT_EQ(quiet.Output(), "");
}

// A program that never called StartModules is told so, once for each operation that needs a
// started module, on standard error (no report sink is set before the start); the operations
// give their neutral values and the program goes on. The other cases here, which start the
// modules, see no such line (Run expects no output at all).
TEST_F(StartupTest, OperationsCalledWithoutStartModulesSaySoOnceEach) {
  ChildProcess child(probe_, {"--forgot-start"});
  ASSERT_TRUE(child.Started());
  ASSERT_EQ(child.Wait(seconds(60)), 0);
  const std::string out = child.Output();
  const std::vector<std::string> lines = TextLines(out);
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"ConfigRead", "_fio"},          {"ConfigReadSection", "_fio"}, {"ConfigTrim", "_fio"},
      {"ReadPollingSettings", "_fio"}, {"DebugOutOpen", "_fio"},      {"PipeOpen", "Korvo"}};
  ASSERT_EQ(lines.size(), calls.size() + 1) << out;
  for (size_t i = 0; i < calls.size(); ++i) {
    const std::regex report(
        "[0-9]{4}\\.[0-9]{2}\\.[0-9]{2}-[0-9]{2}.[0-9]{2}.[0-9]{2} => "
        "Exception \xAB"
        "ENotStarted\xBB hint \xAB" +
        calls[i].first + " called without StartModules: module " + calls[i].second +
        " is not started\xBB from \xAB"
        "Unknown\xBB");
    EXPECT_TRUE(std::regex_match(lines[i], report)) << lines[i];
  }
  EXPECT_EQ(lines.back(), "done");
}

// A program of the user's own that starts the library with StartModules, and says nothing of
// its kind, keeps its std::cin and std::cout: it is a console program, the platform's kind for
// an executable of the console subsystem and for every POSIX one.
TEST(UserProgram, StartModulesKeepsTheProgramsOwnStreams) {
  ChildProcess child(KORVO_USER_PROBE, {});
  ASSERT_TRUE(child.Started());
  ASSERT_TRUE(child.Write("hello\nworld\n"));
  EXPECT_TRUE(child.WaitForText("got world", seconds(60))) << child.Output();
  child.CloseInput();
  EXPECT_EQ(child.Wait(seconds(60)), 0);
  const std::string& out = child.Output();
  EXPECT_NE(out.find("got hello"), std::string::npos) << out;
  EXPECT_NE(out.find("end of input"), std::string::npos) << out;
  EXPECT_NE(out.find("console=1"), std::string::npos) << out;
}

// A GUI-subsystem executable is no console program: between the start and the stop its
// streams are the FIFOs of the console fallback, and its own again after the stop. Only
// Windows executables carry a subsystem, so elsewhere the case is not there at all rather
// than a skip that every summary would list.
#if defined(_WIN32)
TEST(UserProgram, AGuiExecutableGetsTheConsoleFallback) {
  const std::string gui = KORVO_USER_PROBE_GUI;
  if (gui.empty()) GTEST_SKIP() << "only Windows executables carry a subsystem";
  ChildProcess child(gui, {});
  ASSERT_TRUE(child.Started());
  ASSERT_TRUE(child.Write("hello\n"));
  child.CloseInput();
  EXPECT_EQ(child.Wait(seconds(60)), 0);
  const std::string& out = child.Output();
  EXPECT_EQ(out.find("got hello"), std::string::npos) << out;
  EXPECT_NE(out.find("console=0"), std::string::npos) << out;
}
#endif

}  // namespace
}  // namespace korvo::testing
