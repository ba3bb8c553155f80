// The pipe name split and the option parser against plain versions of their contracts.
#include <vector>

#include "fuzz/fuzz_input.h"
#include "korvo/pipes/Korvo.h"

namespace korvo {
namespace {

// The first line (ending at CR, LF or CR LF) whose part before its first '=' is "TimeOut" in
// any case gives the value: trimmed, an optional sign and decimal digits within 32 bits.
int32_t TimeOut(const std::string& options) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < options.size(); ++i) {
    if (options[i] == '\r' || options[i] == '\n') {
      if (options[i] == '\r' && i + 1 < options.size() && options[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else {
      lines.back() += options[i];
    }
  }
  for (const std::string& line : lines) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos || !PlainSameAscii(line.substr(0, equals), "TimeOut")) continue;
    const std::string v = PlainTrim(line.substr(equals + 1));
    size_t i = (!v.empty() && (v[0] == '+' || v[0] == '-')) ? 1 : 0;
    if (i == v.size()) return 1000;
    long long n = 0;
    for (; i < v.size(); ++i) {
      if (v[i] < '0' || v[i] > '9') return 1000;
      n = n * 10 + (v[i] - '0');
      if (n > 2147483648LL) return 1000;
    }
    if (v[0] == '-') n = -n;
    return n < INT32_MIN || n > INT32_MAX ? 1000 : static_cast<int32_t>(n);
  }
  return 1000;
}

}  // namespace
}  // namespace korvo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvo;
  FuzzInput in(data, size);
  const std::string name = in.Text(300);
  const std::string options = in.Rest();
  std::string host = "?", pipe_name = "?";
  PipeSplitName(name, &host, &pipe_name);
  const size_t slash = name.find('\\');
  FuzzCheckEqual(host, slash == std::string::npos ? "" : name.substr(0, slash), "host");
  FuzzCheckEqual(pipe_name, slash == std::string::npos ? name : name.substr(slash + 1),
                 "pipe name");
  FuzzCheckEqual(PipeParseTimeOut(options), TimeOut(options), "PipeParseTimeOut");
  return 0;
}
