// The parts of the child-process helper that are the same on both backends: waiting on the
// collected output and the exit, the pipe peer's reading loop, temporary directories and
// whole-file reads.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/process_util.h"

namespace korvo::testing {

// The reference is to the live buffer, which later collecting calls append to; copy it to keep a
// snapshot.
const std::string& ChildProcess::Output() {
  Collect(0);
  return output_;
}

bool ChildProcess::WaitForOutput(const std::function<bool(const std::string&)>& condition,
                                 std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // Collecting and testing come before the clock check, so even a zero deadline tests the output
    // once.
    Collect(0);
    if (condition(output_)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    Collect(20);
  }
}

bool ChildProcess::WaitForText(const std::string& text, std::chrono::milliseconds deadline) {
  return WaitForOutput([&](const std::string& out) { return out.find(text) != std::string::npos; },
                       deadline);
}

int ChildProcess::Wait(std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= end) return -1;
    // Draining while waiting matters: a child that fills its output pipe blocks in its write and
    // would never end.
    Collect(10);
  }
  // Picks up what the child printed between the last drain and its exit.
  Collect(0);
  // Running() records the status when it sees the exit; a child that never started has none and
  // gives -1.
  return reaped_ ? status_ : -1;
}

bool PipePeer::WaitFor(const std::function<bool(const std::string&)>& condition,
                       std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  // Bytes left from earlier calls count too, so this can succeed without reading.
  while (!condition(received_)) {
    Got got = ReadSome(end);
    if (got == Got::kNothing) return false;
    if (got == Got::kEnd) return condition(received_);
  }
  return true;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // With an error code the removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path) {
  // Binary mode keeps CR LF as written; a file that cannot be opened reads as empty.
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

bool CopyFile(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  return !error;
}

}  // namespace korvo::testing
