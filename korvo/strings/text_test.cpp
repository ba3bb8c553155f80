/*
 * Exercises the text buffer through its free functions and compares the counts, capacities and
 * bytes they return with worked-out values. Apart from the null case, a test builds its own text
 * in a local owner that frees it at scope end, so no state passes from one test to the next.
 * Contents are read back either line by line through a helper or as one CR LF byte string. The
 * last test shares one text between writer threads and a reader, and joins them before it counts.
 */
#include "korvo/strings/text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "korvo/platform/process.h"

namespace korvo {
namespace {

// GetCount and GetLine each take the latch separately, so the copy is consistent only while no
// other thread changes the text.
std::vector<std::string> Lines(TText* text) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < GetCount(text); ++i) {
    BoundedString line;
    GetLine(text, static_cast<uint32_t>(i), &line);
    out.push_back(line.Str());
  }
  return out;
}

// Owns a text for one test.
struct Text {
  // The text is null when NewText fails. Copying this struct would make two destructors free the
  // same text.
  Text(int32_t capacity, int32_t step) : text(NewText(capacity, step)) {}
  ~Text() { FreeText(&text); }
  TText* text;
};

TEST(Text, NullTextDoesNothing) {
  TText* none = nullptr;
  EXPECT_EQ(GetCount(none), 0);
  EXPECT_EQ(GetCapacity(none), 0);
  EXPECT_EQ(MemorySize(none), 0);
  EXPECT_EQ(GetText(none), "");
  SetCapacity(none, 3);
  SetCount(none, 3);
  AddLine(none, BoundedString("x"));
  InsertLine(none, 0, BoundedString("x"));
  SetText(none, "a\r\n");
  ForEachLine(
      none, [](int32_t, const BoundedString&, bool*, void*) {}, nullptr, false);
  BoundedString line("keep");
  GetLine(none, 0, &line);
  // GetLine returns on a null text before it clears the destination, so the old content stays.
  EXPECT_EQ(line.Str(), "keep");
  FreeText(&none);
}

TEST(Text, CapacityGrowsInSteps) {
  Text zero(0, 0);
  ASSERT_NE(zero.text, nullptr);
  // A step of 0 is raised to 1. From there half the capacity rounds down to 0 or 1, so the first
  // three lines give capacities 1, 2 and 3; growth by more than one slot starts later, from 4 to
  // 6.
  EXPECT_EQ(zero.text->Delta, 1);
  for (int32_t i = 1; i <= 3; ++i) {
    AddLine(zero.text, BoundedString("x"));
    EXPECT_EQ(GetCapacity(zero.text), i);
  }
  Text sixteen(0, 16);
  AddLine(sixteen.text, BoundedString("first"));
  EXPECT_EQ(GetCapacity(sixteen.text), 16);
  Text initial(5, 4);
  // An explicit capacity is taken as given and not rounded to a multiple of Delta, here 4.
  EXPECT_EQ(GetCapacity(initial.text), 5);
  EXPECT_EQ(GetCount(initial.text), 0);
}

// Past Delta a full text grows by half, so appending many lines resizes the slot block a
// number of times that grows with the logarithm of the count, never below a step of Delta and
// always to a multiple of it.
TEST(Text, CapacityGrowsByHalfBeyondDelta) {
  for (int32_t step : {1, 4, 16}) {
    Text t(0, step);
    int32_t resizes = 0, capacity = 0;
    for (int32_t i = 0; i < 20000; ++i) {
      AddLine(t.text, BoundedString(std::to_string(i)));
      int32_t now = GetCapacity(t.text);
      if (now != capacity) {
        ++resizes;
        EXPECT_GE(now - capacity, step);
        EXPECT_EQ(now % step, 0);
        capacity = now;
      }
    }
    EXPECT_EQ(GetCount(t.text), 20000);
    // With step 1 the capacities run 1, 2, 3, 4, 6, 9, 13 and so on up to 18207 and 27310, which
    // is 26 resizes.
    EXPECT_LE(resizes, 30) << step;
    // The last growth starts from a full block of fewer than 20000 slots, adds at most half of
    // that, and rounding to Delta adds less than one step.
    EXPECT_LE(capacity, 20000 + 20000 / 2 + step) << step;
    BoundedString line;
    GetLine(t.text, 12345, &line);
    EXPECT_EQ(line.Str(), "12345");
  }
}

TEST(Text, InsertAndGetLine) {
  Text t(0, 4);
  AddLine(t.text, BoundedString("b"));
  AddLine(t.text, BoundedString("c"));
  InsertLine(t.text, 0, BoundedString("a"));
  InsertLine(t.text, 3, BoundedString("d"));
  // The count is 4 here, so index 4 would append while 5 is ignored.
  InsertLine(t.text, 5, BoundedString("past the count"));
  InsertLine(t.text, 2, BoundedString());
  EXPECT_EQ(Lines(t.text), (std::vector<std::string>{"a", "b", "", "c", "d"}));
  BoundedString line("x");
  for (uint32_t index : {5u, 6u, static_cast<uint32_t>(-1)}) {
    // Refilled before each read, so that an empty result proves GetLine cleared it.
    line = BoundedString("x");
    GetLine(t.text, index, &line);
    EXPECT_TRUE(line.Empty()) << index;
  }
  BoundedString full(std::string(255, 'f'));
  AddLine(t.text, full);
  GetLine(t.text, 5, &line);
  EXPECT_EQ(line, full);
}

TEST(Text, SetCountAndSetCapacity) {
  Text t(0, 4);
  SetCount(t.text, 5);
  EXPECT_EQ(GetCount(t.text), 5);
  // Five lines need a multiple of 4, hence 8 slots.
  EXPECT_EQ(GetCapacity(t.text), 8);
  EXPECT_EQ(Lines(t.text), std::vector<std::string>(5, ""));
  for (int32_t i = 0; i < 5; ++i) {
    // Cuts the text to i lines so that AddLine writes at index i. The first pass drops the five
    // empty lines; later passes find the count already at i.
    SetCount(t.text, i);
    AddLine(t.text, BoundedString(std::string(1, char('a' + i))));
  }
  EXPECT_EQ(Lines(t.text), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  SetCount(t.text, 2);
  EXPECT_EQ(Lines(t.text), (std::vector<std::string>{"a", "b"}));
  // Lowering the count releases lines but keeps the slot block.
  EXPECT_EQ(GetCapacity(t.text), 8);
  SetCount(t.text, -3);
  EXPECT_EQ(GetCount(t.text), 0);

  SetText(t.text, "1\r2\r3\r4\r5\r");
  SetCapacity(t.text, 2);
  EXPECT_EQ(Lines(t.text), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(GetCapacity(t.text), 2);
  SetCapacity(t.text, -1);
  EXPECT_EQ(GetCapacity(t.text), 0);
  EXPECT_EQ(GetCount(t.text), 0);
}

TEST(Text, FailedSlotGrowthDoesNotInsert) {
  Text t(0, 4);
  AddLine(t.text, BoundedString("a"));
  SetCount(t.text, 4);  // full
  PlatformFailAllocationsAfter(0);
  // Needs a block of 8 slots; when that cannot be had, the insert returns before any line is
  // moved.
  AddLine(t.text, BoundedString("not inserted"));
  // Asks for 12 slots; the count is then limited to the 4 that exist.
  SetCount(t.text, 10);
  PlatformFailAllocationsAfter(-1);
  EXPECT_EQ(GetCount(t.text), 4);
  EXPECT_EQ(GetCapacity(t.text), 4);
  BoundedString line;
  GetLine(t.text, 0, &line);
  EXPECT_EQ(line.Str(), "a");
}

TEST(Text, SetTextAndGetText) {
  struct Case {
    std::string in;
    std::vector<std::string> lines;
    std::string out;
  } cases[] = {
      {"a\r\n\r\n", {"a", ""}, "a\r\n\r\n"},
      {"a\r\nb", {"a", "b"}, "a\r\nb\r\n"},
      {"", {}, ""},
      {std::string("ab\0cd\r", 6), {"ab"}, "ab\r\n"},
      {"\n\nx\n\ry", {"x", "y"}, "x\r\ny\r\n"},
      {std::string(300, 'L') + "\r", {std::string(255, 'L')}, std::string(255, 'L') + "\r\n"},
  };
  // One text serves all cases, so each SetText must also remove the lines of the case before.
  Text t(0, 2);
  for (const Case& c : cases) {
    SetText(t.text, c.in);
    EXPECT_EQ(Lines(t.text), c.lines);
    EXPECT_EQ(GetText(t.text), c.out);
  }
}

TEST(Text, ForEachLineBothWaysAndStop) {
  Text t(0, 4);
  SetText(t.text, "a\rb\rc\r");
  struct Seen {
    std::vector<int32_t> indexes;
    std::string bytes;
    // The number of calls never equals -1, so by default the walk is not stopped.
    int32_t stop_after = -1;
  };
  auto visit = [](int32_t index, const BoundedString& line, bool* stop, void* user) {
    auto* seen = static_cast<Seen*>(user);
    seen->indexes.push_back(index);
    seen->bytes += line.Str();
    if (static_cast<int32_t>(seen->indexes.size()) == seen->stop_after) *stop = true;
  };
  Seen forward;
  ForEachLine(t.text, visit, &forward, false);
  EXPECT_EQ(forward.indexes, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(forward.bytes, "abc");
  Seen backward;
  ForEachLine(t.text, visit, &backward, true);
  EXPECT_EQ(backward.indexes, (std::vector<int32_t>{2, 1, 0}));
  EXPECT_EQ(backward.bytes, "cba");
  Seen once;
  once.stop_after = 1;
  ForEachLine(t.text, visit, &once, false);
  EXPECT_EQ(once.indexes.size(), 1u);
  ForEachLine(t.text, nullptr, nullptr, false);
}

TEST(Text, ForwardWalkVisitsLinesTheVisitorAppends) {
  Text t(0, 4);
  SetText(t.text, "x\r");
  struct Data {
    TText* text;
    int32_t calls = 0;
  } data{t.text};
  ForEachLine(
      t.text,
      [](int32_t index, const BoundedString&, bool*, void* user) {
        auto* d = static_cast<Data*>(user);
        ++d->calls;
        if (index < 3) AddLine(d->text, BoundedString("more"));  // re-entrant latch
      },
      &data, false);
  // Indexes 0, 1 and 2 each append a line and index 3 does not, so the walk ends after four calls.
  EXPECT_EQ(data.calls, 4);
  EXPECT_EQ(GetCount(t.text), 4);
}

TEST(Text, MemorySize) {
  Text t(4, 4);
  AddLine(t.text, BoundedString("abc"));
  // An empty line keeps a null slot and adds nothing beyond it; the two unused slots still count.
  AddLine(t.text, BoundedString());
  // On the 32-bit home platform: 8 + 0 + 16 = 24.
  EXPECT_EQ(MemorySize(t.text), 8 + 0 + 4 * kTextSlotSize);
}

TEST(Text, ThreadsShareOneText) {
  Text t(0, 8);
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  std::atomic<int> walks{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    // k is copied because the loop goes on changing it while the thread runs; t is shared by
    // reference and must outlive the joins below.
    threads.emplace_back([&t, k] {
      for (int i = 0; i < kLines; ++i) AddLine(t.text, BoundedString(std::to_string(k)));
    });
  }
  threads.emplace_back([&t, &walks] {
    for (int i = 0; i < 50; ++i) {
      std::string all = GetText(t.text);
      // Every snapshot is whole lines.
      EXPECT_EQ(all.size() % 3, 0u);
      walks.fetch_add(1);
    }
  });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(walks.load(), 50);
  EXPECT_EQ(GetCount(t.text), kThreads * kLines);
  std::vector<int> per(kThreads, 0);
  for (const std::string& line : Lines(t.text)) per[std::stoi(line)]++;
  // The total alone could hide one thread's lost line behind another's duplicate, so lines are
  // also counted per writer.
  for (int k = 0; k < kThreads; ++k) EXPECT_EQ(per[k], kLines);
}

}  // namespace
}  // namespace korvo
