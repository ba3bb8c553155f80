// KorvoTest's whole life seen from outside: the full start-up, a peer that ends the chat at
// once, the full shut-down. The life probe is KorvoTest's own entry with a statistics file
// named, which the shipped program cannot do. Which modules run is read from the start-up
// table itself, so that the checks follow the table as modules join it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/log_lines.h"
#include "tests/process_util.h"

namespace korvo::testing {
namespace {

using std::chrono::seconds;

const seconds kDeadline(60);

// The statistics lines that a module writes at its shut-down, in its order; a module not named
// here writes none.
const std::map<std::string, std::vector<std::string>>& ModuleStatistics() {
  static const std::map<std::string, std::vector<std::string>> lines = {
      {"_rtc", {"MSecNow.Monotone.Violations"}},
      {"_hl", {"HashList Collisions"}},
      {"_Polling", {"FullPollingList.Count"}},
      {"_alloc", ObjectCoreStatistics()},
  };
  return lines;
}

// Root objects that a module makes in every run of the chat client (the console wrappers on
// first use), by class, in the order they are born.
const std::map<std::string, std::vector<std::string>>& ModuleObjects() {
  static const std::map<std::string, std::vector<std::string>> objects = {
      {"_pio", {"TBytePort", "TWordPort", "TLongPort"}},
      {"_ASCIO", {"TStdIn", "TStdOut"}},
  };
  return objects;
}

// The start-up order of the library's modules. The two small utility modules have no fixed
// names here; their place is between _LM and _hash.
const std::vector<std::string> kStartOrder = {"_alloc", "_fifo", "_fpu",   "_str", "_rtc",
                                              "_dynar", "_LM",   "_hash",  "_hl",  "_Polling",
                                              "_fio",   "_pio",  "_ASCIO", "Korvo"};

class LifeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Next to its own copy of the program, so that its born/kill log lands in this directory.
    probe_ = dir_.path() + "/probe";
    ASSERT_TRUE(CopyFile(KORVO_LIFE_PROBE, probe_));
    ChildProcess list(KORVO_LIFE_PROBE, {"--modules"});
    ASSERT_EQ(list.Wait(kDeadline), 0);
    // One name a line, ended by "\n": a text-mode "\r\n" on Windows.
    std::string names = list.Output();
    names.erase(std::remove(names.begin(), names.end(), '\r'), names.end());
    for (size_t start = 0, end; (end = names.find('\n', start)) != std::string::npos;
         start = end + 1)
      modules_.push_back(names.substr(start, end - start));
    ASSERT_FALSE(modules_.empty());
  }

  std::map<std::string, std::string> Env() const { return {{"TMPDIR", dir_.path()}}; }

  // The probe's whole life against KorvoServe, whose typed "exit" is sent as soon as the probe
  // has connected.
  void Live(const std::vector<std::string>& args) {
    ChildProcess server(KORVO_SERVE_PROGRAM, {}, Env());
    ASSERT_TRUE(server.Started());
    ASSERT_TRUE(server.Write("exit\n"));
    ChildProcess client(probe_, args, Env());
    ASSERT_TRUE(client.Started());
    ASSERT_EQ(client.Wait(kDeadline), 0) << client.Output() << server.Output();
    const std::string& out = client.Output();
    EXPECT_NE(out.find("Connected Code 0\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" => exit\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Close Code 0\r\n"), std::string::npos) << out;
    // Nothing went wrong on the way: no error report (each has " => Exception " after its time
    // stamp once reports reach the console), no sanitizer finding.
    EXPECT_EQ(out.find(" => Exception "), std::string::npos) << out;
    EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
  }

  TempDir dir_;
  std::string probe_;
  std::vector<std::string> modules_;
};

TEST_F(LifeTest, TableRunsInTheFixedOrder) {
  EXPECT_EQ(modules_.front(), "_alloc");
  EXPECT_EQ(modules_.back(), "Korvo");
  size_t at = 0;  // in kStartOrder
  const size_t utility =
      std::find(kStartOrder.begin(), kStartOrder.end(), "_hash") - kStartOrder.begin();
  std::set<std::string> seen;
  for (const std::string& name : modules_) {
    EXPECT_TRUE(seen.insert(name).second) << name << " twice";
    auto known = std::find(kStartOrder.begin() + at, kStartOrder.end(), name);
    if (known != kStartOrder.end()) {
      at = known - kStartOrder.begin();
      continue;
    }
    EXPECT_EQ(std::count(kStartOrder.begin(), kStartOrder.end(), name), 0) << name << " too late";
    EXPECT_EQ(kStartOrder[at], "_LM") << name << " is not a utility module after _LM";
    EXPECT_LE(at + 1, utility);
  }
  for (const char* name : {"_LM", "_pio"}) EXPECT_EQ(seen.count(name), 1u) << name;
}

TEST_F(LifeTest, StatisticsOfEveryModuleInReverseStartUpOrder) {
  const std::string stats = dir_.path() + "/stats.txt";
  ASSERT_NO_FATAL_FAILURE(Live({"--stats", stats}));
  std::vector<std::string> expected;
  for (auto module = modules_.rbegin(); module != modules_.rend(); ++module) {
    auto lines = ModuleStatistics().find(*module);
    if (lines != ModuleStatistics().end())
      expected.insert(expected.end(), lines->second.begin(), lines->second.end());
  }
  std::vector<std::string> names;
  std::map<std::string, int64_t> values;
  for (const std::string& line : CrLfLines(ReadFile(stats))) {
    std::string name;
    int64_t value = 0;
    ASSERT_TRUE(ParseStatisticsLine(line, &name, &value)) << line;
    names.push_back(name);
    values[name] = value;
  }
  ASSERT_EQ(names, expected);
  for (const auto& [name, value] : values) {
    if (name == "HashList Collisions" || name == "ObjectRegistry.Space" ||
        name == "ObjectRegistry.Capacity") {
      EXPECT_GE(value, 0) << name;  // as counted
    } else if (name == "Balance of GetMem/FreeMem") {
      // The memory manager's difference covers what the system and the runtime keep beyond the
      // library (stream buffers, the loader's own records): a number, not a balance of ours.
    } else {
      EXPECT_EQ(value, 0) << name;  // balances, faults and live objects
    }
  }
  EXPECT_EQ(values["ObjectRegistry.Count"] + values["ObjectRegistry.Space"],
            values["ObjectRegistry.Capacity"]);
}

TEST_F(LifeTest, BornKillLogHoldsTheLifeOfEveryRootObject) {
  ASSERT_NO_FATAL_FAILURE(Live({"-BornKillLog"}));
  std::vector<std::string> lines = CrLfLines(ReadFile(dir_.path() + "/BORNKILL.LOG"));
  ASSERT_GE(lines.size(), 6u);
  const size_t n = lines.size();
  // The memory manager's difference, which also covers allocations outside the library.
  EXPECT_TRUE(std::regex_match(lines[n - 4], std::regex("AllocMem balance = -?[0-9]+")))
      << lines[n - 4];
  EXPECT_EQ(lines[n - 3], "BornKill balance = 0");
  EXPECT_EQ(lines[n - 2], "Allocate balance = 0");
  EXPECT_EQ(lines[n - 1], "AllocErrorsCount = 0");

  // The registry is born first and killed last; every other object lives in between, once.
  std::vector<LifeLine> lives(n - 4);
  for (size_t i = 0; i < lives.size(); ++i)
    ASSERT_TRUE(ParseLifeLine(lines[i], &lives[i])) << lines[i];
  EXPECT_TRUE(lives.front().born && lives.front().class_name == "TObjectRegistry");
  EXPECT_TRUE(!lives.back().born && lives.back().class_name == "TObjectRegistry");
  std::set<std::string> alive;
  int64_t balance = 0;
  std::vector<std::string> born_classes, killed_classes;
  for (const LifeLine& life : lives) {
    if (life.born) {
      EXPECT_EQ(life.balance, balance++) << life.class_name;
      EXPECT_TRUE(alive.insert(life.address).second) << life.class_name << " born twice";
      born_classes.push_back(life.class_name);
    } else {
      EXPECT_EQ(life.balance, --balance) << life.class_name;
      EXPECT_EQ(alive.erase(life.address), 1u) << life.class_name << " killed unborn";
      killed_classes.push_back(life.class_name);
    }
  }
  EXPECT_TRUE(alive.empty());
  EXPECT_EQ(balance, 0);

  // The objects of each module in the table, each born and killed once, in their order.
  for (const std::string& module : modules_) {
    auto objects = ModuleObjects().find(module);
    if (objects == ModuleObjects().end()) continue;
    for (const std::vector<std::string>* seen : {&born_classes, &killed_classes}) {
      std::vector<std::string> of_module;
      for (const std::string& name : *seen)
        if (std::count(objects->second.begin(), objects->second.end(), name) > 0)
          of_module.push_back(name);
      EXPECT_EQ(of_module, objects->second) << module;
    }
  }
}

// The program environment points the report sink at the console at its start-up; before it is
// in the table, reports go nowhere.
TEST_F(LifeTest, ReportsReachTheConsole) {
  if (std::find(modules_.begin(), modules_.end(), "_fio") == modules_.end())
    GTEST_SKIP() << "no program environment in the table yet";
  ChildProcess probe(probe_, {"--report", "a report for the console"});
  ASSERT_EQ(probe.Wait(kDeadline), 0) << probe.Output();
  EXPECT_NE(probe.Output().find("a report for the console\r\n"), std::string::npos)
      << probe.Output();
}

}  // namespace
}  // namespace korvo::testing
