// The debug output journal on real files and real polling threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "korvo/env/_fio.h"
#include "korvo/env/fio_fixture.h"
#include "korvo/env/rotation_check.h"
#include "korvo/platform/files.h"
#include "korvo/platform/thread.h"

namespace korvo {
namespace {

using testing::Name;
using testing::PrefillLines;
using testing::RotationLossIn;

// Journal files are named by the upper-case canonical form of the name given; on POSIX a file
// the journal creates has that name, so the tests name them in upper case from the start.
class DebugOutTest : public testing::FioTest {
 protected:
  void Open(uint8_t channel, const std::string& file, bool header = false, bool remove = true,
            int32_t interval = 0, int32_t capacity = 65536) {
    DebugOutOpen(channel, Name(dir_.Path(file)), capacity, header, remove, interval);
  }
  // Waits until the channel's FIFO is empty and its writer has finished a cycle after that.
  bool Drained(uint8_t channel) {
    TPolling* polling = DebugOutPollings[channel];
    return Eventually([&] { return GetCount(DebugOutFifos[channel]) == 0; }) &&
           Eventually([&, cycles = GetCycleCount(polling)] {
             Wake(polling);
             return GetCycleCount(polling) > cycles + 1;
           });
  }
};

TEST_F(DebugOutTest, LinesReachTheFileEachWithCrLf) {
  Open(5, "TRACE.LOG");
  ASSERT_NE(nullptr, DebugOutFifos[5]);
  ASSERT_NE(nullptr, DebugOutPollings[5]);
  EXPECT_EQ("System.DebugOut[5]", DebugOutPollings[5]->Name.Str());
  EXPECT_EQ(PathFullUpper(Name(dir_.Path("TRACE.LOG"))), GetName(DebugOutFifos[5]));
  DebugOutLine(5, "first");
  DebugOutLine(5, "");
  DebugOutLine(5, Name(std::string(255, 'x')));
  ASSERT_TRUE(Drained(5));
  EXPECT_EQ("first\r\n\r\n" + std::string(255, 'x') + "\r\n", dir_.Read("TRACE.LOG"));
  // The file is closed between runs: another writer may append meanwhile.
  std::ofstream(dir_.Native("TRACE.LOG"), std::ios::app | std::ios::binary) << "other\r\n";
  DebugOutLine(5, "later");
  ASSERT_TRUE(Drained(5));
  EXPECT_EQ("first\r\n\r\n" + std::string(255, 'x') + "\r\nother\r\nlater\r\n",
            dir_.Read("TRACE.LOG"));
}

TEST_F(DebugOutTest, AFreshFileBeginsWithTheHeader) {
  dir_.Write("H.LOG", "old content\r\n");
  Open(7, "H.LOG", true, true);
  DebugOutLine(7, "body");
  ASSERT_TRUE(Drained(7));
  std::string text = dir_.Read("H.LOG");
  std::regex header(
      "\r\nDebug file of program " +
      std::regex_replace(GetProgramPath().Str(), std::regex(R"([\\.^$|()\[\]{}*+?])"), R"(\$&)") +
      "\\.\r\nFile creation time is [0-3][0-9]\\.[01][0-9]\\.20[0-9][0-9]-[0-2][0-9]:[0-5][0-9]:"
      "[0-5][0-9]\\.\r\n\r\nbody\r\n");
  EXPECT_TRUE(std::regex_match(text, header)) << text;
  EXPECT_FALSE(GetProgramPath().Empty());
}

TEST_F(DebugOutTest, RotationAboveOneMebibyte) {
  std::string exact(DebugOutRotateSize, 'e');
  dir_.Write("EXACT.LOG", exact);
  dir_.Write("OVER.LOG", exact + "o");
  dir_.Write("OVER.LOG.old", "older generation");
  Open(11, "EXACT.LOG", false, false);
  Open(12, "OVER.LOG", false, false);
  DebugOutLine(11, "appended");
  DebugOutLine(12, "fresh");
  ASSERT_TRUE(Drained(11));
  ASSERT_TRUE(Drained(12));
  EXPECT_EQ(exact + "appended\r\n", dir_.Read("EXACT.LOG"));
  EXPECT_FALSE(std::filesystem::exists(dir_.Native("EXACT.LOG.old")));
  EXPECT_EQ("fresh\r\n", dir_.Read("OVER.LOG"));
  EXPECT_EQ(exact + "o", dir_.Read("OVER.LOG.old"));
}

TEST_F(DebugOutTest, ABlankNameLeavesTheChannelClosed) {
  Open(9, "C.LOG");
  DebugOutOpen(9, "  ", 65536, true, true, 0);
  EXPECT_EQ(nullptr, DebugOutFifos[9]);
  EXPECT_EQ(nullptr, DebugOutPollings[9]);
  DebugOutLine(9, "vanishes");  // no error, nowhere
  DebugOutTune(9, 100, 2, 1000);
  EXPECT_FALSE(std::filesystem::exists(dir_.Native("C.LOG")));
}

TEST_F(DebugOutTest, ReopeningDiscardsWhatTheWriterHadNotWritten) {
  Open(3, "R.LOG");
  SetEnabled(DebugOutPollings[3], false);  // the writer skips its cycles from now on
  DebugOutLine(3, "never written");
  EXPECT_GT(GetCount(DebugOutFifos[3]), 0);
  Open(3, "R.LOG");
  DebugOutLine(3, "after");
  ASSERT_TRUE(Drained(3));
  EXPECT_EQ("after\r\n", dir_.Read("R.LOG"));
}

TEST_F(DebugOutTest, IntervalAndPriorityFromTheIniFile) {
  // Without the key: 50 ms at normal priority.
  Open(4, "P.LOG");
  EXPECT_EQ(50, GetInterval(DebugOutPollings[4]));
  EXPECT_EQ(PriorityLevel(kPriorityNormal), PlatformGetThreadPriority(DebugOutPollings[4]->Thread));
  dir_.Write("PROG.INI", "[System]\r\nDebugOutPolling = 20, tpLower\r\n");
  Open(4, "P.LOG");
  EXPECT_EQ(20, GetInterval(DebugOutPollings[4]));
  EXPECT_EQ(PriorityLevel(2), PlatformGetThreadPriority(DebugOutPollings[4]->Thread));
  // A caller's interval wins; the priority still comes from the INI file.
  Open(4, "P.LOG", false, true, 33);
  EXPECT_EQ(33, GetInterval(DebugOutPollings[4]));
  EXPECT_EQ(PriorityLevel(2), PlatformGetThreadPriority(DebugOutPollings[4]->Thread));
  Open(4, "P.LOG", false, true, -5);
  EXPECT_EQ(20, GetInterval(DebugOutPollings[4]));
}

TEST_F(DebugOutTest, TheReportChannelReportsItsOwnIniRead) {
  dir_.Write("PROG.INI", "[System]\r\nDebugOutPolling = 20, tpLower\r\n");
  ConfigReportOpen(Name(dir_.Path("REPORT.LOG")));
  EXPECT_EQ(55, GetInterval(DebugOutPollings[2]));
  EXPECT_EQ(2, GetGrowth(DebugOutFifos[2]));
  EXPECT_EQ(4194304, GetMaxSize(DebugOutFifos[2]));
  ASSERT_TRUE(Drained(2));
  std::string text = dir_.Read("REPORT.LOG");
  std::string read = "\r\n\r\nREAD : " + GetIniPath().Str() +
                     ", [System], DEBUGOUTPOLLING%i;%a\r\n     = 20, TPLOWER\r\n";
  EXPECT_NE(std::string::npos, text.find(read)) << text;
  ConfigReportOpen("");
  EXPECT_EQ(nullptr, DebugOutFifos[2]);
}

TEST_F(DebugOutTest, AFileThatCannotBeOpenedLosesEveryLine) {
  dir_.MakeDir("DIR.LOG");
  Open(6, "DIR.LOG");
  SetEnabled(DebugOutPollings[6], false);
  DebugOutLine(6, "abc");
  DebugOutLine(6, "");
  DebugOutLine(6, "12345");
  SetEnabled(DebugOutPollings[6], true);
  ASSERT_TRUE(Drained(6));
  EXPECT_EQ(4 + 1 + 6, GetLost(DebugOutFifos[6]));
}

TEST_F(DebugOutTest, AFullFifoDropsWholeLines) {
  Open(8, "FULL.LOG", false, true, 0, 10);
  SetEnabled(DebugOutPollings[8], false);
  DebugOutLine(8, "12345678");  // 9 bytes: fits
  DebugOutLine(8, "abc");       // 4 more: dropped whole
  EXPECT_EQ(4, GetLost(DebugOutFifos[8]));
  DebugOutTune(8, 100, 0, 100);
  EXPECT_EQ(100, GetCapacity(DebugOutFifos[8]));
  DebugOutLine(8, "abc");
  SetEnabled(DebugOutPollings[8], true);
  ASSERT_TRUE(Drained(8));
  EXPECT_EQ("12345678\r\nabc\r\n", dir_.Read("FULL.LOG"));
  // A FIFO of capacity 0 stays without a polling and loses every line.
  Open(8, "ZERO.LOG", false, true, 0, 0);
  EXPECT_EQ(nullptr, DebugOutPollings[8]);
  if (DebugOutFifos[8] != nullptr) {
    DebugOutLine(8, "xy");
    EXPECT_EQ(3, GetLost(DebugOutFifos[8]));
  }
}

TEST_F(DebugOutTest, EightThreadsQueueWholeLinesInTheirOrder) {
  Open(10, "THREADS.LOG", false, true, 0, 1 << 20);
  constexpr int kThreads = 8, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        DebugOutLine(10, Name("thread " + std::to_string(t) + " line " + std::to_string(i)));
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(Drained(10));
  EXPECT_EQ(0, GetLost(DebugOutFifos[10]));
  std::vector<int> next(kThreads, 0);
  std::istringstream lines(dir_.Read("THREADS.LOG"));
  std::string line;
  int count = 0;
  std::regex form("thread ([0-7]) line ([0-9]+)\r");
  while (std::getline(lines, line)) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, form)) << line;
    int t = std::stoi(match[1]);
    EXPECT_EQ(next[t]++, std::stoi(match[2])) << line;
    ++count;
  }
  EXPECT_EQ(kThreads * kLines, count);
}

// Lines of one length, so that Lost tells how many were lost.
std::string NumberedLine(int channel, int i) {
  char text[32];
  std::snprintf(text, sizeof text, "channel %03d line %05d", channel, i);
  return text;
}

TEST_F(DebugOutTest, TwoChannelsOnOneFileLoseNoLineUncounted) {
  constexpr int kLines = 500, kRounds = 8;
  const int64_t kRecord = static_cast<int64_t>(NumberedLine(0, 0).size()) + 1;
  for (int round = 0; round < kRounds; ++round) {
    const std::string file = "SHARED" + std::to_string(round) + ".LOG";
    Open(13, file, false, false, 0, 1 << 20);
    Open(14, file, false, false, 0, 1 << 20);
    std::vector<std::thread> threads;
    for (int channel : {13, 14})
      threads.emplace_back([channel] {
        for (int i = 0; i < kLines; ++i)
          DebugOutLine(static_cast<uint8_t>(channel), Name(NumberedLine(channel, i)));
      });
    for (std::thread& thread : threads) thread.join();
    ASSERT_TRUE(Drained(13));
    ASSERT_TRUE(Drained(14));
    std::map<int, int> written;
    std::istringstream lines(dir_.Read(file));
    std::string line;
    std::regex form("channel (013|014) line [0-9]{5}\\r");
    while (std::getline(lines, line)) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(line, match, form)) << line;
      ++written[std::stoi(match[1])];
    }
    for (int channel : {13, 14}) {
      int64_t lost = GetLost(DebugOutFifos[channel]);
      EXPECT_EQ(0, lost % kRecord) << channel;
      EXPECT_EQ(kLines, written[channel] + lost / kRecord)
          << "round " << round << " channel " << channel << " lost " << lost;
    }
  }
}

// Two channels of one file that has just grown past the rotation size each write a line at the
// same moment, trial after trial: only one of them moves the file aside, so the grown file
// survives whole under NAME.old, and each line is in one of the two files or counted lost.
TEST_F(DebugOutTest, TwoChannelsRotatingOneFileLoseNoLineUncounted) {
  constexpr int kTrials = 200;
  const std::string prefill = PrefillLines(1048600);
  Open(13, "ROT.LOG", false, false, 0, 1 << 16);
  Open(14, "ROT.LOG", false, false, 0, 1 << 16);
  int64_t lost_before[2] = {0, 0};
  int failures = 0;
  for (int trial = 0; trial < kTrials && failures < 3; ++trial) {
    std::filesystem::remove(dir_.Native("ROT.LOG.old"));
    dir_.Write("ROT.LOG", prefill);
    const std::vector<std::string> queued = {NumberedLine(13, trial), NumberedLine(14, trial)};
    DebugOutLine(13, Name(queued[0]));
    DebugOutLine(14, Name(queued[1]));
    ASSERT_TRUE(Drained(13));
    ASSERT_TRUE(Drained(14));
    std::vector<bool> lost;
    for (int i = 0; i < 2; ++i) {
      int64_t now = GetLost(DebugOutFifos[13 + i]);
      lost.push_back(now != lost_before[i]);
      lost_before[i] = now;
    }
    std::string wrong =
        RotationLossIn(dir_.Read("ROT.LOG.old"), dir_.Read("ROT.LOG"), prefill, queued, lost);
    if (!wrong.empty()) ++failures;
    EXPECT_EQ("", wrong) << "trial " << trial;
  }
}

// A write that stops short (a full disk, a size limit) loses only the lines it did not write
// whole, and the next write begins on a line of its own.
TEST_F(DebugOutTest, APartialWriteLosesOnlyTheLinesNotWhollyWritten) {
  Open(15, "PART.LOG", false, true, 0, 1 << 20);
  SetEnabled(DebugOutPollings[15], false);
  const std::string line(96, 'p');  // 98 bytes with CR LF
  for (int i = 0; i < 200; ++i) DebugOutLine(15, Name(line));
  PlatformLimitFileWrites(10050);  // 102 lines and a half
  SetEnabled(DebugOutPollings[15], true);
  bool drained = Drained(15);
  PlatformLimitFileWrites(-1);
  ASSERT_TRUE(drained);
  std::string whole;
  for (int i = 0; i < 102; ++i) whole += line + "\r\n";
  const std::string torn = whole + std::string(54, 'p');
  std::string text = dir_.Read("PART.LOG");
  EXPECT_TRUE(text == torn) << text.size() << " bytes: ..." << text.substr(text.size() - 60);
  EXPECT_EQ(98 * 97, GetLost(DebugOutFifos[15]));
  DebugOutLine(15, "next");
  ASSERT_TRUE(Drained(15));
  text = dir_.Read("PART.LOG");
  EXPECT_TRUE(text == torn + "\r\nnext\r\n")
      << text.size() << " bytes: ..." << text.substr(text.size() - 60);
  EXPECT_EQ(98 * 97, GetLost(DebugOutFifos[15]));
}

TEST_F(DebugOutTest, OpeningAndClosingEveryChannelLeavesNoBalance) {
  // The list of all pollings keeps the room it grew once; let it grow before counting.
  Open(0, "ALL.LOG", false, false, 1);
  DebugOutOpen(0, "", 1024, false, false, 0);
  int32_t born = BornKillBalance, latches = LatchBalance, bytes = AllocateBalance;
  for (int channel = 0; channel < 256; ++channel)
    DebugOutOpen(static_cast<uint8_t>(channel), Name(dir_.Path("ALL.LOG")), 1024, false, false,
                 1);  // a closing channel waits up to one interval for its thread
  for (int channel = 0; channel < 256; ++channel) {
    ASSERT_NE(nullptr, DebugOutFifos[channel]);
    ASSERT_NE(nullptr, DebugOutPollings[channel]);
  }
  DebugOutCloseAll();
  for (int channel = 0; channel < 256; ++channel) EXPECT_EQ(nullptr, DebugOutFifos[channel]);
  EXPECT_EQ(born, BornKillBalance);
  EXPECT_EQ(latches, LatchBalance);
  EXPECT_EQ(bytes, AllocateBalance);
}

}  // namespace
}  // namespace korvo
