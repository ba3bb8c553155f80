// Child processes for the process-level suites: a real program with its standard input and
// output on pipes, read with deadlines, never with bare sleeps.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace korvo::testing {

class ChildProcess {
 public:
  // Starts program with args; env entries are added to (or replace in) the parent's
  // environment; an empty cwd keeps the parent's directory. Standard error joins standard
  // output.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {},
               const std::string& cwd = std::string());
  ~ChildProcess();  // kills the child when it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  // Writes to the child's standard input; false when it is closed.
  bool Write(const std::string& text);
  void CloseInput();
  // Everything the child printed so far (collects what is waiting first).
  const std::string& Output();
  // Waits until the output satisfies the condition or the deadline passes.
  bool WaitForOutput(const std::function<bool(const std::string&)>& condition,
                     std::chrono::milliseconds deadline);
  bool WaitForText(const std::string& text, std::chrono::milliseconds deadline);
  // Waits for the child to end; the exit status, or -1 when it did not end in time (then it
  // still runs), or 128 + signal when a signal ended it.
  int Wait(std::chrono::milliseconds deadline);
  bool Running();
  void Kill();       // SIGKILL, then reaps
  void Interrupt();  // SIGINT, as Ctrl+C at a terminal; does not reap
  void Terminate();  // SIGTERM; does not reap

 private:
  void Collect(int timeout_ms);

  int pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int status_ = -1;
  bool reaped_ = false;
  std::string output_;
};

// A fresh temporary directory, removed with its content at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
bool CopyFile(const std::string& from, const std::string& to);

}  // namespace korvo::testing
