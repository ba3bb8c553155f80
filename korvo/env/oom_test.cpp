// Out of memory: the configuration reader and the journal with the raw allocator failing at
// every point of a realistic scenario, for real, every allocation from a point on and only one.
// After each failing step memory comes back and the same things are read again, without any
// trim of the cache in between: whatever a failure left behind must read right.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "korvo/core/failing_new.h"
#include "korvo/core/oom_sweep.h"
#include "korvo/core/test_sink.h"
#include "korvo/env/_fio.h"
#include "korvo/env/fio_fixture.h"
#include "korvo/platform/process.h"

namespace korvo {
namespace {

using testing::AllocationWatch;
using testing::Name;

// The record of "v%i;w%a".
struct Values {
  int32_t v = 0;
  BoundedString w;
};

// A section of the lines "line 0", "line 1", ..., and its text in form 29.
std::string Lines(int32_t count, std::string* formed) {
  std::string lines;
  for (int32_t i = 0; i < count; ++i) {
    lines += "line " + std::to_string(i) + "\r\n";
    *formed += "LINE " + std::to_string(i) + "\r\n";
  }
  return lines;
}

class OutOfMemoryTest : public testing::FioTest {
 protected:
  // The caller's file holds v (hiding the v of its include) and a section of `lines` lines; its
  // include alone holds w, and includes a third file that holds the section [T].
  void WriteFiles(int32_t lines) {
    big_.clear();
    dir_.Write("main.cfg", "[S]\r\nv 5\r\n[BIG]\r\n" + Lines(lines, &big_) +
                               "[CONFIGFILELIST]\r\nCONFIGFILE inc\r\n");
    // The third file is named through a variable, so that its lookup is swept too.
#if defined(_WIN32)
    _putenv_s("KORVO_OOM_DEEP", "deep");
#else
    setenv("KORVO_OOM_DEEP", "deep", 1);
#endif
    dir_.Write("inc.cfg",
               "[S]\r\nv 9\r\nw word\r\n[CONFIGFILELIST]\r\nCONFIGFILE %KORVO_OOM_DEEP%\r\n");
    dir_.Write("deep.cfg", "[T]\r\nt 1\r\n");
    main_ = dir_.Path("main.cfg");
  }

  // The reads of the scenario: true when each succeeded. Each that succeeded must have given
  // what the files say: a failure gives nothing, never a wrong value.
  bool Reads() {
    Values values;
    const bool ok = ConfigRead(main_, "[S]", "v%i;w%a", 29, 29, &values, sizeof values);
    if (ok) {
      EXPECT_EQ(5, values.v);  // the caller's value, not the include's 9
      EXPECT_EQ("WORD", values.w.Str());
    }
    const std::string big = ConfigReadSection(main_, "[BIG]", 29);
    if (!big.empty()) {
      EXPECT_EQ(big_, big);
    }
    const std::string deep = ConfigReadSection(main_, "[T]", 29);
    if (!deep.empty()) {
      EXPECT_EQ("T 1\r\n", deep);
    }
    return ok && !big.empty() && !deep.empty();
  }

  // The reads and a journal channel opened, written and closed, as memory allows (all whole
  // when no allocation was refused); then, with memory back and nothing trimmed, the reads
  // again, which must all come out whole. Only then the cache is emptied, so that every run
  // starts alike, with the files read afresh.
  void Scenario() {
    const AllocationWatch watch;
    const bool whole = Reads();
    DebugOutOpen(20, Name(dir_.Path("J.LOG")), 4096, true, true, 0);
    DebugOutLine(20, "line");
    DebugOutOpen(20, "", 4096, false, false, 0);
    if (!watch.failed()) {
      EXPECT_TRUE(whole);
    }
    PlatformFailAllocationsAfter(-1);
    EXPECT_TRUE(Reads()) << "after memory came back";
    ConfigTrim(0);
  }

  std::string big_;
  Name main_ = "";
};

TEST_F(OutOfMemoryTest, SweepOverEveryAllocation) {
  WriteFiles(40);
  // The scenario's reads, its journal channel and their reports make scores of allocations.
  EXPECT_GT(testing::SweepAllocations([&] { Scenario(); }), 60);
}

// The same with the value cache on: a text built while memory was short, or one that could not
// be stored, must not answer the reads that follow.
TEST_F(OutOfMemoryTest, SweepWithTheValueCache) {
  WriteFiles(40);
  ConfigCacheTime = 600000;
  EXPECT_GT(testing::SweepAllocations([&] { Scenario(); }), 60);
  ConfigCacheTime = 0;
}

// The reads with each operator new refused in turn (the texts, the visited set, the include
// names are made with it, not by the raw allocator), the value cache on: nothing escapes, and
// a walk that met a refusal anywhere, in a stamp, an existence test or a text, caches nothing,
// so that the reads with memory back come out whole.
TEST_F(OutOfMemoryTest, SweepOverEveryNewWithTheValueCache) {
  WriteFiles(40);
  ConfigCacheTime = 600000;
  testing::SinkCapture quiet;
  // One undisturbed run first, as the raw allocator's sweep does: what outlives a run reaches
  // its size.
  EXPECT_TRUE(Reads());
  ConfigTrim(0);
  int32_t points = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    const testing::CoreBalances before;
    testing::FailNthNew(n);
    bool whole = false;
    EXPECT_NO_THROW(whole = Reads());
    const bool through = testing::FailNewPending();
    testing::FailNthNew(0);
    if (through) {
      EXPECT_TRUE(whole);
    }
    EXPECT_TRUE(Reads()) << "after memory came back";
    ConfigTrim(0);
    testing::ExpectSameBalances(before, testing::CoreBalances());
    if (through || ::testing::Test::HasFailure()) break;
    ++points;
  }
  EXPECT_GT(points, 150);
  ConfigCacheTime = 0;
}

// A section of 3,000 lines, one allocation refused at points spread over its reading (each of
// the first ones, then every 97th, and those around its end): the section is read again whole.
TEST_F(OutOfMemoryTest, OneRefusedAllocationInALongSection) {
  WriteFiles(3000);
  testing::SinkCapture quiet;
  Scenario();  // the points of one undisturbed run
  const int32_t start = PlatformRefusedAllocations();
  std::vector<int32_t> points;
  for (int32_t n = 0; n < 20; ++n) points.push_back(n);
  for (int32_t n = 20; n < 3200; n += 97) points.push_back(n);
  for (int32_t n = 2995; n < 3025; ++n) points.push_back(n);
  for (const int32_t n : points) {
    SCOPED_TRACE(n);
    PlatformFailOneAllocationAfter(n);
    Scenario();
    PlatformFailAllocationsAfter(-1);
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(PlatformRefusedAllocations() - start, 70);
}

}  // namespace
}  // namespace korvo
