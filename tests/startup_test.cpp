// The object core's start-up and shut-down seen from outside: the born/kill log next to the
// executable and the statistics file.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "tests/process_util.h"

namespace korvo::testing {
namespace {

using std::chrono::seconds;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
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
    std::vector<std::string> lines = Lines(ReadFile(log_));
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
    // Every object's KILL line shows the number of its BORN line: the objects alive before it
    // was born are those alive after it died. The probe's two latches are among them.
    const std::regex life("(BORN|KILL) (.{25,}) ([0-9A-F]{8,16}) [0-9A-F]{8} (-?[0-9]+)");
    std::map<std::string, std::string> born;  // address -> balance on its BORN line
    int latches = 0;
    for (size_t i = 0; i + 4 < n; ++i) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(lines[i], m, life)) << lines[i];
      if (m[2].str().compare(0, 7, "TLatch ") == 0) ++latches;
      if (m[1] == "BORN") {
        born[m[3]] = m[4];
      } else {
        ASSERT_EQ(born.count(m[3]), 1u) << lines[i];
        EXPECT_EQ(born[m[3]], m[4].str()) << lines[i];
        born.erase(m[3]);
      }
    }
    EXPECT_TRUE(born.empty());
    EXPECT_GE(latches, 4);
  }
}

TEST_F(StartupTest, StatisticsFileEndsWithTheObjectCoreLines) {
  std::string stats = dir_.path() + "/stats.txt";
  ASSERT_EQ(Run({"--stats", stats}), 0);
  std::vector<std::string> lines = Lines(ReadFile(stats));
  const std::vector<std::string> core = {"Balance of TLatch.Lock/Unlock",
                                         "ObjectRegistry.Errors",
                                         "ObjectRegistry.Count",
                                         "ObjectRegistry.Space",
                                         "ObjectRegistry.Capacity",
                                         "Balance of GetMem/FreeMem",
                                         "Balance of TMasterObject.Born/Kill",
                                         "Balance of Allocate/Deallocate",
                                         "Allocate/Deallocate Errors Count"};
  ASSERT_GE(lines.size(), core.size());
  size_t first = lines.size() - core.size();
  std::vector<long long> values;
  for (size_t i = 0; i < core.size(); ++i) {
    const std::string& line = lines[first + i];
    const std::string padded = core[i] + std::string(60 - core[i].size(), ' ') + " = ";
    ASSERT_EQ(line.substr(0, 63), padded) << line;
    ASSERT_TRUE(std::regex_match(line.substr(63), std::regex("-?[0-9]+"))) << line;
    values.push_back(std::stoll(line.substr(63)));
  }
  EXPECT_EQ(values[2] + values[3], values[4]);  // Count + Space = Capacity
  EXPECT_EQ(lines[first].substr(63), "0");      // no latch held
  EXPECT_EQ(lines[first + 1].substr(63), "0");  // no registry fault
  EXPECT_EQ(lines[first + 2].substr(63), "0");  // every object freed
  EXPECT_EQ(lines[first + 6].substr(63), "0");
  EXPECT_EQ(lines[first + 7].substr(63), "0");
  EXPECT_EQ(lines[first + 8].substr(63), "0");
}

// The modules' own lines come before the object core's, in the reverse order of the start-up:
// polling (started after the hash list) before the hash list, the clock (started before it)
// after it.
TEST_F(StartupTest, ModuleLinesComeInTheReverseOrderOfTheStartUp) {
  std::string stats = dir_.path() + "/stats.txt";
  ASSERT_EQ(Run({"--stats", stats}), 0);
  std::vector<std::string> lines = Lines(ReadFile(stats));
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

}  // namespace
}  // namespace korvo::testing
