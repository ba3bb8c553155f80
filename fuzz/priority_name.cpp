// PriorityName and PriorityFromName against the table of the seven names, compared without
// regard to the case of ASCII letters (the names are ASCII, and the case table maps no other
// byte onto an ASCII letter).
#include "fuzz/fuzz_input.h"
#include "korvo/polling/_Polling.h"

namespace korvo {
namespace {

const char* const kNames[] = {"tpIdle",   "tpLowest",  "tpLower",       "tpNormal",
                              "tpHigher", "tpHighest", "tpTimeCritical"};

// The text as a bounded string holds it (its first 255 bytes), trimmed; normal when no name
// matches.
uint8_t PlainFromName(const std::string& text) {
  const std::string t = PlainTrim(text.substr(0, 255));
  for (uint8_t i = 0; i < 7; ++i)
    if (PlainSameAscii(t, kNames[i])) return i;
  return 3;
}

std::string PlainName(uint8_t priority) {
  const uint8_t index = priority & 0x7F;
  return kNames[index < 7 ? index : 3];
}

}  // namespace
}  // namespace korvo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvo;
  FuzzInput in(data, size);
  const uint8_t priority = in.Byte();
  const std::string text = in.Rest();
  FuzzCheckEqual(PriorityName(priority), PlainName(priority), "PriorityName");
  // Every name read back gives the priority it names (7 to 127 read as normal).
  FuzzCheckEqual(PriorityFromName(BoundedString(PriorityName(priority))),
                 PlainFromName(PlainName(priority)), "name round trip");
  const uint8_t got = PriorityFromName(BoundedString(text));
  FuzzCheckEqual(got, PlainFromName(text), "PriorityFromName");
  FuzzCheck(got < kPriorityCount, "PriorityFromName in range");
  // A text that names a priority reads back as that name.
  const std::string trimmed = PlainTrim(text.substr(0, 255));
  bool named = false;
  for (const char* n : kNames) named = named || PlainSameAscii(trimmed, n);
  if (named) FuzzCheck(PlainSameAscii(PriorityName(got), trimmed), "text round trip");
  return 0;
}
