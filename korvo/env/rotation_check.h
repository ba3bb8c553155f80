// Test helper: what a journal rotation must keep. A file grown past the rotation size, then one
// line queued by each of several writers: the file moved aside (NAME.old) and the new file
// together hold every line of the grown file once and every queued line once, unless its
// writer counted it lost.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace korvo::testing {

// Lines of 98 bytes and CR LF, numbered, until the text has `size` bytes (a multiple of 100).
inline std::string PrefillLines(size_t size) {
  std::string text;
  for (size_t i = 0; text.size() + 100 <= size; ++i) {
    std::string line = "earlier line " + std::to_string(i);
    line.resize(98, '.');
    text += line + "\r\n";
  }
  return text;
}

// Empty when the two files hold the prefill's lines once each and each queued line once, or
// not at all when lost[i] says its writer counted it lost; else what is wrong.
inline std::string RotationLossIn(const std::string& old_text, const std::string& new_text,
                                  const std::string& prefill,
                                  const std::vector<std::string>& queued,
                                  const std::vector<bool>& lost) {
  std::map<std::string, int> seen;
  for (const std::string* text : {&old_text, &new_text}) {
    size_t at = 0;
    while (at < text->size()) {
      size_t end = text->find("\r\n", at);
      if (end == std::string::npos) return "a line without its CR LF: " + text->substr(at, 40);
      ++seen[text->substr(at, end - at)];
      at = end + 2;
    }
  }
  std::string wrong;
  const auto expect = [&](const std::string& line, int times) {
    auto found = seen.find(line);
    int count = found == seen.end() ? 0 : found->second;
    if (count != times)
      wrong += "\"" + line.substr(0, 40) + "\" " + std::to_string(count) + " times, not " +
               std::to_string(times) + "; ";
    if (found != seen.end()) seen.erase(found);
  };
  size_t missing = 0;  // of the prefill, told as a count: a lost generation is thousands
  for (size_t at = 0; at < prefill.size(); at += 100) {
    auto found = seen.find(prefill.substr(at, 98));
    if (found == seen.end() || found->second != 1) ++missing;
    if (found != seen.end()) seen.erase(found);
  }
  if (missing > 0)
    wrong += std::to_string(missing) + " of the " + std::to_string(prefill.size() / 100) +
             " earlier lines not there once; ";
  for (size_t i = 0; i < queued.size(); ++i) expect(queued[i], lost[i] ? 0 : 1);
  for (const auto& [line, count] : seen) wrong += "stray \"" + line.substr(0, 40) + "\"; ";
  if (!wrong.empty())
    wrong += "(.old " + std::to_string(old_text.size()) + " bytes, new " +
             std::to_string(new_text.size()) + " bytes)";
  return wrong;
}

}  // namespace korvo::testing
