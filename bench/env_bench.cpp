// The configuration reader and the debug output journal against the standard library doing
// the same work.
//
// ConfigRead of one key from a 1,000-line file that includes two more: warm (the files
// unchanged, so only their stamps are looked at) and cold (the main file touched before every
// read, so it is read again). The reference opens the main file with std::ifstream and finds
// the key's line with std::getline and std::string::find; the cold reference touches the file
// the same way first. A third run reads warm with the value cache on.
//
// DebugOutLine from one and from four threads against fprintf + fflush of the same line to a
// file, and against a bare WriteShort into a FIFO of a fixed size (what a queued line must cost
// at least).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korvo/bench/compare.h"
#include "korvo/env/_fio.h"
#include "korvo/env/lower_modules.h"
#include "korvo/platform/console.h"
#include "korvo/platform/process.h"

namespace korvo {
namespace {

namespace fs = std::filesystem;

struct ModulesRunning {
  ModulesRunning() {
    PlatformSetConsoleProgram(true);
    AllocStart();
    StartEnvironmentModules();
    dir = fs::temp_directory_path() / ("korvo-env-bench-" + std::to_string(PlatformProcessId()));
    fs::create_directories(dir);
    std::ofstream main(dir / "main.cfg", std::ios::binary);
    main << "[CONFIGFILELIST]\r\nCONFIGFILE = one, two\r\n[Settings]\r\n";
    for (int i = 0; i < 1000; ++i) {
      if (i == 500) main << "TargetKey = 42, middle\r\n";
      main << "Key" << i << " = " << i * 7 << ", value number " << i << " ; a comment\r\n";
    }
    for (const char* name : {"one.cfg", "two.cfg"}) {
      std::ofstream include(dir / name, std::ios::binary);
      include << "[Settings]\r\n";
      for (int i = 0; i < 100; ++i) include << "Other" << i << " = " << i << "\r\n";
    }
  }
  ~ModulesRunning() {
    StopEnvironmentModules();
    AllocStop();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  std::string Library(const std::string& name) const {
    std::string path = (dir / name).string();
    for (char& c : path)
      if (c == '/') c = '\\';
    return path;
  }
  fs::path dir;
};
// Started on first use, once main runs: the strings module's start-up builds its case tables
// from texts that static initialisation in another file may not have made yet.
const ModulesRunning& Modules() {
  static const ModulesRunning modules;
  return modules;
}

// Gives the file a new write time, as an editor's save would.
void Touch(const fs::path& file) {
  static auto time = fs::file_time_type::clock::now();
  time += std::chrono::seconds(1);
  fs::last_write_time(file, time);
}

void ReadKey(benchmark::State& state, bool cold) {
  BoundedString file(Modules().Library("main.cfg"));
  struct {
    int32_t number;
    BoundedString word;
  } record;
  for (auto _ : state) {
    if (cold) Touch(Modules().dir / "main.cfg");
    bool ok = ConfigRead(file, "[Settings]", "TargetKey%i;%a", 29, 29, &record);
    if (!ok || record.number != 42) state.SkipWithError("the key was not read");
    benchmark::DoNotOptimize(record);
  }
}

void BM_ConfigReadWarm(benchmark::State& state) { ReadKey(state, false); }
// The same with the value cache on (ConfigCacheTime 1 s): the joined text comes from the cache.
void BM_ConfigReadWarmCached(benchmark::State& state) {
  ConfigCacheTime = 1000;
  ReadKey(state, false);
  ConfigCacheTime = 0;
}
void BM_ConfigReadCold(benchmark::State& state) { ReadKey(state, true); }

void StdReadKey(benchmark::State& state, bool cold) {
  fs::path file = Modules().dir / "main.cfg";
  for (auto _ : state) {
    if (cold) Touch(file);
    std::ifstream in(file, std::ios::binary);
    std::string line, value;
    while (std::getline(in, line)) {
      size_t at = line.find("TargetKey");
      if (at != std::string::npos) {
        value = line.substr(line.find('=', at) + 1);
        break;
      }
    }
    if (value.empty()) state.SkipWithError("the key was not found");
    benchmark::DoNotOptimize(value);
  }
}

void BM_StdGetlineWarm(benchmark::State& state) { StdReadKey(state, false); }
void BM_StdGetlineCold(benchmark::State& state) { StdReadKey(state, true); }

BENCHMARK(BM_ConfigReadWarm);
BENCHMARK(BM_StdGetlineWarm);
BENCHMARK(BM_ConfigReadWarmCached);
BENCHMARK(BM_ConfigReadCold);
BENCHMARK(BM_StdGetlineCold);

const std::string kLine = "2026.12.24-10:00:00 a journal line of a typical length, 64 bytes";

// Channel 10 with a FIFO large enough that no line of a run is dropped.
void BM_DebugOutLine(benchmark::State& state) {
  if (state.thread_index() == 0) {
    DebugOutOpen(10, BoundedString(Modules().Library("JOURNAL.LOG")), 1 << 20, false, true, 50);
    DebugOutTune(10, 1 << 20, 2, 1 << 28);
  }
  BoundedString line(kLine);
  for (auto _ : state) DebugOutLine(10, line);
  if (state.thread_index() == 0) {
    state.counters["lost"] = static_cast<double>(GetLost(DebugOutFifos[10]));
    DebugOutOpen(10, BoundedString(), 0, false, false, 0);
  }
}
BENCHMARK(BM_DebugOutLine)->Threads(1)->Threads(4)->UseRealTime();

std::FILE* g_file = nullptr;

void BM_FprintfFflush(benchmark::State& state) {
  if (state.thread_index() == 0)
    g_file = std::fopen((Modules().dir / "fprintf.log").string().c_str(), "wb");
  for (auto _ : state) {
    std::fprintf(g_file, "%s\r\n", kLine.c_str());
    std::fflush(g_file);
  }
  if (state.thread_index() == 0) std::fclose(g_file);
}
BENCHMARK(BM_FprintfFflush)->Threads(1)->Threads(4)->UseRealTime();

TFifo* g_fifo = nullptr;

// The floor: the same record written into a FIFO of a fixed 1 MiB that nobody else reads. When
// it is full, the writer that finds it so takes everything out in one read and writes again:
// one copy of the ring per 15,000 lines or so, so the figure stays the cost of queueing a line
// (the journal's FIFO is drained by its polling thread the same way), where a FIFO grown toward
// 1 GiB would measure the growth and the page faults instead.
void BM_BareFifoWrite(benchmark::State& state) {
  constexpr int32_t kRing = 1 << 20;
  if (state.thread_index() == 0) g_fifo = NewFifo(kRing, BoundedString(), 0);
  std::vector<char> drained(kRing);
  BoundedString line(kLine);
  for (auto _ : state) {
    if (!WriteShort(g_fifo, line, true)) {
      Read(g_fifo, drained.data(), kRing);
      WriteShort(g_fifo, line, true);
    }
  }
  if (state.thread_index() == 0) {
    state.counters["lost"] = static_cast<double>(GetLost(g_fifo));
    FreeFifo(&g_fifo);
  }
}
BENCHMARK(BM_BareFifoWrite)->Threads(1)->Threads(4)->UseRealTime();

const BenchComparison kJournal[] = {
    {"DebugOutLine, 1 thread, fprintf + fflush", "BM_DebugOutLine/threads:1",
     "BM_FprintfFflush/threads:1"},
    {"DebugOutLine, 4 threads, fprintf + fflush", "BM_DebugOutLine/threads:4",
     "BM_FprintfFflush/threads:4"},
    {"DebugOutLine, 1 thread, its floor: a bare FIFO write", "BM_DebugOutLine/threads:1",
     "BM_BareFifoWrite/threads:1"},
    {"DebugOutLine, 4 threads, its floor: a bare FIFO write", "BM_DebugOutLine/threads:4",
     "BM_BareFifoWrite/threads:4"},
};

}  // namespace
}  // namespace korvo
