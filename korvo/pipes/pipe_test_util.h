// Helpers shared by the pipe module's suites: a started module per test, unique pipe names
// and polling with deadlines.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "korvo/pipes/Korvo.h"
#include "korvo/platform/process.h"

namespace korvo::testing {

class PipeModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { KorvoStart(); }
  void TearDown() override { KorvoStop(); }

  // A pipe name no other test or process uses at the same time.
  static std::string UniqueName(const std::string& tag) {
    static int counter = 0;
    return "korvo-" + tag + "-" + std::to_string(PlatformProcessId()) + "-" +
           std::to_string(++counter);
  }

  // The journal's lines (taking them).
  static std::vector<std::string> TakeLines() {
    std::vector<std::string> lines;
    std::string all = PipeTakeJournal();
    size_t pos = 0;
    while (pos < all.size()) {
      size_t end = all.find("\r\n", pos);
      if (end == std::string::npos) end = all.size();
      lines.push_back(all.substr(pos, end - pos));
      pos = end + 2;
    }
    return lines;
  }

  // Calls step until done() holds or the deadline passes; whether done() held.
  static bool PollUntil(const std::function<void()>& step, const std::function<bool()>& done,
                        std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      step();
    }
    return true;
  }
};

// Whether a journal line ends with " EVENT Code CODE" for the path.
inline bool IsEvent(const std::string& line, const std::string& path, const std::string& event,
                    int32_t code) {
  std::string tail = " => " + path + " " + event + " Code " + std::to_string(code);
  return line.size() >= tail.size() &&
         line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

inline int CountEvents(const std::vector<std::string>& lines, const std::string& path,
                       const std::string& event, int32_t code) {
  int n = 0;
  for (const std::string& line : lines) n += IsEvent(line, path, event, code) ? 1 : 0;
  return n;
}

}  // namespace korvo::testing
