// The containers against their references: hash-list lookups against the standard ordered and
// hashed maps over the same 10,000 keys, and FIFO record traffic against a plain ring of the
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

constexpr int kKeys = 10000;

// Keys shaped like configuration names: a section-ish prefix and a number.
const std::vector<std::string>& Keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    for (int i = 0; i < kKeys; ++i)
      k.push_back("Section" + std::to_string(i % 37) + ".Key" + std::to_string(i * 7919 % 100003));
    return k;
  }();
  return keys;
}

// Looks the keys up in turn in `list`, filled with them first; frees the list.
void HashListFind(benchmark::State& state, THashList* list) {
  for (int i = 0; i < kKeys; ++i) Put(list, Keys()[i].c_str(), i, 0, std::string(), nullptr);
  size_t i = 0;
  int64_t sum = 0;
  for (auto _ : state) {
    int32_t index = 0;
    Find(list, Keys()[i].c_str(), &index);
    sum += index;
    if (++i == Keys().size()) i = 0;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
  FreeHashList(&list);
}

void BM_HashListFind(benchmark::State& state) {
  const bool case_sensitive = state.range(0) != 0;
  state.SetLabel(case_sensitive ? "case-sensitive, FNV1A" : "case-folding, FNV1A");
  HashListFind(state, NewHashList(case_sensitive, FNV1A));
}
BENCHMARK(BM_HashListFind)->Arg(1)->Arg(0);

void BM_HashListFindNoHash(benchmark::State& state) {
  HashListFind(state, NewHashList(true, nullptr));
}
BENCHMARK(BM_HashListFindNoHash);

// The references look up the same keys, already in their own key type.
template <class Map>
void StdFind(benchmark::State& state) {
  Map map;
  for (int i = 0; i < kKeys; ++i) map.emplace(Keys()[i], i);
  size_t i = 0;
  int64_t sum = 0;
  for (auto _ : state) {
    auto it = map.find(Keys()[i]);
    sum += it->second;
    if (++i == Keys().size()) i = 0;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

void BM_StdMapFind(benchmark::State& state) { StdFind<std::map<std::string, int>>(state); }
BENCHMARK(BM_StdMapFind);

void BM_StdUnorderedMapFind(benchmark::State& state) {
  StdFind<std::unordered_map<std::string, int>>(state);
}
BENCHMARK(BM_StdUnorderedMapFind);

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
    {"THashList find, 10k keys, std::map", "BM_HashListFind/1", "BM_StdMapFind"},
    {"THashList find, 10k keys, std::unordered_map", "BM_HashListFind/1", "BM_StdUnorderedMapFind"},
};

}  // namespace
}  // namespace korvo
