/*
 * Runs programs as child processes and plays the other end of their pipe, on POSIX calls. A
 * child's standard input is one pipe, and its output and errors share a second, which Collect
 * drains into output_. Running and Kill reap the child and record its status once; reaped_ then
 * keeps later calls away from the process id. PipePeer listens on a Unix socket from its
 * construction, and Accept must succeed before Send or ReadSome can move any bytes.
 */
#include "tests/process_util.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace korvo::testing {

#ifdef KORVO_CHILD_EMULATOR
namespace {
// An ELF file for ARM64 (e_machine 183), the target of the emulated build.
bool IsCrossBuiltProgram(const std::string& program) {
  // Twenty bytes reach just past e_machine, which lies at offset 18 and is compared low byte
  // first. A shorter file counts as no such program.
  unsigned char header[20] = {};
  const int fd = open(program.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t got = read(fd, header, sizeof header);
  close(fd);
  return got == static_cast<ssize_t>(sizeof header) &&
         std::memcmp(header,
                     "\x7f"
                     "ELF",
                     4) == 0 &&
         header[18] == 183 && header[19] == 0;
}
}  // namespace
#endif

// For callers that put the program inside another command line, such as a shell's, where the
// constructor below cannot add the emulator itself.
std::vector<std::string> LaunchWords(const std::string& program) {
#ifdef KORVO_CHILD_EMULATOR
  if (IsCrossBuiltProgram(program)) return {KORVO_CHILD_EMULATOR, program};
#endif
  return {program};
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, const std::string& cwd) {
  signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2];
  // A failed pipe or fork returns before pid_, in_fd_ and out_fd_ are assigned.
  if (pipe(in_pipe) != 0) return;
  if (pipe(out_pipe) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    return;
  }
  std::vector<std::string> env_strings;
  // Inherited entries whose key is also in env are dropped, so the child sees one value for each
  // key it was given.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('='));
    if (env.count(key) == 0) env_strings.push_back(entry);
  }
  for (const auto& [key, value] : env) env_strings.push_back(key + "=" + value);
  // These pointers lead into the strings' own buffers, so env_strings and all_args must not change
  // once they are taken. All of it is built before fork, because the child of a process with
  // threads should not allocate memory.
  std::vector<char*> envp, argv;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> all_args{program};
  all_args.insert(all_args.end(), args.begin(), args.end());
  std::string executable = program;
#ifdef KORVO_CHILD_EMULATOR
  // A cross-built suite runs under an emulator, and so must the programs of its own build that
  // it starts (the machine has no binfmt entry for them); the peers it starts, socat among
  // them, are the machine's own.
  if (IsCrossBuiltProgram(program)) {
    executable = KORVO_CHILD_EMULATOR;
    all_args.insert(all_args.begin(), executable);
  }
#endif
  for (std::string& s : all_args) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    // A child starts as from a shell at a terminal: this process ignores SIGPIPE, and a suite
    // started in the background ignores SIGINT; neither should pass on to the program.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(out_pipe[1], 2);
    // Were the child to keep in_pipe[1], its own standard input would never reach its end.
    close(in_pipe[0]);
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(out_pipe[1]);
    // Status 126 means the folder could not be entered, 127 that the program could not be started.
    // _exit skips the exit handlers and stdio buffers copied from the parent.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(executable.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (pid < 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    return;
  }
  pid_ = pid;
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
  // Collect reads until nothing is left; on a blocking descriptor its last read would hang while
  // the child lives.
  fcntl(out_fd_, F_SETFL, fcntl(out_fd_, F_GETFL) | O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  // The order matters: the kill frees a feeder blocked on a full pipe, and the input is closed
  // only after the join, so the feeder never writes to a descriptor number that has been reused.
  if (Running()) Kill();
  // A write to an ended child fails (EPIPE: SIGPIPE is ignored here): the feeder ends.
  if (feeder_.joinable()) feeder_.join();
  CloseInput();
  if (out_fd_ >= 0) close(out_fd_);
}

void ChildProcess::FeedZeros() {
  if (in_fd_ < 0 || feeder_.joinable()) return;
  int input = in_fd_;
  feeder_ = std::thread([input] {
    static const char kZeros[65536] = {};
    for (;;) {
      ssize_t n = write(input, kZeros, sizeof kZeros);
      // A partial write needs no bookkeeping, since every byte is zero.
      if (n < 0 && errno != EINTR) return;
    }
  });
}

// Blocks while the pipe is full and resumes after partial writes. On false, part of the text may
// already have gone out.
bool ChildProcess::Write(const std::string& text) {
  if (in_fd_ < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(in_fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void ChildProcess::CloseInput() {
  if (in_fd_ >= 0) close(in_fd_);
  in_fd_ = -1;
}

void ChildProcess::Collect(int timeout_ms) {
  if (out_fd_ < 0) return;
  struct pollfd p = {out_fd_, POLLIN, 0};
  // The timeout covers only the wait for the first bytes; what follows is read without waiting, up
  // to the end of file or an empty pipe.
  if (poll(&p, 1, timeout_ms) <= 0) return;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(out_fd_, buffer, sizeof buffer);
    if (n > 0) {
      output_.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
}

// Reads the VmRSS line of /proc, where strtol skips the blanks after the six characters of the
// label and stops at the unit. Gives -1 for a child already reaped or a missing line.
long ChildProcess::ResidentKiB() {
  if (pid_ <= 0 || reaped_) return -1;
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

bool ChildProcess::Running() {
  if (pid_ <= 0 || reaped_) return false;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    // An exit code is kept as it is; a signal becomes 128 plus its number, so SIGKILL (9) gives
    // 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return r == 0;
}

void ChildProcess::Kill() {
  if (pid_ <= 0 || reaped_) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  reaped_ = true;
  status_ = 128 + SIGKILL;
  // With the child gone, this picks up what it had written but nobody had read yet.
  Collect(0);
}

void ChildProcess::Interrupt() {
  // An ended child keeps its process id until it is reaped; after that the id may belong to
  // another process, hence the check.
  if (pid_ > 0 && !reaped_) kill(pid_, SIGINT);
}

void ChildProcess::Terminate() {
  if (pid_ > 0 && !reaped_) kill(pid_, SIGTERM);
}

// Always under /tmp, whatever TMPDIR says: the suites put the pipe's socket files in these
// folders, and a socket path holds at most 107 bytes, which a TMPDIR below a deep checkout
// would use up.
TempDir::TempDir() {
  std::string base = "/tmp/korvo-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable buffer with its terminating
  // zero.
  std::vector<char> name(base.begin(), base.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) != nullptr) path_ = name.data();
}

// Both descriptors are -1 while closed, which the methods below test before use.
struct PipePeer::System {
  std::string path;
  int listen_fd = -1;
  int fd = -1;
};

PipePeer::PipePeer(const std::string& dir) : system_(std::make_unique<System>()) {
  system_->path = dir + "/CoreFxPipe_test";
  system_->listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and the copy stops one byte short, so the path stays terminated.
  std::strncpy(address.sun_path, system_->path.c_str(), sizeof address.sun_path - 1);
  bool ok = system_->listen_fd >= 0 &&
            bind(system_->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(system_->listen_fd, 4) == 0;
  if (!ok) StopListening();
}

PipePeer::~PipePeer() {
  Abort();
  StopListening();
}

bool PipePeer::Listening() const { return system_->listen_fd >= 0; }

// A client may connect before this call: the listen queue holds it until accept4 takes it.
bool PipePeer::Accept(std::chrono::milliseconds deadline) {
  struct pollfd p = {system_->listen_fd, POLLIN, 0};
  if (system_->listen_fd < 0 || poll(&p, 1, static_cast<int>(deadline.count())) <= 0) return false;
  system_->fd = accept4(system_->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  return system_->fd >= 0;
}

bool PipePeer::Send(const std::string& text) {
  return system_->fd >= 0 && send(system_->fd, text.data(), text.size(), MSG_NOSIGNAL) ==
                                 static_cast<ssize_t>(text.size());
}

// Polls in steps of 20 ms until bytes come or the time is up. The deadline is tested first, so
// once it has passed the answer is kNothing even if bytes wait. A closed or failed connection
// gives kEnd.
PipePeer::Got PipePeer::ReadSome(std::chrono::steady_clock::time_point end) {
  for (;;) {
    if (system_->fd < 0 || std::chrono::steady_clock::now() >= end) return Got::kNothing;
    struct pollfd p = {system_->fd, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) break;
  }
  char buffer[65536];
  ssize_t n = recv(system_->fd, buffer, sizeof buffer, 0);
  if (n <= 0) return Got::kEnd;
  received_.append(buffer, static_cast<size_t>(n));
  return Got::kBytes;
}

void PipePeer::Abort() {
  if (system_->fd >= 0) close(system_->fd);
  system_->fd = -1;
}

void PipePeer::StopListening() {
  if (system_->listen_fd >= 0) close(system_->listen_fd);
  system_->listen_fd = -1;
  // Closing a Unix socket leaves its file behind, and a later bind to the same path would fail on
  // it.
  unlink(system_->path.c_str());
}

void EndChildrenWithThisProcess() {}

}  // namespace korvo::testing
