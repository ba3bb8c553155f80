/*
 * Checks that a PipeText hands bytes out in the order they went in, however appends, partial takes
 * and put-backs are mixed. Results are compared with plain strings built alongside.
 */
#include "gtest/gtest.h"
#include "pipes/Korvo.h"

namespace korvo {
namespace {

// The i / 251 term shifts the 26-letter cycle, so misplaced chunks are likely to show.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

TEST(PipeTextTest, ChunksOfALongTextComeOutInOrder) {
  const std::string text = Pattern(5 * 65536 + 123);
  PipeText queue;
  queue.Append(text);
  std::string out;
  char chunk[65536];
  // Five full chunks and one of 123 bytes come out; then 0 ends the loop.
  while (size_t n = queue.TakeInto(chunk, sizeof chunk)) {
    EXPECT_LE(n, sizeof chunk);
    out.append(chunk, n);
    EXPECT_EQ(queue.Length(), static_cast<int64_t>(text.size() - out.size()));
  }
  EXPECT_EQ(out, text);
  EXPECT_TRUE(queue.Empty());
}

TEST(PipeTextTest, PutBackBytesComeOutFirst) {
  PipeText queue;
  queue.Append(Pattern(200000));
  char chunk[65536];
  size_t n = queue.TakeInto(chunk, sizeof chunk);
  queue.TakeInto(chunk, 10);  // moves past the room of the first chunk
  queue.Prepend(chunk, 10);
  ASSERT_EQ(n, sizeof chunk);
  std::string rest = queue.Str();
  EXPECT_EQ(rest, Pattern(200000).substr(65536));
  // Put back when the taken room is gone.
  PipeText fresh;
  fresh.Append("world");
  // Nothing was taken yet, so there is no room in front and the bytes must be inserted.
  fresh.Prepend("hello ", 6);
  EXPECT_EQ(fresh.Str(), "hello world");
}

TEST(PipeTextTest, TakeMixesAppendsAndPartialTakes) {
  PipeText queue;
  std::string expected;
  std::string got;
  // Each round adds more than it takes, so a backlog builds up behind the taken bytes.
  for (int round = 0; round < 50; ++round) {
    std::string piece = Pattern(30000 + round);
    queue.Append(piece);
    expected += piece;
    got += queue.Take(static_cast<size_t>(20000 + round * 3));
  }
  got += queue.Take(SIZE_MAX);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(queue.Take(10), "");
  queue.Append("x");
  queue.Clear();
  EXPECT_TRUE(queue.Empty());
}

}  // namespace
}  // namespace korvo
