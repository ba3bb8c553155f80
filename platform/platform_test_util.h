// Helpers shared by the platform layer's unit tests.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace korvo {

// Polls the condition until it holds (true) or ten seconds pass (false).
inline bool Eventually(const std::function<bool()>& condition) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace korvo
