#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "korvo/pipes/Korvo.h"

namespace korvo {
namespace {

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
  fresh.Prepend("hello ", 6);
  EXPECT_EQ(fresh.Str(), "hello world");
}

TEST(PipeTextTest, TakeMixesAppendsAndPartialTakes) {
  PipeText queue;
  std::string expected;
  std::string got;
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

namespace korvo {
namespace {

TEST(PipeTextTest, DropRemovesFromTheFrontOfOwnedAndLentBytes) {
  const std::string text = Pattern(70000);
  PipeText owned;
  owned.Append(text);
  owned.Drop(65536);
  EXPECT_EQ(owned.Str(), text.substr(65536));
  owned.Drop(100000);  // more than is waiting
  EXPECT_TRUE(owned.Empty());
  owned.Append("next");
  EXPECT_EQ(owned.Str(), "next");

  PipeText lent;
  lent.Lend(text.data(), text.size());
  lent.Drop(1000);
  EXPECT_EQ(lent.Front(), text.data() + 1000);
  lent.Own();
  EXPECT_EQ(lent.Str(), text.substr(1000));
}

// Copies whose target sits just ahead of the source modulo 4096 take another road; each must
// still deliver every byte in order.
TEST(PipeTextTest, CopiesAtAnyDistanceKeepEveryByte) {
  const std::string text = Pattern(3 * 65536 + 5);
  for (uintptr_t distance : {0, 1, 8, 31, 32, 100, 4095}) {
    SCOPED_TRACE(distance);
    // Into a chunk: the target is chosen at the distance from the waiting bytes.
    PipeText queue;
    queue.Append(text);
    std::vector<char> room(65536 + 8192);
    uintptr_t front = reinterpret_cast<uintptr_t>(queue.Front());
    uintptr_t base = reinterpret_cast<uintptr_t>(room.data());
    char* target = room.data() + ((front + distance - base) & 4095);
    ASSERT_EQ(queue.TakeInto(target, 65536), 65536u);
    EXPECT_EQ(std::string(target, 65536), text.substr(0, 65536));
    EXPECT_EQ(queue.Str(), text.substr(65536));

    // Onto the queue: the source is chosen at the distance behind the queue's free room.
    PipeText grown;
    grown.Append(text);
    grown.Drop(text.size());  // empty, with its room kept
    std::vector<char> source_room(text.size() + 8192);
    uintptr_t tail = reinterpret_cast<uintptr_t>(grown.Front());
    uintptr_t source_base = reinterpret_cast<uintptr_t>(source_room.data());
    char* source = source_room.data() + ((tail - distance - source_base) & 4095);
    std::memcpy(source, text.data(), text.size());
    grown.Append(source, text.size());
    EXPECT_EQ(grown.Str(), text);
  }
}

TEST(PipeTextTest, LentBytesAreTakenInPlaceAndOwnedOnRequest) {
  std::string text = Pattern(100000);
  const std::string copy = text;
  PipeText queue;
  queue.Lend(text.data(), text.size());
  EXPECT_EQ(queue.Length(), 100000);
  EXPECT_EQ(queue.Front(), text.data());
  char chunk[65536];
  EXPECT_EQ(queue.TakeInto(chunk, sizeof chunk), sizeof chunk);
  queue.Own();
  text.assign(text.size(), 'X');  // the lender's bytes are no longer needed
  EXPECT_EQ(queue.Str(), copy.substr(65536));
  // Lending to a queue that holds bytes appends instead.
  std::string more = "tail";
  queue.Lend(more.data(), more.size());
  more = "gone";
  EXPECT_EQ(queue.Str(), copy.substr(65536) + "tail");
}

TEST(PipeTextTest, ChangesToLentBytesOwnThemFirst) {
  std::string text = "lent";
  PipeText queue;
  queue.Lend(text.data(), text.size());
  queue.Append("+more");
  text = "XXXX";
  EXPECT_EQ(queue.Str(), "lent+more");
  std::string other = "abc";
  PipeText second;
  second.Lend(other.data(), other.size());
  second.Prepend(">", 1);
  other = "zzz";
  EXPECT_EQ(second.Take(10), ">abc");
}

TEST(PipeTextTest, RoomKeepsWhatWasCommittedBehindTheWaitingBytes) {
  PipeText text;
  // Into an empty text, and then behind waiting and partly taken bytes.
  std::memcpy(text.Room(65536), "first", 5);
  text.Commit(5);
  EXPECT_EQ(text.Str(), "first");
  EXPECT_EQ(text.Take(2), "fi");
  char* room = text.Room(8);
  std::memcpy(room, "+more", 5);
  text.Commit(5);
  EXPECT_EQ(text.Length(), 8);
  // Nothing committed, or more than the room: the text keeps what it had, and the room at most.
  text.Room(16);
  text.Commit(0);
  EXPECT_EQ(text.Str(), "rst+more");
  std::memcpy(text.Room(2), "!!", 2);
  text.Commit(99);
  EXPECT_EQ(text.Take(100), "rst+more!!");
  EXPECT_TRUE(text.Empty());
  // Lent bytes are owned before any room is given.
  const char lent[] = "lent";
  text.Lend(lent, 4);
  std::memcpy(text.Room(1), "s", 1);
  text.Commit(1);
  EXPECT_EQ(text.Take(10), "lents");
}

}  // namespace
}  // namespace korvo
