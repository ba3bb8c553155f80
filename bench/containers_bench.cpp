// The containers against their references: hash-list lookups against the standard ordered and
// hashed maps over the same 10,000 keys, and FIFO record traffic against plain copies of the
// same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "containers/_fifo.h"
#include "containers/_hl.h"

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

void BM_HashListFind(benchmark::State& state) {
  const bool case_sensitive = state.range(0) != 0;
  THashList* list = NewHashList(case_sensitive, FNV1A);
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
  state.SetLabel(case_sensitive ? "case-sensitive, FNV1A" : "case-folding, FNV1A");
  FreeHashList(&list);
}
BENCHMARK(BM_HashListFind)->Arg(1)->Arg(0);

void BM_HashListFindNoHash(benchmark::State& state) {
  THashList* list = NewHashList(true, nullptr);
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
BENCHMARK(BM_HashListFindNoHash);

// The references look up the same keys, already in their own key type.
void BM_StdMapFind(benchmark::State& state) {
  std::map<std::string, int> map;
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
BENCHMARK(BM_StdMapFind);

void BM_StdUnorderedMapFind(benchmark::State& state) {
  std::unordered_map<std::string, int> map;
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

// The same bytes moved by memcpy into a ring of the same size and out again, with no lock, no
// length byte handling and no bounds checks: the floor of what the FIFO does.
void BM_MemcpyRecords(benchmark::State& state) {
  const int32_t length = static_cast<int32_t>(state.range(0));
  std::vector<char> ring(65536);
  char record[256];
  char out[256];
  std::memset(record, 'r', sizeof record);
  size_t at = 0;
  for (auto _ : state) {
    const size_t n = static_cast<size_t>(length) + 1;
    if (at + n > ring.size()) at = 0;
    std::memcpy(ring.data() + at, record, n);
    benchmark::ClobberMemory();
    std::memcpy(out, ring.data() + at, n);
    at += n;
    benchmark::DoNotOptimize(out[0]);
  }
  state.SetBytesProcessed(state.iterations() * (length + 1));
}
BENCHMARK(BM_MemcpyRecords)->Arg(16)->Arg(64)->Arg(255);

}  // namespace
}  // namespace korvo
