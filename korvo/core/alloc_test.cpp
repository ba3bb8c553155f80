/*
 * Checks counted blocks and their headers, resizing, rounding, byte moves, the statistics line
 * format and appending to a file. The allocation counters are process-wide, so the fixture starts
 * the object core, notes both counters and lets each test compare against those values instead of
 * zero. Tests that cause faults on purpose subtract them from AllocErrorsCount before they end.
 * The file tests build on the same fixture, while the rounding, byte and formatting tests run
 * without starting the core.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "korvo/core/_alloc.h"
#include "korvo/core/test_files.h"
#include "korvo/core/test_sink.h"
#include "korvo/platform/files.h"
#include "korvo/platform/process.h"

namespace korvo {
namespace {

// Brackets each test with AllocStart and AllocStop and captures the reports made in between.
class AllocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AllocStart();
    // Read after AllocStart, so that whatever start-up allocates is not charged to the test.
    balance_ = AtomicRead(&AllocateBalance);
    errors_ = AtomicRead(&AllocErrorsCount);
  }
  void TearDown() override {
    // Done after every test and before AllocStop, so that injected failures reach neither the
    // shut-down nor the next test.
    PlatformFailAllocationsAfter(-1);
    AllocStop();
  }
  int32_t balance_ = 0, errors_ = 0;
  // A member, so it is constructed before SetUp runs and destroyed after TearDown.
  testing::SinkCapture sink_;
};

TEST_F(AllocTest, BlocksAreCountedZeroFilledAndReleased) {
  EXPECT_EQ(Allocate(0), nullptr);
  EXPECT_EQ(Allocate(-5), nullptr);
  EXPECT_EQ(RawAllocate(0), nullptr);
  EXPECT_EQ(AtomicRead(&AllocateBalance), balance_);
  void* block = Allocate(10);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(BlockSize(block), 10);
  // 10 user bytes plus the 8-byte header.
  EXPECT_EQ(AtomicRead(&AllocateBalance), balance_ + 18);
  const char zeros[10] = {};
  EXPECT_EQ(std::memcmp(block, zeros, 10), 0);
  Deallocate(&block);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(AtomicRead(&AllocateBalance), balance_);
  Deallocate(&block);  // holds null: nothing
  EXPECT_EQ(BlockSize(nullptr), 0);
  EXPECT_EQ(AtomicRead(&AllocErrorsCount), errors_);
}

TEST_F(AllocTest, ReallocateKeepsContentAndZeroFillsTheRest) {
  char* block = static_cast<char*>(Allocate(4));
  std::memcpy(block, "abcd", 4);
  char* same = block;
  // An equal size returns early without a new block, hence the unchanged address.
  EXPECT_TRUE(Reallocate(&block, 4));
  EXPECT_EQ(block, same);
  EXPECT_TRUE(Reallocate(&block, 8));
  EXPECT_EQ(BlockSize(block), 8);
  // The four zero bytes come from the zero-filled new block; Reallocate copies only the old 4.
  EXPECT_EQ(std::memcmp(block, "abcd\0\0\0\0", 8), 0);
  EXPECT_TRUE(Reallocate(&block, 2));
  EXPECT_EQ(std::memcmp(block, "ab", 2), 0);
  EXPECT_TRUE(Reallocate(&block, 0));
  EXPECT_EQ(block, nullptr);
  EXPECT_TRUE(Reallocate(&block, -3));  // null stays null
  EXPECT_TRUE(Reallocate(&block, 3));   // from null: a fresh block
  EXPECT_EQ(BlockSize(block), 3);
  Deallocate(&block);
  EXPECT_EQ(AtomicRead(&AllocateBalance), balance_);
}

TEST_F(AllocTest, DamagedHeaderIsCountedNotFreed) {
  char* block = static_cast<char*>(Allocate(16));
  int32_t saved;
  // The check word is the second header word, so it lies 4 bytes before the user area and the size
  // word 8 bytes before it.
  std::memcpy(&saved, block - 4, 4);
  const int32_t broken = 12345;
  std::memcpy(block - 4, &broken, 4);
  EXPECT_EQ(BlockSize(block), 0);
  EXPECT_EQ(AtomicRead(&AllocErrorsCount), errors_ + 1);
  // Deallocate clears its variable even when it frees nothing, so it gets a copy and block keeps
  // the address needed for the mending.
  void* copy = block;
  Deallocate(&copy);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(AtomicRead(&AllocErrorsCount), errors_ + 2);
  // Mend the header so that the block can go back and the balance stays exact.
  std::memcpy(block - 4, &saved, 4);
  copy = block;
  Deallocate(&copy);
  EXPECT_EQ(AtomicRead(&AllocateBalance), balance_);
  // Takes back the two deliberate faults so that the counter ends where it began.
  AtomicSub(&AllocErrorsCount, 2);
}

// Headers that no Allocate wrote: each is one fault for BlockSize and one for Deallocate, and
// nothing is given back (a free of this stack memory would stop the sanitizer run).
TEST_F(AllocTest, ForeignHeadersAreFaultsAndNeverFreed) {
  const struct {
    int32_t size, check;
  } cases[] = {
      {16, 12345},              // words do not match
      {-1, 0},                  // match, but a negative size
      {0, -1},                  // match, but an empty block
      {INT32_MAX, ~INT32_MAX},  // match, but no room for the header
      {INT32_MAX - 7, static_cast<int32_t>(~(INT32_MAX - 7))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // A block laid out by hand: two header words, then user words. The address passed on is
    // &memory[2], 8 bytes in, just where HeaderOf expects it.
    int32_t memory[6] = {c.size, c.check, 0, 0, 0, 0};
    void* block = &memory[2];
    int32_t errors = AtomicRead(&AllocErrorsCount);
    EXPECT_EQ(BlockSize(block), 0);
    Deallocate(&block);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(AtomicRead(&AllocErrorsCount), errors + 2);
  }
  EXPECT_EQ(AtomicRead(&AllocateBalance), balance_);
  // Two faults for each case, one from BlockSize and one from Deallocate.
  AtomicSub(&AllocErrorsCount, 2 * static_cast<int32_t>(std::size(cases)));
}

// The char** calls go through the templates and the void** calls pick the plain functions, so both
// null checks are covered.
TEST_F(AllocTest, NullVariableAddressesAreIgnored) {
  char** typed = nullptr;
  void** plain = nullptr;
  Deallocate(typed);
  Deallocate(plain);
  EXPECT_FALSE(Reallocate(typed, 5));
  EXPECT_FALSE(Reallocate(plain, 5));
  EXPECT_EQ(AtomicRead(&AllocateBalance), balance_);
  EXPECT_EQ(AtomicRead(&AllocErrorsCount), errors_);
}

TEST_F(AllocTest, FailedAllocationIsCountedAndReportedOnce) {
  void* block = Allocate(32);
  // Raw allocations fail from here until the call with -1; the 32-byte block made before must
  // survive the failed resize.
  PlatformFailAllocationsAfter(0);
  EXPECT_EQ(Allocate(10), nullptr);
  EXPECT_EQ(AtomicRead(&AllocErrorsCount), errors_ + 1);
  EXPECT_FALSE(Reallocate(&block, 64));  // the raw failure and the failed resize
  EXPECT_EQ(AtomicRead(&AllocErrorsCount), errors_ + 3);
  PlatformFailAllocationsAfter(-1);
  EXPECT_EQ(BlockSize(block), 32);
  EXPECT_EQ(sink_.texts().size(), 2u);  // one full report per failed raw allocation
  EXPECT_NE(sink_.all().find("EOutOfMemory"), std::string::npos);
  Deallocate(&block);
  EXPECT_EQ(AtomicRead(&AllocateBalance), balance_);
  AtomicSub(&AllocErrorsCount, 3);
}

// A step below 1 counts as 1 and a negative size as 0. In the last two rows the next multiple is
// 2^31, which does not fit, so the size comes back unchanged.
TEST(AlignSizeTest, Table) {
  const struct {
    int32_t size, step, expected;
  } cases[] = {{0, 8, 0},
               {9, 8, 16},
               {9, 0, 9},
               {-3, 4, 0},
               {16, 8, 16},
               {1, -7, 1},
               {INT32_MAX, 8, INT32_MAX},
               {INT32_MAX - 3, 16, INT32_MAX - 3}};
  for (const auto& c : cases)
    EXPECT_EQ(AlignSize(c.size, c.step), c.expected) << c.size << " " << c.step;
}

TEST(BytesTest, MoveAndFillIgnoreEmptyRequests) {
  char buffer[8] = "abcdefg";
  // Bytes 0 to 3 go to 2 to 5. A simple forward byte copy would read bytes it had already
  // overwritten and give "abababg".
  MoveBytes(buffer, buffer + 2, 4);  // overlapping
  EXPECT_STREQ(buffer, "ababcdg");
  MoveBytes(nullptr, buffer, 4);
  MoveBytes(buffer, nullptr, 4);
  MoveBytes(buffer, buffer + 1, 0);
  FillBytes(buffer, 2, 'x');
  FillBytes(nullptr, 2, 'x');
  FillBytes(buffer, -1, 'y');
  // Of the calls since the first check only the fill with 'x' has an effect.
  EXPECT_STREQ(buffer, "xxabcdg");
}

TEST(StatisticsLineTest, NamePaddedToSixtyColumns) {
  std::string line = FormatStatisticsLine("HashList Collisions", -5);
  // 60 columns of padded name plus the 5 characters of " = -5".
  EXPECT_EQ(line.size(), 65u);
  EXPECT_EQ(line.substr(60), " = -5");
  EXPECT_EQ(FormatStatisticsLine("x", 1LL << 40).substr(60), " = 1099511627776");
  // The width of 60 is a minimum: a longer name is kept whole and pushes the value to the right.
  std::string long_name(70, 'n');
  EXPECT_EQ(FormatStatisticsLine(long_name, 0), long_name + " = 0");
}

// Adds a temporary file path to the running object core.
class AppendTest : public AllocTest {
 protected:
  void SetUp() override {
    // The core must be started first, since AppendTextLine writes nothing until FileLock exists.
    AllocTest::SetUp();
    path_ = testing::FreshTempPath("korvo_append");
  }
  void TearDown() override {
    // Process-wide, so it is cleared before the file is deleted; a later statistics line would
    // otherwise create the file again.
    StatisticsFile.clear();
    PlatformDeleteFile(path_);
    AllocTest::TearDown();
  }
  std::string Read() { return testing::FileContent(path_); }
  std::string path_;
};

TEST_F(AppendTest, LinesAreAppendedWholeFromManyThreads) {
  // Neither an empty line nor an empty path may create the file, which the probe confirms by
  // failing to open it.
  AppendTextLine(path_, "", "");
  AppendTextLine("", "text", "\r\n");
  std::ifstream probe(path_);
  EXPECT_FALSE(probe.good());
  std::vector<std::thread> threads;
  const std::string line(200, 'q');
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) AppendTextLine(path_, line, "\r\n");
    });
  for (std::thread& t : threads) t.join();
  std::string content = Read();
  // 4 threads times 50 lines, each 200 bytes plus CR LF.
  ASSERT_EQ(content.size(), 200u * 202u);
  // Lines torn by another thread would put a CR LF off the 202-byte grid.
  for (size_t at = 0; at < content.size(); at += 202)
    ASSERT_EQ(content.substr(at, 202), line + "\r\n");
}

TEST_F(AppendTest, StatisticsLinesOnlyWithAFile) {
  WriteStatisticsLine("dropped");
  EXPECT_EQ(Read(), "");
  StatisticsFile = path_;
  // The cut to 255 bytes applies to the text alone, so CR LF still follows and the file holds 257
  // bytes.
  WriteStatisticsLine(std::string(300, 'z'));
  EXPECT_EQ(Read(), std::string(255, 'z') + "\r\n");
  // An unwritable path loses the line silently and leaves the caller's error state alone, as
  // does a line that is written.
  errno = EDOM;
  AppendTextLine(::testing::TempDir() + "no/such/dir/file.txt", "x", "\r\n");
  EXPECT_EQ(errno, EDOM);
  AppendTextLine(path_, "y", "\r\n");
  EXPECT_EQ(errno, EDOM);
  // Lost lines are not reported either.
  EXPECT_TRUE(sink_.texts().empty());
}

}  // namespace
}  // namespace korvo
