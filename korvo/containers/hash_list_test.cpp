#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "korvo/containers/_hl.h"
#include "korvo/core/test_files.h"
#include "korvo/platform/files.h"

// Counts the program's operator new calls, so that a test can show a search allocates nothing.
// Kept out of line: inlined, the compiler would pair the malloc with the delete's free and warn.
static std::atomic<int64_t> g_news{0};

__attribute__((noinline)) void* operator new(std::size_t size) {
  g_news.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace korvo {
namespace {

// Every key ties: each probe on a different key is a collision.
uint32_t SameHash(const void*, int32_t) { return 7; }
// Keys tie only when their first bytes do.
uint32_t FirstByte(const void* data, int32_t n) {
  return n > 0 ? static_cast<const uint8_t*>(data)[0] : 0;
}
uint32_t Fnv1a(const void* data, int32_t n) {
  uint32_t h = 0x811C9DC5u;
  for (int32_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(data)[i]) * 16777619u;
  return h;
}

class Probe : public TMasterObject {
 public:
  explicit Probe(int* deaths) : deaths(deaths) {}
  ~Probe() noexcept(false) override { ++*deaths; }
  int* deaths;
};

class HashListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    allocated_ = AtomicRead(&AllocateBalance);
    alive_ = AtomicRead(&BornKillBalance);
  }
  void TearDown() override {
    FreeHashList(&list_);
    EXPECT_EQ(list_, nullptr);
    EXPECT_EQ(AtomicRead(&AllocateBalance), allocated_);
    EXPECT_EQ(AtomicRead(&BornKillBalance), alive_);
  }
  void Make(bool case_sensitive, HashFunction hash) {
    FreeHashList(&list_);
    list_ = NewHashList(case_sensitive, hash);
    ASSERT_NE(list_, nullptr);
  }
  void PutAll(std::initializer_list<const char*> keys) {
    for (const char* k : keys) ASSERT_TRUE(Put(list_, k, 0, 0, "", nullptr)) << k;
  }
  std::vector<std::string> Keys() {
    std::vector<std::string> keys;
    for (int32_t i = 0; i < Count(list_); ++i)
      keys.push_back(KeyOf(BufferAt(&list_->Buffers, static_cast<uint32_t>(i))));
    return keys;
  }
  Probe* NewProbe() { return NewObject<Probe>(&deaths_); }

  THashList* list_ = nullptr;
  int deaths_ = 0;

 private:
  int32_t allocated_ = 0;
  int32_t alive_ = 0;
};

TEST_F(HashListTest, EmptyListFindsNothing) {
  Make(true, Fnv1a);
  int32_t index = 99;
  EXPECT_FALSE(Find(list_, "a", &index));
  EXPECT_EQ(index, 0);
  EXPECT_EQ(IndexOf(list_, "a"), -1);
  EXPECT_EQ(IndexOf(list_, std::string("a")), -1);
  index = 99;
  EXPECT_FALSE(Find(list_, "", &index));
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(Find(list_, nullptr, &index));
  EXPECT_EQ(Hash(list_), Fnv1a);
  EXPECT_TRUE(OwnsObjects(list_));
  OwnsObjects(list_, false);
  EXPECT_FALSE(OwnsObjects(list_));
  SetOwnsObjects(list_, true);
  EXPECT_TRUE(OwnsObjects(list_));
}

TEST_F(HashListTest, WithoutHashKeysSortByBytesAndPutReplaces) {
  Make(true, nullptr);
  PutAll({"c", "a", "b"});
  EXPECT_EQ(Keys(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Count(list_), 3);
  Probe* first = NewProbe();
  ASSERT_TRUE(Put(list_, "a", 1, 11, "one", first));
  Probe* second = NewProbe();
  EXPECT_TRUE(Put(list_, "a", 2, 22, "two", second));
  EXPECT_EQ(Count(list_), 3);
  const uint32_t a = static_cast<uint32_t>(IndexOf(list_, "a"));
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(TagAt(list_, a), 2);
  EXPECT_EQ(ValueAt(list_, a), 22);
  EXPECT_EQ(TextAt(list_, a), "two");
  EXPECT_EQ(ObjectAt(list_, a), second);
  EXPECT_EQ(deaths_, 1);  // the list owns its objects: the replaced one died
}

TEST_F(HashListTest, HashedKeysSortByHashThenKeyAndAreAllFound) {
  Make(true, FirstByte);
  PutAll({"ba", "b", "ab", "c", "aa", "bb", "a"});
  EXPECT_EQ(Keys(), (std::vector<std::string>{"a", "aa", "ab", "b", "ba", "bb", "c"}));
  Make(true, Fnv1a);
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) keys.push_back("key" + std::to_string(i * 7919 % 1000));
  for (const std::string& k : keys) ASSERT_TRUE(Put(list_, k.c_str(), 0, 0, k, nullptr));
  for (const std::string& k : keys) {
    const int32_t i = IndexOf(list_, k);
    ASSERT_GE(i, 0) << k;
    EXPECT_EQ(TextAt(list_, static_cast<uint32_t>(i)), k);
  }
  for (int32_t i = 1; i < Count(list_); ++i) {
    THashBuffer* p = BufferAt(&list_->Buffers, static_cast<uint32_t>(i - 1));
    THashBuffer* q = BufferAt(&list_->Buffers, static_cast<uint32_t>(i));
    ASSERT_TRUE(p->hash < q->hash || (p->hash == q->hash && std::string(KeyOf(p)) < KeyOf(q)));
  }
}

TEST_F(HashListTest, CaseFolding) {
  const struct {
    bool case_sensitive;
    HashFunction hash;
    std::vector<std::string> keys;
  } cases[] = {
      {false, nullptr, {"abc"}},
      {false, Fnv1a, {"abc"}},
      {true, nullptr, {"ABC", "abc"}},
      {true, SameHash, {"ABC", "abc"}},
  };
  for (const auto& c : cases) {
    Make(c.case_sensitive, c.hash);
    PutAll({"ABC", "abc"});
    EXPECT_EQ(Keys(), c.keys) << c.case_sensitive;
    EXPECT_EQ(IndexOf(list_, "ABC") >= 0, true);
    EXPECT_EQ(IndexOf(list_, "aBc") >= 0, !c.case_sensitive);
  }
  // Code page 1251 letters fold too: 0xC0 is the capital of 0xE0.
  Make(false, Fnv1a);
  PutAll({"\xC0\xC1"});
  EXPECT_EQ(Keys(), (std::vector<std::string>{"\xE0\xE1"}));
  EXPECT_EQ(IndexOf(list_, "\xE0\xC1"), 0);
}

TEST_F(HashListTest, EmptyKeysAreRefused) {
  Make(false, Fnv1a);
  EXPECT_FALSE(Put(list_, "", 1, 0, "x", nullptr));
  EXPECT_FALSE(Put(list_, nullptr, 1, 0, "x", nullptr));
  EXPECT_EQ(Count(list_), 0);
  SetTextOf(list_, "", "x");
  EXPECT_EQ(Count(list_), 0);
}

TEST_F(HashListTest, ObjectsAreFreedOnlyWhenReplacedByAnotherAndOwned) {
  Make(true, Fnv1a);
  Probe* a = NewProbe();
  ASSERT_TRUE(Put(list_, "k", 0, 0, "", a));
  SetObjectAt(list_, 0, a);
  EXPECT_EQ(deaths_, 0);
  Probe* b = NewProbe();
  SetObjectAt(list_, 0, b);
  EXPECT_EQ(deaths_, 1);
  EXPECT_EQ(ObjectAt(list_, 0), b);
  SetOwnsObjects(list_, false);
  Probe* c = NewProbe();
  SetObjectAt(list_, 0, c);
  EXPECT_EQ(deaths_, 1);
  SafeFree(&b);
  SetObjectAt(list_, 0, nullptr);
  SafeFree(&c);
  SetObjectAt(list_, 5, c);  // no such entry
}

TEST_F(HashListTest, DeleteAndClearReleaseEntriesAndOwnedObjects) {
  Make(false, nullptr);
  for (const char* k : {"a", "b", "c", "d"}) ASSERT_TRUE(Put(list_, k, 1, 0, "text", NewProbe()));
  EXPECT_FALSE(Delete(list_, 4));  // index == Count
  EXPECT_FALSE(Delete(list_, UINT32_MAX));
  EXPECT_TRUE(Delete(list_, 1));
  EXPECT_EQ(deaths_, 1);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"a", "c", "d"}));
  Clear(list_);
  EXPECT_EQ(Count(list_), 0);
  EXPECT_EQ(deaths_, 4);
  SetOwnsObjects(list_, false);
  Probe* kept = NewProbe();
  ASSERT_TRUE(Put(list_, "x", 0, 0, "", kept));
  FreeHashList(&list_);
  EXPECT_EQ(deaths_, 4);
  SafeFree(&kept);
}

TEST_F(HashListTest, FieldsByIndexAndByKey) {
  Make(true, Fnv1a);
  SetTagOf(list_, "t", 5);
  SetTextOf(list_, "x", "hello");
  Probe* o = NewProbe();
  SetObjectOf(list_, "o", o);
  EXPECT_EQ(Count(list_), 3);
  EXPECT_EQ(TagAt(list_, static_cast<uint32_t>(IndexOf(list_, "t"))), 5);
  EXPECT_EQ(TextOf(list_, "x"), "hello");
  EXPECT_EQ(ObjectOf(list_, "o"), o);
  SetTagOf(list_, "x", 9);
  SetTextOf(list_, "x", "");
  SetObjectOf(list_, "o", o);
  EXPECT_EQ(Count(list_), 3);
  const uint32_t x = static_cast<uint32_t>(IndexOf(list_, "x"));
  EXPECT_EQ(TagAt(list_, x), 9);
  EXPECT_EQ(TextAt(list_, x), "");
  SetValueAt(list_, x, -3);
  EXPECT_EQ(ValueAt(list_, x), -3);
  EXPECT_EQ(deaths_, 0);
  // Missing keys and indexes give the neutral values.
  EXPECT_EQ(TextOf(list_, "none"), "");
  EXPECT_EQ(ObjectOf(list_, "none"), nullptr);
  EXPECT_EQ(TagAt(list_, 3), 0);
  EXPECT_EQ(TextAt(list_, 3), "");
  EXPECT_EQ(ObjectAt(list_, 3), nullptr);
  SetTagAt(list_, 3, 1);
  SetTextAt(list_, 3, "y");
  SetValueAt(list_, 3, 1);
  EXPECT_EQ(Count(list_), 3);
  // A byte-string key ends at its first zero byte.
  EXPECT_EQ(TextOf(list_, std::string("o\0x", 3)), TextOf(list_, "o"));
  EXPECT_EQ(IndexOf(list_, std::string("x\0o", 3)), static_cast<int32_t>(x));
}

TEST_F(HashListTest, CollisionsCountTiedHashesOnDifferentKeys) {
  Make(true, SameHash);
  PutAll({"a", "b", "c", "d", "e", "f", "g"});
  // Which entries a binary search over 7 meets: every one of them ties, so each probe on a
  // different key counts once and the probe that finds the key does not.
  const struct {
    const char* key;
    uint64_t added;
  } cases[] = {{"d", 0}, {"a", 2}, {"g", 2}, {"h", 3}, {"0", 3}, {"cc", 3}};
  for (const auto& c : cases) {
    const uint64_t before = HashListCollisions.load();
    IndexOf(list_, c.key);
    EXPECT_EQ(HashListCollisions.load() - before, c.added) << c.key;
  }
  // Only tied hashes count: "ac" ties with "aa" and "ab" but not with "b".
  Make(true, FirstByte);
  PutAll({"aa", "ab", "b"});
  uint64_t before = HashListCollisions.load();
  IndexOf(list_, "ac");  // meets "ab" (tied), then "b" (not)
  EXPECT_EQ(HashListCollisions.load() - before, 1u);
  // Without a hash function nothing ever counts.
  Make(true, nullptr);
  PutAll({"a", "b", "c", "d", "e", "f", "g"});
  before = HashListCollisions.load();
  for (const auto& c : cases) IndexOf(list_, c.key);
  PutAll({"x", "y"});
  EXPECT_EQ(HashListCollisions.load(), before);
}

// A hash with few values: long runs of tied entries beside entries alone with theirs.
uint32_t FewValues(const void* data, int32_t n) { return Fnv1a(data, n) % 97 % 60; }

// The search as the list defines it, over the entries as they stand: halving from the middle,
// hashes first, keys where they tie, each tie on a different key one collision.
struct Defined {
  bool found = false;
  int32_t index = 0;
  uint64_t collisions = 0;
};
Defined DefinedSearch(THashList* list, const std::string& key) {
  const uint32_t h =
      list->Hash != nullptr ? list->Hash(key.data(), static_cast<int32_t>(key.size())) : 0;
  Defined d;
  int32_t lo = 0, hi = Count(list) - 1;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    THashBuffer* e = BufferAt(&list->Buffers, static_cast<uint32_t>(mid));
    int c = list->Hash == nullptr ? 0 : (e->hash > h ? 1 : (e->hash < h ? -1 : 0));
    if (c == 0) {
      const std::string stored = KeyOf(e);
      c = stored < key ? -1 : (stored == key ? 0 : 1);
      if (c != 0 && list->Hash != nullptr) ++d.collisions;
    }
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        lo = mid;
        d.found = true;
        break;
      }
    }
  }
  d.index = lo;
  return d;
}

TEST_F(HashListTest, SearchGivesTheDefinedIndexResultAndCollisionsForEveryKey) {
  const HashFunction hashes[] = {SameHash, FirstByte, FewValues, Fnv1a, nullptr};
  for (HashFunction hash : hashes) {
    Make(true, hash);
    std::vector<std::string> keys;
    for (int i = 0; i < 400; ++i) keys.push_back("k" + std::to_string(i * 7919 % 1000));
    for (size_t i = 0; i < keys.size(); ++i) {
      ASSERT_TRUE(Put(list_, keys[i].c_str(), 0, 0, "", nullptr));
      if (i % 5 == 4) {
        ASSERT_TRUE(Delete(list_, static_cast<uint32_t>(i * 31 % Count(list_))));
      }
    }
    // The array's copy of the hashes stays beside its entries through growth and deletion.
    for (int32_t i = 0; i < Count(list_); ++i) {
      ASSERT_EQ(list_->Buffers.Hashes[i],
                BufferAt(&list_->Buffers, static_cast<uint32_t>(i))->hash);
    }
    // Present keys, deleted ones, and ones that were never there, before, between and after.
    std::vector<std::string> probes = keys;
    for (int i = 0; i < 300; ++i) probes.push_back("k" + std::to_string(i) + "x");
    probes.insert(probes.end(), {"0", "k", "z", "k999z", std::string(300, 'k')});
    for (const std::string& key : probes) {
      const Defined want = DefinedSearch(list_, key);
      const uint64_t before = HashListCollisions.load();
      int32_t index = -1;
      EXPECT_EQ(Find(list_, key.c_str(), &index), want.found) << key;
      EXPECT_EQ(index, want.index) << key;
      EXPECT_EQ(HashListCollisions.load() - before, want.collisions) << key;
    }
  }
}

TEST_F(HashListTest, CollisionsFromManyThreadsAreAllCounted) {
  constexpr int kThreads = 4;
  constexpr int kSearches = 2000;
  const uint64_t before = HashListCollisions.load();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([] {
      // A list of its own per thread: lists have no lock, only the count is shared.
      THashList* list = NewHashList(true, SameHash);
      Put(list, "a", 0, 0, "", nullptr);
      for (int i = 0; i < kSearches; ++i) IndexOf(list, "b");  // one tied probe each
      FreeHashList(&list);
    });
  for (std::thread& t : threads) t.join();
  // Each thread's Put of "a" into an empty list met nothing.
  EXPECT_EQ(HashListCollisions.load() - before, static_cast<uint64_t>(kThreads) * kSearches);
}

int32_t FixedObjectSize(TMasterObject*) { return 100; }

TEST_F(HashListTest, MemorySizeCountsBlocksTextsAndObjects) {
  Make(true, Fnv1a);
  EXPECT_EQ(MemorySize(list_, nullptr), 0);
  ASSERT_TRUE(Put(list_, "abc", 0, 0, "12345", nullptr));
  // 25 + 3 + 5 on 32-bit Windows; the two references are 8 bytes wider on a 64-bit host.
  const int32_t expected = sizeof(void*) == 4 ? 33 : 41;
  EXPECT_EQ(kHashBufferFixedSize + 3 + 5, expected);
  EXPECT_EQ(MemorySize(list_, nullptr), expected);
  EXPECT_EQ(BlockSize(BufferAt(&list_->Buffers, 0)), kHashBufferFixedSize + 3);
  ASSERT_TRUE(Put(list_, "o", 0, 0, "", NewProbe()));
  EXPECT_EQ(MemorySize(list_, nullptr), expected + kHashBufferFixedSize + 1);
  EXPECT_EQ(MemorySize(list_, FixedObjectSize), expected + kHashBufferFixedSize + 1 + 100);
}

TEST_F(HashListTest, SearchOfAKeyShorterThan261BytesAllocatesNothing) {
  Make(false, Fnv1a);
  const std::string key260(260, 'K');
  const std::string key261(261, 'K');
  ASSERT_TRUE(Put(list_, key260.c_str(), 1, 0, "", nullptr));
  ASSERT_TRUE(Put(list_, key261.c_str(), 2, 0, "", nullptr));
  int32_t index = -1;
  int64_t before = g_news.load();
  EXPECT_TRUE(Find(list_, key260.c_str(), &index));
  EXPECT_EQ(g_news.load(), before);
  EXPECT_EQ(TagAt(list_, static_cast<uint32_t>(index)), 1);
  before = g_news.load();
  EXPECT_TRUE(Find(list_, key261.c_str(), &index));  // a temporary copy on the heap
  EXPECT_GT(g_news.load(), before);
  EXPECT_EQ(TagAt(list_, static_cast<uint32_t>(index)), 2);
}

TEST_F(HashListTest, FailedAllocationsInsertNothingAndLeaveTheObjectToTheCaller) {
  Make(true, Fnv1a);
  Probe* o = NewProbe();
  PlatformFailAllocationsAfter(0);  // no entry block
  EXPECT_FALSE(Put(list_, "a", 0, 0, "", o));
  PlatformFailAllocationsAfter(1);  // an entry block, but no text block
  EXPECT_FALSE(Put(list_, "a", 0, 0, "text", o));
  PlatformFailAllocationsAfter(1);  // an entry block, but no array to hold it
  EXPECT_FALSE(Put(list_, "a", 0, 0, "", o));
  PlatformFailAllocationsAfter(-1);
  EXPECT_EQ(Count(list_), 0);
  EXPECT_EQ(deaths_, 0);
  ASSERT_TRUE(Put(list_, "a", 0, 0, "old", o));
  PlatformFailAllocationsAfter(0);
  SetTextAt(list_, 0, "new");  // keeps the old text
  PlatformFailAllocationsAfter(-1);
  EXPECT_EQ(TextAt(list_, 0), "old");
}

// An update of an existing key obtains its text first: when that fails, nothing changes.
TEST_F(HashListTest, FailedUpdateOfAnExistingKeyChangesNothing) {
  Make(true, Fnv1a);
  Probe* kept = NewProbe();
  Probe* offered = NewProbe();
  ASSERT_TRUE(Put(list_, "k", 1, 1, "old", kept));
  PlatformFailAllocationsAfter(0);
  const bool put = Put(list_, "k", 2, 2, "new text", offered);
  SetTextOf(list_, "k", "other text");
  PlatformFailAllocationsAfter(-1);
  EXPECT_FALSE(put);
  EXPECT_EQ(TagAt(list_, 0), 1);
  EXPECT_EQ(ValueAt(list_, 0), 1);
  EXPECT_EQ(TextAt(list_, 0), "old");
  EXPECT_EQ(ObjectAt(list_, 0), kept);
  EXPECT_EQ(deaths_, 0);  // neither the entry's object nor the offered one died
  ASSERT_TRUE(Put(list_, "k", 2, 2, "", offered));  // no text to obtain: always succeeds
  EXPECT_EQ(deaths_, 1);
  EXPECT_EQ(ObjectAt(list_, 0), offered);
}

// The entry array is a plain container: a hash list is one object of the core, not two.
TEST_F(HashListTest, AListIsOneRootObject) {
  const int32_t before = AtomicRead(&BornKillBalance);
  Make(true, nullptr);
  EXPECT_EQ(AtomicRead(&BornKillBalance), before + 1);
  PutAll({"a", "b"});
  EXPECT_EQ(AtomicRead(&BornKillBalance), before + 1);
}

TEST_F(HashListTest, ShutDownWritesTheCollisionLine) {
  uint64_t value = 0;
  const std::string content = testing::StatisticsWrittenBy("korvo_hl_stats", [&] {
    HashListStart();
    HashListStart();
    HashListStop();  // not the last stop: nothing yet
    value = HashListCollisions.load();
    HashListStop();
  });
  EXPECT_EQ(content,
            FormatStatisticsLine("HashList Collisions", static_cast<int64_t>(value)) + "\r\n");
}

// A stop that had no start before it is ignored: the next start and stop still write the line.
TEST_F(HashListTest, StrayStopDoesNotSwallowTheNextShutDownLine) {
  uint64_t value = 0;
  const std::string content = testing::StatisticsWrittenBy("korvo_hl_stray", [&] {
    HashListStop();
    HashListStart();
    value = HashListCollisions.load();
    HashListStop();
  });
  EXPECT_EQ(content,
            FormatStatisticsLine("HashList Collisions", static_cast<int64_t>(value)) + "\r\n");
}

TEST(HashListNull, EveryOperationOnNullIsNeutral) {
  THashList* none = nullptr;
  int32_t index = 5;
  EXPECT_FALSE(Find(none, "a", &index));
  EXPECT_EQ(index, 0);
  EXPECT_EQ(IndexOf(none, "a"), -1);
  EXPECT_EQ(IndexOf(none, std::string("a")), -1);
  EXPECT_FALSE(Put(none, "a", 0, 0, "", nullptr));
  EXPECT_FALSE(Delete(none, 0));
  Clear(none);
  EXPECT_EQ(Count(none), 0);
  EXPECT_EQ(Hash(none), nullptr);
  EXPECT_FALSE(OwnsObjects(none));
  SetOwnsObjects(none, true);
  OwnsObjects(none, true);
  EXPECT_EQ(TagAt(none, 0), 0);
  EXPECT_EQ(TextAt(none, 0), "");
  EXPECT_EQ(ValueAt(none, 0), 0);
  EXPECT_EQ(ObjectAt(none, 0), nullptr);
  SetTagAt(none, 0, 1);
  SetTextAt(none, 0, "a");
  SetValueAt(none, 0, 1);
  SetObjectAt(none, 0, nullptr);
  SetTagOf(none, "a", 1);
  EXPECT_EQ(TextOf(none, "a"), "");
  SetTextOf(none, "a", "b");
  EXPECT_EQ(ObjectOf(none, "a"), nullptr);
  SetObjectOf(none, "a", nullptr);
  EXPECT_EQ(MemorySize(none, FixedObjectSize), 0);
  EXPECT_EQ(BufferCount(nullptr), 0);
  EXPECT_EQ(BufferAt(nullptr, 0), nullptr);
  EXPECT_FALSE(InsertBuffer(nullptr, 0, nullptr));
  EXPECT_FALSE(DeleteBuffer(nullptr, 0));
  ClearBuffers(nullptr);
  EXPECT_EQ(KeyOf(nullptr), nullptr);
  FreeHashList(&none);
}

}  // namespace
}  // namespace korvo
