// Speed of the hash catalogue. The CRC engine is measured over 1 MiB against zlib's crc32 (the
// same CRC-32 as catalogue number 80) in the same run; then every catalogue CRC through the
// sliced engine and the byte engine, and every string hash over 16-byte keys.
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "benchmark/benchmark.h"
#include "hashing/_hash.h"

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

void BM_ZlibCrc32_1MiB(benchmark::State& state) {
  const std::vector<uint8_t>& buffer = Buffer();
  for (auto _ : state) {
    uLong crc = crc32(0L, Z_NULL, 0);
    benchmark::DoNotOptimize(crc = crc32(crc, buffer.data(), static_cast<uInt>(buffer.size())));
  }
  state.SetBytesProcessed(state.iterations() * kMiB);
}
BENCHMARK(BM_ZlibCrc32_1MiB);

// Catalogue number 80, as a caller gets it: the sliced engine.
void BM_Crc32Catalogue_1MiB(benchmark::State& state) {
  const std::vector<uint8_t>& buffer = Buffer();
  if (Crc32(buffer.data(), kMiB) != crc32(0L, buffer.data(), kMiB)) {
    state.SkipWithError("Crc32 differs from zlib's crc32");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(Crc32(buffer.data(), kMiB));
  state.SetBytesProcessed(state.iterations() * kMiB);
}
BENCHMARK(BM_Crc32Catalogue_1MiB);

// The same model through the one-lookup-per-byte engine.
void BM_Crc32ByteEngine_1MiB(benchmark::State& state) {
  const std::vector<uint8_t>& buffer = Buffer();
  const CrcModel* model = CrcModelOf(80);
  for (auto _ : state) benchmark::DoNotOptimize(CrcCompute(model, buffer.data(), kMiB));
  state.SetBytesProcessed(state.iterations() * kMiB);
}
BENCHMARK(BM_Crc32ByteEngine_1MiB);

// Every catalogue CRC (argument: its number) over 1 MiB, sliced.
void BM_CrcModelSliced(benchmark::State& state) {
  const std::vector<uint8_t>& buffer = Buffer();
  const HashId id = static_cast<HashId>(state.range(0));
  HashFunction f = HashById(id);
  state.SetLabel(HashCatalogue[id].id);
  for (auto _ : state) benchmark::DoNotOptimize(f(buffer.data(), kMiB));
  state.SetBytesProcessed(state.iterations() * kMiB);
}
BENCHMARK(BM_CrcModelSliced)->DenseRange(47, 88);

// Every catalogue CRC over 1 MiB, one table lookup per byte.
void BM_CrcModelByteEngine(benchmark::State& state) {
  const std::vector<uint8_t>& buffer = Buffer();
  const HashId id = static_cast<HashId>(state.range(0));
  const CrcModel* model = CrcModelOf(id);
  state.SetLabel(HashCatalogue[id].id);
  for (auto _ : state) benchmark::DoNotOptimize(CrcCompute(model, buffer.data(), kMiB));
  state.SetBytesProcessed(state.iterations() * kMiB);
}
BENCHMARK(BM_CrcModelByteEngine)->DenseRange(47, 88);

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
