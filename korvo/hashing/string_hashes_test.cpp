#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "korvo/hashing/_hash.h"

namespace korvo {
namespace {

std::vector<uint8_t> RandomBytes(std::mt19937& rng, int32_t n) {
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

uint32_t Of(HashFunction f, const std::string& text) {
  return f(text.data(), static_cast<int32_t>(text.size()));
}

uint32_t OfBytes(HashFunction f, std::initializer_list<uint8_t> bytes) {
  std::vector<uint8_t> v(bytes);
  return f(v.data(), static_cast<int32_t>(v.size()));
}

TEST(StringHashes, NullAddressGivesZeroWhateverTheCount) {
  for (HashId id = kHashIdFirst; id <= kHashIdLast; ++id)
    for (int32_t n : {0, 1, 7, 64, -1}) {
      EXPECT_EQ(HashById(id)(nullptr, n), 0u) << HashCatalogue[id].id << " n=" << n;
    }
}

// With no bytes each function gives its final step applied to its starting value.
TEST(StringHashes, EmptyInputGivesTheStartingValue) {
  struct Case {
    const char* id;
    uint32_t value;
  };
  // CRAP8: k = q, the final product q * q folded into k. CRAPWOW: the final mix B of
  // (0 xor (q + q)), then h xor k.
  const Case named[] = {
      {"DJB", 5381},          {"DJB_SHF", 5381},
      {"FNV1", 0x811C9DC5u},  {"FNV1A", 0x811C9DC5u},
      {"AP", 0xAAAAAAAAu},    {"JS", 1315423911u},
      {"H37", 0x7F7F7F7Fu},   {"JCL", 0x03020100u},
      {"CRAP8", 0x18721C91u}, {"CRAPWOW", 0x40332711u},
  };
  const uint8_t byte = 0x5A;
  for (HashId id = kHashIdFirst; id <= kHashIdLast; ++id) {
    uint32_t expected = 0;
    for (const Case& c : named)
      if (std::strcmp(c.id, HashCatalogue[id].id) == 0) expected = c.value;
    EXPECT_EQ(HashById(id)(&byte, 0), expected) << HashCatalogue[id].id;
    // A negative count reads nothing and hashes like the empty input.
    EXPECT_EQ(HashById(id)(&byte, -5), expected) << HashCatalogue[id].id;
  }
}

// Entries that are the same hash in other forms agree on every input, whatever its length and
// alignment.
TEST(StringHashes, EqualFormulationsAgreeOnRandomInputs) {
  const std::vector<std::vector<HashFunction>> groups = {
      {SDBM, SDBM_ASM, SDBM_SHF}, {DJB, DJB_SHF},     {JENKINS, ONEATTIME},
      {MURMUR3, MURMUR3_ASM},     {ROT13, ROT13_ASM}, {TDPJW, PJW, PJW32, ELF},
      {ModbusCrc, Crc16Modbus},
  };
  std::mt19937 rng(20261222);
  for (int round = 0; round < 20; ++round)
    for (int32_t n = 0; n <= 64; ++n) {
      std::vector<uint8_t> bytes = RandomBytes(rng, n + 3);
      const uint8_t* data = bytes.data() + round % 4;
      for (const auto& group : groups)
        for (HashFunction f : group) EXPECT_EQ(f(data, n), group[0](data, n)) << "n=" << n;
    }
}

TEST(StringHashes, WordWiseVariantsStepOncePerWord) {
  EXPECT_EQ(OfBytes(RS_W2, {0x01, 0x00}), 1u);
  EXPECT_EQ(OfBytes(RS, {0x01, 0x00}), 0x9D0A4DAFu);
  for (HashFunction f : {RS, RS_W2, RS_W4, SDBM, SDBM_W2, SDBM_W4})
    EXPECT_EQ(OfBytes(f, {0xC7}), 0xC7u);
  // The first word enters a zero register; an odd last byte, or 1 to 3 bytes left over from
  // 32-bit words, enter once more as one step.
  EXPECT_EQ(OfBytes(SDBM_W2, {0x34, 0x12}), 0x1234u);
  EXPECT_EQ(OfBytes(SDBM_W2, {0x34, 0x12, 0x56}), 0x1234u * 65599u + 0x56u);
  EXPECT_EQ(OfBytes(SDBM_W4, {0x78, 0x56, 0x34, 0x12}), 0x12345678u);
  EXPECT_EQ(OfBytes(SDBM_W4, {0x78, 0x56, 0x34, 0x12, 0x9A}), 0x12345678u * 65599u + 0x9Au);
  EXPECT_EQ(OfBytes(SDBM_W4, {1, 0, 0, 0, 0xBC, 0x9A}), 65599u + 0x9ABCu);
  EXPECT_EQ(OfBytes(SDBM_W4, {1, 0, 0, 0, 0xBC, 0x9A, 0xDE}), 65599u + 0xDE9ABCu);
  EXPECT_EQ(OfBytes(RS_W4, {0x78, 0x56, 0x34, 0x12}), 0x12345678u);
  EXPECT_EQ(OfBytes(RS_W4, {0xBC, 0x9A, 0xDE}), 0xDE9ABCu);
  EXPECT_EQ(OfBytes(RS_W4, {1, 0, 0, 0, 2}), 63689u * 378551u + 2u);
  EXPECT_EQ(OfBytes(RS_W2, {1, 0, 2}), 63689u * 378551u + 2u);
}

TEST(StringHashes, DefiningValues) {
  EXPECT_EQ(OfBytes(FNV0, {0x61}), 0x61u);
  EXPECT_EQ(OfBytes(FNV, {0xE3}), 0xE3u);
  EXPECT_EQ(OfBytes(FNV, {0x12, 0xF0}), (0x12u * 0x811C9DC5u) ^ 0xF0u);
  EXPECT_EQ(OfBytes(LOSER, {1, 2, 3}), 6u);
  // Published vectors of the 32-bit FNV-1 and FNV-1a.
  EXPECT_EQ(Of(FNV1, "a"), 0x050C5D7Eu);
  EXPECT_EQ(Of(FNV1, "foobar"), 0x31F0B262u);
  EXPECT_EQ(Of(FNV1A, "a"), 0xE40C292Cu);
  EXPECT_EQ(Of(FNV1A, "foobar"), 0xBF9CF968u);
  // Published vectors of MurmurHash3 x86 32-bit with seed 0 and of the one-at-a-time hash.
  EXPECT_EQ(Of(MURMUR3, "test"), 0xBA6BD213u);
  EXPECT_EQ(Of(MURMUR3, "Hello, world!"), 0xC0363E43u);
  EXPECT_EQ(Of(MURMUR3, "The quick brown fox jumps over the lazy dog"), 0x2E4FF723u);
  EXPECT_EQ(Of(JENKINS, "a"), 0xCA2E9442u);
  EXPECT_EQ(Of(JENKINS, "The quick brown fox jumps over the lazy dog"), 0x519E91F5u);
  // DEK and SBOX start from the count, so the same bytes hash differently at other lengths.
  EXPECT_EQ(OfBytes(DEK, {0}), 32u);
  uint32_t sbox = (1u ^ HashSBox[0]) * 3u;
  sbox += (sbox >> 22) ^ (sbox << 4);
  EXPECT_EQ(OfBytes(SBOX, {0}), sbox);
  // JCL: each state byte runs through the Pearson table; the top bit is cleared.
  const uint8_t* t = HashPearsonTable;
  EXPECT_EQ(OfBytes(JCL, {0}),
            (static_cast<uint32_t>(t[0]) | static_cast<uint32_t>(t[1]) << 8 |
             static_cast<uint32_t>(t[2]) << 16 | static_cast<uint32_t>(t[3]) << 24) &
                0x7FFFFFFFu);
}

TEST(StringHashes, FixedTablesHaveTheirShape) {
  const uint8_t pearson_head[] = {0x16, 0x85, 0x00, 0xF4, 0xC2, 0xC1, 0x04, 0xA4,
                                  0x45, 0xD3, 0xA6, 0xEB, 0x4B, 0x6E, 0x09, 0x8C};
  EXPECT_EQ(std::memcmp(HashPearsonTable, pearson_head, sizeof pearson_head), 0);
  std::set<uint8_t> bytes(HashPearsonTable, HashPearsonTable + 256);
  EXPECT_EQ(bytes.size(), 256u);
  const uint32_t g1[] = {0xF6FD8F0E, 0xA747FA37, 0xFB141A40, 0x177970A7};
  const uint32_t g2[] = {0x3143C17F, 0x157DD898, 0xB2E0569D, 0x5A1E4D17};
  const uint32_t sbox[] = {0x4660C395, 0x3BABA6C5, 0x27EC605B, 0xDFC1D81A};
  EXPECT_EQ(std::memcmp(HashGoulburnTable1, g1, sizeof g1), 0);
  EXPECT_EQ(std::memcmp(HashGoulburnTable2, g2, sizeof g2), 0);
  EXPECT_EQ(std::memcmp(HashSBox, sbox, sizeof sbox), 0);
  std::set<uint32_t> words(HashSBox, HashSBox + 256);
  EXPECT_EQ(words.size(), 256u);
}

// Each buffer is a heap block of exactly n bytes, so the address sanitizer catches a read past
// the end (a partial word put together from more bytes than there are); the same bytes at
// another alignment hash alike.
TEST(StringHashes, EveryFunctionReadsOnlyItsBytesAtAnyAlignment) {
  std::mt19937 rng(7);
  for (int32_t n = 0; n <= 64; ++n) {
    std::vector<uint8_t> source = RandomBytes(rng, n);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[static_cast<size_t>(n)]);
    std::unique_ptr<uint8_t[]> shifted(new uint8_t[static_cast<size_t>(n) + 3]);
    if (n > 0) std::memcpy(exact.get(), source.data(), static_cast<size_t>(n));
    for (HashId id = kHashIdFirst; id <= kHashIdLast; ++id) {
      const uint32_t value = HashById(id)(exact.get(), n);
      for (int offset = 1; offset <= 3; ++offset) {
        if (n > 0) std::memcpy(shifted.get() + offset, source.data(), static_cast<size_t>(n));
        EXPECT_EQ(HashById(id)(shifted.get() + offset, n), value)
            << HashCatalogue[id].id << " n=" << n << " offset=" << offset;
      }
    }
  }
  CrcModelsRelease();
}

// The last byte of every length enters the value, whatever the tail handling of its length.
TEST(StringHashes, TheLastByteOfEveryLengthCounts) {
  std::mt19937 rng(11);
  for (HashId id = 0; id <= 46; ++id)
    for (int32_t n = 1; n <= 16; ++n) {
      std::vector<uint8_t> bytes = RandomBytes(rng, n);
      const uint32_t before = HashById(id)(bytes.data(), n);
      bytes.back() ^= 0x01;
      EXPECT_NE(HashById(id)(bytes.data(), n), before) << HashCatalogue[id].id << " n=" << n;
    }
}

}  // namespace
}  // namespace korvo
