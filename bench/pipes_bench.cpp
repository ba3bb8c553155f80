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
#include <benchmark/benchmark.h>
#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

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

const korvo::BenchComparison kPipes[] = {
    {"pipe endpoints, 1 GiB, raw Unix socket", "BM_PipeEndpoints", "BM_RawUnixSocket"},
};

}  // namespace
