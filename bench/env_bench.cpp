// The configuration reader and the debug output journal against the standard library doing
// the same work.
//
// ConfigRead of one key from a 1,000-line file that includes two more: warm (the files
// unchanged, so only their stamps are looked at) and cold (the main file touched before every
// read, so it is read again). The reference opens the main file with std::ifstream and finds
// the key's line with std::getline and std::string::find; the cold reference touches the file
// the same way first. A third run reads warm with the value cache on.
//
// Reading a large file: NewSectionList and the form-29 text of its one big section, from files
// of 1 MB and 10 MB with CR LF and with LF line ends, beside std::ifstream + std::getline
// keeping the lines and forming the same text; bytes per second show whether reading is linear
// in the file's size. The counter "peak" is the growth of the resident set of one ConfigRead of
// a key of the file (kept as sections, the section's form kept, the joined text scanned) in a
// fresh child process, relative to the file's size; the reference's "peak" is the same figure
// for its lines and its text. A file of 200,000 tiny sections shows the
// cost of many small texts the same way.
//
// DebugOutLine from one and from four threads against fprintf + fflush of the same line to a
// file, and against a bare WriteShort into a FIFO of a fixed size (what a queued line must cost
// at least).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/compare.h"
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
  // The large files are written on first use, so that the other benchmarks start at once.
  std::string BigName(int megabytes, bool lf) const {
    std::string name = "big" + std::to_string(megabytes) + (lf ? "lf" : "crlf") + ".cfg";
    if (fs::exists(dir / name)) return name;
    std::ofstream big(dir / name, std::ios::binary);
    const char* end = lf ? "\n" : "\r\n";
    big << "[Settings]" << end;
    size_t size = 0;
    for (int i = 0; size < static_cast<size_t>(megabytes) << 20; ++i) {
      std::string line = "Key" + std::to_string(i) + " = " + std::to_string(i * 7) +
                         ", value number " + std::to_string(i) + " ; a comment" + end;
      big << line;
      size += line.size();
    }
    return name;
  }
  std::string TinyName() const {
    if (!fs::exists(dir / "tiny.cfg")) {
      std::ofstream tiny(dir / "tiny.cfg", std::ios::binary);
      for (int i = 0; i < 200000; ++i) tiny << "[S" << i << "]\r\nK = " << i << "\r\n";
    }
    return "tiny.cfg";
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

// The line in form 29: cut at ';', trimmed, upper-cased (ASCII is all these files hold).
void AppendForm29(std::string* out, std::string_view line) {
  size_t semicolon = line.find(';');
  if (semicolon != std::string_view::npos) line = line.substr(0, semicolon);
  size_t begin = 0, end = line.size();
  while (begin < end && static_cast<unsigned char>(line[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(line[end - 1]) <= 32) --end;
  size_t at = out->size();
  out->append(line.substr(begin, end - begin));
  for (size_t i = at; i < out->size(); ++i)
    if ((*out)[i] >= 'a' && (*out)[i] <= 'z') (*out)[i] = static_cast<char>((*out)[i] - 32);
  out->append("\r\n");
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

// A file's stamp taken plainly: opened, locked so that no one else writes it (a file held by
// another program gives no size or time and so reads as changed), fstat, closed.
bool TightStamp(const fs::path& file, struct stat* st) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  bool ok = flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, st) == 0;
  close(fd);
  return ok;
}

// The least a cold read has to do: the main file's stamp for the change check and again for
// the reading, the whole file read and its lines kept, the section's text formed and joined
// with the included files' texts (kept from before, as theirs are unchanged), the key found.
void TightCold(benchmark::State& state, bool keep_lines) {
  const fs::path file = Modules().dir / "main.cfg";
  const std::string includes(9000, 'x');  // about the size of the included files' texts
  for (auto _ : state) {
    Touch(file);
    struct stat st;
    if (!TightStamp(file, &st) || !TightStamp(file, &st)) state.SkipWithError("no stamp");
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t got = fd < 0 ? -1 : read(fd, bytes.data(), bytes.size());
    if (fd >= 0) close(fd);
    if (got != static_cast<ssize_t>(bytes.size())) state.SkipWithError("not read");
    std::vector<std::string> lines;
    std::string text;
    text.reserve(bytes.size());
    bool in_settings = false;
    std::string_view rest(bytes);
    while (!rest.empty()) {
      size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      if (keep_lines) lines.emplace_back(line);
      if (!line.empty() && line[0] == '[') {
        in_settings = line == "[Settings]";
        continue;
      }
      if (in_settings) AppendForm29(&text, line);
    }
    text += includes;
    size_t at = text.find("TARGETKEY");
    if (at == std::string::npos) state.SkipWithError("the key was not found");
    benchmark::DoNotOptimize(at);
  }
}
void BM_TightCold(benchmark::State& state) { TightCold(state, true); }
// The same without keeping the lines: the least the change check and the formed text cost.
void BM_TightColdLinesNotKept(benchmark::State& state) { TightCold(state, false); }

BENCHMARK(BM_ConfigReadWarm);
BENCHMARK(BM_StdGetlineWarm);
BENCHMARK(BM_ConfigReadWarmCached);
BENCHMARK(BM_ConfigReadCold);
BENCHMARK(BM_StdGetlineCold);
BENCHMARK(BM_TightCold);
BENCHMARK(BM_TightColdLinesNotKept);

const BenchComparison kConfig[] = {
    {"ConfigRead warm / ifstream re-read", "BM_ConfigReadWarm", "BM_StdGetlineWarm"},
    {"ConfigRead cold / the same work, tight", "BM_ConfigReadCold", "BM_TightCold"},
    {"ConfigRead cold / the same, lines not kept", "BM_ConfigReadCold", "BM_TightColdLinesNotKept"},
    {"ConfigRead cold / ifstream re-read", "BM_ConfigReadCold", "BM_StdGetlineCold"},
};

// One read of the file as the configuration reader does it: kept as sections, and the form-29
// text of "[Settings]" built. Returns the text's size.
size_t ReadWhole(const std::string& name) {
  TSectionList* list = NewSectionList(BoundedString(name), HashById(0));
  std::string_view text;
  size_t size =
      KeptSectionText(FindSection(list, "[Settings]"), kFormKeys, &text) ? text.size() : 0;
  SafeFree(&list);
  return size;
}

size_t FileBytes(const fs::path& file) { return static_cast<size_t>(fs::file_size(file)); }

// The memory of one ConfigRead of a key of the file in a fresh child, so that nothing the
// benchmark freed before is reused unseen: its resident set's growth, from after malloc_trim to
// the peak the kernel recorded (reset through clear_refs), divided by the file's size; 0 where
// the child could not measure.

long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  size_t length = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length);
  return -1;
}

template <class Warm, class Work>
double PeakOf(size_t file_size, Warm warm, Work work) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    // The same work on the small file first: the child then has the code it runs mapped, and
    // the figure is the memory of the read alone (without, the 10 MB figures are about 0.06
    // higher, the child's first touches of the program's pages).
    warm();
    malloc_trim(0);
    int reset = open("/proc/self/clear_refs", O_WRONLY);
    bool fresh = reset >= 0 && write(reset, "5", 1) == 1;
    if (reset >= 0) close(reset);
    long before = StatusKiB("VmRSS:");
    work();
    long peak = StatusKiB("VmHWM:");
    double figure = 0;
    if (fresh && before >= 0 && peak >= before)
      figure = static_cast<double>(peak - before) * 1024 / file_size;
    if (write(fds[1], &figure, sizeof figure) != sizeof figure) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  double figure = 0;
  if (child > 0) {
    if (read(fds[0], &figure, sizeof figure) != sizeof figure) figure = 0;
    waitpid(child, nullptr, 0);
  }
  close(fds[0]);
  return figure;
}

double PeakOfRead(const std::string& name, size_t file_size) {
  auto read = [](const std::string& file) {
    int32_t value = 0;
    ConfigRead(BoundedString(file), "[Settings]", "Key5%i", kFormKeys, kFormKeys, &value);
  };
  return PeakOf(
      file_size,
      [&] {
        read(Modules().Library("main.cfg"));
        ConfigTrim(0);
      },
      [&] { read(name); });
}

void BM_ReadFile(benchmark::State& state) {
  const std::string file = Modules().BigName(static_cast<int>(state.range(0)), state.range(1) != 0);
  const std::string name = Modules().Library(file);
  const size_t size = FileBytes(Modules().dir / file);
  for (auto _ : state) {
    if (ReadWhole(name) == 0) state.SkipWithError("nothing was read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["peak"] = PeakOfRead(name, size);
}

// The lines kept in a vector of strings, then the same text formed; its size.
size_t StdReadWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  std::string text;
  for (size_t i = 1; i < lines.size(); ++i) AppendForm29(&text, lines[i]);
  benchmark::DoNotOptimize(text);
  return text.size();
}

// The counter "peak" is the same figure as BM_ReadFile's, for these lines and this text.
void BM_StdReadFile(benchmark::State& state) {
  const fs::path file =
      Modules().dir / Modules().BigName(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    if (StdReadWhole(file) == 0) state.SkipWithError("nothing was read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileBytes(file)));
  state.counters["peak"] = PeakOf(
      FileBytes(file), [&] { StdReadWhole(Modules().dir / "main.cfg"); },
      [&] { StdReadWhole(file); });
}

// 200,000 sections of one line each, in one read.
void BM_ReadTinySections(benchmark::State& state) {
  const std::string name = Modules().Library(Modules().TinyName());
  const size_t size = FileBytes(Modules().dir / "tiny.cfg");
  for (auto _ : state) {
    TSectionList* list = NewSectionList(BoundedString(name), HashById(0));
    if (FindSection(list, "[S199999]") == nullptr) state.SkipWithError("not read");
    SafeFree(&list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["peak"] = PeakOfRead(name, size);
}

BENCHMARK(BM_ReadFile)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({10, 0})
    ->Args({10, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdReadFile)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({10, 0})
    ->Args({10, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTinySections)->Unit(benchmark::kMillisecond);

const BenchComparison kRead[] = {
    {"read 1 MB, LF / the same with CR LF", "BM_ReadFile/1/1", "BM_ReadFile/1/0"},
    {"read 10 MB, LF / the same with CR LF", "BM_ReadFile/10/1", "BM_ReadFile/10/0"},
    {"read 1 MB, CR LF / ifstream lines", "BM_ReadFile/1/0", "BM_StdReadFile/1/0"},
    {"read 1 MB, LF / ifstream lines", "BM_ReadFile/1/1", "BM_StdReadFile/1/1"},
    {"read 10 MB, CR LF / ifstream lines", "BM_ReadFile/10/0", "BM_StdReadFile/10/0"},
    {"read 10 MB, LF / ifstream lines", "BM_ReadFile/10/1", "BM_StdReadFile/10/1"},
};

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
