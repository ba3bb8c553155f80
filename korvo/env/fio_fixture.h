// Test helper: the modules below the program environment started as the program starts them,
// the program's path pointed into a temporary directory (so that its INI file lies there), and
// the environment started on top; all stopped again in reverse.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "korvo/env/_fio.h"
#include "korvo/env/lower_modules.h"
#include "korvo/env/test_files.h"
#include "korvo/platform/console.h"

namespace korvo::testing {

class FioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformSetConsoleProgram(true);
    executable_ = dir_.Path("PROG.EXE");
    ExecutablePathSource = [] { return executable_; };
    StartEnvironmentModules();
  }
  void TearDown() override {
    StopEnvironmentModules();
    ExecutablePathSource = nullptr;
  }

  // Polls the condition until it holds or ten seconds have passed.
  template <class Condition>
  static bool Eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Waits until the file holds the text.
  bool FileHolds(const std::string& name, const std::string& text) {
    return Eventually([&] { return dir_.Read(name).find(text) != std::string::npos; });
  }

  TempFiles dir_;
  static inline std::string executable_;
};

}  // namespace korvo::testing
