#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "korvo/core/_alloc.h"

namespace korvo {
namespace {

TEST(StartCounterTest, FirstStartAndLastStopActStrayStopsDoNothing) {
  TStartCounter counter;
  EXPECT_FALSE(LastStop(&counter));  // stray: nothing was started
  EXPECT_EQ(StartCount(&counter), 0);
  EXPECT_TRUE(FirstStart(&counter));
  EXPECT_FALSE(FirstStart(&counter));
  EXPECT_FALSE(LastStop(&counter));
  EXPECT_TRUE(LastStop(&counter));
  EXPECT_FALSE(LastStop(&counter));
  EXPECT_EQ(StartCount(&counter), 0);
  // The stray stops above did not swallow this start.
  EXPECT_TRUE(FirstStart(&counter));
  EXPECT_TRUE(LastStop(&counter));
}

// Stops outnumber starts from many threads at once: the count never goes below 0, and every
// stop that acted matches a start that acted.
TEST(StartCounterTest, ConcurrentStartsAndStraysStayBalanced) {
  TStartCounter counter;
  std::atomic<int> first{0}, last{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        if (FirstStart(&counter)) ++first;
        if (LastStop(&counter)) ++last;
        if (LastStop(&counter)) ++last;  // one stray stop per pass
        EXPECT_GE(StartCount(&counter), 0);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(StartCount(&counter), 0);
  EXPECT_EQ(first.load(), last.load());
  EXPECT_GE(first.load(), 1);
}

}  // namespace
}  // namespace korvo
