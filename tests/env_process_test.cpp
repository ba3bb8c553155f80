// The program environment's console fallback and report sink, seen from outside the process.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "korvo/env/rotation_check.h"
#include "tests/process_util.h"

namespace korvo::testing {
namespace {

using std::chrono::seconds;

// Splits at the first '=' only, so a value may hold more of them; lines without '=' are skipped,
// and a name printed twice keeps its last value. A name that never came reads as an empty text
// through operator[].
std::map<std::string, std::string> Values(const std::string& output) {
  std::map<std::string, std::string> values;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // getline removes only the LF; a CR left by a text-mode line end would otherwise become part
    // of the value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

TEST(EnvProcess, WithoutAConsoleTheStandardStreamsGoThroughTheFifos) {
  ChildProcess probe(KORVO_ENV_PROBE, {"fallback"});
  ASSERT_TRUE(probe.Started());
  EXPECT_EQ(probe.Wait(seconds(300)), 0) << probe.Output();
  std::string output = probe.Output();
  // Nothing reached the real output while the fallback was in place.
  EXPECT_EQ(0u, output.find("order=")) << output.substr(0, 200);
  std::map<std::string, std::string> v = Values(output);
  // The probe escapes CR and LF, so the whole captured text stays one value and Values does not
  // cut it at its line ends.
  EXPECT_EQ("from cout from sink\\r\\nagain42\\ndirect platformconsole line\\r\\n", v["order"]);
  EXPECT_EQ("1", v["console_arrived"]);
  EXPECT_EQ("0", v["out_lost"]);
  // getline failed, and it failed with the end-of-input flag set.
  EXPECT_EQ("0,1", v["empty_cin"]);
  EXPECT_EQ("1", v["empty_platform_eof"]);
  EXPECT_EQ("typed line", v["cin_line"]);
  EXPECT_EQ("second", v["platform_line"]);
  EXPECT_EQ("third,1", v["platform_last"]);
  // 128 * 1048576 = 134217728: the FIFO is filled to its capacity, and the 129th MiB is counted in
  // Lost as 1048576.
  EXPECT_EQ("134217728", v["full_count"]);
  EXPECT_EQ("134217728", v["full_capacity"]);
  EXPECT_EQ("1048576", v["full_lost"]);
  // The five bytes of "12345" meet a full FIFO and add to the same counter: 1048576 + 5.
  EXPECT_EQ("1048581", v["sink_lost"]);
  EXPECT_EQ("1", v["cout_good"]);
  EXPECT_EQ("1", v["after_stop_fifo"]);
  EXPECT_NE(std::string::npos, output.find("real cout again")) << output;
  EXPECT_EQ(std::string::npos, output.find("vanishes")) << output;
  EXPECT_EQ(std::string::npos, output.find("Sanitizer")) << output;
}

TEST(EnvProcess, AConsoleProgramKeepsItsStreamsAndReportsAtOnce) {
  ChildProcess probe(KORVO_ENV_PROBE, {"console"});
  ASSERT_TRUE(probe.Started());
  EXPECT_EQ(probe.Wait(seconds(60)), 0) << probe.Output();
  // 16 characters of report and 9 of "fifo=none" make 25; the cut leaves out the line end, which
  // may be LF or CR LF.
  EXPECT_EQ("report at once\r\nfifo=none", probe.Output().substr(0, 25)) << probe.Output();
}

// Two programs append to one new journal file at the same time, round after round: each line is
// in the file, whole, or counted in its writer's Lost.
TEST(EnvProcess, TwoProgramsJournallingToOneFileLoseNoLineUncounted) {
  constexpr int kLines = 1000, kRounds = 8;
  // 12 characters and one more byte, 13 in all: the unit by which Lost is turned back into lines.
  const int64_t kRecord = static_cast<int64_t>(std::string("A line 00000").size()) + 1;
  TempDir dir;
  const std::string prefix = dir.path() + "/SHARED";
  const std::vector<std::string> tags = {"A", "B"};
  std::vector<std::unique_ptr<ChildProcess>> probes;
  for (const std::string& tag : tags)
    probes.push_back(std::make_unique<ChildProcess>(
        KORVO_ENV_PROBE, std::vector<std::string>{"journal", prefix, tag, std::to_string(kLines),
                                                  std::to_string(kRounds)}));
  for (int round = 0; round < kRounds; ++round) {
    const std::string r = std::to_string(round);
    // Neither program gets its "go" before both have opened the journal, so that their writing
    // overlaps.
    for (auto& probe : probes) ASSERT_TRUE(probe->WaitForText("ready" + r, seconds(60)));
    for (auto& probe : probes) probe->Write("go\n");
    for (auto& probe : probes) ASSERT_TRUE(probe->WaitForText("drained" + r + "=", seconds(60)));
    std::map<std::string, int> written;
    std::istringstream lines(ReadFile(prefix + r + ".LOG"));
    std::string line;
    while (std::getline(lines, line)) {
      // 12 characters and the CR that getline leaves; a torn line or two run together would have
      // another length.
      ASSERT_EQ(13u, line.size()) << line;
      ASSERT_EQ('\r', line.back()) << line;
      ++written[line.substr(0, 1)];
    }
    for (size_t i = 0; i < probes.size(); ++i) {
      std::map<std::string, std::string> v = Values(probes[i]->Output());
      EXPECT_EQ("1", v["drained" + r]) << probes[i]->Output();
      int64_t lost = std::stoll(v["lost" + r]);
      // A remainder would mean that part of a line was dropped.
      EXPECT_EQ(0, lost % kRecord) << tags[i];
      // With Lost at 26, for example, two lines are missing and 998 must be in the file.
      EXPECT_EQ(kLines, written[tags[i]] + lost / kRecord)
          << "round " << round << " " << tags[i] << " lost " << lost;
    }
  }
  for (auto& probe : probes) EXPECT_EQ(0, probe->Wait(seconds(60))) << probe->Output();
}

// Two programs each write one line to a journal file that has just grown past the rotation
// size, round after round: the grown file survives whole under NAME.old, and each line is in
// one of the two files or counted lost by its writer.
TEST(EnvProcess, TwoProgramsRotatingOneFileLoseNoLineUncounted) {
  constexpr int kRounds = 150;
  // 24 bytes more than 1 MiB (1048576).
  const std::string prefill = PrefillLines(1048600);
  TempDir dir;
  const std::string prefix = dir.path() + "/ROT";
  const std::vector<std::string> tags = {"A", "B"};
  std::vector<std::unique_ptr<ChildProcess>> probes;
  for (const std::string& tag : tags)
    probes.push_back(std::make_unique<ChildProcess>(
        KORVO_ENV_PROBE,
        std::vector<std::string>{"journal", prefix, tag, "1", std::to_string(kRounds)}));
  int failures = 0;
  for (int round = 0; round < kRounds && failures < 3; ++round) {
    const std::string r = std::to_string(round);
    const std::string file = prefix + r + ".LOG";
    for (auto& probe : probes) ASSERT_TRUE(probe->WaitForText("ready" + r, seconds(60)));
    {
      // Opening truncates, so the file holds exactly the prefill; the block closes and flushes it
      // before either program may write.
      std::ofstream grown(file, std::ios::binary);
      grown << prefill;
    }
    for (auto& probe : probes) probe->Write("go\n");
    std::vector<bool> lost;
    for (auto& probe : probes) {
      ASSERT_TRUE(probe->WaitForText("drained" + r + "=", seconds(60)));
      // Each program queues a single line, so any count but zero means that this line was lost.
      // The order follows tags, as do the two lines given to RotationLossIn.
      lost.push_back(Values(probe->Output())["lost" + r] != "0");
    }
    std::string wrong = RotationLossIn(ReadFile(file + ".old"), ReadFile(file), prefill,
                                       {"A line 00000", "B line 00000"}, lost);
    if (!wrong.empty()) ++failures;
    EXPECT_EQ("", wrong) << "round " << round;
    // Every round leaves more than 1 MiB behind, which would add up over 150 rounds.
    std::remove((file + ".old").c_str());
    std::remove(file.c_str());
  }
  // After an early end at three failures the programs still wait for "go"; the end of input breaks
  // their loop, and they shut down with status 0.
  for (auto& probe : probes) probe->CloseInput();
  for (auto& probe : probes) EXPECT_EQ(0, probe->Wait(seconds(60))) << probe->Output();
}

}  // namespace
}  // namespace korvo::testing
