// The pipe's 64-byte round trip on Windows (run under Wine) against a raw overlapped named-pipe
// loop, in the same run: Google Benchmark is not there for the mingw builds, so this program
// keeps its own samples and prints the korvo figures beside the reference as the benchmark
// programs' comparison lines do.
//
// The cases run interleaved in rounds so that a busy moment of the machine falls on all of
// them alike: a server and a client endpoint driven from one thread; the server here and its
// client in a child process that echoes, each side spinning on PipeReceive; and the same two
// with the raw calls: CreateNamedPipeA and CreateFileA with FILE_FLAG_OVERLAPPED, one ReadFile
// or WriteFile with an OVERLAPPED at a time, spinning on GetOverlappedResult without waiting
// until it is over, the pipe made as the endpoint makes it (byte mode, one instance, 64 KiB
// buffers). The reference reads on demand; two more raw loops show what the way of reading
// costs: one keeps a read outstanding as the endpoint does, one peeks and keeps none. Each
// round trip is timed alone; the figures are the median and the 99th percentile of all of a
// case's trips, and the CPU time (user and kernel) this process spent per trip.
//
// Under Wine the endpoint comes out at the figure of the raw loop that keeps a read outstanding,
// and both behind the reference in one thread: a read that waits for the peer's bytes learns of
// them through an asynchronous call that the wine server sends the reading thread, with a
// signal and further server calls, where a read started after the bytes came gets them in its
// own call. Peeking instead trades that for a server call per look, which is no cheaper.
//
// Built by the win32 and win64 presets; run it in the prefix that scripts/test-win32 prepares,
// e.g. WINEPREFIX=build/wineprefix WINEDEBUG=-all wine build/win32/bench/pipe_latency_win.exe
// (64-bit: build/wineprefix64 and /usr/lib/wine/wine64).
//
//   pipe_latency_win [ROUNDS [TRIPS]]    (defaults 10 and 5000: the trips of a case per round)
//   pipe_latency_win --echo korvo|raw|raw-outstanding|raw-peek NAME    (the child: echoes
//   until its server goes)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "korvo/core/_alloc.h"
#include "korvo/pipes/Korvo.h"

namespace {

using namespace korvo;

constexpr size_t kMessage = 64;

int64_t Frequency() {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return f.QuadPart;
}

int64_t Ticks() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

// User and kernel time of this process so far, in 100 ns units.
int64_t CpuTime() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto value = [](const FILETIME& t) {
    return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  };
  return value(kernel) + value(user);
}

std::string PathOf(const std::string& name) { return "\\\\.\\pipe\\" + name; }

// One case's samples over all rounds.
struct Samples {
  std::vector<int64_t> ticks;  // one per round trip
  int64_t cpu = 0;             // 100 ns units over all of them
  double Percentile(int percent) {
    if (ticks.empty()) return 0;
    std::sort(ticks.begin(), ticks.end());
    return static_cast<double>(ticks[ticks.size() * static_cast<size_t>(percent) / 100]) * 1e6 /
           static_cast<double>(Frequency());
  }
  double CpuPerTrip() const {
    return ticks.empty() ? 0 : static_cast<double>(cpu) / 10.0 / static_cast<double>(ticks.size());
  }
};

// Times `trips` calls of trip, adding them and the CPU time they took to samples.
template <class Trip>
void Measure(Samples* samples, int trips, Trip trip) {
  int64_t cpu = CpuTime();
  for (int i = 0; i < trips; ++i) {
    int64_t start = Ticks();
    trip();
    samples->ticks.push_back(Ticks() - start);
  }
  samples->cpu += CpuTime() - cpu;
}

// --- the raw overlapped loop ---

// Sends all of size bytes with overlapped writes, spinning on each until it is over; false when
// the pipe broke.
bool RawSendAll(HANDLE pipe, const char* bytes, DWORD size) {
  while (size > 0) {
    OVERLAPPED o = {};
    DWORD n = 0;
    if (!WriteFile(pipe, bytes, size, nullptr, &o)) {
      if (GetLastError() != ERROR_IO_PENDING) return false;
      while (!GetOverlappedResult(pipe, &o, &n, FALSE))
        if (GetLastError() != ERROR_IO_INCOMPLETE) return false;
    } else if (!GetOverlappedResult(pipe, &o, &n, FALSE)) {
      return false;
    }
    bytes += n;
    size -= n;
  }
  return true;
}

// Receives size bytes with overlapped reads of what is still missing, spinning on each until it
// is over; false when the pipe broke.
bool RawReceiveAll(HANDLE pipe, char* bytes, DWORD size) {
  while (size > 0) {
    OVERLAPPED o = {};
    DWORD n = 0;
    if (!ReadFile(pipe, bytes, size, nullptr, &o)) {
      if (GetLastError() != ERROR_IO_PENDING) return false;
      while (!GetOverlappedResult(pipe, &o, &n, FALSE))
        if (GetLastError() != ERROR_IO_INCOMPLETE) return false;
    } else if (!GetOverlappedResult(pipe, &o, &n, FALSE)) {
      return false;
    }
    bytes += n;
    size -= n;
  }
  return true;
}

HANDLE RawServer(const std::string& name) {
  return CreateNamedPipeA(PathOf(name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, kPipeChunkSize,
                          kPipeChunkSize, 50, nullptr);
}

HANDLE RawClient(const std::string& name) {
  for (;;) {
    HANDLE h = CreateFileA(PathOf(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    Sleep(1);
  }
}

// Waits for the server's client, which may be there already.
bool RawAccept(HANDLE server) {
  OVERLAPPED o = {};
  o.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool ok = ConnectNamedPipe(server, &o) != 0;
  if (!ok) {
    DWORD error = GetLastError();
    DWORD n = 0;
    ok = error == ERROR_PIPE_CONNECTED ||
         (error == ERROR_IO_PENDING && GetOverlappedResult(server, &o, &n, TRUE));
  }
  CloseHandle(o.hEvent);
  return ok;
}

// How a raw loop reads. On demand: a read of what is still missing, started when the bytes are
// wanted (the reference). Outstanding: as the endpoint reads, a read of a whole chunk always
// outstanding while connected, started again before each send once the last one was taken, so
// that the peer's bytes complete a read that waits for them. Peek: no read ever outstanding,
// PeekNamedPipe until bytes wait, then a read of them, which completes at once.
enum class RawKind { kOnDemand, kOutstanding, kPeek };

const char* const kRawKindNames[] = {"raw", "raw-outstanding", "raw-peek"};

struct RawEnd {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  RawKind kind = RawKind::kOnDemand;
  OVERLAPPED read = {};
  bool pending = false;
  char buffer[kPipeChunkSize];
};

bool RawStartRead(RawEnd* end) {
  end->read = OVERLAPPED{};
  end->pending = true;
  if (ReadFile(end->pipe, end->buffer, sizeof end->buffer, nullptr, &end->read)) return true;
  if (GetLastError() == ERROR_IO_PENDING) return true;
  end->pending = false;
  return false;
}

bool RawSend(RawEnd* end, const char* bytes, DWORD size) {
  if (end->kind == RawKind::kOutstanding && !end->pending && !RawStartRead(end)) return false;
  return RawSendAll(end->pipe, bytes, size);
}

bool RawReceive(RawEnd* end, char* bytes, DWORD size) {
  switch (end->kind) {
    case RawKind::kOnDemand:
      return RawReceiveAll(end->pipe, bytes, size);
    case RawKind::kPeek:
      while (size > 0) {
        DWORD waiting = 0;
        if (!PeekNamedPipe(end->pipe, nullptr, 0, nullptr, &waiting, nullptr)) return false;
        if (waiting == 0) continue;
        DWORD n = std::min(waiting, size);
        if (!RawReceiveAll(end->pipe, bytes, n)) return false;
        bytes += n;
        size -= n;
      }
      return true;
    case RawKind::kOutstanding:
      while (size > 0) {
        if (!end->pending && !RawStartRead(end)) return false;
        DWORD n = 0;
        while (!GetOverlappedResult(end->pipe, &end->read, &n, FALSE))
          if (GetLastError() != ERROR_IO_INCOMPLETE) return false;
        end->pending = false;
        n = std::min(n, size);
        std::memcpy(bytes, end->buffer, n);
        bytes += n;
        size -= n;
      }
      return true;
  }
  return false;
}

// Ends an outstanding read before the handle closes.
void RawClose(RawEnd* end) {
  if (end->pending) {
    DWORD n = 0;
    CancelIoEx(end->pipe, &end->read);
    GetOverlappedResult(end->pipe, &end->read, &n, TRUE);
  }
  CloseHandle(end->pipe);
}

int RawEcho(RawKind kind, const std::string& name) {
  static RawEnd end;
  end.kind = kind;
  end.pipe = RawClient(name);
  char echo[kMessage];
  while (RawReceive(&end, echo, kMessage) && RawSend(&end, echo, kMessage)) {
  }
  RawClose(&end);
  return 0;
}

// --- the endpoints ---

// Spins on the endpoint's receive until size bytes came; false when its connection broke.
bool PipeReceiveAll(TPipe* pipe, std::string* into, size_t size) {
  into->clear();
  while (into->size() < size) {
    *into += PipeReceive(pipe, static_cast<int32_t>(size - into->size()));
    if (!pipe->Connected) return false;
  }
  return true;
}

int KorvoEcho(const std::string& name) {
  AllocStart();
  KorvoStart();
  TPipe* client = PipeOpen(".\\" + name, "TimeOut=50");
  while (!client->Connected) PipeSend(client, "");
  std::string echo;
  while (PipeReceiveAll(client, &echo, kMessage)) PipeSend(client, echo);
  PipeClose(client);
  KorvoStop();
  AllocStop();
  return 0;
}

// A child of this program running the echo of one kind.
HANDLE StartEcho(const char* kind, const std::string& name) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string line = std::string("\"") + self + "\" --echo " + kind + " " + name;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    std::fprintf(stderr, "pipe_latency_win: cannot start %s (%lu)\n", line.c_str(),
                 static_cast<unsigned long>(GetLastError()));
    std::exit(1);
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

void WaitChild(HANDLE child) {
  WaitForSingleObject(child, 10000);
  CloseHandle(child);
}

struct Cases {
  Samples korvo_thread, korvo_processes;
  Samples raw_thread[3], raw_processes[3];  // by RawKind
};

std::string NameOf(const char* what, int round) {
  return "korvo-latency-" + std::string(what) + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(round);
}

void KorvoThread(Samples* samples, int trips, int round) {
  const std::string name = NameOf("kt", round);
  TPipe* server = PipeOpen(name, "TimeOut=50");
  PipeSend(server, "");
  TPipe* client = PipeOpen(".\\" + name, "TimeOut=50");
  while (!(server->Connected && client->Connected)) {
    PipeSend(client, "");
    PipeSend(server, "");
  }
  PipeTakeJournal();
  const std::string message(kMessage, 'x');
  std::string echo, back;
  Measure(samples, trips, [&] {
    PipeSend(client, message);
    PipeReceiveAll(server, &echo, kMessage);
    PipeSend(server, echo);
    PipeReceiveAll(client, &back, kMessage);
  });
  PipeClose(client);
  PipeClose(server);
  // Two "Close" lines are the only ones a clean run writes.
  if (PipeJournalCount() > 2) std::fputs(PipeTakeJournal().c_str(), stderr);
  PipeTakeJournal();
}

void KorvoProcesses(Samples* samples, int trips, int round) {
  const std::string name = NameOf("kp", round);
  TPipe* server = PipeOpen(name, "TimeOut=50");
  PipeSend(server, "");
  HANDLE child = StartEcho("korvo", name);
  while (!server->Connected) PipeSend(server, "");
  PipeTakeJournal();
  const std::string message(kMessage, 'x');
  std::string back;
  Measure(samples, trips, [&] {
    PipeSend(server, message);
    PipeReceiveAll(server, &back, kMessage);
  });
  PipeClose(server);
  WaitChild(child);
  if (PipeJournalCount() > 1) std::fputs(PipeTakeJournal().c_str(), stderr);
  PipeTakeJournal();
}

void RawThread(Samples* samples, RawKind kind, int trips, int round) {
  const std::string name = NameOf("rt", round);
  static RawEnd server, client;
  server = client = RawEnd{};
  server.kind = client.kind = kind;
  server.pipe = RawServer(name);
  client.pipe = RawClient(name);
  RawAccept(server.pipe);
  char message[kMessage] = {'x'};
  char echo[kMessage];
  Measure(samples, trips, [&] {
    RawSend(&client, message, kMessage);
    RawReceive(&server, echo, kMessage);
    RawSend(&server, echo, kMessage);
    RawReceive(&client, message, kMessage);
  });
  RawClose(&client);
  RawClose(&server);
}

void RawProcesses(Samples* samples, RawKind kind, int trips, int round) {
  const std::string name = NameOf("rp", round);
  static RawEnd server;
  server = RawEnd{};
  server.kind = kind;
  server.pipe = RawServer(name);
  HANDLE child = StartEcho(kRawKindNames[static_cast<int>(kind)], name);
  RawAccept(server.pipe);
  char message[kMessage] = {'x'};
  Measure(samples, trips, [&] {
    RawSend(&server, message, kMessage);
    RawReceive(&server, message, kMessage);
  });
  DisconnectNamedPipe(server.pipe);
  RawClose(&server);
  WaitChild(child);
}

std::string Us(double us) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f us", us);
  return text;
}

// The korvo figure, the reference's, their ratio, and the two other raw loops' figures.
void Line(const char* work, double korvo, std::initializer_list<double> raw) {
  const double* r = raw.begin();
  char ratio[32] = "-";
  if (korvo > 0) std::snprintf(ratio, sizeof ratio, "%.2fx", r[0] / korvo);
  std::printf("%-28s  %-11s  %-11s  %-9s  %-15s  %s\n", work, Us(korvo).c_str(), Us(r[0]).c_str(),
              ratio, Us(r[1]).c_str(), Us(r[2]).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--echo") == 0) {
    for (int kind = 0; kind < 3; ++kind)
      if (std::strcmp(argv[2], kRawKindNames[kind]) == 0)
        return RawEcho(static_cast<RawKind>(kind), argv[3]);
    return KorvoEcho(argv[3]);
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int trips = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5000;
  AllocStart();
  KorvoStart();
  Cases c;
  for (int round = 0; round < rounds; ++round) {
    KorvoThread(&c.korvo_thread, trips, round);
    for (int kind = 0; kind < 3; ++kind)
      RawThread(&c.raw_thread[kind], static_cast<RawKind>(kind), trips, round);
    KorvoProcesses(&c.korvo_processes, trips, round);
    for (int kind = 0; kind < 3; ++kind)
      RawProcesses(&c.raw_processes[kind], static_cast<RawKind>(kind), trips, round);
  }
  KorvoStop();
  AllocStop();
  std::printf("64-byte round trips, %d rounds of %d per case, %d-bit build\n", rounds, trips,
              static_cast<int>(sizeof(void*) * 8));
  std::printf("\n%-28s  %-11s  %-11s  %-9s  %-15s  %s\n", "korvo beside its reference", "korvo",
              "raw Win32", "raw/korvo", "read outstanding", "peek, then read");
  struct Row {
    const char* work;
    Samples* korvo;
    Samples* raw;
  };
  const Row rows[] = {{"one thread", &c.korvo_thread, c.raw_thread},
                      {"two processes", &c.korvo_processes, c.raw_processes}};
  for (const Row& row : rows) {
    Line((std::string(row.work) + ", p50").c_str(), row.korvo->Percentile(50),
         {row.raw[0].Percentile(50), row.raw[1].Percentile(50), row.raw[2].Percentile(50)});
    Line((std::string(row.work) + ", p99").c_str(), row.korvo->Percentile(99),
         {row.raw[0].Percentile(99), row.raw[1].Percentile(99), row.raw[2].Percentile(99)});
    Line((std::string(row.work) + ", CPU per trip").c_str(), row.korvo->CpuPerTrip(),
         {row.raw[0].CpuPerTrip(), row.raw[1].CpuPerTrip(), row.raw[2].CpuPerTrip()});
  }
  std::printf(
      "(raw Win32 reads on demand, the reference; the last two columns are raw loops reading as\n"
      " the endpoint does, a read always outstanding, and with no read outstanding, peeking\n"
      " first; a ratio below 1: korvo is the slower; CPU is this process's, user and kernel)\n");
  return 0;
}
