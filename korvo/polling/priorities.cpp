// Thread priorities and their names.
#include "korvo/polling/_Polling.h"

namespace korvo {

const int32_t PriorityLevels[kPriorityCount] = {
    kPlatformPriorityIdle,        kPlatformPriorityLowest,      kPlatformPriorityBelowNormal,
    kPlatformPriorityNormal,      kPlatformPriorityAboveNormal, kPlatformPriorityHighest,
    kPlatformPriorityTimeCritical};

namespace {

const char* const kPriorityNames[kPriorityCount] = {
    "tpIdle", "tpLowest", "tpLower", "tpNormal", "tpHigher", "tpHighest", "tpTimeCritical"};

// The low 7 bits, with 7 to 127 read as normal.
uint8_t PriorityIndex(uint8_t priority) {
  uint8_t index = priority & 0x7F;
  return index < kPriorityCount ? index : kPriorityNormal;
}

}  // namespace

std::string PriorityName(uint8_t priority) { return kPriorityNames[PriorityIndex(priority)]; }

int32_t PriorityLevel(uint8_t priority) { return PriorityLevels[PriorityIndex(priority)]; }

uint8_t PriorityFromName(const BoundedString& name) {
  const BoundedString wanted = STrimUpper(name);
  for (uint8_t i = 0; i < kPriorityCount; ++i) {
    if (STrimUpper(kPriorityNames[i]) == wanted) return i;
  }
  return kPriorityNormal;
}

}  // namespace korvo
