// Child processes for the process-level suites: a real program with its standard input and
// output on pipes, read with deadlines, never with bare sleeps.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace korvo::testing {

// The words that start program: the program itself, or, for a suite cross-built to run under
// an emulator, the emulator and then the program. For children started through a shell.
std::vector<std::string> LaunchWords(const std::string& program);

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
  void Kill();  // SIGKILL, then reaps
  // SIGINT, as Ctrl+C at a terminal; does not reap. Under Wine that signal is Windows' Ctrl+C
  // (CTRL_C_EVENT to the program's console control handlers).
  void Interrupt();
  void Terminate();  // SIGTERM; does not reap
  // The child's resident memory in KiB (POSIX: VmRSS of /proc/PID/status; Windows: its working
  // set), or -1 when it cannot be told (the child has ended).
  long ResidentKiB();
  // Endless input without line ends, as /dev/zero gives: zero bytes written to the child's
  // standard input from a thread of its own until the child stops taking them for good (it
  // ended or closed its input). Nothing else may write or close the input meanwhile; the
  // destructor waits for that thread.
  void FeedZeros();

 private:
  void Collect(int timeout_ms);

  int pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int status_ = -1;
  bool reaped_ = false;
  std::string output_;
  // Windows: the folder of the child's own that it runs in when no cwd is given, by which its
  // process is found to be signalled.
  std::string folder_;
  std::thread feeder_;
};

// A fresh temporary directory, removed with its content at destruction. On POSIX it is a
// short one of its own under /tmp (mkdtemp), whatever TMPDIR says, so that a socket file in it
// always has a path short enough; on Windows one in the system's temporary folder.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A bare server of \\.\pipe\test that nobody here wrote the pipe module for, so that a test
// sees the bytes exactly as they travel. What carries it is the platform's: on Windows a real
// named pipe (one instance, byte mode, overlapped) made with the system's calls, there being no
// socket files; on POSIX a Unix-domain socket at DIR/CoreFxPipe_test, where the pipe layer
// looks for the pipe when TMPDIR is DIR. One client at a time.
class PipePeer {
 public:
  // Starts listening; Listening() tells whether that worked. The directory matters only where
  // the pipe is a socket file.
  explicit PipePeer(const std::string& dir);
  ~PipePeer();  // Abort, then StopListening
  PipePeer(const PipePeer&) = delete;
  PipePeer& operator=(const PipePeer&) = delete;

  bool Listening() const;
  // Waits for a client until the deadline; true once one is connected.
  bool Accept(std::chrono::milliseconds deadline);
  // Sends the whole text to the client; false when it could not.
  bool Send(const std::string& text);
  // Reads until the bytes received so far satisfy the condition (true) or the deadline passes
  // (false). When the client goes, the condition decides on what came before. On Windows a read
  // still outstanding at the deadline stays so, for the next call to collect.
  bool WaitFor(const std::function<bool(const std::string&)>& condition,
               std::chrono::milliseconds deadline);
  // Everything received so far.
  const std::string& Received() const { return received_; }
  // Drops the connection at once, whatever is unread, as a peer that is killed does. On
  // Windows the only instance goes with it, so the name is gone too.
  void Abort();
  // No server any more: a client's open finds no pipe (on POSIX the socket file goes).
  void StopListening();

 private:
  enum class Got { kBytes, kNothing, kEnd };
  // Waits until the time point for bytes from the client and appends them to received_: kBytes
  // when some came, kEnd when the client went, kNothing when the time passed or no client is
  // connected.
  Got ReadSome(std::chrono::steady_clock::time_point end);

  struct System;  // the backend's handles
  std::unique_ptr<System> system_;
  std::string received_;
};

// Makes every child this process starts end when this process ends, however it ends, so that
// a suite that crashed or was timed out leaves no child holding the machine-wide pipe name for
// the next run (Windows, where a job object does it; best effort). Nothing on POSIX, where the
// pipe name is a socket file in the suite's own directory.
void EndChildrenWithThisProcess();

std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
bool CopyFile(const std::string& from, const std::string& to);

}  // namespace korvo::testing
