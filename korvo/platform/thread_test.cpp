/*
 * Checks the thread and event calls on real threads: a lambda serves as the body, and atomics
 * carry what it did back to the test. Objects a body refers to are declared ahead of its thread,
 * so the thread is stopped before they go out of scope. Where a thread is parked for good instead,
 * the event it waits on is kept for the rest of the process. Short timed waits show that something
 * has not happened.
 */
#include "korvo/platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "korvo/platform/platform_test_util.h"
#include "korvo/platform/process.h"

namespace korvo {
namespace {

// A thread whose body is a test's lambda.
class LambdaThread : public PlatformThread {
 public:
  explicit LambdaThread(std::function<void(LambdaThread*)> body) : body_(std::move(body)) {}
  // Stopping has to happen here, because the base destructor's own wait comes only after body_ is
  // destroyed. A suspended thread is skipped, as it would never end. For a thread that was never
  // started the unlimited wait answers kPlatformWaitFailed at once, so destruction does not hang.
  ~LambdaThread() override {
    // The body uses body_, so the thread is stopped before the member goes.
    if (!PlatformThreadSuspended(this)) {
      PlatformRequestTermination(this);
      PlatformWaitForThread(this, kPlatformInfinite);
    }
  }
  void Execute() override { body_(this); }

 private:
  std::function<void(LambdaThread*)> body_;
};

TEST(PlatformThread, RunsItsBodyOnlyAfterStartOnItsOwnThread) {
  std::atomic<int> runs{0};
  std::atomic<uint32_t> body_tid{0};
  LambdaThread thread([&](LambdaThread*) {
    body_tid = PlatformThreadId();
    ++runs;
  });
  EXPECT_FALSE(PlatformThreadStarted(&thread));
  EXPECT_EQ(PlatformThreadIdOf(&thread), 0u);
  // Before the start the two kinds of wait differ: a limited one runs out its 5 ms, while an
  // unlimited one must refuse at once, since nothing could ever end it.
  EXPECT_EQ(PlatformWaitForThread(&thread, 5), kPlatformWaitTimeout);
  EXPECT_EQ(PlatformWaitForThread(&thread, kPlatformInfinite), kPlatformWaitFailed);
  EXPECT_EQ(runs.load(), 0);

  ASSERT_TRUE(PlatformStartThread(&thread));
  EXPECT_FALSE(PlatformStartThread(&thread));
  EXPECT_NE(PlatformThreadIdOf(&thread), 0u);
  EXPECT_EQ(PlatformWaitForThread(&thread, kPlatformInfinite), kPlatformWaitObject0);
  EXPECT_EQ(runs.load(), 1);
  // Compared only after the wait, when the body has surely stored its id. This also shows that the
  // id can still be asked for once the thread has ended.
  EXPECT_EQ(body_tid.load(), PlatformThreadIdOf(&thread));
  EXPECT_NE(body_tid.load(), PlatformThreadId());
  // An ended thread cannot be suspended, and waiting for it answers at once.
  EXPECT_FALSE(PlatformSuspendThread(&thread));
  EXPECT_EQ(PlatformWaitForThread(&thread, 0), kPlatformWaitObject0);
}

TEST(PlatformThread, NeverStartedThreadNeverRunsItsBody) {
  std::atomic<int> runs{0};
  {
    LambdaThread thread([&](LambdaThread*) { ++runs; });
    // The refused suspension leaves the thread unsuspended, so the destructor at the end of this
    // block takes its request-and-wait path on a thread that never ran.
    EXPECT_FALSE(PlatformSuspendThread(&thread));
  }
  EXPECT_EQ(runs.load(), 0);
}

TEST(PlatformThread, DestructionRequestsTerminationAndWaits) {
  std::atomic<bool> finished{false};
  {
    LambdaThread thread([&](LambdaThread* self) {
      while (!PlatformTerminationRequested(self)) std::this_thread::yield();
      // Set only after the loop has seen the request, so finding it true after the block proves
      // that the destructor both requested termination and waited for the body to return.
      finished = true;
    });
    ASSERT_TRUE(PlatformStartThread(&thread));
    // Nothing has requested termination yet, so the body is still looping and the 10 ms must run
    // out.
    EXPECT_EQ(PlatformWaitForThread(&thread, 10), kPlatformWaitTimeout);
  }
  EXPECT_TRUE(finished.load());
}

// Keeps an object alive (and reachable, for the leak checker) for the rest of the process, for
// threads that are left parked with a reference to it.
template <class T>
T* Kept(T* object) {
  // The vector is itself allocated and never deleted, so no static destructor drops its entries at
  // exit, and the empty deleter means that dropping an entry would not free the object either.
  // There is no lock around the list, so calls must not overlap.
  static std::vector<std::shared_ptr<void>>* kept = new std::vector<std::shared_ptr<void>>();
  kept->emplace_back(object, [](void*) {});
  return object;
}

TEST(PlatformThread, SuspendedInAWaitNeverRunsOnAndIsNotWaitedFor) {
  // Both outlive the thread that is left behind (leaked on purpose), and are fresh for every
  // run of the test, so a repeated run never finds the event already set.
  PlatformEvent* never_before = Kept(new PlatformEvent(true, false));
  std::atomic<int>* after_wait = Kept(new std::atomic<int>(0));
  std::atomic<bool> waiting{false};
  auto* thread = new LambdaThread([&waiting, never_before, after_wait](LambdaThread*) {
    waiting = true;
    PlatformWaitForEvent(never_before, kPlatformInfinite);
    ++*after_wait;
  });
  ASSERT_TRUE(PlatformStartThread(thread));
  // The flag goes up just before the wait, so the thread may not be inside it yet. That is enough:
  // the suspension then takes hold when the wait is entered.
  ASSERT_TRUE(Eventually([&] { return waiting.load(); }));
  ASSERT_TRUE(PlatformSuspendThread(thread));
  EXPECT_TRUE(PlatformSuspendThread(thread));  // a second suspension changes nothing
  EXPECT_TRUE(PlatformThreadSuspended(thread));
  EXPECT_EQ(PlatformWaitForThread(thread, 5), kPlatformWaitTimeout);
  EXPECT_EQ(PlatformWaitForThread(thread, kPlatformInfinite), kPlatformWaitFailed);
  delete thread;  // returns although the body never ends
  // Setting the event would let an unsuspended body go on to the increment. The 50 ms give it time
  // to do so, and a count still at 0 shows that the thread stayed parked.
  PlatformSetEvent(never_before);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(after_wait->load(), 0);
}

TEST(PlatformThread, SuspensionOfARunningBodyWaitsForItsNextWait) {
  PlatformEvent* never = Kept(new PlatformEvent(true, false));  // outlives the parked thread
  std::atomic<bool> go{false};
  std::atomic<int> steps{0};
  auto* thread = new LambdaThread([&go, &steps, never](LambdaThread*) {
    while (!go) std::this_thread::yield();
    ++steps;  // still runs: the suspension waits for the next platform wait
    PlatformWaitForEvent(never, kPlatformInfinite);
    ++steps;
  });
  ASSERT_TRUE(PlatformStartThread(thread));
  // The release must come from another thread, because PlatformSuspendThread blocks the test's own
  // thread until the body reaches its wait, which it cannot do before go is set.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    go = true;
  });
  EXPECT_TRUE(PlatformSuspendThread(thread));
  releaser.join();
  // Exactly 1: the increment before the wait ran although the suspension was already asked for,
  // and the one after it did not.
  EXPECT_EQ(steps.load(), 1);
  delete thread;
  PlatformSetEvent(never);
}

TEST(PlatformThread, PriorityIsKeptAndOnlyTheSevenLevelsAreAccepted) {
  LambdaThread thread([](LambdaThread* self) {
    while (!PlatformTerminationRequested(self)) std::this_thread::yield();
  });
  EXPECT_EQ(PlatformGetThreadPriority(&thread), kPlatformPriorityNormal);
  EXPECT_TRUE(PlatformSetThreadPriority(&thread, kPlatformPriorityLowest));
  // 3 lies between the accepted levels 2 and 15, so it is refused, and the next line checks that
  // the earlier setting survived.
  EXPECT_FALSE(PlatformSetThreadPriority(&thread, 3));
  EXPECT_EQ(PlatformGetThreadPriority(&thread), kPlatformPriorityLowest);
  ASSERT_TRUE(PlatformStartThread(&thread));
  // The body loops until the thread is destroyed, so these changes reach a running thread. The
  // answer must match even where the system refuses a raise.
  for (int32_t priority :
       {kPlatformPriorityIdle, kPlatformPriorityBelowNormal, kPlatformPriorityAboveNormal,
        kPlatformPriorityHighest, kPlatformPriorityTimeCritical, kPlatformPriorityNormal}) {
    EXPECT_TRUE(PlatformSetThreadPriority(&thread, priority));
    EXPECT_EQ(PlatformGetThreadPriority(&thread), priority);
  }
}

TEST(PlatformThread, NullThreadAndEventDoNothing) {
  EXPECT_FALSE(PlatformStartThread(nullptr));
  PlatformRequestTermination(nullptr);
  EXPECT_FALSE(PlatformTerminationRequested(nullptr));
  EXPECT_EQ(PlatformWaitForThread(nullptr, 0), kPlatformWaitFailed);
  EXPECT_FALSE(PlatformSuspendThread(nullptr));
  EXPECT_FALSE(PlatformThreadSuspended(nullptr));
  EXPECT_FALSE(PlatformSetThreadPriority(nullptr, 0));
  EXPECT_EQ(PlatformGetThreadPriority(nullptr), 0);
  EXPECT_EQ(PlatformThreadIdOf(nullptr), 0u);
  EXPECT_FALSE(PlatformSetEvent(nullptr));
  EXPECT_FALSE(PlatformResetEvent(nullptr));
  EXPECT_EQ(PlatformWaitForEvent(nullptr, 0), kPlatformWaitFailed);
}

TEST(PlatformEvent, AutoResetReleasesOneWaitAndRemembersASet) {
  PlatformEvent event(false, false);
  EXPECT_EQ(PlatformWaitForEvent(&event, 0), kPlatformWaitTimeout);
  PlatformSetEvent(&event);  // nobody waits: remembered
  EXPECT_EQ(PlatformWaitForEvent(&event, 0), kPlatformWaitObject0);
  EXPECT_EQ(PlatformWaitForEvent(&event, 5), kPlatformWaitTimeout);

  std::atomic<int> released{0};
  std::thread a([&] {
    // The limit of ten seconds turns a lost set into a failed count instead of a test that hangs
    // in join.
    if (PlatformWaitForEvent(&event, 10000) == kPlatformWaitObject0) ++released;
  });
  std::thread b([&] {
    if (PlatformWaitForEvent(&event, 10000) == kPlatformWaitObject0) ++released;
  });
  PlatformSetEvent(&event);
  // The second set must wait until the first is consumed. Two sets in a row on an event that is
  // still set would count as one, and one of the threads would time out.
  ASSERT_TRUE(Eventually([&] { return released.load() == 1; }));
  PlatformSetEvent(&event);
  a.join();
  b.join();
  EXPECT_EQ(released.load(), 2);
}

TEST(PlatformEvent, ManualResetStaysSetUntilReset) {
  PlatformEvent event(true, true);
  EXPECT_EQ(PlatformWaitForEvent(&event, 0), kPlatformWaitObject0);
  EXPECT_EQ(PlatformWaitForEvent(&event, kPlatformInfinite), kPlatformWaitObject0);
  EXPECT_TRUE(PlatformResetEvent(&event));
  EXPECT_EQ(PlatformWaitForEvent(&event, 5), kPlatformWaitTimeout);

  std::atomic<int> released{0};
  std::thread a([&] {
    if (PlatformWaitForEvent(&event, kPlatformInfinite) == kPlatformWaitObject0) ++released;
  });
  std::thread b([&] {
    if (PlatformWaitForEvent(&event, kPlatformInfinite) == kPlatformWaitObject0) ++released;
  });
  // One set is enough for both threads, even for one that begins to wait only afterwards, because
  // no wait consumes it.
  PlatformSetEvent(&event);
  a.join();
  b.join();
  EXPECT_EQ(released.load(), 2);
}

}  // namespace
}  // namespace korvo
