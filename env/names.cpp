// Resolution of the file names that configuration files give for one another.
#include "korvo/env/_fio.h"

namespace korvo {

namespace {

constexpr int32_t kVariableBuffer = 16384;

std::string EnvironmentLookup(const std::string& name) {
  return EnvironmentText(name, kVariableBuffer);
}

// A '%' and two bytes that, trimmed, are hexadecimal digits: an escape such as %41 or %CA.
bool IsHexEscape(const std::string& text, size_t at) {
  if (text[at] != '%' || at + 2 >= text.size()) return false;
  BoundedString digits = STrim(BoundedString(std::string_view(text).substr(at + 1, 2)));
  std::string hex(1, '$');
  hex.append(digits.View());
  int32_t value = 0;
  return ParseInt(BoundedString(hex), &value);
}

// Whether the text begins with the prefix, without regard to case.
bool StartsWithText(const BoundedString& text, const std::string& prefix) {
  return !prefix.empty() && text.length >= prefix.size() &&
         BSameText(std::string(text.View().substr(0, prefix.size())), prefix);
}

}  // namespace

const std::string ConfigVarPairs = "%%!!";

std::string ExpandVars(const std::string& text, char open, char close, bool hex_escapes,
                       VarLookupProc lookup) {
  if (lookup == nullptr) lookup = EnvironmentLookup;
  std::string result;
  result.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != open) {
      result += text[i++];
      continue;
    }
    if (hex_escapes && IsHexEscape(text, i)) {
      result.append(text, i, 3);
      i += 3;
      continue;
    }
    size_t end = text.find(close, i + 1);
    if (end == std::string::npos) {  // not closed: the rest as it is
      result.append(text, i, std::string::npos);
      break;
    }
    std::string name = text.substr(i + 1, end - i - 1);
    std::string value = name.empty() ? std::string() : lookup(name);
    if (value.empty())
      result.append(text, i, end + 1 - i);
    else
      result += value;
    i = end + 1;
  }
  return result;
}

std::string ExpandVarPairs(const std::string& text, const std::string& pairs, bool hex_escapes,
                           VarLookupProc lookup) {
  std::string result = text;
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    if (result.find(pairs[i]) != std::string::npos)
      result = ExpandVars(result, pairs[i], pairs[i + 1], hex_escapes, lookup);
  }
  return result;
}

std::string ResolveConfigName(const std::string& name, const std::string& default_extension,
                              const std::string& base_file, const std::string& var_pairs,
                              const std::string& program_prefix, const std::string& home_prefix) {
  BoundedString r = STrim(BoundedString(name));
  if (r.Empty()) return std::string();
  const std::string& pairs = var_pairs == "*" ? ConfigVarPairs : var_pairs;
  r = STrim(BoundedString(ExpandVarPairs(r.Str(), pairs, true, nullptr)));
  // The program prefix first: a name that begins with it never takes the home prefix, even
  // when the program's directory is empty.
  if (StartsWithText(r, program_prefix))
    r = BoundedString(GetProgramDir().Str() + r.Str().substr(program_prefix.size()));
  else if (StartsWithText(r, home_prefix))
    r = BoundedString(GetHomeDir().Str() + r.Str().substr(home_prefix.size()));
  if (!SIsBlank(BoundedString(default_extension)))
    r = PathDefaultExtension(r, BoundedString(default_extension));
  BoundedString base(base_file);
  if (!SIsBlank(base)) r = PathJoin(r, PathDirectory(STrim(base)));
  return PathFull(r).Str();
}

}  // namespace korvo
