// The protocol check values 89 to 92 and the function that always gives 0 (93).
#include "korvo/hashing/_hash.h"

namespace korvo {

namespace {

// The bytes of a non-empty input, or null when there is nothing to read.
inline const uint8_t* Input(const void* data, int32_t n) {
  return n > 0 ? static_cast<const uint8_t*>(data) : nullptr;
}

uint32_t ByteSum(const uint8_t* p, int32_t n) {
  uint32_t s = 0;
  for (int32_t i = 0; i < n; ++i) s += p[i];
  return s & 0xFFu;
}

}  // namespace

uint32_t ModbusLrc(const void* data, int32_t n) {
  const uint8_t* p = Input(data, n);
  if (p == nullptr) return 0;
  return ((ByteSum(p, n) ^ 0xFFu) + 1u) & 0xFFu;
}

// Bit by bit on purpose: it is the protocol's own definition, against which the table-driven
// CRC-16/MODBUS (number 77) can be checked.
uint32_t ModbusCrc(const void* data, int32_t n) {
  const uint8_t* p = Input(data, n);
  if (p == nullptr) return 0;
  uint32_t c = 0xFFFFu;
  for (int32_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int bit = 0; bit < 8; ++bit) c = (c & 1u) != 0 ? (c >> 1) ^ 0xA001u : c >> 1;
  }
  return c;
}

uint32_t DCON(const void* data, int32_t n) {
  const uint8_t* p = Input(data, n);
  if (p == nullptr) return 0;
  return ByteSum(p, n);
}

uint32_t HART(const void* data, int32_t n) {
  const uint8_t* p = Input(data, n);
  if (p == nullptr) return 0;
  uint32_t x = 0;
  for (int32_t i = 0; i < n; ++i) x ^= p[i];
  return x;
}

uint32_t ZERO(const void* data, int32_t n) { return 0; }

}  // namespace korvo
