// The containers against their references: hash-list lookups against a plain sorted array of
// the keys' hashes and against the standard ordered and hashed maps over the same 10,000 and
// 100,000 keys, and FIFO record traffic against a plain ring of the
// same size under the same kind of lock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/compare.h"
#include "korvo/containers/_fifo.h"
#include "korvo/containers/_hl.h"

namespace korvo {
namespace {

// Keys shaped like configuration names: a section-ish prefix and a number; 10,000 or 100,000
// of them, all different (100003 is prime).
const std::vector<std::string>& Keys(int64_t count) {
  static std::map<int64_t, std::vector<std::string>> made;
  std::vector<std::string>& keys = made[count];
  if (keys.empty())
    for (int64_t i = 0; i < count; ++i)
      keys.push_back("Section" + std::to_string(i % 37) + ".Key" +
                     std::to_string(i * 7919 % 100003));
  return keys;
}

// Looks the keys up in turn in `list`, filled with them first; frees the list. The keys are
// looked up in the order they were made, which is no order of the list's.
void HashListFind(benchmark::State& state, THashList* list, int64_t count) {
  const std::vector<std::string>& keys = Keys(count);
  for (size_t i = 0; i < keys.size(); ++i)
    Put(list, keys[i].c_str(), static_cast<int32_t>(i), 0, std::string(), nullptr);
  size_t i = 0;
  int64_t sum = 0;
  for (auto _ : state) {
    int32_t index = 0;
    Find(list, keys[i].c_str(), &index);
    sum += index;
    if (++i == keys.size()) i = 0;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
  FreeHashList(&list);
}

// Argument 0: case-sensitive (1) or not (0); argument 1: the number of keys.
void BM_HashListFind(benchmark::State& state) {
  const bool case_sensitive = state.range(0) != 0;
  state.SetLabel(case_sensitive ? "case-sensitive, FNV1A" : "case-folding, FNV1A");
  HashListFind(state, NewHashList(case_sensitive, FNV1A), state.range(1));
}
BENCHMARK(BM_HashListFind)->ArgsProduct({{1, 0}, {10000, 100000}});

void BM_HashListFindNoHash(benchmark::State& state) {
  HashListFind(state, NewHashList(true, nullptr), state.range(0));
}
BENCHMARK(BM_HashListFindNoHash)->Arg(10000)->Arg(100000);

// The references look up the same keys, already in their own key type.
template <class Map>
void StdFind(benchmark::State& state) {
  const std::vector<std::string>& keys = Keys(state.range(0));
  Map map;
  for (size_t i = 0; i < keys.size(); ++i) map.emplace(keys[i], static_cast<int>(i));
  size_t i = 0;
  int64_t sum = 0;
  for (auto _ : state) {
    auto it = map.find(keys[i]);
    sum += it->second;
    if (++i == keys.size()) i = 0;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

void BM_StdMapFind(benchmark::State& state) { StdFind<std::map<std::string, int>>(state); }
BENCHMARK(BM_StdMapFind)->Arg(10000)->Arg(100000);

void BM_StdUnorderedMapFind(benchmark::State& state) {
  StdFind<std::unordered_map<std::string, int>>(state);
}
BENCHMARK(BM_StdUnorderedMapFind)->Arg(10000)->Arg(100000);

// The hash list's own design written plainly: one array of the keys' FNV1A hashes, sorted, with
// the keys beside it in the same order; a lookup measures the key, hashes it, finds the first
// equal hash by binary search and compares keys from there. Same keys, same hash, same
// zero-terminated probe as the hash list gets.
void BM_SortedHashesFind(benchmark::State& state) {
  const std::vector<std::string>& keys = Keys(state.range(0));
  std::vector<std::pair<uint32_t, std::string>> sorted;
  for (const std::string& k : keys)
    sorted.emplace_back(FNV1A(k.data(), static_cast<int32_t>(k.size())), k);
  std::sort(sorted.begin(), sorted.end());
  std::vector<uint32_t> hashes;
  std::vector<std::string> beside;
  for (auto& [h, k] : sorted) {
    hashes.push_back(h);
    beside.push_back(std::move(k));
  }
  size_t i = 0;
  int64_t sum = 0;
  for (auto _ : state) {
    const char* key = keys[i].c_str();
    const size_t n = std::strlen(key);
    const uint32_t h = FNV1A(key, static_cast<int32_t>(n));
    size_t at =
        static_cast<size_t>(std::lower_bound(hashes.begin(), hashes.end(), h) - hashes.begin());
    while (at < hashes.size() && hashes[at] == h &&
           !(beside[at].size() == n && std::memcmp(beside[at].data(), key, n) == 0))
      ++at;
    sum += static_cast<int64_t>(at);
    if (++i == keys.size()) i = 0;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SortedHashesFind)->Arg(10000)->Arg(100000);

// One record of the argument's length written and read back per iteration.
void BM_FifoRecords(benchmark::State& state) {
  const int32_t length = static_cast<int32_t>(state.range(0));
  TFifo* fifo = NewFifo(65536);
  BoundedString record(std::string(static_cast<size_t>(length), 'r'));
  BoundedString out;
  for (auto _ : state) {
    WriteShort(fifo, record);
    ReadShort(fifo, &out);
    benchmark::DoNotOptimize(out.length);
  }
  state.SetBytesProcessed(state.iterations() * (length + 1));
  FreeFifo(&fifo);
}
BENCHMARK(BM_FifoRecords)->Arg(16)->Arg(64)->Arg(255);

// The references: the same records through a plain ring of the same size, with the FIFO's work
// and nothing more: one lock per write and per read, the all-or-nothing test, the length byte
// in front, at most two copies per direction where the ring wraps.
template <class Lock>
class RecordRing {
 public:
  bool Write(const BoundedString& text) {
    std::lock_guard<Lock> guard(lock_);
    const size_t size = 1 + size_t{text.length};
    if (size > ring_.size() - count_) return false;
    ring_[write_] = static_cast<char>(text.length);
    write_ = Next(write_, 1);
    Put(text.bytes, text.length);
    count_ += size;
    return true;
  }
  bool Read(BoundedString* text) {
    std::lock_guard<Lock> guard(lock_);
    text->length = 0;
    if (count_ == 0) return false;
    const size_t n = static_cast<uint8_t>(ring_[read_]);
    read_ = Next(read_, 1);
    if (n > count_ - 1) return false;
    Take(text->bytes, n);
    text->length = static_cast<uint8_t>(n);
    count_ -= 1 + n;
    return true;
  }

 private:
  size_t Next(size_t at, size_t n) const {
    return at + n < ring_.size() ? at + n : at + n - ring_.size();
  }
  void Put(const char* bytes, size_t n) {
    const size_t first = std::min(n, ring_.size() - write_);
    std::memcpy(ring_.data() + write_, bytes, first);
    std::memcpy(ring_.data(), bytes + first, n - first);
    write_ = Next(write_, n);
  }
  void Take(char* bytes, size_t n) {
    const size_t first = std::min(n, ring_.size() - read_);
    std::memcpy(bytes, ring_.data() + read_, first);
    std::memcpy(bytes + first, ring_.data(), n - first);
    read_ = Next(read_, n);
  }

  Lock lock_;
  std::vector<char> ring_ = std::vector<char>(65536);
  size_t write_ = 0, read_ = 0, count_ = 0;
};

// A TLatch with the interface std::lock_guard takes: the FIFO's own lock, counted as every
// latch is.
class LatchLock {
 public:
  LatchLock() : latch_(NewLatch()) {}
  ~LatchLock() { FreeLatch(&latch_); }
  void lock() { Lock(latch_); }
  void unlock() { Unlock(latch_); }

 private:
  TLatch* latch_;
};

template <class Lock>
void BM_RingRecords(benchmark::State& state) {
  const int32_t length = static_cast<int32_t>(state.range(0));
  RecordRing<Lock> ring;
  BoundedString record(std::string(static_cast<size_t>(length), 'r'));
  BoundedString out;
  for (auto _ : state) {
    ring.Write(record);
    ring.Read(&out);
    benchmark::DoNotOptimize(out.length);
  }
  state.SetBytesProcessed(state.iterations() * (length + 1));
}
// Under a re-entrant standard mutex (on POSIX the same pthread mutex the latch holds).
BENCHMARK(BM_RingRecords<std::recursive_mutex>)
    ->Name("BM_RingRecordsRecursiveMutex")
    ->Arg(16)
    ->Arg(64)
    ->Arg(255);
// Under a latch: the very lock the FIFO takes.
BENCHMARK(BM_RingRecords<LatchLock>)->Name("BM_RingRecordsLatch")->Arg(16)->Arg(64)->Arg(255);

const BenchComparison kFifo[] = {
    {"FIFO record, 16 B, ring under a recursive mutex", "BM_FifoRecords/16",
     "BM_RingRecordsRecursiveMutex/16"},
    {"FIFO record, 64 B, ring under a recursive mutex", "BM_FifoRecords/64",
     "BM_RingRecordsRecursiveMutex/64"},
    {"FIFO record, 255 B, ring under a recursive mutex", "BM_FifoRecords/255",
     "BM_RingRecordsRecursiveMutex/255"},
    {"FIFO record, 16 B, ring under a latch", "BM_FifoRecords/16", "BM_RingRecordsLatch/16"},
    {"FIFO record, 64 B, ring under a latch", "BM_FifoRecords/64", "BM_RingRecordsLatch/64"},
    {"FIFO record, 255 B, ring under a latch", "BM_FifoRecords/255", "BM_RingRecordsLatch/255"},
    {"THashList find, 10k keys, sorted hashes with keys beside", "BM_HashListFind/1/10000",
     "BM_SortedHashesFind/10000"},
    {"THashList find, 100k keys, sorted hashes with keys beside", "BM_HashListFind/1/100000",
     "BM_SortedHashesFind/100000"},
    {"THashList find, 10k keys, std::map", "BM_HashListFind/1/10000", "BM_StdMapFind/10000"},
    {"THashList find, 100k keys, std::map", "BM_HashListFind/1/100000", "BM_StdMapFind/100000"},
    {"THashList find, 10k keys, std::unordered_map", "BM_HashListFind/1/10000",
     "BM_StdUnorderedMapFind/10000"},
    {"THashList find, 100k keys, std::unordered_map", "BM_HashListFind/1/100000",
     "BM_StdUnorderedMapFind/100000"},
};

}  // namespace
}  // namespace korvo
