#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "korvo/core/_alloc.h"
#include "korvo/core/oom_sweep.h"
#include "korvo/core/test_files.h"
#include "korvo/core/test_sink.h"
#include "korvo/platform/files.h"

namespace korvo {

// A class whose name is longer than the 25 columns of a log line's name field.
struct TRootWithAVeryLongClassName : TMasterObject {};

namespace {

// A registry of its own, apart from TheRegistry, so its handles start fresh.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AllocStart();
    registry_ = NewObject<TObjectRegistry>();
    for (TLatch*& l : latches_) l = NewLatch();
  }
  void TearDown() override {
    PlatformFailAllocationsAfter(-1);
    for (TLatch*& l : latches_) FreeLatch(&l);
    SafeFree(&registry_);
    AllocStop();
  }
  TObjectRegistry* registry_ = nullptr;
  TLatch* latches_[9] = {};
  testing::SinkCapture sink_;
};

TEST_F(RegistryTest, HandsOutHandlesInDoublingOrder) {
  struct Step {
    uint32_t handle;
    int32_t capacity, space, count;
  };
  const Step steps[] = {
      {0x100000, 1, 0, 1},     {0x100000 + 1, 2, 0, 2}, {0x100000 + 3, 4, 1, 3},
      {0x100000 + 2, 4, 0, 4}, {0x100000 + 7, 8, 3, 5}, {0x100000 + 6, 8, 2, 6},
  };
  int i = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(i);
    EXPECT_EQ(InitRef(registry_, latches_[i]), step.handle);
    EXPECT_EQ(Capacity(registry_), step.capacity);
    EXPECT_EQ(Space(registry_), step.space);
    EXPECT_EQ(Count(registry_), step.count);
    EXPECT_EQ(Lookup(registry_, step.handle), latches_[i]);
    ++i;
  }
}

TEST_F(RegistryTest, FreedHandleIsReusedFirstAndFreedOnce) {
  for (int i = 0; i < 3; ++i) InitRef(registry_, latches_[i]);
  EXPECT_TRUE(FreeRef(registry_, 0x100000 + 1));
  EXPECT_FALSE(FreeRef(registry_, 0x100000 + 1));
  EXPECT_EQ(Lookup(registry_, 0x100000 + 1), nullptr);
  EXPECT_EQ(InitRef(registry_, latches_[5]), 0x100000u + 1);
  EXPECT_EQ(Lookup(registry_, 0x100000 + 1), latches_[5]);
}

TEST_F(RegistryTest, OutOfRangeAndNullChangeNothing) {
  InitRef(registry_, latches_[0]);
  InitRef(registry_, latches_[1]);
  EXPECT_EQ(InitRef(registry_, nullptr), 0u);
  for (uint32_t handle : {0u, 1u, 0xFFFFFu, 0x100000u + 2, 0x100000u + 100, 0xFFFFFFFFu}) {
    SCOPED_TRACE(handle);
    EXPECT_FALSE(FreeRef(registry_, handle));
    EXPECT_EQ(Lookup(registry_, handle), nullptr);
  }
  EXPECT_EQ(Count(registry_), 2);
  EXPECT_EQ(Capacity(registry_), 2);
  EXPECT_TRUE(sink_.texts().empty());
}

TEST_F(RegistryTest, NullRegistryGivesNeutralResults) {
  EXPECT_EQ(InitRef(nullptr, latches_[0]), 0u);
  EXPECT_FALSE(FreeRef(nullptr, 0x100000));
  EXPECT_EQ(Lookup(nullptr, 0x100000), nullptr);
  EXPECT_EQ(Count(nullptr), 0);
  EXPECT_EQ(Space(nullptr), 0);
  EXPECT_EQ(Capacity(nullptr), 0);
}

TEST_F(RegistryTest, GrowthFailureIsOneSoftLineAndRetriedLater) {
  InitRef(registry_, latches_[0]);
  int32_t errors = AtomicRead(&Errors);
  PlatformFailAllocationsAfter(0);
  EXPECT_EQ(InitRef(registry_, latches_[1]), 0u);
  PlatformFailAllocationsAfter(-1);
  EXPECT_EQ(AtomicRead(&Errors), errors + 1);
  EXPECT_EQ(Capacity(registry_), 1);
  EXPECT_EQ(Count(registry_), 1);
  int soft_lines = 0;
  for (const std::string& text : sink_.texts()) {
    if (text.find(Quote("EObjectRegistry")) == std::string::npos) continue;
    ++soft_lines;
    EXPECT_NE(text.find(" => Exception " + Quote("EObjectRegistry") + " hint " +
                        Quote("Out of memory!") + " from " + Quote("TObjectRegistry") + "\r\n"),
              std::string::npos)
        << text;
  }
  EXPECT_EQ(soft_lines, 1);
  // With memory back the growth is tried again.
  EXPECT_EQ(InitRef(registry_, latches_[1]), 0x100000u + 1);
  EXPECT_EQ(Capacity(registry_), 2);
}

TEST_F(RegistryTest, EveryObjectGoneLeavesAnEmptyTable) {
  uint32_t handles[9];
  for (int i = 0; i < 9; ++i) handles[i] = InitRef(registry_, latches_[i]);
  for (uint32_t h : handles) EXPECT_TRUE(FreeRef(registry_, h));
  EXPECT_EQ(Count(registry_), 0);
  EXPECT_EQ(Space(registry_), Capacity(registry_));
  EXPECT_EQ(Capacity(registry_), 16);
}

TEST_F(RegistryTest, RootObjectsAreEnteredIntoTheRegistry) {
  EXPECT_GE(latches_[0]->RegistryId, kRegistryHandleBase);
  EXPECT_EQ(Lookup(TheRegistry, latches_[0]->RegistryId), latches_[0]);
  // The registry made at start-up is not entered into itself.
  EXPECT_EQ(TheRegistry->RegistryId, 0u);
}

// The lines of one birth and death each: the BORN number counts the objects alive before, the
// KILL number those alive after, so one object made and destroyed shows the same number twice.
TEST_F(RegistryTest, BornAndKillLinesShowTheBalanceAroundTheObject) {
  const std::string path = testing::FreshTempPath("korvo_bornkill", ".log");
  const std::string saved_path = BornKillLogPath;
  BornKillLogPath = path;
  BornKillLog = true;
  const int32_t alive = AtomicRead(&BornKillBalance);
  TLatch* latch = NewLatch();
  TRootWithAVeryLongClassName* long_named = NewObject<TRootWithAVeryLongClassName>();
  DestroyObject(long_named);
  FreeLatch(&latch);
  BornKillLog = false;
  BornKillLogPath = saved_path;
  EXPECT_EQ(AtomicRead(&BornKillBalance), alive);

  const std::string content = testing::FileContent(path);
  PlatformDeleteFile(path);
  const std::string tid = R"( [0-9A-F]{8} )";
  const std::string address = "[0-9A-F]{8,16}";
  const std::string n = std::to_string(alive), n1 = std::to_string(alive + 1);
  const std::regex expected("BORN TLatch {20}" + address + tid + n + "\r\n" +
                            "BORN TRootWithAVeryLongClassName " + address + tid + n1 + "\r\n" +
                            "KILL TRootWithAVeryLongClassName " + address + tid + n1 + "\r\n" +
                            "KILL TLatch {20}" + address + tid + n + "\r\n");
  EXPECT_TRUE(std::regex_match(content, expected)) << content;
}

}  // namespace
}  // namespace korvo

namespace korvo {
namespace {

// The registry under every allocation failure: objects made while its growth fails live on
// unregistered (handle 0) and die cleanly; the others are found by their
// handles; once all are gone the registry holds nothing more than before.
TEST(RegistrySweep, EveryAllocationPoint) {
  AllocStart();
  const int32_t points = testing::SweepAllocations([] {
    // A registry of its own, so that every run grows it from nothing.
    TObjectRegistry* fresh = NewObject<TObjectRegistry>();
    ASSERT_NE(fresh, nullptr);
    TObjectRegistry* const saved = TheRegistry;
    TheRegistry = fresh;
    std::vector<TLatch*> objects;
    auto make = [&objects](int count) {
      for (int i = 0; i < count; ++i) {
        const testing::AllocationWatch watch;
        TLatch* latch = NewLatch();
        ASSERT_NE(latch, nullptr);
        if (watch.failed()) {
          EXPECT_EQ(latch->RegistryId, 0u);
        } else {
          EXPECT_NE(latch->RegistryId, 0u);
        }
        objects.push_back(latch);
      }
    };
    make(40);  // past several doublings
    for (size_t i = 0; i < objects.size(); i += 2) FreeLatch(&objects[i]);
    make(12);  // freed handles first, then growth again
    for (TLatch* latch : objects) {
      if (latch != nullptr && latch->RegistryId != 0) {
        EXPECT_EQ(Lookup(fresh, latch->RegistryId), latch);
      }
    }
    for (TLatch*& latch : objects) FreeLatch(&latch);
    EXPECT_EQ(Count(fresh), 0);
    TheRegistry = saved;
    SafeFree(&fresh);
  });
  RecordProperty("allocation_points", points);
  EXPECT_GT(points, 5);
  AllocStop();
}

}  // namespace
}  // namespace korvo
