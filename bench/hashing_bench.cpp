// Speed of the hash catalogue. Catalogue number 80 against zlib's crc32 (the same CRC-32) in
// the same run over the same bytes, at 64 bytes, 4 KiB and 1 MiB; every catalogue CRC over 1 MiB
// beside number 80; number 80 through the one-lookup-per-byte engine; and every string hash over
// 16-byte keys.
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "korvo/bench/compare.h"
#include "korvo/hashing/_hash.h"

namespace korvo {
namespace {

constexpr int32_t kMiB = 1 << 20;

const std::vector<uint8_t>& Buffer() {
  static const std::vector<uint8_t> buffer = [] {
    std::vector<uint8_t> bytes(kMiB);
    std::mt19937 rng(1);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
  }();
  return buffer;
}

// Both sides start from the same first byte of the buffer, so that neither gets the better
// alignment, and neither sees the other's result.
void BM_ZlibCrc32(benchmark::State& state) {
  const uint8_t* data = Buffer().data();
  const uInt n = static_cast<uInt>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0L, data, n));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ZlibCrc32)->Arg(64)->Arg(4096)->Arg(kMiB);

// Catalogue number 80, as a caller gets it.
void BM_Crc32(benchmark::State& state) {
  const uint8_t* data = Buffer().data();
  const int32_t n = static_cast<int32_t>(state.range(0));
  if (Crc32(data, n) != crc32(0L, data, static_cast<uInt>(n))) {
    state.SkipWithError("Crc32 differs from zlib's crc32");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(Crc32(data, n));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(64)->Arg(4096)->Arg(kMiB);

const BenchComparison kCrc32[] = {
    {"CRC-32 (80), 64 B, zlib crc32", "BM_Crc32/64", "BM_ZlibCrc32/64"},
    {"CRC-32 (80), 4 KiB, zlib crc32", "BM_Crc32/4096", "BM_ZlibCrc32/4096"},
    {"CRC-32 (80), 1 MiB, zlib crc32", "BM_Crc32/1048576", "BM_ZlibCrc32/1048576"},
};

// Number 80 through the one-lookup-per-byte engine, the floor the catalogue builds on.
void BM_Crc32ByteEngine(benchmark::State& state) {
  const uint8_t* data = Buffer().data();
  const CrcModel* model = CrcModelOf(80);
  for (auto _ : state) benchmark::DoNotOptimize(CrcCompute(model, data, kMiB));
  state.SetBytesProcessed(state.iterations() * kMiB);
}
BENCHMARK(BM_Crc32ByteEngine);

const BenchComparison kByteEngine[] = {
    {"CRC-32 (80), 1 MiB, the byte engine", "BM_Crc32/1048576", "BM_Crc32ByteEngine"},
};

// Every catalogue CRC (argument: its number) over 1 MiB, as callers get it.
void BM_CrcModel(benchmark::State& state) {
  const uint8_t* data = Buffer().data();
  const HashId id = static_cast<HashId>(state.range(0));
  HashFunction f = HashById(id);
  state.SetLabel(HashCatalogue[id].id);
  for (auto _ : state) benchmark::DoNotOptimize(f(data, kMiB));
  state.SetBytesProcessed(state.iterations() * kMiB);
}
BENCHMARK(BM_CrcModel)->DenseRange(47, 88);

// Each model beside number 80: the ratio is the model's speed relative to it.
const std::vector<BenchComparison> kModels = [] {
  std::vector<BenchComparison> comparisons;
  for (HashId id = 47; id <= 88; ++id) {
    if (id == 80) continue;
    const std::string work =
        std::string(HashCatalogue[id].id) + " (" + std::to_string(id) + "), 1 MiB, number 80";
    const std::string name = "BM_CrcModel/" + std::to_string(id);
    comparisons.emplace_back(work.c_str(), name.c_str(), "BM_CrcModel/80");
  }
  return comparisons;
}();

// Every catalogue function but ZERO (argument: its number) over 4096 different 16-byte keys per
// iteration, as a hash list would call it.
void BM_Hash16ByteKeys(benchmark::State& state) {
  constexpr int kKeys = 4096;
  const std::vector<uint8_t>& buffer = Buffer();
  const HashId id = static_cast<HashId>(state.range(0));
  HashFunction f = HashById(id);
  state.SetLabel(HashCatalogue[id].id);
  for (auto _ : state) {
    uint32_t sum = 0;
    for (int k = 0; k < kKeys; ++k) sum += f(buffer.data() + k * 16, 16);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
  state.SetBytesProcessed(state.iterations() * kKeys * 16);
}
BENCHMARK(BM_Hash16ByteKeys)->DenseRange(0, 92);

}  // namespace
}  // namespace korvo
