// Test helper: collects what reaches the report sink.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "korvo/core/_alloc.h"

namespace korvo::testing {

// The list is static, shared by all captures, because the sink lambda captures nothing. Captures
// that overlap must end in reverse order, or the wrong sink is restored.
class SinkCapture {
 public:
  SinkCapture() {
    Texts().clear();
    previous_ = ReportSink;
    ReportSink = [](const std::string& text) {
      std::lock_guard<std::mutex> guard(Mutex());
      Texts().push_back(text);
    };
  }
  ~SinkCapture() { ReportSink = previous_; }

  // Returns a copy made under the lock; all() relies on this and must not hold the mutex itself.
  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> guard(Mutex());
    return Texts();
  }
  std::string all() {
    std::string joined;
    for (const std::string& text : texts()) joined += text;
    return joined;
  }

 private:
  static std::vector<std::string>& Texts() {
    static std::vector<std::string> texts;
    return texts;
  }
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  ReportSinkProc previous_;
};

}  // namespace korvo::testing
