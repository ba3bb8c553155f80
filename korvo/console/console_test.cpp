#include <gtest/gtest.h>

#include <string>

#include "korvo/console/_ASCIO.h"
#include "korvo/platform/thread.h"

namespace korvo {
namespace {

// A console thread that leaves its queue alone, so a test owns both ends of it.
class IdleThread : public TStdIOThread {
 public:
  explicit IdleThread(int32_t capacity) : TStdIOThread(capacity) {}
  void Execute() override {
    PlatformEvent never(true, false);
    while (!PlatformTerminationRequested(this)) PlatformWaitForEvent(&never, 1);
  }
};

// One whose body waits for good, as the input thread waits for a key press.
class StuckThread : public TStdIOThread {
 public:
  StuckThread() : TStdIOThread(kStdIOQueueLines) { StopWait = 1; }
  void Execute() override { PlatformWaitForEvent(Never(), kPlatformInfinite); }
  static PlatformEvent* Never() {
    static PlatformEvent* never = new PlatformEvent(true, false);  // outlives the thread
    return never;
  }
};

class ConsoleQueue : public ::testing::Test {
 protected:
  void SetUp() override { AllocStart(); }
  void TearDown() override { AllocStop(); }
};

TEST_F(ConsoleQueue, KeepsOrderAndHoldsAtMost65535Lines) {
  TStdIOThread* thread = new IdleThread(kStdIOQueueLines);
  ASSERT_TRUE(PlatformStartThread(thread));
  for (int32_t i = 0; i < kStdIOQueueLines; ++i) ASSERT_TRUE(Push(thread, std::to_string(i))) << i;
  EXPECT_FALSE(Push(thread, "one too many"));
  std::string text = "stale";
  ASSERT_TRUE(Pop(thread, &text));
  EXPECT_EQ(text, "0");
  EXPECT_TRUE(Push(thread, "room again"));
  EXPECT_FALSE(Push(thread, "full again"));
  for (int32_t i = 1; i < kStdIOQueueLines; ++i) {
    ASSERT_TRUE(Pop(thread, &text));
    ASSERT_EQ(text, std::to_string(i));
  }
  ASSERT_TRUE(Pop(thread, &text));
  EXPECT_EQ(text, "room again");
  text = "stale";
  EXPECT_FALSE(Pop(thread, &text));
  EXPECT_EQ(text, "");
  FreeStdIOThread(&thread);
  EXPECT_EQ(thread, nullptr);
}

TEST_F(ConsoleQueue, EmptyTextIsQueuedLikeAnyOther) {
  TStdIOThread* thread = new IdleThread(2);
  ASSERT_TRUE(PlatformStartThread(thread));
  EXPECT_TRUE(Push(thread, ""));
  EXPECT_TRUE(Push(thread, "\r\n"));
  EXPECT_FALSE(Push(thread, "x"));
  std::string text;
  EXPECT_TRUE(Pop(thread, &text));
  EXPECT_EQ(text, "");
  EXPECT_TRUE(Pop(thread, &text));
  EXPECT_EQ(text, "\r\n");
  EXPECT_FALSE(Pop(thread, nullptr));
  FreeStdIOThread(&thread);
}

TEST_F(ConsoleQueue, WorksWithoutALatch) {
  TStdIOThread* thread = new IdleThread(1);
  FreeLatch(&thread->Latch);
  ASSERT_TRUE(PlatformStartThread(thread));
  EXPECT_TRUE(Push(thread, "a"));
  std::string text;
  EXPECT_TRUE(Pop(thread, &text));
  EXPECT_EQ(text, "a");
  FreeStdIOThread(&thread);
}

TEST_F(ConsoleQueue, NullObjectsDoNothing) {
  EXPECT_FALSE(Push(nullptr, "a"));
  std::string text = "stale";
  EXPECT_FALSE(Pop(nullptr, &text));
  EXPECT_EQ(text, "");
  EXPECT_EQ(ReadLine(nullptr), "");
  WriteLine(nullptr, "a");
  TStdIOThread* none = nullptr;
  FreeStdIOThread(&none);
  FreeStdIOThread(nullptr);
  // A wrapper whose thread is gone reads nothing and drops what it is given.
  TStdOut* orphan = NewObject<TStdOut>();
  ASSERT_NE(orphan, nullptr);
  FreeStdIOThread(&orphan->Thread);
  EXPECT_EQ(ReadLine(orphan), "");
  WriteLine(orphan, "a");
  SafeFree(&orphan);
}

TEST_F(ConsoleQueue, DestroyingAThreadStuckInAWaitLeavesItBehind) {
  TStdIOThread* thread = new StuckThread();
  ASSERT_TRUE(PlatformStartThread(thread));
  EXPECT_TRUE(Push(thread, "queued"));
  FreeStdIOThread(&thread);  // returns: the body is suspended after 1 ms, not waited for
  // The suspended body would run on here; it parks instead of touching the freed queue.
  PlatformSetEvent(StuckThread::Never());
}

TEST_F(ConsoleQueue, AThreadToldToStopEarlierIsStillWaitedFor) {
  TStdIOThread* thread = new IdleThread(1);
  ASSERT_TRUE(PlatformStartThread(thread));
  PlatformRequestTermination(thread);
  FreeStdIOThread(&thread);  // the queue is freed only after the body returned
}

TEST_F(ConsoleQueue, WrappersAreMadeOnceAndTheirDeathResetsTheHolder) {
  ASCIOStart();
  TStdIn* in = GetStdIn();
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(GetStdIn(), in);
  EXPECT_TRUE(PlatformThreadStarted(in->Thread));
  EXPECT_EQ(in->Thread->MaxLines, kStdIOQueueLines);
  EXPECT_EQ(in->Thread->StopWait, 1u);
  TStdOut* out = GetStdOut();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(GetStdOut(), out);
  EXPECT_EQ(out->Thread->StopWait, 0u);
  EXPECT_NE(static_cast<TStdIOWrapper*>(out), static_cast<TStdIOWrapper*>(in));

  ASCIOStart();  // a repeated start and its stop do nothing
  ASCIOStop();
  EXPECT_EQ(GetStdIn(), in);

  // The whole stop returns at once, whether standard input is a terminal, a pipe nobody
  // writes, or at its end.
  ASCIOStop();
  TStdIn* again = GetStdIn();
  ASSERT_NE(again, nullptr);
  SafeFree(&again);  // the holder was linked: it is reset, so the next call makes a new one
  EXPECT_NE(GetStdIn(), nullptr);
  ASCIOStart();
  ASCIOStop();
}

TEST_F(ConsoleQueue, AStopWithoutAStartLeavesTheNextStopItsWork) {
  ASCIOStop();  // stray: nothing was started
  ASCIOStart();
  ASSERT_NE(GetStdOut(), nullptr);
  const int32_t live = Count(TheRegistry);
  ASCIOStop();  // the matching stop destroys the wrapper with its thread and latch
  EXPECT_LT(Count(TheRegistry), live);
}

}  // namespace
}  // namespace korvo
