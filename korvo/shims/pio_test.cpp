#include <gtest/gtest.h>

#include <typeinfo>

#include "korvo/core/failing_new.h"
#include "korvo/core/test_sink.h"
#include "korvo/platform/process.h"
#include "korvo/shims/_pio.h"

namespace korvo {
namespace {

using testing::FailNewPending;
using testing::FailNthNew;
using testing::SinkCapture;

class PioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AllocStart();
    alive_ = Count(TheRegistry);
  }
  void TearDown() override {
    // Whatever a test left started goes; the ports must be gone with it.
    while (BytePort != nullptr || WordPort != nullptr || LongPort != nullptr) PioStop();
    EXPECT_EQ(Count(TheRegistry), alive_);
    AllocStop();
  }
  int32_t alive_ = 0;
};

TEST_F(PioTest, StartMakesThreeDistinctPortsAndStopFreesThem) {
  PioStart();
  ASSERT_NE(BytePort, nullptr);
  ASSERT_NE(WordPort, nullptr);
  ASSERT_NE(LongPort, nullptr);
  EXPECT_EQ(typeid(*BytePort), typeid(TBytePort));
  EXPECT_EQ(typeid(*WordPort), typeid(TWordPort));
  EXPECT_EQ(typeid(*LongPort), typeid(TLongPort));
  EXPECT_EQ(ClassNameOf(BytePort), "TBytePort");
  EXPECT_EQ(ClassNameOf(WordPort), "TWordPort");
  EXPECT_EQ(ClassNameOf(LongPort), "TLongPort");
  // Three root objects, each registered, each with a lock of its own.
  EXPECT_EQ(Count(TheRegistry), alive_ + 3);
  for (TLatch* port : {static_cast<TLatch*>(BytePort), static_cast<TLatch*>(WordPort),
                       static_cast<TLatch*>(LongPort)}) {
    EXPECT_EQ(Lookup(TheRegistry, port->RegistryId), port);
  }
  const int32_t balance = AtomicRead(&LatchBalance);
  Lock(BytePort);
  Lock(WordPort);
  Lock(LongPort);
  EXPECT_EQ(AtomicRead(&LatchBalance), balance + 3);
  Unlock(LongPort);
  Unlock(WordPort);
  Unlock(BytePort);
  EXPECT_EQ(AtomicRead(&LatchBalance), balance);

  TBytePort* byte_port = BytePort;
  PioStart();  // a repeated start does nothing
  EXPECT_EQ(BytePort, byte_port);
  EXPECT_EQ(Count(TheRegistry), alive_ + 3);
  PioStop();  // ... and its stop neither
  EXPECT_EQ(BytePort, byte_port);
  PioStop();
  EXPECT_EQ(BytePort, nullptr);
  EXPECT_EQ(WordPort, nullptr);
  EXPECT_EQ(LongPort, nullptr);
  EXPECT_EQ(Count(TheRegistry), alive_);
}

TEST_F(PioTest, DestroyingAPortClearsItsVariable) {
  PioStart();
  DestroyObject(WordPort);
  EXPECT_EQ(WordPort, nullptr);
  EXPECT_NE(BytePort, nullptr);
  PioStop();  // frees the other two and passes over the gap
  EXPECT_EQ(BytePort, nullptr);
  EXPECT_EQ(LongPort, nullptr);
}

TEST_F(PioTest, StopWithoutStartDoesNothingAndKeepsTheNextStop) {
  PioStop();
  PioStart();
  EXPECT_NE(LongPort, nullptr);
  PioStop();
  EXPECT_EQ(LongPort, nullptr);
}

TLatch* const* PortVariable(int i) {
  static TLatch* ports[3];
  ports[0] = BytePort;
  ports[1] = WordPort;
  ports[2] = LongPort;
  return &ports[i];
}

// Each port's construction fails in turn: that one is reported and missing, the others live
// and go at the shut-down.
TEST_F(PioTest, APortThatCannotBeMadeIsReportedAndTheOthersLive) {
  int n = 1;
  for (;; ++n) {
    SCOPED_TRACE(n);
    SinkCapture sink;
    FailNthNew(n);
    PioStart();
    const bool through = FailNewPending();
    FailNthNew(0);
    if (through) {
      EXPECT_EQ(sink.all(), "");
      PioStop();
      break;
    }
    ASSERT_LE(n, 3) << "the start-up allocates only its three objects";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(*PortVariable(i) == nullptr, i == n - 1) << i;
    EXPECT_EQ(sink.texts().size(), 1u);
    EXPECT_NE(sink.all().find("bad_alloc"), std::string::npos) << sink.all();
    EXPECT_EQ(Count(TheRegistry), alive_ + 2);
    PioStop();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(*PortVariable(i), nullptr) << i;
    EXPECT_EQ(Count(TheRegistry), alive_);
  }
  EXPECT_EQ(n, 4);
}

// The registry cannot grow for one of the ports: it lives unregistered, counted as a registry
// error, and still goes at the shut-down.
TEST_F(PioTest, RegistryOutOfMemorySweep) {
  int32_t k = 0;
  for (;; ++k) {
    SCOPED_TRACE(k);
    // A fresh registry each time, so that its growth happens while the ports are born.
    AllocStop();
    AllocStart();
    const int32_t errors = AtomicRead(&Errors);
    PlatformFailAllocationsAfter(k);
    PioStart();
    PlatformFailAllocationsAfter(-1);
    const int32_t failed = AtomicRead(&Errors) - errors;
    int registered = 0;
    for (int i = 0; i < 3; ++i) {
      ASSERT_NE(*PortVariable(i), nullptr) << i;
      registered += (*PortVariable(i))->RegistryId != 0;
    }
    EXPECT_EQ(registered + failed, 3);
    EXPECT_EQ(Count(TheRegistry), registered);
    PioStop();
    EXPECT_EQ(Count(TheRegistry), 0);
    if (failed == 0) break;
  }
  EXPECT_GT(k, 0) << "no growth of the registry failed";
}

}  // namespace
}  // namespace korvo
