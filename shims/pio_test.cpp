#include <gtest/gtest.h>

#include <typeinfo>

#include "core/test_sink.h"
#include "shims/_pio.h"
#include "shims/failing_new.h"

namespace korvo {
namespace {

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

TEST_F(PioTest, APortThatCannotBeMadeIsReportedAndTheOthersLive) {
  SinkCapture sink;
  FailNthNew(1);  // the first thing the start-up allocates is the byte port
  PioStart();
  FailNthNew(0);
  EXPECT_EQ(BytePort, nullptr);
  EXPECT_NE(WordPort, nullptr);
  EXPECT_NE(LongPort, nullptr);
  EXPECT_EQ(sink.texts().size(), 1u);
  EXPECT_NE(sink.all().find("bad_alloc"), std::string::npos) << sink.all();
  PioStop();
  EXPECT_EQ(WordPort, nullptr);
  EXPECT_EQ(LongPort, nullptr);
}

}  // namespace
}  // namespace korvo
