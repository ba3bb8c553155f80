// Out of memory: the configuration reader and the journal with the raw allocator failing at
// every point of a realistic scenario, for real.
#include <gtest/gtest.h>

#include "korvo/core/test_sink.h"
#include "korvo/env/_fio.h"
#include "korvo/env/fio_fixture.h"
#include "korvo/platform/process.h"

namespace korvo {
namespace {

using testing::Name;

class OutOfMemoryTest : public testing::FioTest {
 protected:
  // One read through an include, one journal channel opened, written and closed. True when the
  // read found both values.
  bool Scenario() {
    char record[4 + 256] = {};
    bool ok = ConfigRead(Name(dir_.Path("main.cfg")), "[S]", "v%i;w%a", 29, 29, record);
    DebugOutOpen(20, Name(dir_.Path("J.LOG")), 4096, true, true, 0);
    DebugOutLine(20, "line");
    DebugOutOpen(20, "", 4096, false, false, 0);
    return ok;
  }
};

TEST_F(OutOfMemoryTest, SweepOverEveryAllocation) {
  dir_.Write("main.cfg", "[S]\r\nv 5\r\n[CONFIGFILELIST]\r\nCONFIGFILE inc\r\n");
  dir_.Write("inc.cfg", "[S]\r\nw word\r\n");
  testing::SinkCapture sink;  // the failures are reported; keep them off the output
  ASSERT_TRUE(Scenario());
  ConfigTrim(0);
  const int32_t bytes = AllocateBalance, born = BornKillBalance, latches = LatchBalance;
  bool whole = false;
  for (int32_t successes = 0; successes < 2000 && !whole; ++successes) {
    SCOPED_TRACE(successes);
    PlatformFailAllocationsAfter(successes);
    bool ok = Scenario();
    int32_t errors = AllocErrorsCount;
    PlatformFailAllocationsAfter(-1);
    ConfigTrim(0);  // files read while memory was short are read afresh next time
    EXPECT_EQ(bytes, AllocateBalance);
    EXPECT_EQ(born, BornKillBalance);
    EXPECT_EQ(latches, LatchBalance);
    // Once no allocation failed, the scenario ran whole and must have succeeded.
    whole = errors == AllocErrorsCount && ok;
  }
  EXPECT_TRUE(whole);
  EXPECT_TRUE(Scenario());
}

}  // namespace
}  // namespace korvo
