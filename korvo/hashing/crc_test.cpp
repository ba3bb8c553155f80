#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#include "korvo/hashing/_hash.h"

namespace korvo {
namespace {

const char kDigits[] = "123456789";

struct CatalogueCrc {
  HashId id;
  const char* name;
  int32_t width;
  uint32_t check;
};

// The published catalogue's name, width and check value of every catalogue CRC.
const CatalogueCrc kCrcs[] = {
    {47, "CRC-8", 8, 0xF4},
    {48, "CRC-8/CDMA2000", 8, 0xDA},
    {49, "CRC-8/DARC", 8, 0x15},
    {50, "CRC-8/DVB-S2", 8, 0xBC},
    {51, "CRC-8/EBU", 8, 0x97},
    {52, "CRC-8/I-CODE", 8, 0x7E},
    {53, "CRC-8/ITU", 8, 0xA1},
    {54, "CRC-8/MAXIM", 8, 0xA1},
    {55, "CRC-8/ROHC", 8, 0xD0},
    {56, "CRC-8/WCDMA", 8, 0x25},
    {57, "CRC-16/CCITT-FALSE", 16, 0x29B1},
    {58, "CRC-16/ARC", 16, 0xBB3D},
    {59, "CRC-16/AUG-CCITT", 16, 0xE5CC},
    {60, "CRC-16/BUYPASS", 16, 0xFEE8},
    {61, "CRC-16/CDMA2000", 16, 0x4C06},
    {62, "CRC-16/DDS-110", 16, 0x9ECF},
    {63, "CRC-16/DECT-R", 16, 0x007E},
    {64, "CRC-16/DECT-X", 16, 0x007F},
    {65, "CRC-16/DNP", 16, 0xEA82},
    {66, "CRC-16/EN-13757", 16, 0xC2B7},
    {67, "CRC-16/GENIBUS", 16, 0xD64E},
    {68, "CRC-16/MAXIM", 16, 0x44C2},
    {69, "CRC-16/MCRF4XX", 16, 0x6F91},
    {70, "CRC-16/RIELLO", 16, 0x63D0},
    {71, "CRC-16/T10-DIF", 16, 0xD0DB},
    {72, "CRC-16/TELEDISK", 16, 0x0FB3},
    {73, "CRC-16/TMS37157", 16, 0x26B1},
    {74, "CRC-16/USB", 16, 0xB4C8},
    {75, "CRC-A", 16, 0xBF05},
    {76, "CRC-16/KERMIT", 16, 0x2189},
    {77, "CRC-16/MODBUS", 16, 0x4B37},
    {78, "CRC-16/X-25", 16, 0x906E},
    {79, "CRC-16/XMODEM", 16, 0x31C3},
    {80, "CRC-32", 32, 0xCBF43926},
    {81, "CRC-32/BZIP2", 32, 0xFC891918},
    {82, "CRC-32C", 32, 0xE3069283},
    {83, "CRC-32D", 32, 0x87315576},
    {84, "CRC-32/JAMCRC", 32, 0x340BC6D9},
    {85, "CRC-32/MPEG-2", 32, 0x0376E6E7},
    {86, "CRC-32/POSIX", 32, 0x765E7680},
    {87, "CRC-32Q", 32, 0x3010BF7F},
    {88, "CRC-32/XFER", 32, 0xBD0BE338},
};

// Models outside the catalogue: widths between its widths, a model whose input and result
// reflection differ, and CRC-32C's polynomial with other start and end values.
struct OtherModel {
  const char* name;
  int32_t width;
  uint32_t poly, init;
  bool refin, refout;
  uint32_t xorout;
};
const OtherModel kOthers[] = {
    {"CRC-12/DECT", 12, 0x80F, 0x000, false, false, 0x000},
    {"CRC-12/UMTS", 12, 0x80F, 0x000, false, true, 0x000},
    {"CRC-24/BLE", 24, 0x00065B, 0x555555, true, true, 0},
    {"CRC-31/PHILIPS", 31, 0x04C11DB7, 0x7FFFFFFF, false, false, 0x7FFFFFFF},
    {"reflected input only", 16, 0x1021, 0x1234, true, false, 0xFFFF},
    {"reflected CRC-32C start", 32, 0x1EDC6F41, 0x12345678, true, true, 0x5A5A5A5A},
};

class Crc : public ::testing::Test {
 protected:
  // Each test starts and ends with the lists empty, as after the module's shut-down.
  void SetUp() override { CrcModelsRelease(); }
  void TearDown() override { CrcModelsRelease(); }
};

TEST_F(Crc, EveryModelGivesItsCheckValueOverTheNineDigits) {
  for (const CatalogueCrc& c : kCrcs) {
    EXPECT_EQ(HashById(c.id)(kDigits, 9), c.check) << c.name;
    const CrcModel* model = CrcModelOf(c.id);
    ASSERT_NE(model, nullptr) << c.name;
    EXPECT_STREQ(model->name, c.name);
    EXPECT_EQ(model->width, c.width) << c.name;
    EXPECT_EQ(model->check, c.check) << c.name;
    EXPECT_EQ(CrcCompute(model, kDigits, 9), c.check) << c.name;
    EXPECT_EQ(CrcComputeBraided(model, kDigits, 9), c.check) << c.name;
  }
}

TEST_F(Crc, EmptyOrNullInputGivesZero) {
  const uint8_t byte = 0;
  for (const CatalogueCrc& c : kCrcs)
    for (int32_t n : {0, -1, INT32_MIN}) {
      EXPECT_EQ(HashById(c.id)(&byte, n), 0u) << c.name << " n=" << n;
      EXPECT_EQ(HashById(c.id)(nullptr, 9), 0u) << c.name;
    }
  // Even where init xor xorout is not 0; the engine itself gives the true CRC of no bytes.
  EXPECT_EQ(Crc16CcittFalse(&byte, 0), 0u);
  EXPECT_EQ(CrcCompute(CrcModelOf(57), &byte, 0), 0xFFFFu);
  EXPECT_EQ(CrcCompute(CrcModelOf(80), nullptr, 5), 0u);
  EXPECT_EQ(CrcCompute(CrcModelOf(81), nullptr, 0), 0u);
  EXPECT_EQ(CrcCompute(CrcModelOf(86), nullptr, 0), 0xFFFFFFFFu);
  EXPECT_EQ(CrcComputeBraided(CrcModelOf(86), nullptr, 0), 0xFFFFFFFFu);
}

TEST_F(Crc, ModelFieldsFollowTheParameters) {
  const CrcModel* arc = CrcModelOf(58);
  ASSERT_NE(arc, nullptr);
  EXPECT_EQ(arc->poly, 0x8005u);
  EXPECT_EQ(arc->refin, 0xFFFFFFFFu);
  EXPECT_EQ(arc->refout, 0xFFFFFFFFu);
  EXPECT_EQ(arc->mask, 0xFFFFu);
  EXPECT_EQ(arc->table[1], 0xC0C1u);  // the reflected 0x8005 table
  const CrcModel* riello = CrcModelOf(70);
  EXPECT_EQ(riello->init, 0xB2AAu);
  EXPECT_EQ(riello->reflected_init, 0x554Du);
  const CrcModel* bzip2 = CrcModelOf(81);
  EXPECT_EQ(bzip2->refin, 0u);
  EXPECT_EQ(bzip2->mask, 0xFFFFFFFFu);
  EXPECT_EQ(bzip2->table[1], 0x04C11DB7u);
  EXPECT_EQ(CrcModelOf(80)->table[1], 0x77073096u);
  EXPECT_EQ(CrcModelOf(47)->mask, 0xFFu);
  EXPECT_EQ(CrcModelOf(47)->table[1], 0x07u);
  EXPECT_EQ(CrcModelOf(46), nullptr);
  EXPECT_EQ(CrcModelOf(89), nullptr);
}

// The braided engine against the byte engine at every length from 0 to 300 (no stream, one
// block, many blocks, every tail) and every alignment of the start, over one buffer.
void ExpectBraidedAgrees(const CrcModel* model, const std::vector<uint8_t>& bytes) {
  for (int offset = 0; offset < 8; ++offset)
    for (int32_t n = 0; n <= 300; ++n) {
      const uint8_t* data = bytes.data() + offset;
      ASSERT_EQ(CrcComputeBraided(model, data, n), CrcCompute(model, data, n))
          << model->name << " n=" << n << " offset=" << offset;
    }
  // And once far beyond, where the streams run for long before they are folded.
  const int32_t n = static_cast<int32_t>(bytes.size()) - 8;
  EXPECT_EQ(CrcComputeBraided(model, bytes.data() + 3, n), CrcCompute(model, bytes.data() + 3, n))
      << model->name;
}

std::vector<uint8_t> RandomBytes(size_t n) {
  std::mt19937 rng(42);
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

TEST_F(Crc, BraidedEngineGivesTheByteEnginesValues) {
  const std::vector<uint8_t> bytes = RandomBytes(4096 + 8);
  for (const CatalogueCrc& c : kCrcs) {
    const CrcModel* model = CrcModelOf(c.id);
    ASSERT_NE(model, nullptr);
    ExpectBraidedAgrees(model, bytes);
  }
  // Widths between the catalogue's, and models of no catalogue entry.
  for (const OtherModel& m : kOthers) {
    CrcModel model;
    CrcModelInit(&model, m.name, m.width, m.poly, m.init, m.refin, m.refout, m.xorout, 0);
    ExpectBraidedAgrees(&model, bytes);
  }
}

// Every engine this CPU runs against the byte engine over the same bytes. The byte engine's
// register is carried along the buffer, so that the reference for each length costs one byte.
const CrcEngine kEngines[] = {CrcEngine::kBraided, CrcEngine::kCarryless128,
                              CrcEngine::kCarryless512, CrcEngine::kCrc32Instruction};

const char* EngineName(CrcEngine engine) {
  switch (engine) {
    case CrcEngine::kBraided:
      return "braided";
    case CrcEngine::kCarryless128:
      return "carry-less 128";
    case CrcEngine::kCarryless512:
      return "carry-less 512";
    case CrcEngine::kCrc32Instruction:
      return "crc32 instruction";
  }
  return "?";
}

// Whether the engine computes the model here rather than leaving it to the braided tables
// (which have a test of their own).
bool Runs(CrcEngine engine, const CrcModel* model) {
  if (!CrcEngineAvailable(engine)) return false;
  switch (engine) {
    case CrcEngine::kBraided:
      return false;
    case CrcEngine::kCarryless128:
    case CrcEngine::kCarryless512:
      return model->folding.usable != 0;
    case CrcEngine::kCrc32Instruction:
      return model->folding.crc32c != 0;
  }
  return false;
}

// The byte engine's values for every length 0 to most, from start: its register carried along
// byte by byte, finished at each length (and checked against CrcCompute at the last).
std::vector<uint32_t> ByteEngineValues(const CrcModel* model, const uint8_t* start, int32_t most) {
  std::vector<uint32_t> values;
  const uint32_t mask = model->mask;
  uint32_t c = model->refout != 0 ? model->reflected_init : model->init;
  for (int32_t n = 0;; ++n) {
    values.push_back((c ^ model->xorout) & mask);
    if (n == most) break;
    if (model->refout != 0)
      c = (model->table[(start[n] ^ c) & 0xFFu] ^ (c >> 8)) & mask;
    else
      c = (model->table[((c >> (model->width - 8)) ^ start[n]) & 0xFFu] ^ (c << 8)) & mask;
  }
  EXPECT_EQ(values.back(), CrcCompute(model, start, most)) << model->name;
  return values;
}

// Every engine over lengths from the list, each at an alignment of its own: the start moves
// through all 64 byte positions of a 512-bit register as the lengths go.
void ExpectEnginesAgree(const CrcModel* model, const std::vector<uint8_t>& bytes,
                        const std::vector<int32_t>& lengths) {
  for (int offset = 0; offset < 64; ++offset) {
    int32_t most = 0;
    for (size_t i = offset; i < lengths.size(); i += 64) most = std::max(most, lengths[i]);
    if (offset >= static_cast<int>(lengths.size())) break;
    const uint8_t* data = bytes.data() + offset;
    const std::vector<uint32_t> want = ByteEngineValues(model, data, most);
    for (size_t i = offset; i < lengths.size(); i += 64) {
      const int32_t n = lengths[i];
      for (CrcEngine engine : kEngines)
        if (Runs(engine, model)) {
          ASSERT_EQ(CrcComputeWith(engine, model, data, n), want[n])
              << model->name << " " << EngineName(engine) << " n=" << n << " offset=" << offset;
        }
      ASSERT_EQ(CrcComputeFast(model, data, n), want[n])
          << model->name << " fastest n=" << n << " offset=" << offset;
    }
  }
}

TEST_F(Crc, EveryEngineGivesTheByteEnginesValues) {
  const std::vector<uint8_t> bytes = RandomBytes(3 * 2048 + 256 + 64);
  // Every length up to 4096 for one model of each width and direction and for the one the crc32
  // instruction computes.
  std::vector<int32_t> every;
  for (int32_t n = 0; n <= 4096; ++n) every.push_back(n);
  for (HashId id : {47, 49, 57, 58, 80, 81, 82}) ExpectEnginesAgree(CrcModelOf(id), bytes, every);
  // For every model, all lengths up to 300 and a sample beyond, up to where the crc32
  // instruction's chains take their largest blocks.
  std::vector<int32_t> sample;
  for (int32_t n = 0; n <= 300; ++n) sample.push_back(n);
  for (int32_t n = 301; n <= 3 * 2048 + 200; n += 251) sample.push_back(n);
  for (int32_t n : {511, 512, 513, 1023, 1024, 2047, 2048, 2049, 6143, 6144, 6145})
    sample.push_back(n);
  for (const CatalogueCrc& c : kCrcs) ExpectEnginesAgree(CrcModelOf(c.id), bytes, sample);
  // Widths between the catalogue's, and models of no catalogue entry (one whose input and
  // result reflection differ, which only the tables compute).
  for (const OtherModel& m : kOthers) {
    CrcModel model;
    CrcModelInit(&model, m.name, m.width, m.poly, m.init, m.refin, m.refout, m.xorout, 0);
    ExpectEnginesAgree(&model, bytes, sample);
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The processor's record of which register states are not at their initial values (XGETBV
// with ECX = 1); bit 2 is the upper halves of the 256-bit registers, bit 6 those of the 512-bit
// ones: what makes SSE code that follows slow. Null where the processor keeps no such record.
bool StatesInUse(uint32_t* states) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_count(0xD, 1, &a, &b, &c, &d) == 0 || (a & (1u << 2)) == 0) return false;
  unsigned high = 0;
  __asm__ volatile("xgetbv" : "=a"(*states), "=d"(high) : "c"(1));
  return true;
}

constexpr uint32_t kUpperHalves = (1u << 2) | (1u << 6);

// The record right after setting all of a 512-bit register, to see that it shows that (the
// compiler may clean the state on the way out of this function).
__attribute__((target("avx512f"))) uint32_t StatesAfterDirtying() {
  unsigned states = 0, high = 0;
  __asm__ volatile("vpternlogd $0xFF, %%zmm1, %%zmm1, %%zmm1\n\txgetbv"
                   : "=a"(states), "=d"(high)
                   : "c"(1)
                   : "xmm1");
  return states;
}

TEST_F(Crc, The512BitEngineLeavesTheUpperRegisterHalvesClean) {
  uint32_t states = 0;
  if (!CrcEngineAvailable(CrcEngine::kCarryless512) || !StatesInUse(&states))
    GTEST_SKIP() << "no 512-bit engine or no record of the register states on this CPU";
  const CrcModel* model = CrcModelOf(80);
  const std::vector<uint8_t> bytes = RandomBytes(4096);
  for (const int32_t n : {256, 4096, 1000}) {
    if ((StatesAfterDirtying() & kUpperHalves) == 0)
      GTEST_SKIP() << "the record does not show the upper halves";
    const uint32_t crc = CrcComputeWith(CrcEngine::kCarryless512, model, bytes.data(), n);
    StatesInUse(&states);
    EXPECT_EQ(states & kUpperHalves, 0u) << "n=" << n;
    EXPECT_EQ(crc, CrcCompute(model, bytes.data(), n));
  }
}
#endif

// The engine is not tied to the catalogue's widths.
TEST_F(Crc, EngineServesOtherModels) {
  CrcModel model;
  CrcModelInit(&model, "CRC-24/OPENPGP", 24, 0x864CFB, 0xB704CE, false, false, 0, 0x21CF02);
  EXPECT_EQ(model.mask, 0xFFFFFFu);
  EXPECT_EQ(CrcCompute(&model, kDigits, 9), 0x21CF02u);
  EXPECT_EQ(CrcComputeBraided(&model, kDigits, 9), 0x21CF02u);
  std::vector<uint8_t> bytes(100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 1);
  EXPECT_EQ(CrcComputeBraided(&model, bytes.data(), 100), CrcCompute(&model, bytes.data(), 100));
  CrcModelInit(&model, "CRC-24/BLE", 24, 0x00065B, 0x555555, true, true, 0, 0xC25A56);
  EXPECT_EQ(model.reflected_init, 0xAAAAAAu);
  EXPECT_EQ(CrcCompute(&model, kDigits, 9), 0xC25A56u);
  EXPECT_EQ(CrcComputeBraided(&model, kDigits, 9), 0xC25A56u);
}

TEST_F(Crc, WidthsOutsideTheRegisterGiveAModelThatComputesNothing) {
  CrcModel model;
  for (int32_t width : {0, 7, 33, -8}) {
    CrcModelInit(&model, "bad", width, 0x07, 0xFF, true, true, 0xFF, 0);
    EXPECT_EQ(model.width, 0);
    EXPECT_EQ(model.mask, 0u);
    EXPECT_EQ(CrcCompute(&model, kDigits, 9), 0u);
    EXPECT_EQ(CrcComputeBraided(&model, kDigits, 9), 0u);
  }
  CrcModelInit(nullptr, "none", 8, 0x07, 0, false, false, 0, 0);
  EXPECT_EQ(CrcCompute(nullptr, kDigits, 9), 0u);
  EXPECT_EQ(CrcComputeBraided(nullptr, kDigits, 9), 0u);
}

TEST_F(Crc, ListsAreBuiltWholeOnFirstUseAndReleasedAtShutDown) {
  EXPECT_EQ(CrcModelListCount(&Crc8Models), 0);
  EXPECT_EQ(CrcModelListCount(&Crc16Models), 0);
  EXPECT_EQ(CrcModelListCount(&Crc32Models), 0);
  // Even a call with nothing to compute fills its width's list, and only that one.
  EXPECT_EQ(Crc16Xmodem(nullptr, 0), 0u);
  EXPECT_EQ(CrcModelListCount(&Crc8Models), 0);
  EXPECT_EQ(CrcModelListCount(&Crc16Models), 23);
  EXPECT_EQ(CrcModelListCount(&Crc32Models), 0);
  EXPECT_STREQ(Crc16Models.models[0].name, "CRC-16/CCITT-FALSE");
  EXPECT_STREQ(Crc16Models.models[22].name, "CRC-16/XMODEM");
  Crc8(kDigits, 9);
  Crc32Xfer(kDigits, 9);
  EXPECT_EQ(CrcModelListCount(&Crc8Models), 10);
  EXPECT_EQ(CrcModelListCount(&Crc32Models), 9);
  EXPECT_STREQ(Crc8Models.models[9].name, "CRC-8/WCDMA");
  EXPECT_STREQ(Crc32Models.models[0].name, "CRC-32");
  CrcModelsRelease();
  EXPECT_EQ(CrcModelListCount(&Crc8Models), 0);
  EXPECT_EQ(CrcModelListCount(&Crc16Models), 0);
  EXPECT_EQ(CrcModelListCount(&Crc32Models), 0);
  EXPECT_EQ(Crc8Models.models, nullptr);
  // A later call builds its list again.
  EXPECT_EQ(Crc32(kDigits, 9), 0xCBF43926u);
  EXPECT_EQ(CrcModelListCount(&Crc32Models), 9);
  EXPECT_EQ(CrcModelListCount(nullptr), 0);
}

// Threads released together make the first calls of all three widths at once; each must see
// whole lists (the thread sanitizer checks the publication) and the fill happens once.
TEST_F(Crc, RacingFirstCallsSeeWholeLists) {
  for (int round = 0; round < 20; ++round) {
    CrcModelsRelease();
    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
      threads.emplace_back([&, t] {
        while (!go.load()) {
        }
        for (int k = 0; k < 42; ++k) {
          const CatalogueCrc& c = kCrcs[(k + t * 7) % 42];
          if (HashById(c.id)(kDigits, 9) != c.check) wrong.fetch_add(1);
        }
      });
    go.store(true);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(CrcModelListCount(&Crc8Models), 10);
    EXPECT_EQ(CrcModelListCount(&Crc16Models), 23);
    EXPECT_EQ(CrcModelListCount(&Crc32Models), 9);
  }
}

}  // namespace
}  // namespace korvo
