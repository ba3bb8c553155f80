/*
 * Exercises the latch, the born and kill steps, owner variables and error routing of the object
 * core. Every test runs between AllocStart and AllocStop, while a captured sink collects the
 * report texts to compare. The balances are running totals of the whole process, so a test reads
 * them first and checks the difference, not a fixed number. Tests with threads join them before
 * the final reading, since only then are all their counts in.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "korvo/core/_alloc.h"
#include "korvo/core/test_sink.h"

namespace korvo {
namespace {

// sink_ is a member, so it is made before SetUp and goes after TearDown; it is in place during
// AllocStart and AllocStop too.
class ObjectTest : public ::testing::Test {
 protected:
  void SetUp() override { AllocStart(); }
  void TearDown() override { AllocStop(); }
  testing::SinkCapture sink_;
};

TEST_F(ObjectTest, NestedLocksByOneThreadDoNotBlockAndBalance) {
  TLatch* latch = NewLatch();
  ASSERT_NE(latch, nullptr);
  int32_t before = AtomicRead(&LatchBalance);
  Lock(latch);
  Lock(latch);
  EXPECT_EQ(AtomicRead(&LatchBalance), before + 2);
  // Atomic because this thread reads it while the other one may be writing it.
  std::atomic<bool> entered{false};
  std::thread other([&] {
    Lock(latch);
    entered = true;
    Unlock(latch);
  });
  Unlock(latch);
  // Still held once: the other thread cannot have entered.
  EXPECT_FALSE(entered.load());
  // The second Unlock matches the second Lock and lets the other thread in; its own Lock and
  // Unlock cancel out, so the balance returns to before.
  Unlock(latch);
  other.join();
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(AtomicRead(&LatchBalance), before);
  FreeLatch(&latch);
  EXPECT_EQ(latch, nullptr);
}

TEST_F(ObjectTest, NullObjectOperationsDoNothing) {
  TLatch* none = nullptr;
  int32_t before = AtomicRead(&LatchBalance);
  Lock(none);
  Unlock(none);
  EXPECT_EQ(AtomicRead(&LatchBalance), before);
  EXPECT_EQ(SetOwnerRef(none, &none), nullptr);
  ClearOwnerRef(none);
  EXPECT_FALSE(GetRaiseErrors(none));
  EXPECT_EQ(SetRaiseErrors(none, true), nullptr);
  EXPECT_FALSE(RaiseErrors(none));
  EXPECT_EQ(RaiseErrors(none, true), nullptr);
  EXPECT_EQ(SetErrorHandler(none, nullptr), nullptr);
  EXPECT_FALSE(IsValidObject(none));
  SafeFree(&none);
  FreeLatch(&none);
  // Two kinds of null: above, a variable that holds no object; here, no variable at all.
  TLatch** no_variable = nullptr;
  SafeFree(no_variable);
}

TEST_F(ObjectTest, ReportOnNullObjectStillReachesTheStandardReport) {
  EMasterObject soft("broken");
  // Without an object there is no handler to ask, so Report goes to ReportException, which names
  // the source as Unknown.
  Report(nullptr, &soft, std::string());
  std::vector<std::string> texts = sink_.texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find(" from " + Quote("Unknown")), std::string::npos) << texts[0];
}

TEST_F(ObjectTest, OwnerVariableIsClearedOnlyWhileItHoldsTheObject) {
  static TLatch* owner = nullptr;
  owner = NewLatch();
  SetOwnerRef(owner, &owner);
  TLatch* alias = owner;
  // KillStep runs ClearOwnerRef before the delete, and the linked variable still holds this
  // object, so it is set to null.
  DestroyObject(alias);
  EXPECT_EQ(owner, nullptr);

  // Linked, then pointed elsewhere: the variable keeps the other object.
  TLatch* first = NewLatch();
  TLatch* second = NewLatch();
  TLatch* variable = first;
  SetOwnerRef(first, &variable);
  variable = second;
  DestroyObject(first);
  EXPECT_EQ(variable, second);

  // Linked to a variable that holds another object: no link at all.
  TLatch* third = NewLatch();
  SetOwnerRef(third, &variable);
  DestroyObject(third);
  EXPECT_EQ(variable, second);
  FreeLatch(&variable);
}

TEST_F(ObjectTest, RaisingErrorsCarryTheMessageOrTheText) {
  TLatch* latch = NewLatch();
  EXPECT_FALSE(RaiseErrors(latch));
  EXPECT_EQ(RaiseErrors(latch, true), latch);
  EXPECT_TRUE(RaiseErrors(latch));
  EXPECT_TRUE(GetRaiseErrors(latch));
  // An exception's message wins over the text; the text, even an empty one, is used only when no
  // exception is given.
  struct Case {
    const std::exception* given;
    std::string text;
    std::string expected;
  };
  std::runtime_error cause("cause message");
  for (const Case& c : {Case{nullptr, "plain text", "plain text"}, Case{nullptr, "", ""},
                        Case{&cause, "ignored", "cause message"}}) {
    try {
      ErrorOf(latch, c.given, c.text);
      // Reached only if ErrorOf returned instead of throwing.
      ADD_FAILURE() << "no exception";
    } catch (const EMasterObject& e) {
      EXPECT_EQ(std::string(e.what()), c.expected);
    }
  }
  // Error throws before it gets to Report, so nothing is sent.
  EXPECT_TRUE(sink_.texts().empty());
  // Raising off: the default handler sends a plain text with CR LF.
  SetRaiseErrors(latch, false);
  ErrorOf(latch, nullptr, "just a note");
  ErrorOf(latch, nullptr, "");
  // Two calls but one text: the default handler drops an empty text that comes without an
  // exception.
  EXPECT_EQ(sink_.texts(), std::vector<std::string>{"just a note\r\n"});
  FreeLatch(&latch);
}

TEST_F(ObjectTest, HandlerReplacedAndRemoved) {
  // Static, so that the lambda reaches it without a capture. The assignment below resets it when
  // the test is repeated in one process, as the initialiser runs only once.
  static int calls = 0;
  calls = 0;
  TLatch* latch = NewLatch();
  SetErrorHandler(latch,
                  [](const std::exception*, TMasterObject*, const std::string&) { ++calls; });
  Report(latch, nullptr, "x");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(sink_.texts().empty());
  // Without a handler Report goes straight to the standard report.
  SetErrorHandler(latch, nullptr);
  Report(latch, nullptr, "direct");
  EXPECT_EQ(sink_.texts(), std::vector<std::string>{"direct\r\n"});
  FreeLatch(&latch);
}

// A destructor is noexcept unless declared otherwise, and a throw out of it would then end the
// program before SafeFree could catch anything.
struct Throwing : TMasterObject {
  ~Throwing() noexcept(false) override { throw EHarmException("destructor failed"); }
};

TEST_F(ObjectTest, SafeFreeReportsWhatADestructorRaises) {
  Throwing* object = NewObject<Throwing>();
  // Read after the birth, so one less is expected: KillStep counts the object out before the
  // delete runs the throwing destructor.
  int32_t before = AtomicRead(&BornKillBalance);
  SafeFree(&object);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(AtomicRead(&BornKillBalance), before - 1);
  EXPECT_NE(sink_.all().find("destructor failed"), std::string::npos);
}

TEST_F(ObjectTest, ManyThreadsKeepEveryBalanceExact) {
  int32_t born = AtomicRead(&BornKillBalance);
  int32_t latch = AtomicRead(&LatchBalance);
  int32_t errors = AtomicRead(&Errors);
  int32_t count = Count(TheRegistry);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      std::vector<TLatch*> mine;
      for (int i = 0; i < 300; ++i) {
        mine.push_back(NewLatch());
        Lock(mine.back());
        Unlock(mine.back());
        // Frees an older latch amid the births, so that handles are given back and reused while
        // other threads register. For i = 0, 3, 6, 9 the index is 0, 1, 3, 4: already made, and
        // never the same twice.
        if (i % 3 == 0) FreeLatch(&mine[static_cast<size_t>(i / 2)]);
      }
      // The latches freed above are null by now, and FreeLatch passes over them.
      for (TLatch*& l : mine) FreeLatch(&l);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(AtomicRead(&BornKillBalance), born);
  EXPECT_EQ(AtomicRead(&LatchBalance), latch);
  EXPECT_EQ(Count(TheRegistry), count);
  // Each registry index is either taken or on the free stack. Capacity may have grown during the
  // run, so it is not compared with an earlier value.
  EXPECT_EQ(Count(TheRegistry) + Space(TheRegistry), Capacity(TheRegistry));
  EXPECT_EQ(AtomicRead(&Errors), errors);
}

// The balance is counted per thread and summed where it is read: an unbalanced Lock shows from
// any thread while its thread lives, stays counted after its thread ended, and the sum holds
// with more threads at once than the per-thread counters have room for.
TEST_F(ObjectTest, BalanceCatchesAnUnbalancedLockFromEveryThread) {
  TLatch* latch = NewLatch();
  ASSERT_NE(latch, nullptr);
  const int32_t before = AtomicRead(&LatchBalance);
  Lock(latch);
  Lock(latch);
  Unlock(latch);
  EXPECT_EQ(AtomicRead(&LatchBalance), before + 1);
  // A plain integer is enough, as join orders the write before the read.
  int32_t seen_elsewhere = 0;
  std::thread reader([&] { seen_elsewhere = AtomicRead(&LatchBalance); });
  reader.join();
  EXPECT_EQ(seen_elsewhere, before + 1);
  Unlock(latch);
  EXPECT_EQ(AtomicRead(&LatchBalance), before);

  // A thread that counts a Lock but leaves the lock behind the latch's back, then ends.
  std::thread leaver([&] {
    Lock(latch);
    // Leave frees the lock without counting, so the thread ends with its count at +1.
    latch->lock.Leave();
  });
  leaver.join();
  EXPECT_EQ(AtomicRead(&LatchBalance), before + 1);
  // Enter takes the lock uncounted, so the Unlock after it counts -1 on this thread. Together with
  // the +1 of the ended thread the sum is back at before.
  latch->lock.Enter();
  Unlock(latch);
  EXPECT_EQ(AtomicRead(&LatchBalance), before);

  // More than the 256 slots in latch_balance.cpp: with all 300 alive at once, at least 44 must
  // count in the shared counter.
  constexpr int kThreads = 300;
  std::vector<TLatch*> latches(kThreads);
  // One latch for each thread, so that none waits for another and all can hold at the same time.
  for (TLatch*& l : latches) l = NewLatch();
  std::atomic<int> holding{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Lock(latches[static_cast<size_t>(t)]);
      holding.fetch_add(1);
      // Keeps the thread alive with its latch held until the balance has been read.
      released.wait();
      Unlock(latches[static_cast<size_t>(t)]);
    });
  }
  // If some thread never gets its latch, the wait ends after 20 seconds and the check below fails
  // instead of the test hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (holding.load() < kThreads && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(holding.load(), kThreads);
  EXPECT_EQ(AtomicRead(&LatchBalance), before + kThreads);
  // Must come before the joins, because the threads end only once released.
  release.set_value();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(AtomicRead(&LatchBalance), before);
  for (TLatch*& l : latches) FreeLatch(&l);
  FreeLatch(&latch);
}

}  // namespace
}  // namespace korvo
