// The pipe module against a raw Unix-domain socket, in the same run: a server and a client
// endpoint in one thread, polled in a tight loop, move 1 GiB from client to server; the
// reference moves the same amount over a connected pair of non-blocking Unix stream sockets
// with one send and one receive of at most 64 KiB per round, which is what one poll step of
// each endpoint does at best. Both make the same system calls, every read completes at once on
// both, and neither sets its sockets' buffer sizes. The pipe still does more than the loop: its
// client, a two-way endpoint, keeps a read outstanding, so the platform's I/O thread waits on
// the client socket, and the kernel wakes that wait (which finds nothing to do) whenever the
// server's reads free the client's sent bytes; and with that thread in the process, each socket
// call also pays for a shared descriptor table and the C library's cancellation bookkeeping.
//
// The round trips send 64 bytes and wait for them to come back, each side spinning on its
// receive, in one thread and with the echoing side in a child process; each reports its median
// and 99th percentile beside the mean. The streams send 1 GiB to a reader thread that takes
// it with blocking receives from a socket of its own, against a blocking sender on the same
// kind of socket. The round trip asleep has each side sleep until its bytes come, on the
// endpoint's wake against poll on the raw socket.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/compare.h"
#include "korvo/core/_alloc.h"
#include "korvo/pipes/Korvo.h"

namespace {

using namespace korvo;

constexpr int64_t kTotal = int64_t{1} << 30;
constexpr size_t kChunk = 65536;

void BM_RawUnixSocket(benchmark::State& state) {
  std::string path = "/tmp/korvo-bench-raw-" + std::to_string(getpid());
  unlink(path.c_str());
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener, 1);
  int client = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int server = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
  std::string block(kChunk, 'x');
  static char rx[kChunk];
  for (auto _ : state) {
    int64_t sent = 0, received = 0;
    size_t offset = 0;  // of a partly sent chunk, sent again from there as a pipe write is
    while (received < kTotal) {
      if (sent < kTotal) {
        ssize_t n = send(client, block.data() + offset, kChunk - offset, MSG_NOSIGNAL);
        if (n > 0) {
          offset += static_cast<size_t>(n);
          if (offset == kChunk) {
            offset = 0;
            sent += kChunk;
          }
        }
      }
      ssize_t n = recv(server, rx, kChunk, 0);
      if (n > 0) received += n;
    }
    benchmark::DoNotOptimize(rx);
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
  close(client);
  close(server);
  close(listener);
  unlink(path.c_str());
}
// One transfer per run; --benchmark_repetitions sets how many runs.
BENCHMARK(BM_RawUnixSocket)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PipeEndpoints(benchmark::State& state) {
  AllocStart();
  KorvoStart();
  std::string name = "korvo-bench-" + std::to_string(getpid());
  TPipe* server = PipeOpen(name, "TimeOut=50");
  TPipe* client = PipeOpen(".\\" + name, "TimeOut=50");
  PipeSend(server, "");
  while (!(server->Connected && client->Connected)) {
    PipeSend(client, "");
    PipeSend(server, "");
  }
  PipeTakeJournal();
  const std::string block(kChunk, 'x');
  for (auto _ : state) {
    int64_t queued = 0, received = 0;
    while (received < kTotal) {
      // Keep one chunk waiting, as a busy caller would.
      if (queued < kTotal && client->TxText.Empty()) {
        PipeSend(client, block);
        queued += static_cast<int64_t>(block.size());
      } else {
        PipeSend(client, std::string());
      }
      received += static_cast<int64_t>(PipeReceive(server, 2147483647).size());
    }
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
  PipeClose(client);
  PipeClose(server);
  if (PipeJournalCount() > 4) std::fputs(PipeTakeJournal().c_str(), stderr);
  KorvoStop();
  AllocStop();
}
BENCHMARK(BM_PipeEndpoints)->Unit(benchmark::kMillisecond)->Iterations(1);

constexpr size_t kMessage = 64;

int64_t NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Round-trip times of one run, as counters: the median and the 99th percentile in us.
class Latencies {
 public:
  explicit Latencies(benchmark::State& state) : state_(state) { times_.reserve(1 << 20); }
  void Add(int64_t ns) { times_.push_back(ns); }
  ~Latencies() {
    if (times_.empty()) return;
    std::sort(times_.begin(), times_.end());
    state_.counters["p50_us"] = static_cast<double>(times_[times_.size() / 2]) / 1e3;
    state_.counters["p99_us"] = static_cast<double>(times_[times_.size() * 99 / 100]) / 1e3;
  }

 private:
  benchmark::State& state_;
  std::vector<int64_t> times_;
};

// A connected pair of non-blocking Unix stream sockets, made before any fork.
void RawPair(int fds[2]) { socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds); }

// Sends all of size bytes on a non-blocking socket, spinning while it is full.
void SendAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
    if (n > 0) {
      bytes += n;
      size -= static_cast<size_t>(n);
    }
  }
}

// Spins on a non-blocking receive until size bytes came; false when the peer went.
bool ReceiveAll(int fd, char* bytes, size_t size) {
  while (size > 0) {
    ssize_t n = recv(fd, bytes, size, 0);
    if (n == 0) return false;
    if (n > 0) {
      bytes += n;
      size -= static_cast<size_t>(n);
    }
  }
  return true;
}

void BM_RawRoundTrip(benchmark::State& state) {
  int fds[2];
  RawPair(fds);
  char message[kMessage] = {'x'};
  char echo[kMessage];
  Latencies latencies(state);
  for (auto _ : state) {
    int64_t start = NowNs();
    SendAll(fds[0], message, kMessage);
    ReceiveAll(fds[1], echo, kMessage);
    SendAll(fds[1], echo, kMessage);
    ReceiveAll(fds[0], message, kMessage);
    latencies.Add(NowNs() - start);
  }
  close(fds[0]);
  close(fds[1]);
}
BENCHMARK(BM_RawRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(200000);

void BM_RawRoundTripProcesses(benchmark::State& state) {
  int fds[2];
  RawPair(fds);
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    char echo[kMessage];
    while (ReceiveAll(fds[1], echo, kMessage)) SendAll(fds[1], echo, kMessage);
    _exit(0);
  }
  close(fds[1]);
  char message[kMessage] = {'x'};
  Latencies latencies(state);
  for (auto _ : state) {
    int64_t start = NowNs();
    SendAll(fds[0], message, kMessage);
    ReceiveAll(fds[0], message, kMessage);
    latencies.Add(NowNs() - start);
  }
  close(fds[0]);
  waitpid(child, nullptr, 0);
}
BENCHMARK(BM_RawRoundTripProcesses)->Unit(benchmark::kMicrosecond)->Iterations(200000);

// Spins on the endpoint's receive until size bytes came; false when its connection broke.
bool PipeReceiveAll(TPipe* pipe, std::string* into, size_t size) {
  into->clear();
  while (into->size() < size) {
    *into += PipeReceive(pipe, static_cast<int32_t>(size - into->size()));
    if (!pipe->Connected) return false;
  }
  return true;
}

struct PipePair {
  TPipe* server = nullptr;
  TPipe* client = nullptr;
  std::string name = "korvo-bench-rt-" + std::to_string(getpid());
};

void Connect(TPipe* a, TPipe* b) {
  while (!(a->Connected && b->Connected)) {
    PipeSend(a, "");
    PipeSend(b, "");
  }
}

void BM_PipeRoundTrip(benchmark::State& state) {
  AllocStart();
  KorvoStart();
  PipePair pair;
  pair.server = PipeOpen(pair.name, "TimeOut=50");
  PipeSend(pair.server, "");
  pair.client = PipeOpen(".\\" + pair.name, "TimeOut=50");
  Connect(pair.server, pair.client);
  PipeTakeJournal();
  const std::string message(kMessage, 'x');
  std::string echo, back;
  {
    Latencies latencies(state);
    for (auto _ : state) {
      int64_t start = NowNs();
      PipeSend(pair.client, message);
      PipeReceiveAll(pair.server, &echo, kMessage);
      PipeSend(pair.server, echo);
      PipeReceiveAll(pair.client, &back, kMessage);
      latencies.Add(NowNs() - start);
    }
  }
  PipeClose(pair.client);
  PipeClose(pair.server);
  if (PipeJournalCount() > 4) std::fputs(PipeTakeJournal().c_str(), stderr);
  KorvoStop();
  AllocStop();
}
BENCHMARK(BM_PipeRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(200000);

void BM_PipeRoundTripProcesses(benchmark::State& state) {
  AllocStart();
  KorvoStart();
  PipePair pair;
  pair.server = PipeOpen(pair.name, "TimeOut=50");
  PipeSend(pair.server, "");
  pid_t child = fork();
  if (child == 0) {
    // The child's own client of the parent's server echoes until the server goes.
    TPipe* client = PipeOpen(".\\" + pair.name, "TimeOut=50");
    while (!client->Connected) PipeSend(client, "");
    std::string echo;
    while (PipeReceiveAll(client, &echo, kMessage)) PipeSend(client, echo);
    _exit(0);
  }
  while (!pair.server->Connected) PipeSend(pair.server, "");
  PipeTakeJournal();
  const std::string message(kMessage, 'x');
  std::string back;
  {
    Latencies latencies(state);
    for (auto _ : state) {
      int64_t start = NowNs();
      PipeSend(pair.server, message);
      PipeReceiveAll(pair.server, &back, kMessage);
      latencies.Add(NowNs() - start);
    }
  }
  PipeClose(pair.server);
  waitpid(child, nullptr, 0);
  if (PipeJournalCount() > 2) std::fputs(PipeTakeJournal().c_str(), stderr);
  KorvoStop();
  AllocStop();
}
BENCHMARK(BM_PipeRoundTripProcesses)->Unit(benchmark::kMicrosecond)->Iterations(200000);

// The round trip across two processes again, each side asleep until its bytes come: on the
// endpoint's wake (PipeWait) against poll on the raw socket.
bool PollReceiveAll(int fd, char* bytes, size_t size) {
  while (size > 0) {
    pollfd waiting = {fd, POLLIN, 0};
    poll(&waiting, 1, -1);
    ssize_t n = recv(fd, bytes, size, 0);
    if (n == 0) return false;
    if (n > 0) {
      bytes += n;
      size -= static_cast<size_t>(n);
    }
  }
  return true;
}

void BM_RawPollRoundTripProcesses(benchmark::State& state) {
  int fds[2];
  RawPair(fds);
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    char echo[kMessage];
    while (PollReceiveAll(fds[1], echo, kMessage)) SendAll(fds[1], echo, kMessage);
    _exit(0);
  }
  close(fds[1]);
  char message[kMessage] = {'x'};
  Latencies latencies(state);
  for (auto _ : state) {
    int64_t start = NowNs();
    SendAll(fds[0], message, kMessage);
    PollReceiveAll(fds[0], message, kMessage);
    latencies.Add(NowNs() - start);
  }
  close(fds[0]);
  waitpid(child, nullptr, 0);
}
BENCHMARK(BM_RawPollRoundTripProcesses)->Unit(benchmark::kMicrosecond)->Iterations(50000);

// Sleeps on the endpoint's wake until size bytes came; false when its connection broke.
bool PipeWaitReceiveAll(TPipe* pipe, std::string* into, size_t size) {
  into->clear();
  while (into->size() < size) {
    PipeWait(pipe, kPipeReadyRx, 1000);
    *into += PipeReceive(pipe, static_cast<int32_t>(size - into->size()));
    if (!pipe->Connected) return false;
  }
  return true;
}

void BM_PipeWaitRoundTripProcesses(benchmark::State& state) {
  AllocStart();
  KorvoStart();
  PipePair pair;
  pair.server = PipeOpen(pair.name, "TimeOut=50");
  PipeSend(pair.server, "");
  pid_t child = fork();
  if (child == 0) {
    TPipe* client = PipeOpen(".\\" + pair.name, "TimeOut=50");
    while (!client->Connected) PipeSend(client, "");
    std::string echo;
    while (PipeWaitReceiveAll(client, &echo, kMessage)) PipeSend(client, echo);
    _exit(0);
  }
  while (!pair.server->Connected) PipeSend(pair.server, "");
  PipeTakeJournal();
  const std::string message(kMessage, 'x');
  std::string back;
  {
    Latencies latencies(state);
    for (auto _ : state) {
      int64_t start = NowNs();
      PipeSend(pair.server, message);
      PipeWaitReceiveAll(pair.server, &back, kMessage);
      latencies.Add(NowNs() - start);
    }
  }
  PipeClose(pair.server);
  waitpid(child, nullptr, 0);
  PipeTakeJournal();
  KorvoStop();
  AllocStop();
}
BENCHMARK(BM_PipeWaitRoundTripProcesses)->Unit(benchmark::kMicrosecond)->Iterations(50000);

// A server at the pipe's socket file, as a .NET server or socat would be, whose thread takes
// every byte with blocking receives until its client goes: the one reader of both streams.
class Reader {
 public:
  explicit Reader(const std::string& pipe_name) {
    path_ = PlatformPipeSocketPath("\\\\.\\pipe\\" + pipe_name);
    unlink(path_.c_str());
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    thread_ = std::thread([this] {
      int fd = accept(listener_, nullptr, nullptr);
      static char rx[kChunk];
      for (;;) {
        ssize_t n = recv(fd, rx, kChunk, 0);
        if (n <= 0) break;
        received_ += n;
      }
      close(fd);
    });
  }
  // Waits for the reader to see its client go; the bytes it took.
  int64_t Finish() {
    thread_.join();
    close(listener_);
    unlink(path_.c_str());
    return received_;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  int listener_ = -1;
  int64_t received_ = 0;
  std::thread thread_;
};

void BM_RawStreamToReader(benchmark::State& state) {
  const std::string name = "korvo-bench-raw-stream-" + std::to_string(getpid());
  const std::string block(kChunk, 'x');
  for (auto _ : state) {
    Reader reader(name);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, reader.Path().c_str(), sizeof address.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    for (int64_t sent = 0; sent < kTotal;) {
      ssize_t n = send(fd, block.data(), kChunk, MSG_NOSIGNAL);
      if (n > 0) sent += n;
    }
    close(fd);
    if (reader.Finish() != kTotal) state.SkipWithError("bytes lost");
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_RawStreamToReader)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_PipeStreamToReader(benchmark::State& state) {
  AllocStart();
  KorvoStart();
  const std::string name = "korvo-bench-stream-" + std::to_string(getpid());
  const std::string block(kChunk, 'x');
  for (auto _ : state) {
    Reader reader(name);
    TPipe* client = PipeOpen(".\\" + name, "TimeOut=50");
    while (!client->Connected) PipeSend(client, "");
    for (int64_t queued = 0; queued < kTotal;) {
      // Keep one chunk waiting, as a busy caller would.
      if (client->TxText.Empty()) {
        PipeSend(client, block);
        queued += static_cast<int64_t>(block.size());
      } else {
        PipeSend(client, std::string());
      }
    }
    while (client->Connected && (!client->TxText.Empty() || client->TxPending))
      PipeSend(client, std::string());
    PipeClose(client);
    if (reader.Finish() != kTotal) state.SkipWithError("bytes lost");
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
  PipeTakeJournal();
  KorvoStop();
  AllocStop();
}
BENCHMARK(BM_PipeStreamToReader)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

const korvo::BenchComparison kPipes[] = {
    {"pipe endpoints, 1 GiB, raw Unix socket", "BM_PipeEndpoints", "BM_RawUnixSocket"},
    {"64-byte round trip, one thread", "BM_PipeRoundTrip", "BM_RawRoundTrip"},
    {"64-byte round trip, two processes", "BM_PipeRoundTripProcesses", "BM_RawRoundTripProcesses"},
    {"1 GiB to a reader thread, blocking sender", "BM_PipeStreamToReader", "BM_RawStreamToReader"},
    {"64-byte round trip, two processes, asleep", "BM_PipeWaitRoundTripProcesses",
     "BM_RawPollRoundTripProcesses"},
};

}  // namespace
