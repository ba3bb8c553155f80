// Speed of the hash catalogue. Catalogue number 80 against zlib's crc32 (the same CRC-32) and
// against ISA-L's carry-less-multiply folding on its best path for this CPU, in the same run
// over the same bytes, at 16, 64 and 256 bytes, 4 KiB and 1 MiB; every catalogue CRC at 16, 64
// and 256 bytes and 4 KiB against ISA-L's function for the same model where it has one
// (CRC-32/BZIP2, CRC-32C, CRC-16/T10-DIF) and otherwise its CRC-32 of the same bit order, the
// work closest to it; every catalogue CRC over 1 MiB beside number 80; number 80 through each
// engine; and every string hash over 16-byte keys.
//
// ISA-L's widest path leaves the upper halves of the vector registers in use, which makes the
// SSE code that runs next (its own or korvo's) several times slower: each CRC benchmark starts
// with vzeroupper, so that none inherits the state of the one before it.
#include <zlib.h>

#if KORVO_BENCH_ISAL
#include <isa-l/crc.h>
#endif

#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/compare.h"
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

// vzeroupper where the CPU has it (it is an AVX instruction).
__attribute__((target("avx"))) void ZeroUpper() { _mm256_zeroupper(); }

void CleanVectorState() {
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx) ZeroUpper();
}

// Both sides start from the same first byte of the buffer, so that neither gets the better
// alignment, and neither sees the other's result.
void BM_ZlibCrc32(benchmark::State& state) {
  const uint8_t* data = Buffer().data();
  const uInt n = static_cast<uInt>(state.range(0));
  CleanVectorState();
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0L, data, n));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ZlibCrc32)->Arg(16)->Arg(64)->Arg(256)->Arg(4096)->Arg(kMiB);

// Catalogue number 80, as a caller gets it.
void BM_Crc32(benchmark::State& state) {
  const uint8_t* data = Buffer().data();
  const int32_t n = static_cast<int32_t>(state.range(0));
  if (Crc32(data, n) != crc32(0L, data, static_cast<uInt>(n))) {
    state.SkipWithError("Crc32 differs from zlib's crc32");
    return;
  }
  CleanVectorState();
  for (auto _ : state) benchmark::DoNotOptimize(Crc32(data, n));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(16)->Arg(64)->Arg(256)->Arg(4096)->Arg(kMiB);

const BenchComparison kCrc32[] = {
    {"CRC-32 (80), 16 B, zlib crc32", "BM_Crc32/16", "BM_ZlibCrc32/16"},
    {"CRC-32 (80), 64 B, zlib crc32", "BM_Crc32/64", "BM_ZlibCrc32/64"},
    {"CRC-32 (80), 256 B, zlib crc32", "BM_Crc32/256", "BM_ZlibCrc32/256"},
    {"CRC-32 (80), 4 KiB, zlib crc32", "BM_Crc32/4096", "BM_ZlibCrc32/4096"},
    {"CRC-32 (80), 1 MiB, zlib crc32", "BM_Crc32/1048576", "BM_ZlibCrc32/1048576"},
};

// ISA-L's function for a catalogue model, as its header gives it, made to give the catalogue's
// value (init and xorout of the model).
#if KORVO_BENCH_ISAL
uint32_t IsalModel(HashId id, const uint8_t* data, uint64_t n) {
  switch (id) {
    case 80:
      return crc32_gzip_refl(0, data, n);
    case 81:
      return crc32_ieee(0, data, n);
    case 82:
      return ~crc32_iscsi(const_cast<uint8_t*>(data), static_cast<int>(n), 0xFFFFFFFFu);
    case 71:
      return crc16_t10dif(0, data, n);
  }
  return 0;
}
#endif

// Argument 0: the catalogue number; argument 1: the length.
void BM_IsalCrc(benchmark::State& state) {
#if KORVO_BENCH_ISAL
  const uint8_t* data = Buffer().data();
  const HashId id = static_cast<HashId>(state.range(0));
  const int32_t n = static_cast<int32_t>(state.range(1));
  if (IsalModel(id, data, static_cast<uint64_t>(n)) != HashById(id)(data, n)) {
    state.SkipWithError("ISA-L's value differs from the catalogue's");
    return;
  }
  state.SetLabel(HashCatalogue[id].id);
  CleanVectorState();
  for (auto _ : state) benchmark::DoNotOptimize(IsalModel(id, data, static_cast<uint64_t>(n)));
  CleanVectorState();
  state.SetBytesProcessed(state.iterations() * state.range(1));
#else
  state.SkipWithError("ISA-L (libisal-dev) was not there when the benchmarks were configured");
#endif
}
BENCHMARK(BM_IsalCrc)
    ->ArgsProduct({{80, 81, 82, 71}, {16, 64, 256, 4096}})
    ->Args({80, kMiB})
    ->Args({81, kMiB})
    ->Args({82, kMiB})
    ->Args({71, kMiB});

// The same catalogue function as a caller gets it; arguments as for BM_IsalCrc.
void BM_CatalogueCrc(benchmark::State& state) {
  const uint8_t* data = Buffer().data();
  const HashId id = static_cast<HashId>(state.range(0));
  const int32_t n = static_cast<int32_t>(state.range(1));
  HashFunction f = HashById(id);
  state.SetLabel(HashCatalogue[id].id);
  CleanVectorState();
  for (auto _ : state) benchmark::DoNotOptimize(f(data, n));
  state.SetBytesProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_CatalogueCrc)
    ->ArgsProduct({benchmark::CreateDenseRange(47, 88, 1), {16, 64, 256, 4096}})
    ->Args({82, kMiB})
    ->Args({81, kMiB})
    ->Args({71, kMiB});

const BenchComparison kIsal[] = {
    {"CRC-32 (80), 16 B, ISA-L crc32_gzip_refl", "BM_Crc32/16", "BM_IsalCrc/80/16"},
    {"CRC-32 (80), 64 B, ISA-L crc32_gzip_refl", "BM_Crc32/64", "BM_IsalCrc/80/64"},
    {"CRC-32 (80), 256 B, ISA-L crc32_gzip_refl", "BM_Crc32/256", "BM_IsalCrc/80/256"},
    {"CRC-32 (80), 4 KiB, ISA-L crc32_gzip_refl", "BM_Crc32/4096", "BM_IsalCrc/80/4096"},
    {"CRC-32 (80), 1 MiB, ISA-L crc32_gzip_refl", "BM_Crc32/1048576", "BM_IsalCrc/80/1048576"},
    {"CRC-32/BZIP2 (81), 1 MiB, ISA-L crc32_ieee", "BM_CatalogueCrc/81/1048576",
     "BM_IsalCrc/81/1048576"},
    {"CRC-32C (82), 1 MiB, ISA-L crc32_iscsi", "BM_CatalogueCrc/82/1048576",
     "BM_IsalCrc/82/1048576"},
    {"CRC-16/T10-DIF (71), 1 MiB, ISA-L crc16_t10dif", "BM_CatalogueCrc/71/1048576",
     "BM_IsalCrc/71/1048576"},
};

// Every catalogue CRC at the short lengths beside ISA-L: its function for the same model, or
// its CRC-32 of the same bit order (crc32_gzip_refl for the reflected models, crc32_ieee for
// the others), which does the same work by the same method.
const std::vector<BenchComparison> kIsalModels = [] {
  std::vector<BenchComparison> comparisons;
  for (HashId id = 47; id <= 88; ++id) {
    const CrcModel* model = CrcModelOf(id);
    const HashId reference =
        id == 71 || id == 81 || id == 82 ? id : (model != nullptr && model->refout != 0 ? 80 : 81);
    for (int n : {16, 64, 256, 4096}) {
      const std::string work = std::string(HashCatalogue[id].id) + " (" + std::to_string(id) +
                               "), " + std::to_string(n) + " B, ISA-L's " +
                               (reference == id ? "own" : std::to_string(reference));
      const std::string name = "BM_CatalogueCrc/" + std::to_string(id) + "/" + std::to_string(n);
      const std::string isal = "BM_IsalCrc/" + std::to_string(reference) + "/" + std::to_string(n);
      comparisons.emplace_back(work.c_str(), name.c_str(), isal.c_str());
    }
  }
  return comparisons;
}();

// Number 80 through the one-lookup-per-byte engine, the floor the others build on.
void BM_Crc32ByteEngine(benchmark::State& state) {
  const uint8_t* data = Buffer().data();
  const CrcModel* model = CrcModelOf(80);
  for (auto _ : state) benchmark::DoNotOptimize(CrcCompute(model, data, kMiB));
  state.SetBytesProcessed(state.iterations() * kMiB);
}
BENCHMARK(BM_Crc32ByteEngine);

// Number 80 (argument 0: the engine, argument 1: the length) through one engine alone, and
// number 82 through the crc32 instruction; an engine this CPU lacks is skipped.
void BM_CrcEngine(benchmark::State& state) {
  const uint8_t* data = Buffer().data();
  const CrcEngine engine = static_cast<CrcEngine>(state.range(0));
  const int32_t n = static_cast<int32_t>(state.range(1));
  if (!CrcEngineAvailable(engine)) {
    state.SkipWithError("this CPU lacks the engine");
    return;
  }
  const CrcModel* model = CrcModelOf(engine == CrcEngine::kCrc32Instruction ? 82 : 80);
  CleanVectorState();
  for (auto _ : state) benchmark::DoNotOptimize(CrcComputeWith(engine, model, data, n));
  state.SetBytesProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_CrcEngine)
    ->ArgsProduct({{static_cast<int64_t>(CrcEngine::kBraided),
                    static_cast<int64_t>(CrcEngine::kCarryless128),
                    static_cast<int64_t>(CrcEngine::kCarryless512),
                    static_cast<int64_t>(CrcEngine::kCrc32Instruction)},
                   {64, 256, 1024, 4096, kMiB}});

const BenchComparison kEngines[] = {
    {"CRC-32 (80), 1 MiB, the byte engine", "BM_Crc32/1048576", "BM_Crc32ByteEngine"},
    {"CRC-32 (80), 1 MiB, braided tables alone", "BM_Crc32/1048576", "BM_CrcEngine/0/1048576"},
    {"CRC-32 (80), 1 MiB, 128-bit folding alone", "BM_Crc32/1048576", "BM_CrcEngine/1/1048576"},
    {"CRC-32C (82), 1 MiB, crc32 instruction alone", "BM_CatalogueCrc/82/1048576",
     "BM_CrcEngine/3/1048576"},
};

// Every catalogue CRC (argument: its number) over 1 MiB, as callers get it.
void BM_CrcModel(benchmark::State& state) {
  const uint8_t* data = Buffer().data();
  const HashId id = static_cast<HashId>(state.range(0));
  HashFunction f = HashById(id);
  state.SetLabel(HashCatalogue[id].id);
  CleanVectorState();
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
