// The strings module under every allocation failure: heap bounded strings and the text buffer.
// A call that met a refused allocation gives the stated fallback (the empty string, an empty
// line, no line); everything else keeps its data; every balance comes back.
#include "korvo/core/oom_sweep.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvo/strings/_str.h"

namespace korvo {
namespace {

using testing::AllocationWatch;
using testing::SweepAllocations;

std::string Line(int i) { return std::string(static_cast<size_t>(i * 13 % 40), 'A' + i % 26); }

TEST(StringsSweep, HeapBoundedStrings) {
  const int32_t points = SweepAllocations([] {
    std::vector<HeapBounded> held(12, nullptr);
    std::vector<std::string> model(held.size());
    for (int round = 0; round < 3; ++round) {
      for (size_t i = 0; i < held.size(); ++i) {
        const std::string text = Line(static_cast<int>(i) + round * 5);
        const AllocationWatch watch;
        if (round == 0) {
          HeapBoundedNew(&held[i], BoundedString(text));
        } else {
          // In place within a size class, else a new block.
          HeapBoundedAssign(&held[i], BoundedString(text));
        }
        model[i] = watch.failed() ? std::string() : text;
        BoundedString back;
        HeapBoundedGet(&back, 255, held[i]);
        EXPECT_EQ(back.Str(), model[i]);
        EXPECT_EQ(held[i] == nullptr, model[i].empty());
      }
    }
    for (HeapBounded& h : held) HeapBoundedFree(&h);
  });
  RecordProperty("allocation_points", points);
  EXPECT_GT(points, 10);
}

TEST(StringsSweep, TextBuffer) {
  const int32_t points = SweepAllocations([] {
    TText* text = NewText(0, 4);
    ASSERT_NE(text, nullptr);
    std::vector<std::string> model;
    auto expect_model = [&text, &model] {
      ASSERT_EQ(GetCount(text), static_cast<int32_t>(model.size()));
      for (size_t i = 0; i < model.size(); ++i) {
        BoundedString line;
        GetLine(text, static_cast<uint32_t>(i), &line);
        EXPECT_EQ(line.Str(), model[i]) << i;
      }
    };
    for (int i = 0; i < 18; ++i) {
      const std::string line = Line(i);
      const int32_t count = GetCount(text);
      const AllocationWatch watch;
      if (i % 4 == 3) {
        InsertLine(text, 1 < count ? 1u : 0u, BoundedString(line));
      } else {
        AddLine(text, BoundedString(line));
      }
      if (GetCount(text) == count) {
        EXPECT_TRUE(watch.failed());  // the slot block could not grow: no line
        continue;
      }
      // A line whose own block could not be had is an empty line.
      BoundedString stored;
      const uint32_t at = i % 4 == 3 && 1 < count ? 1u : (i % 4 == 3 ? 0u : count);
      GetLine(text, at, &stored);
      EXPECT_TRUE(stored.Str() == line || (watch.failed() && stored.Empty())) << i;
      model.insert(model.begin() + at, stored.Str());
    }
    expect_model();
    std::string joined;
    for (const std::string& line : model) joined += line + "\r\n";
    EXPECT_EQ(GetText(text), joined);
    {
      const int32_t capacity = GetCapacity(text);
      const AllocationWatch watch;
      SetCapacity(text, 2);  // lines past it go first; a failed resize keeps the old block
      EXPECT_EQ(GetCapacity(text), watch.failed() ? capacity : 2);
      if (model.size() > 2) model.resize(2);
      expect_model();
    }
    SetText(text, "one\r\ntwo\r\nthree");
    EXPECT_LE(GetCount(text), 3);
    FreeText(&text);
  });
  RecordProperty("allocation_points", points);
  EXPECT_GT(points, 10);
}

}  // namespace
}  // namespace korvo
