// Test helper: single files in the test's temporary directory, such as a statistics file or a
// born/kill log that a test points the object core at.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "korvo/core/_alloc.h"
#include "korvo/platform/files.h"
#include "korvo/platform/process.h"

namespace korvo::testing {

// The temporary directory's path "STEM_PID" + ending, for this process; no file is there yet.
inline std::string FreshTempPath(const std::string& stem, const std::string& ending = ".txt") {
  const std::string path =
      ::testing::TempDir() + stem + "_" + std::to_string(PlatformProcessId()) + ending;
  PlatformDeleteFile(path);
  return path;
}

// The whole content of a file; "" when there is none.
inline std::string FileContent(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// What `steps` write to a fresh statistics file named for `stem`, run with the object core
// started and the file named; the file is gone afterwards.
inline std::string StatisticsWrittenBy(const std::string& stem,
                                       const std::function<void()>& steps) {
  const std::string path = FreshTempPath(stem);
  AllocStart();
  StatisticsFile = path;
  steps();
  StatisticsFile.clear();
  AllocStop();
  const std::string content = FileContent(path);
  PlatformDeleteFile(path);
  return content;
}

}  // namespace korvo::testing
