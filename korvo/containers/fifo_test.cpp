#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "korvo/containers/_fifo.h"
#include "korvo/platform/process.h"

namespace korvo {
namespace {

// Every test frees what it made: the counted allocations and the live objects balance again.
class FifoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    allocated_ = AtomicRead(&AllocateBalance);
    alive_ = AtomicRead(&BornKillBalance);
  }
  void TearDown() override {
    FreeFifo(&fifo_);
    EXPECT_EQ(AtomicRead(&AllocateBalance), allocated_);
    EXPECT_EQ(AtomicRead(&BornKillBalance), alive_);
  }

  void Put(const std::string& text) { ASSERT_EQ(WriteText(fifo_, text), true) << text; }
  std::string Take(int32_t n) { return ReadText(fifo_, n); }

  TFifo* fifo_ = nullptr;

 private:
  int32_t allocated_ = 0;
  int32_t alive_ = 0;
};

TEST_F(FifoTest, WriteAcrossTheEndOfTheRingReadsBackInOrder) {
  fifo_ = NewFifo(8, "ring");
  ASSERT_NE(fifo_, nullptr);
  Put("abcde");
  EXPECT_EQ(Take(3), "abc");
  Put("FGHIJK");  // positions 5, 6, 7, then 0, 1, 2
  EXPECT_EQ(fifo_->WritePos, 3);
  EXPECT_EQ(GetCount(fifo_), 8);
  char out[8];
  EXPECT_EQ(Read(fifo_, out, 8), 8);
  EXPECT_EQ(std::string(out, 8), "deFGHIJK");
  EXPECT_EQ(GetCount(fifo_), 0);
  EXPECT_EQ(fifo_->ReadPos, fifo_->WritePos);
}

TEST_F(FifoTest, WriteThatDoesNotFitIsRefusedWholeAndCounted) {
  fifo_ = NewFifo(8);
  Put("12345");
  EXPECT_EQ(Write(fifo_, "6789", 4), 0);
  EXPECT_EQ(GetLost(fifo_), 4);
  EXPECT_EQ(GetCount(fifo_), 5);
  EXPECT_EQ(Write(fifo_, "6789", 4, /*silent=*/true), 0);
  EXPECT_EQ(GetLost(fifo_), 4);
  EXPECT_EQ(Take(100), "12345");  // nothing of the refused writes came in
  SetLost(fifo_, 0);
  EXPECT_EQ(GetLost(fifo_), 0);
}

// Whatever SetLost stored, a refused counting write adds its length as a 64-bit counter does,
// wrapping past the top instead of overflowing.
TEST_F(FifoTest, LostCountsOnFromAnyStoredValue) {
  struct Case {
    int64_t stored;
    int64_t after;
  };
  const Case cases[] = {
      {0, 4},
      {-10, -6},
      {INT64_MAX - 4, INT64_MAX},
      {INT64_MAX - 3, INT64_MIN},
      {INT64_MAX, INT64_MIN + 3},
      {INT64_MAX - 1, INT64_MIN + 2},
      {-1, 3},
  };
  fifo_ = NewFifo(2);
  for (const Case& c : cases) {
    SetLost(fifo_, c.stored);
    EXPECT_EQ(Write(fifo_, "1234", 4), 0);
    EXPECT_EQ(GetLost(fifo_), c.after) << c.stored;
    EXPECT_FALSE(WriteText(fifo_, "1234", /*silent=*/true));
    EXPECT_EQ(GetLost(fifo_), c.after) << c.stored;
  }
}

TEST_F(FifoTest, EmptyOrMissingDataChangesNothing) {
  fifo_ = NewFifo(8);
  EXPECT_EQ(Write(fifo_, "x", 0), 0);
  EXPECT_EQ(Write(fifo_, "x", -5), 0);
  EXPECT_EQ(Write(fifo_, nullptr, 3), 0);
  EXPECT_EQ(GetLost(fifo_), 0);
  EXPECT_EQ(GetCount(fifo_), 0);
  EXPECT_TRUE(WriteText(fifo_, ""));
  char out[4];
  EXPECT_EQ(Read(fifo_, out, 4), 0);
  EXPECT_EQ(Read(fifo_, nullptr, 4), 0);
  EXPECT_EQ(ReadText(fifo_, 10), "");
}

TEST_F(FifoTest, GrowsGeometricallyOnlyWithinMaxSize) {
  fifo_ = NewFifo(8, "", 2);
  SetMaxSize(fifo_, 32);
  Put("abc");
  EXPECT_EQ(Take(1), "a");
  Put("def");  // the content now starts at offset 1: growth must keep its order
  ASSERT_EQ(GetCount(fifo_), 5);
  EXPECT_EQ(Write(fifo_, "ghij", 4), 4);
  EXPECT_EQ(GetCapacity(fifo_), 16);
  EXPECT_EQ(GetLost(fifo_), 0);
  std::string forty(40, 'z');
  EXPECT_FALSE(WriteText(fifo_, forty));  // would need 64 > 32: no growth at all
  EXPECT_EQ(GetCapacity(fifo_), 16);
  EXPECT_EQ(GetLost(fifo_), 40);
  EXPECT_EQ(Take(100), "bcdefghij");
}

TEST_F(FifoTest, GrowthTakesTheSmallestFittingPower) {
  fifo_ = NewFifo(4, "", 2);
  SetMaxSize(fifo_, 64);
  EXPECT_TRUE(WriteText(fifo_, std::string(20, 'q')));  // 4 -> 32, not 64
  EXPECT_EQ(GetCapacity(fifo_), 32);
}

TEST_F(FifoTest, GrowthProductsThatWrapEndTheGrowth) {
  // 8 * 10^9 does not fit in 32 bits: the wrapped product ends the search and nothing grows.
  // The source is never touched, since the write is refused before any copy.
  fifo_ = NewFifo(8, "", 10);
  EXPECT_EQ(GetGrowth(fifo_), 10);
  SetMaxSize(fifo_, INT32_MAX);
  const char one = 'x';
  EXPECT_EQ(Write(fifo_, &one, 1000000000), 0);
  EXPECT_EQ(GetCapacity(fifo_), 8);
  EXPECT_EQ(GetLost(fifo_), 1000000000);
}

TEST_F(FifoTest, CapacityZeroRefusesEverythingAndNeverGrows) {
  fifo_ = NewFifo(0, "", 4);
  ASSERT_NE(fifo_, nullptr);
  EXPECT_EQ(GetCapacity(fifo_), 0);
  EXPECT_FALSE(WriteText(fifo_, "abc"));
  EXPECT_EQ(GetLost(fifo_), 3);
  EXPECT_EQ(GetCapacity(fifo_), 0);
}

TEST_F(FifoTest, FailedGrowthLeavesTheFifoAsItWas) {
  fifo_ = NewFifo(8, "", 2);
  Put("12345");
  PlatformFailAllocationsAfter(0);
  const int32_t written = Write(fifo_, "6789", 4);
  PlatformFailAllocationsAfter(-1);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(GetCapacity(fifo_), 8);
  EXPECT_EQ(GetLost(fifo_), 4);
  EXPECT_EQ(Take(100), "12345");
}

TEST_F(FifoTest, GrowthSetterClamps) {
  fifo_ = NewFifo(8, "", -3);
  EXPECT_EQ(GetGrowth(fifo_), 0);
  const struct {
    int32_t given, stored;
  } cases[] = {{10, 4}, {-1, 0}, {0, 0}, {1, 1}, {3, 3}, {4, 4}, {INT32_MIN, 0}};
  for (const auto& c : cases) {
    SetGrowth(fifo_, c.given);
    EXPECT_EQ(GetGrowth(fifo_), c.stored) << c.given;
  }
  EXPECT_EQ(GetMaxSize(fifo_), kFifoDefaultMaxSize);
  SetMaxSize(fifo_, -7);
  EXPECT_EQ(GetMaxSize(fifo_), 0);
}

TEST_F(FifoTest, ShortRecordsComeBackWhole) {
  fifo_ = NewFifo(300);
  EXPECT_TRUE(WriteShort(fifo_, ""));
  EXPECT_EQ(GetCount(fifo_), 1);
  EXPECT_TRUE(WriteShort(fifo_, BoundedString(std::string(255, 'm'))));
  EXPECT_EQ(GetCount(fifo_), 257);
  EXPECT_FALSE(
      WriteShort(fifo_, BoundedString(std::string(60, 'n'))));  // 61 bytes do not fit in 43
  EXPECT_EQ(GetLost(fifo_), 61);
  BoundedString s("junk");
  EXPECT_TRUE(ReadShort(fifo_, &s));
  EXPECT_TRUE(s.Empty());
  EXPECT_TRUE(ReadShort(fifo_, &s));
  EXPECT_EQ(s.Str(), std::string(255, 'm'));
  s = "junk";
  EXPECT_FALSE(ReadShort(fifo_, &s));  // nothing there
  EXPECT_TRUE(s.Empty());
}

TEST_F(FifoTest, ShortRecordWithMissingBytesIsFalse) {
  fifo_ = NewFifo(16);
  const char partial[] = {5, 'a', 'b'};
  EXPECT_EQ(Write(fifo_, partial, 3), 3);
  BoundedString s;
  EXPECT_FALSE(ReadShort(fifo_, &s));
  EXPECT_EQ(s.Str(), "ab");
  EXPECT_EQ(GetCount(fifo_), 0);
}

// Records of changing lengths, two at a time, through a small ring: the length byte and the
// bytes meet the end of the ring at every position, and a dropped record leaves the next whole.
TEST_F(FifoTest, RecordsWrapAtEveryPositionOfTheRing) {
  fifo_ = NewFifo(23);
  const int32_t capacity = GetCapacity(fifo_);
  for (int k = 0; k < 300; ++k) {
    const std::string a(static_cast<size_t>(k * 7 % 11), static_cast<char>('a' + k % 26));
    const std::string b(static_cast<size_t>(k * 3 % 9), static_cast<char>('A' + k % 26));
    ASSERT_TRUE(WriteShort(fifo_, BoundedString(a))) << k;
    ASSERT_TRUE(WriteShort(fifo_, BoundedString(b))) << k;
    BoundedString s;
    if (k % 5 == 0) {
      ASSERT_TRUE(ReadShort(fifo_, nullptr)) << k;
    } else {
      ASSERT_TRUE(ReadShort(fifo_, &s)) << k;
      EXPECT_EQ(s.Str(), a) << k;
    }
    ASSERT_TRUE(ReadShort(fifo_, &s)) << k;
    EXPECT_EQ(s.Str(), b) << k;
    ASSERT_EQ(GetCount(fifo_), 0) << k;
  }
  EXPECT_EQ(GetCapacity(fifo_), capacity);
  EXPECT_EQ(GetLost(fifo_), 0);
}

// Every record length, each byte different from its neighbours, through a ring whose size
// shares no factor with the lengths: every copy size meets the end of the ring at changing
// places, in one piece and in two, and comes back byte for byte; so do plain writes and reads.
TEST_F(FifoTest, RecordsOfEveryLengthComeBackByteForByte) {
  fifo_ = NewFifo(701);
  for (int round = 0; round < 3; ++round) {
    for (int length = 0; length <= 255; ++length) {
      std::string bytes(static_cast<size_t>(length), '\0');
      for (int i = 0; i < length; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>(i * 7 + length + round);
      ASSERT_TRUE(WriteShort(fifo_, BoundedString(bytes))) << length;
      BoundedString s;
      ASSERT_TRUE(ReadShort(fifo_, &s)) << length;
      ASSERT_EQ(s.Str(), bytes) << length;
      ASSERT_EQ(Write(fifo_, bytes.data(), length), length) << length;
      std::string back(static_cast<size_t>(length), '\0');
      ASSERT_EQ(Read(fifo_, back.data(), length), length) << length;
      ASSERT_EQ(back, bytes) << length;
    }
  }
  EXPECT_EQ(GetCount(fifo_), 0);
}

TEST_F(FifoTest, ResizeKeepsContentThatFitsAndDropsContentThatDoesNot) {
  fifo_ = NewFifo(8);
  Put("xyz");
  Take(2);
  Put("abcd");  // "zabcd" from offset 2
  Resize(fifo_, 5);
  EXPECT_EQ(GetCapacity(fifo_), 5);
  EXPECT_EQ(fifo_->ReadPos, 0);
  EXPECT_EQ(GetCount(fifo_), 5);
  EXPECT_EQ(GetLost(fifo_), 0);
  Resize(fifo_, 4);
  EXPECT_EQ(GetCapacity(fifo_), 4);
  EXPECT_EQ(GetCount(fifo_), 0);
  EXPECT_EQ(GetLost(fifo_), 5);
  Put("1234");
  Resize(fifo_, -1);
  EXPECT_EQ(GetCapacity(fifo_), 0);
  EXPECT_EQ(GetLost(fifo_), 9);
  EXPECT_FALSE(WriteText(fifo_, "a"));
}

TEST_F(FifoTest, ResizeThatCannotReallocateKeepsEverything) {
  fifo_ = NewFifo(8);
  Put("abcdef");
  Take(4);
  Put("ghij");
  PlatformFailAllocationsAfter(0);  // no new ring
  Resize(fifo_, 64);
  PlatformFailAllocationsAfter(-1);
  EXPECT_EQ(GetCapacity(fifo_), 8);
  EXPECT_EQ(GetLost(fifo_), 0);
  EXPECT_EQ(Take(100), "efghij");
}

TEST_F(FifoTest, NameIsKeptAndCutTo255Bytes) {
  fifo_ = NewFifo(1, BoundedString(std::string(300, 'n')));
  EXPECT_EQ(GetName(fifo_).Str(), std::string(255, 'n'));
}

TEST(FifoNull, EveryOperationOnNullIsNeutral) {
  TFifo* none = nullptr;
  char buf[4] = {};
  EXPECT_EQ(Write(none, buf, 4), 0);
  EXPECT_EQ(Read(none, buf, 4), 0);
  EXPECT_FALSE(WriteShort(none, "a"));
  BoundedString s("x");
  EXPECT_FALSE(ReadShort(none, &s));
  EXPECT_TRUE(s.Empty());
  EXPECT_FALSE(WriteText(none, "a"));
  EXPECT_EQ(ReadText(none, 5), "");
  EXPECT_EQ(GetCount(none), 0);
  EXPECT_EQ(GetCapacity(none), 0);
  EXPECT_EQ(GetGrowth(none), 0);
  EXPECT_EQ(GetMaxSize(none), 0);
  EXPECT_EQ(GetLost(none), 0);
  EXPECT_TRUE(GetName(none).Empty());
  Resize(none, 5);
  SetGrowth(none, 2);
  SetMaxSize(none, 2);
  SetLost(none, 2);
  FreeFifo(&none);
  FreeFifo(nullptr);
}

TEST(FifoModule, StartAndStopPairUp) {
  FifoStart();
  FifoStart();
  FifoStop();
  FifoStop();
}

// One producer, one consumer, a small ring that is often full: the producer never waits inside
// the FIFO, it retries a refused record; every record arrives once, whole and in order, and the
// lost-byte count is exactly what the producer saw refused.
TEST_F(FifoTest, ProducerAndConsumerThreadsMoveRecordsWhole) {
  fifo_ = NewFifo(64);
  constexpr int kRecords = 20000;
  auto record = [](int i) {
    std::string text = std::to_string(i) + ":";
    text.append(static_cast<size_t>(i % 40), static_cast<char>('a' + i % 26));
    return text;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::atomic<bool> late{false};
  int64_t refused_bytes = 0;
  std::thread producer([&] {
    for (int i = 0; i < kRecords && !late.load(); ++i) {
      const std::string text = record(i);
      while (!WriteShort(fifo_, BoundedString(text))) {
        refused_bytes += static_cast<int64_t>(text.size()) + 1;
        if (std::chrono::steady_clock::now() > deadline) {
          late = true;
          break;
        }
        std::this_thread::yield();
      }
    }
  });
  int received = 0;
  int torn = 0;
  while (received < kRecords && std::chrono::steady_clock::now() < deadline) {
    BoundedString s;
    if (!ReadShort(fifo_, &s)) {
      if (!s.Empty()) ++torn;
      std::this_thread::yield();
      continue;
    }
    if (s.Str() != record(received)) ++torn;
    ++received;
  }
  late = received < kRecords;
  producer.join();
  EXPECT_EQ(received, kRecords);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(GetCount(fifo_), 0);
  EXPECT_EQ(GetLost(fifo_), refused_bytes);
}

}  // namespace
}  // namespace korvo
