// The whole start-up and shut-down as processes, against socat in the same run. Each
// iteration starts one program and waits for its end; its wall time and its peak resident set
// (the kernel's accounting of the ended child, taken by the small peak_rss program that starts
// it) are measured from outside, alike for all.
//
//   BM_SpawnTrue          /bin/true: what starting and reaping any program costs here
//   BM_KorvoTable         the module table started and stopped, no chat: the probe's own clock
//                         gives start_us and stop_us
//   BM_KorvoConnectExit   the table, then KorvoTest's join of \\.\pipe\test, "exit" from the
//                         server, close, stop: the same connect and exit that socat does
//   BM_SocatConnectExit   socat joining the same socket and leaving when the server is done
//   BM_KorvoTestLife      the shipped KorvoTest, whole life with its 100 ms passes and 2 s pause
//
// The server (this program) accepts, sends "exit" CR LF and closes, for every client alike.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

// A private TMPDIR holding the pipe's socket, so that no other \\.\pipe\test on this machine
// meets the benchmark.
class PipeServer {
 public:
  PipeServer() {
    char pattern[] = "/tmp/korvo-startup-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    path_ = dir_ + "/CoreFxPipe_test";
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 4) != 0) {
      close(listener_);
      listener_ = -1;
    }
  }
  ~PipeServer() {
    if (listener_ >= 0) close(listener_);
    if (!path_.empty()) unlink(path_.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  bool Ready() const { return listener_ >= 0; }
  const std::string& Dir() const { return dir_; }
  const std::string& Path() const { return path_; }

  // Takes the next client, sends "exit" CR LF and hangs up. False when none came in time.
  bool ServeOne() {
    pollfd waiting = {listener_, POLLIN, 0};
    if (poll(&waiting, 1, 10000) != 1) return false;
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return false;
    static const char kExit[] = "exit\r\n";
    bool sent = send(client, kExit, sizeof kExit - 1, MSG_NOSIGNAL) == sizeof kExit - 1;
    close(client);
    return sent;
  }

 private:
  std::string dir_;
  std::string path_;
  int listener_ = -1;
};

struct Child {
  pid_t pid = -1;
  int out = -1;   // the child's standard output, when kept
  int peak = -1;  // where peak_rss writes the figure
};

// Starts the program through peak_rss with standard input from /dev/null, standard error
// dropped, standard output kept on a pipe when asked (else dropped), and TMPDIR set to the
// given directory.
Child Spawn(const std::vector<std::string>& program, const std::string& tmpdir, bool keep_output) {
  Child child;
  std::vector<std::string> argv = {KORVO_PEAK_RSS};
  argv.insert(argv.end(), program.begin(), program.end());
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "TMPDIR=", 7) != 0) env_text.push_back(*e);
  if (!tmpdir.empty()) env_text.push_back("TMPDIR=" + tmpdir);
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> args_text = argv;
  std::vector<char*> args;
  for (std::string& a : args_text) args.push_back(a.data());
  args.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  int peak_fds[2] = {-1, -1};
  if (pipe2(peak_fds, O_CLOEXEC) != 0) return child;
  if (keep_output && pipe2(pipe_fds, O_CLOEXEC) != 0) {
    close(peak_fds[0]);
    close(peak_fds[1]);
    return child;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, peak_fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (keep_output) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data()) == 0) child.pid = pid;
  posix_spawn_file_actions_destroy(&actions);
  close(peak_fds[1]);
  child.peak = peak_fds[0];
  if (keep_output) {
    close(pipe_fds[1]);
    child.out = pipe_fds[0];
  }
  return child;
}

std::string ReadAll(int* fd) {
  std::string text;
  if (*fd < 0) return text;
  char buffer[256];
  ssize_t n;
  while ((n = read(*fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
  close(*fd);
  *fd = -1;
  return text;
}

// Reads what the child printed and its peak resident set, then reaps it.
bool Finish(Child* child, std::string* output, long* peak_kb) {
  *output = ReadAll(&child->out);
  const std::string peak = ReadAll(&child->peak);
  int status = 0;
  if (child->pid < 0 || waitpid(child->pid, &status, 0) != child->pid) return false;
  *peak_kb = std::strtol(peak.c_str(), nullptr, 10);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && *peak_kb > 0;
}

// Runs the program once per iteration; with a server, serves it one "exit". The probe's own
// figures (nanoseconds, in the order it prints them) go into the named counters, in µs.
void RunProcesses(benchmark::State& state, const std::vector<std::string>& argv, bool serve,
                  const std::vector<const char*>& timings = {}) {
  PipeServer server;
  if (serve && !server.Ready()) {
    state.SkipWithError("no socket for the server");
    return;
  }
  double peak_kb = 0;
  std::vector<double> sums(timings.size(), 0.0);
  for (auto _ : state) {
    std::vector<std::string> args = argv;
    for (std::string& a : args)
      if (a == "@SOCKET") a = "UNIX-CONNECT:" + server.Path();
    Child child = Spawn(args, serve ? server.Dir() : std::string(), !timings.empty());
    if (child.pid < 0) {
      state.SkipWithError(("cannot start " + argv[0]).c_str());
      return;
    }
    if (serve && !server.ServeOne()) {
      kill(child.pid, SIGKILL);
      std::string ignored;
      long unused = 0;
      Finish(&child, &ignored, &unused);
      state.SkipWithError("the client never came");
      return;
    }
    std::string output;
    long kb = 0;
    if (!Finish(&child, &output, &kb)) {
      state.SkipWithError((argv[0] + " failed").c_str());
      return;
    }
    peak_kb += static_cast<double>(kb);
    const char* at = output.c_str();
    for (double& sum : sums) {
      char* end = nullptr;
      sum += std::strtod(at, &end) / 1000.0;
      at = end;
    }
  }
  state.counters["peak_rss_kb"] = benchmark::Counter(peak_kb, benchmark::Counter::kAvgIterations);
  for (size_t i = 0; i < timings.size(); ++i)
    state.counters[timings[i]] = benchmark::Counter(sums[i], benchmark::Counter::kAvgIterations);
}

void BM_SpawnTrue(benchmark::State& state) { RunProcesses(state, {"true"}, false); }
BENCHMARK(BM_SpawnTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KorvoTable(benchmark::State& state) {
  RunProcesses(state, {KORVO_STARTUP_PROBE, "table"}, false, {"start_us", "stop_us"});
}
BENCHMARK(BM_KorvoTable)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KorvoConnectExit(benchmark::State& state) {
  RunProcesses(state, {KORVO_STARTUP_PROBE, "connect"}, true,
               {"start_us", "connect_exit_us", "stop_us"});
}
BENCHMARK(BM_KorvoConnectExit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SocatConnectExit(benchmark::State& state) {
  RunProcesses(state, {"socat", "-u", "@SOCKET", "-"}, true);
}
BENCHMARK(BM_SocatConnectExit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KorvoTestLife(benchmark::State& state) { RunProcesses(state, {KORVO_TEST_PROGRAM}, true); }
BENCHMARK(BM_KorvoTestLife)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
