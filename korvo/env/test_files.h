// Test helper: a fresh temporary directory with small files, named in the library's path form.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "korvo/platform/process.h"
#include "korvo/strings/bounded.h"

namespace korvo::testing {

// A name that passes as a byte string and as a bounded string alike.
struct Name : std::string {
  Name(std::string text) : std::string(std::move(text)) {}  // NOLINT: implicit on purpose
  Name(const char* text) : std::string(text) {}             // NOLINT
  operator BoundedString() const { return BoundedString(std::string_view(*this)); }
};

class TempFiles {
 public:
  TempFiles() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = std::filesystem::temp_directory_path() /
            ("korvo-env-" + std::to_string(PlatformProcessId()) + "-" +
             (info != nullptr ? info->name() : "x"));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  ~TempFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;

  // The library form of a name in the directory ('\' separators).
  Name Path(const std::string& name = std::string()) const {
    std::string path = (name.empty() ? root_ : root_ / name).string();
    for (char& c : path)
      if (c == '/') c = '\\';
    return path;
  }
  std::filesystem::path Native(const std::string& name) const { return root_ / name; }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(root_ / name, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(root_ / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void MakeDir(const std::string& name) const { std::filesystem::create_directories(root_ / name); }

 private:
  std::filesystem::path root_;
};

}  // namespace korvo::testing
