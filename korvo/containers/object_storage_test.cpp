#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "korvo/containers/_dynar.h"
#include "korvo/platform/process.h"

namespace korvo {
namespace {

// A root object that records its death, and may act on a storage while it dies.
class Probe : public TMasterObject {
 public:
  explicit Probe(int id, std::vector<int>* deaths = nullptr) : id(id), deaths(deaths) {}
  ~Probe() noexcept(false) override {
    if (deaths != nullptr) deaths->push_back(id);
    if (on_death) on_death(this);
  }
  int id;
  std::vector<int>* deaths;
  void (*on_death)(Probe*) = nullptr;
  TObjectStorage* storage = nullptr;
};

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    allocated_ = AtomicRead(&AllocateBalance);
    alive_ = AtomicRead(&BornKillBalance);
  }
  void TearDown() override {
    FreeObjectStorage(&storage_);
    for (Probe*& p : loose_) SafeFree(&p);
    EXPECT_EQ(AtomicRead(&AllocateBalance), allocated_);
    EXPECT_EQ(AtomicRead(&BornKillBalance), alive_);
  }

  // Objects the test keeps (the storage does not own them).
  Probe* Loose(int id) {
    loose_.push_back(NewObject<Probe>(id, &deaths_));
    return loose_.back();
  }
  // Fills an owning storage with probes 0 .. n-1.
  void FillOwned(int n) {
    storage_ = NewObjectStorage(true, 0, 4);
    ASSERT_NE(storage_, nullptr);
    for (int i = 0; i < n; ++i) AddItem(storage_, NewObject<Probe>(i, &deaths_));
  }
  int IdAt(uint32_t index) {
    TMasterObject* o = GetItem(storage_, index);
    return o == nullptr ? -1 : static_cast<Probe*>(o)->id;
  }
  std::vector<int> Ids() {
    std::vector<int> ids;
    for (uint32_t i = 0; i < GetCount(storage_); ++i) ids.push_back(IdAt(i));
    return ids;
  }

  TObjectStorage* storage_ = nullptr;
  std::vector<int> deaths_;
  std::vector<Probe*> loose_;

 private:
  int32_t allocated_ = 0;
  int32_t alive_ = 0;
};

TEST_F(StorageTest, CapacityGrowsInWholeMultiplesOfDelta) {
  storage_ = NewObjectStorage(false, 0, 1024);
  ASSERT_NE(storage_, nullptr);
  EXPECT_EQ(GetCapacity(storage_), 0);
  Probe* p = Loose(1);
  AddItem(storage_, p);
  EXPECT_EQ(GetCapacity(storage_), 1024);
  for (int i = 1; i < 1025; ++i) AddItem(storage_, p);
  EXPECT_EQ(GetCount(storage_), 1025u);
  EXPECT_EQ(GetCapacity(storage_), 2048);
  EXPECT_TRUE(IsValidObject(storage_));
}

TEST_F(StorageTest, DeltaBelowOneIsOne) {
  for (int32_t delta : {0, -5, INT32_MIN}) {
    TObjectStorage* s = NewObjectStorage(false, 0, delta);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Delta, 1);
    AddItem(s, nullptr);
    AddItem(s, nullptr);
    EXPECT_EQ(GetCapacity(s), 2) << delta;
    FreeObjectStorage(&s);
    EXPECT_EQ(s, nullptr);
  }
}

TEST_F(StorageTest, ShrinkingDestroysOwnedObjectsBeyondTheNewCapacity) {
  FillOwned(5);
  SetCapacity(storage_, 2);
  EXPECT_EQ(GetCount(storage_), 2u);
  EXPECT_EQ(GetCapacity(storage_), 2);
  EXPECT_EQ(deaths_, (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(Ids(), (std::vector<int>{0, 1}));
  SetCapacity(storage_, -1);
  EXPECT_EQ(GetCount(storage_), 0u);
  EXPECT_EQ(GetCapacity(storage_), 0);
  EXPECT_EQ(storage_->Items, nullptr);
  EXPECT_EQ(deaths_, (std::vector<int>{2, 3, 4, 0, 1}));
}

TEST_F(StorageTest, DestructorDestroysOwnedObjectsOnly) {
  FillOwned(3);
  FreeObjectStorage(&storage_);
  EXPECT_EQ(deaths_.size(), 3u);
  storage_ = NewObjectStorage(false, 0, 4);
  AddItem(storage_, Loose(7));
  FreeObjectStorage(&storage_);
  EXPECT_EQ(deaths_.size(), 3u);
}

TEST_F(StorageTest, InsertAtCountAppendsAndBeyondCountIsIgnored) {
  FillOwned(2);
  InsertItem(storage_, 2, NewObject<Probe>(2, &deaths_));
  Probe* stray = Loose(99);
  InsertItem(storage_, 4, stray);
  InsertItem(storage_, UINT32_MAX, stray);
  InsertItem(storage_, 0, NewObject<Probe>(9, &deaths_));
  EXPECT_EQ(Ids(), (std::vector<int>{9, 0, 1, 2}));
}

TEST_F(StorageTest, IndexOfAndRemoveFindTheFirstOccurrenceOfThatVeryObject) {
  storage_ = NewObjectStorage(false, 0, 8);
  Probe* a = Loose(1);
  Probe* b = Loose(2);
  for (TMasterObject* o : std::vector<TMasterObject*>{nullptr, a, b, a}) AddItem(storage_, o);
  EXPECT_EQ(IndexOfItem(storage_, nullptr), -1);
  EXPECT_EQ(IndexOfItem(storage_, a), 1);
  EXPECT_EQ(RemoveItem(storage_, a), 1);
  EXPECT_EQ(GetCount(storage_), 3u);
  EXPECT_EQ(GetItem(storage_, 1), b);
  EXPECT_EQ(GetItem(storage_, 2), a);
  EXPECT_EQ(GetItem(storage_, 3), nullptr);
  EXPECT_EQ(RemoveItem(storage_, Loose(3)), -1);
  EXPECT_TRUE(deaths_.empty());
}

TEST_F(StorageTest, ReleaseLeavesAHoleAndDeleteClosesIt) {
  FillOwned(4);
  ReleaseItem(storage_, 1);
  EXPECT_EQ(GetCount(storage_), 4u);
  EXPECT_EQ(GetItem(storage_, 1), nullptr);
  EXPECT_EQ(deaths_, (std::vector<int>{1}));
  DeleteItem(storage_, 1);
  EXPECT_EQ(Ids(), (std::vector<int>{0, 2, 3}));
  DeleteItem(storage_, 0);
  EXPECT_EQ(Ids(), (std::vector<int>{2, 3}));
  EXPECT_EQ(deaths_, (std::vector<int>{1, 0}));
  // Indexes at or beyond Count select nothing.
  ReleaseItem(storage_, 2);
  DeleteItem(storage_, 2);
  EXPECT_EQ(GetItem(storage_, 2), nullptr);
  EXPECT_EQ(Ids(), (std::vector<int>{2, 3}));
  SetOwnsObjects(storage_, false);
  TMasterObject* kept = GetItem(storage_, 0);
  DeleteItem(storage_, 0);
  EXPECT_EQ(deaths_.size(), 2u);
  loose_.push_back(static_cast<Probe*>(kept));
  SetOwnsObjects(storage_, true);  // the last one dies with the storage
}

// An owned object whose destructor deletes the last slot of the same storage: the delete that
// destroys it must move only what is left.
TEST_F(StorageTest, DestructorThatChangesTheStorageIsHonoured) {
  FillOwned(3);
  Probe* first = static_cast<Probe*>(GetItem(storage_, 0));
  first->storage = storage_;
  first->on_death = [](Probe* self) { DeleteItem(self->storage, GetCount(self->storage) - 1); };
  DeleteItem(storage_, 0);
  EXPECT_EQ(Ids(), (std::vector<int>{1}));
  EXPECT_EQ(deaths_, (std::vector<int>{0, 2}));
}

struct Walk {
  TObjectStorage* storage;
  std::vector<int> seen;
  int stop_at = -1;
  bool delete_current = false;
};

void Visit(int32_t index, TMasterObject* object, bool& stop, void* user_data) {
  Walk* walk = static_cast<Walk*>(user_data);
  const int id = static_cast<Probe*>(object)->id;
  walk->seen.push_back(id);
  if (walk->delete_current) DeleteItem(walk->storage, static_cast<uint32_t>(index));
  if (id == walk->stop_at) stop = true;
}

TEST_F(StorageTest, ForEachWalksBothWaysAndStopsWhenAsked) {
  FillOwned(5);
  Walk forwards{storage_, {}};
  ForEachItem(storage_, Visit, &forwards, false);
  EXPECT_EQ(forwards.seen, (std::vector<int>{0, 1, 2, 3, 4}));
  Walk backwards{storage_, {}};
  backwards.stop_at = 2;
  ForEachItem(storage_, Visit, &backwards, true);
  EXPECT_EQ(backwards.seen, (std::vector<int>{4, 3, 2}));
  ForEachItem(storage_, nullptr, nullptr, false);
}

TEST_F(StorageTest, DeletingWhileWalkingSkipsForwardsAndMissesNothingBackwards) {
  FillOwned(5);
  Walk forwards{storage_, {}};
  forwards.delete_current = true;
  ForEachItem(storage_, Visit, &forwards, false);
  EXPECT_EQ(forwards.seen, (std::vector<int>{0, 2, 4}));
  EXPECT_EQ(Ids(), (std::vector<int>{1, 3}));
  FreeObjectStorage(&storage_);
  FillOwned(5);
  Walk backwards{storage_, {}};
  backwards.delete_current = true;
  ForEachItem(storage_, Visit, &backwards, true);
  EXPECT_EQ(backwards.seen, (std::vector<int>{4, 3, 2, 1, 0}));
  EXPECT_EQ(GetCount(storage_), 0u);
}

std::vector<std::string>* g_reports = nullptr;

void CollectReport(const std::exception* exception, TMasterObject* object,
                   const std::string& text) {
  g_reports->push_back(exception != nullptr ? exception->what() : text);
}

void Throwing(int32_t, TMasterObject*, bool&, void*) { throw std::runtime_error("walk failed"); }

TEST_F(StorageTest, CallbackFailuresGoToErrorAndRaiseOnlyWhenAsked) {
  FillOwned(2);
  std::vector<std::string> reports;
  g_reports = &reports;
  SetErrorHandler(storage_, CollectReport);
  ForEachItem(storage_, Throwing, nullptr, false);
  EXPECT_EQ(reports, (std::vector<std::string>{"walk failed"}));
  SetRaiseErrors(storage_, true);
  try {
    ForEachItem(storage_, Throwing, nullptr, true);
    ADD_FAILURE() << "no EObjectStorage raised";
  } catch (const EObjectStorage& e) {
    EXPECT_STREQ(e.what(), "walk failed");
  }
  EXPECT_EQ(reports.size(), 1u);
  // The lock was released on the way out.
  std::thread other([&] { EXPECT_EQ(GetCount(storage_), 2u); });
  other.join();
  SetRaiseErrors(storage_, false);
  g_reports = nullptr;
}

TEST_F(StorageTest, ErrorWithoutExceptionRaisesTheText) {
  storage_ = NewObjectStorage(false, 0, 1);
  SetRaiseErrors(storage_, true);
  try {
    ErrorOf(storage_, nullptr, "the text");
    ADD_FAILURE() << "no EObjectStorage raised";
  } catch (const EObjectStorage& e) {
    EXPECT_STREQ(e.what(), "the text");
  }
}

TEST_F(StorageTest, FailedGrowthInsertsNothing) {
  storage_ = NewObjectStorage(false, 0, 2);
  Probe* p = Loose(1);
  AddItem(storage_, p);
  AddItem(storage_, p);
  PlatformFailAllocationsAfter(0);
  AddItem(storage_, p);
  PlatformFailAllocationsAfter(-1);
  EXPECT_EQ(GetCount(storage_), 2u);
  EXPECT_EQ(GetCapacity(storage_), 2);
  AddItem(storage_, p);
  EXPECT_EQ(GetCount(storage_), 3u);
  EXPECT_EQ(GetCapacity(storage_), 4);
}

TEST_F(StorageTest, ThreadsAddingAndRemovingLeaveItConsistent) {
  storage_ = NewObjectStorage(false, 0, 16);
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<Probe*> objects;
  for (int i = 0; i < kThreads * kEach; ++i) objects.push_back(Loose(i));
  std::vector<std::thread> threads;
  std::atomic<int> misses{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) AddItem(storage_, objects[t * kEach + i]);
      for (int i = 0; i < kEach; ++i)
        if (RemoveItem(storage_, objects[t * kEach + i]) < 0) ++misses;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(misses.load(), 0);
  EXPECT_EQ(GetCount(storage_), 0u);
  EXPECT_TRUE(IsValidObject(storage_));
}

TEST(StorageNull, EveryOperationOnNullIsNeutral) {
  TObjectStorage* none = nullptr;
  EXPECT_EQ(GetCount(none), 0u);
  EXPECT_EQ(GetCapacity(none), 0);
  EXPECT_EQ(GetItem(none, 0), nullptr);
  EXPECT_EQ(IndexOfItem(none, nullptr), -1);
  EXPECT_EQ(RemoveItem(none, nullptr), -1);
  SetCapacity(none, 4);
  SetOwnsObjects(none, true);
  ReleaseItem(none, 0);
  DeleteItem(none, 0);
  InsertItem(none, 0, nullptr);
  AddItem(none, nullptr);
  ForEachItem(none, Visit, nullptr, false);
  EXPECT_FALSE(IsValidObject(none));
  FreeObjectStorage(&none);
  DynarStart();
  DynarStop();
}

}  // namespace
}  // namespace korvo
