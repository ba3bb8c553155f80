/*
 * Checks the protocol check functions against hand-computed values, their shared zero result for
 * null or non-positive-length input, and the bitwise Modbus CRC against the table-driven catalogue
 * one.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "korvo/hashing/_hash.h"

namespace korvo {
namespace {

uint32_t OfBytes(HashFunction f, std::initializer_list<uint8_t> bytes) {
  std::vector<uint8_t> v(bytes);
  return f(v.data(), static_cast<int32_t>(v.size()));
}

TEST(ProtocolChecks, DefiningValues) {
  // 0x01 + 0x03 = 0x04; inverted 0xFB, plus one 0xFC.
  EXPECT_EQ(OfBytes(ModbusLrc, {0x01, 0x03}), 0xFCu);
  EXPECT_EQ(OfBytes(ModbusLrc, {0x00}), 0x00u);
  EXPECT_EQ(OfBytes(ModbusLrc, {0x80, 0x80}), 0x00u);  // the sum wraps to 0
  EXPECT_EQ(OfBytes(DCON, {0xFF, 0x02}), 0x01u);
  EXPECT_EQ(OfBytes(HART, {0x0F, 0xF0}), 0xFFu);
  EXPECT_EQ(OfBytes(HART, {0x5A, 0x5A}), 0x00u);
  const char digits[] = "123456789";
  // Length 9 leaves out the string's terminating zero, which would change the CRC.
  EXPECT_EQ(ModbusCrc(digits, 9), 0x4B37u);
  // A message and its LRC sum to 0 modulo 256; a message and its Modbus CRC, low byte first,
  // give a CRC of 0.
  std::vector<uint8_t> frame = {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03};
  const uint32_t crc = ModbusCrc(frame.data(), 6);
  // The register shifts right, so its low byte meets the next input byte first; the other order
  // would not cancel it.
  frame.push_back(static_cast<uint8_t>(crc));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  EXPECT_EQ(ModbusCrc(frame.data(), 8), 0u);
}

TEST(ProtocolChecks, NullOrEmptyInputGivesZero) {
  const uint8_t byte = 0x42;
  for (HashFunction f : {ModbusLrc, ModbusCrc, DCON, HART, ZERO})
    for (int32_t n : {0, -1, INT32_MIN}) {
      EXPECT_EQ(f(&byte, n), 0u);
      EXPECT_EQ(f(nullptr, 3), 0u);
    }
}

TEST(ProtocolChecks, ModbusCrcEqualsTheTableDrivenModelOnEveryNonEmptyInput) {
  std::mt19937 rng(90);
  for (int round = 0; round < 50; ++round)
    for (int32_t n = 1; n <= 64; ++n) {
      std::vector<uint8_t> bytes(static_cast<size_t>(n));
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
      ASSERT_EQ(ModbusCrc(bytes.data(), n), Crc16Modbus(bytes.data(), n)) << "n=" << n;
    }
  // Long enough for the 512-bit folding loop where the CPU has it.
  std::vector<uint8_t> big(100000, 0xA5);
  EXPECT_EQ(ModbusCrc(big.data(), 100000), Crc16Modbus(big.data(), 100000));
}

TEST(ProtocolChecks, ZeroIsAlwaysZero) {
  std::vector<uint8_t> bytes(64, 0xFF);
  for (int32_t n = 0; n <= 64; ++n) EXPECT_EQ(ZERO(bytes.data(), n), 0u);
}

}  // namespace
}  // namespace korvo
