// The journal's writer with writes that stop short. The fuzzer's bytes give the file's content
// before the writer (if any) and a few runs of the writer, each a set of queued lines and the
// number of bytes its writes may still put on disk (or none at all). Checked against a plain
// reference that sees each run as one stream of bytes: the file holds what the limits let through
// of (the end still owed to a torn line, then every line with its CR LF), Lost is the length + 1 of
// every line that did not reach the file whole, and the polling's Tag is what a torn line still
// lacks.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "korvo/core/_alloc.h"
#include "korvo/env/_fio.h"
#include "korvo/env/lower_modules.h"
#include "korvo/platform/console.h"
#include "korvo/platform/files.h"
#include "korvo/platform/process.h"

namespace korvo {
namespace {

std::string Directory() {
  static const std::string dir = [] {
    std::string path = (std::filesystem::temp_directory_path() /
                        ("korvo-fuzz-journal-" + std::to_string(PlatformProcessId())))
                           .string();
    std::filesystem::create_directories(path);
    return path;
  }();
  return dir;
}

std::string NativeFile() { return Directory() + "/JOURNAL.LOG"; }

TFifo* Fifo = nullptr;
TPolling* Writer = nullptr;  // never enabled: the target calls its callback itself

void StartModules() {
  PlatformSetConsoleProgram(true);
  AllocStart();
  StartEnvironmentModules();
  std::string name = NativeFile();
  for (char& c : name)
    if (c == '/') c = '\\';
  Fifo = NewFifo(1 << 20, BoundedString(name));
  Writer = NewPolling(DebugOutFlush, 50, kPriorityNormal, false, "fuzz.journal");
  SetMember(Writer, Fifo);
  std::atexit([] {
    FreePolling(&Writer);
    FreeFifo(&Fifo);
    StopEnvironmentModules();
    AllocStop();
    std::error_code ignored;
    std::filesystem::remove_all(Directory(), ignored);
  });
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace
}  // namespace korvo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvo;
  FuzzStartOnce<StartModules>();
  if (size > 4096) return 0;
  std::error_code ignored;
  std::filesystem::remove(NativeFile(), ignored);
  Writer->Tag = 0;
  SetLost(Fifo, 0);
  FuzzInput in(data, size);

  std::string file;      // what the file should hold
  int64_t lost = 0;      // what Lost should be
  uint32_t owed = 0;     // bytes of a torn line's CR LF not yet in the file
  bool created = false;  // the file exists: made before, or by the first run with lines
  const int runs = 1 + in.Byte() % 4;
  const uint8_t first = in.Byte();
  if (first & 1) {  // a file there before the writer: appended to as it is
    file = in.Bytes(first >> 1);
    std::ofstream(NativeFile(), std::ios::binary) << file;
    created = true;
  }
  for (int run = 0; run < runs; ++run) {
    // Lines made from a short seed, so that a small input can fill more than one write.
    const int count = in.Byte();
    const std::string seed = in.Bytes(1 + in.Byte() % 8);
    const uint32_t limit_word = in.U32();
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
      std::string line(in.Byte(), '\0');
      for (size_t j = 0; j < line.size(); ++j) line[j] = seed.empty() ? 'x' : seed[j % seed.size()];
      lines.push_back(line);
      WriteShort(Fifo, BoundedString(line));
    }
    // The run as one stream: the owed end first, then each line and its CR LF.
    if (!created) owed = 0;
    std::string stream = std::string("\r\n").substr(2 - owed);
    std::vector<size_t> starts, ends;
    for (const std::string& line : lines) {
      starts.push_back(stream.size());
      stream += line + "\r\n";
      ends.push_back(stream.size());
    }
    const bool limited = (limit_word & 1) != 0;
    const size_t allowed = limited ? (limit_word >> 1) % (stream.size() + 8) : stream.size();
    PlatformLimitFileWrites(limited ? static_cast<int64_t>(allowed) : -1);
    bool stop = false;
    DebugOutFlush(Writer, stop);
    PlatformLimitFileWrites(-1);
    if (lines.empty()) continue;  // the writer finds nothing to do
    created = true;
    const size_t through = allowed < stream.size() ? allowed : stream.size();
    file += stream.substr(0, through);
    // Every line not through whole is lost; the stream stopped inside the owed end, or inside
    // a line, or at a line's start (then nothing is owed).
    owed = through < owed ? static_cast<uint32_t>(owed - through) : 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (ends[i] <= through) continue;
      lost += static_cast<int64_t>(lines[i].size()) + 1;
      if (through > starts[i]) owed = static_cast<uint32_t>(std::min<size_t>(2, ends[i] - through));
    }
  }
  FuzzCheckEqual(GetCount(Fifo), 0, "every line taken");
  FuzzCheckEqual(GetLost(Fifo), lost, "Lost");
  FuzzCheckEqual(static_cast<int64_t>(Writer->Tag), owed, "owed end of the torn line");
  const std::string got = ReadAll(NativeFile());
  if (got != file)
    FuzzFail("file", std::to_string(got.size()) + " bytes", std::to_string(file.size()) + " bytes");
  return 0;
}
