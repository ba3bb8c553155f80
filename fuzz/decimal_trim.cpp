// BTrim and ParseDecimal against plain readers written from their contracts, on texts of any
// length (neither cuts to 255 bytes as a bounded string would).
#include "fuzz/fuzz_input.h"
#include "korvo/strings/_str.h"

namespace korvo {
namespace {

// An optional sign, then one or more decimal digits and nothing else, within 32 bits.
bool PlainDecimal(const std::string& text, int32_t* value) {
  const std::string t = PlainTrim(text);
  size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  if (i == t.size()) return false;
  int64_t n = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    n = n * 10 + (t[i] - '0');
    if (n > 2147483648LL) return false;
  }
  if (t[0] == '-') n = -n;
  if (n < INT32_MIN || n > INT32_MAX) return false;
  *value = static_cast<int32_t>(n);
  return true;
}

}  // namespace
}  // namespace korvo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvo;
  FuzzInput in(data, size);
  const int32_t before = static_cast<int32_t>(in.U32());
  const std::string text = in.Rest();

  const std::string_view trimmed = BTrim(text);
  FuzzCheckEqual(std::string(trimmed), PlainTrim(text), "BTrim");
  FuzzCheck(trimmed.empty() || (trimmed.data() >= text.data() &&
                                trimmed.data() + trimmed.size() <= text.data() + text.size()),
            "BTrim gives a view into the text");

  int32_t got = before, want = before;
  const bool ok = ParseDecimal(text, &got);
  FuzzCheckEqual(ok, PlainDecimal(text, &want), "ParseDecimal result");
  FuzzCheckEqual(got, want, "ParseDecimal value (untouched on failure)");
  FuzzCheck(!ParseDecimal(text, nullptr), "ParseDecimal without a value address");
  return 0;
}
