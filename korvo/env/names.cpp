// Resolution of the file names that configuration files give for one another.
#include "korvo/env/_fio.h"
#include "korvo/env/module.h"

namespace korvo {

namespace {

constexpr int32_t kVariableBuffer = 16384;
constexpr ByteSet kDotSet = ByteSet().With('.');

std::string EnvironmentLookup(const std::string& name) {
  return EnvironmentText(name, kVariableBuffer);
}

// For the configuration walk: a variable whose value cannot be had raises, since left as
// written it would name another file.
std::string EnvironmentLookupOrRaise(const std::string& name) {
  return EnvironmentTextOrRaise(name, kVariableBuffer);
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

// The text without blanks (bytes of 32 and below) at either end, at any length.
std::string Trimmed(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<uint8_t>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<uint8_t>(text[end - 1]) <= 32) --end;
  return text.substr(begin, end - begin);
}

// The text as a bounded string when it fits; false (a name too long) otherwise.
bool Fits(const std::string& text, BoundedString* out) {
  if (text.size() > static_cast<size_t>(kBoundedMax)) return false;
  *out = BoundedString(text);
  return true;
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

std::string ResolveConfigNameOrRaise(const std::string& name, const std::string& default_extension,
                                     const std::string& base_file, const std::string& var_pairs,
                                     const std::string& program_prefix,
                                     const std::string& home_prefix) {
  // Every step keeps to 255 bytes: one that would pass them gives no name at all (the include is
  // then missing), since a path cut to fit names another file.
  BoundedString r;
  if (!Fits(Trimmed(name), &r) || r.Empty()) return std::string();
  const std::string& pairs = var_pairs == "*" ? ConfigVarPairs : var_pairs;
  if (!Fits(Trimmed(ExpandVarPairs(r.Str(), pairs, true, EnvironmentLookupOrRaise)), &r))
    return std::string();
  // The program prefix first: a name that begins with it never takes the home prefix, even
  // when the program's directory is empty.
  if (StartsWithText(r, program_prefix)) {
    if (!Fits(GetProgramDir().Str() + r.Str().substr(program_prefix.size()), &r))
      return std::string();
  } else if (StartsWithText(r, home_prefix)) {
    if (!Fits(GetHomeDir().Str() + r.Str().substr(home_prefix.size()), &r)) return std::string();
  }
  BoundedString extension;
  if (!Fits(Trimmed(default_extension), &extension)) return std::string();
  if (!SIsBlank(extension)) {
    // PathDefaultExtension appends the joint and the trimmed extension to a name without one.
    const BoundedString trimmed = STrim(r);
    int32_t dot = 0;
    const bool joint = SLastOf(&kDotSet, extension) == 0;
    if (!PathFindExtension(trimmed, &dot) &&
        trimmed.length + (joint ? 1 : 0) + STrim(extension).length > kBoundedMax)
      return std::string();
    r = PathDefaultExtension(r, extension);
  }
  BoundedString base;
  if (!Fits(Trimmed(base_file), &base)) return std::string();
  if (!SIsBlank(base)) {
    // PathJoin puts the directory and a delimiter before a relative name.
    const BoundedString directory = PathDirectory(base);
    const BoundedString trimmed = STrim(r);
    if (!trimmed.Empty() && PathIsRelative(trimmed) && !SIsBlank(directory) &&
        PathAddDelimiter(directory).length + trimmed.length > kBoundedMax)
      return std::string();
    r = PathJoin(r, directory);
  }
  // PathFull itself gives an empty name for a full path beyond 255 bytes.
  return PathFull(r).Str();
}

std::string ResolveConfigName(const std::string& name, const std::string& default_extension,
                              const std::string& base_file, const std::string& var_pairs,
                              const std::string& program_prefix, const std::string& home_prefix) {
  try {
    return ResolveConfigNameOrRaise(name, default_extension, base_file, var_pairs, program_prefix,
                                    home_prefix);
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
    return std::string();
  }
}

}  // namespace korvo
