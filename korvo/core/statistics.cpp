// File appends under the file lock, statistics lines, and the object core's start and stop.
#include <cinttypes>
#include <cstdio>

#include "korvo/core/_alloc.h"
#include "korvo/platform/ascii.h"
#include "korvo/platform/files.h"
#include "korvo/platform/process.h"

namespace korvo {

PlatformLock* FileLock = nullptr;
std::string StatisticsFile;

void AppendTextLine(const std::string& path, const std::string& text, const std::string& suffix) {
  if (path.empty() || (text.empty() && suffix.empty())) return;
  PlatformLock* lock = FileLock;
  if (lock == nullptr) return;  // before start-up or after shut-down nothing is appended
  lock->Enter();
  try {
    std::string line = text + suffix;
    // The platform keeps the caller's error state; a line that cannot be written is lost.
    PlatformAppendToFile(path, line.data(), line.size());
  } catch (const std::exception& e) {
    lock->Leave();
    ReportException(&e, nullptr, std::string());
    return;
  }
  lock->Leave();
}

void WriteStatisticsLine(const std::string& text) {
  if (StatisticsFile.empty()) return;
  AppendTextLine(StatisticsFile, text.size() > 255 ? text.substr(0, 255) : text, "\r\n");
}

std::string FormatStatisticsLine(const std::string& name, int64_t value) {
  char number[32];
  std::snprintf(number, sizeof number, "%" PRId64, value);
  std::string line = name;
  if (line.size() < 60) line.append(60 - line.size(), ' ');
  return line + " = " + number;
}

namespace {

TStartCounter g_starts;

void Statistic(const char* name, int64_t value) {
  WriteStatisticsLine(FormatStatisticsLine(name, value));
}

std::string BalanceLine(const char* format, int32_t value) {
  char line[128];
  std::snprintf(line, sizeof line, format, value);
  return line;
}

}  // namespace

void AllocStart() {
  if (!FirstStart(&g_starts)) return;
  FileLock = new PlatformLock();
  AllocMemBase = static_cast<int32_t>(static_cast<uint32_t>(PlatformAllocatedBytes()));
  std::string exe = PlatformExecutablePath();
  size_t slash = exe.find_last_of('\\');
  const std::string log_path =
      (slash == std::string::npos ? std::string() : exe.substr(0, slash + 1)) + "BORNKILL.LOG";
  // The log's path is a bounded string. One cut to fit would name another file, which would be
  // deleted here and then written to; a path that does not fit is no path at all instead.
  BornKillLogPath = log_path.size() <= kBornKillLogPathMax ? log_path : std::string();
  if (!BornKillLogPath.empty()) PlatformDeleteFile(BornKillLogPath);
  BornKillLog = false;
  for (const std::string& arg : PlatformCommandLineArgs()) {
    if (PlatformSameAsciiText(arg, "-BornKillLog")) {
      BornKillLog = true;
      break;
    }
  }
  if (BornKillLog && BornKillLogPath.empty()) {
    BornKillLog = false;
    // Only a program asked for the log hears of it: a run without the switch loses nothing.
    const EObjectRegistry failure("BORNKILL.LOG is not written: its path is too long (" +
                                  std::to_string(log_path.size()) + " bytes, at most " +
                                  std::to_string(kBornKillLogPathMax) + "): " + log_path);
    ReportToSinkOrStdErr(&failure, nullptr, std::string());
  }
  TheRegistry = NewObject<TObjectRegistry>();
  SetOwnerRef(TheRegistry, &TheRegistry);
}

void AllocStop() {
  if (!LastStop(&g_starts)) return;
  Statistic("Balance of TLatch.Lock/Unlock", AtomicRead(&LatchBalance));
  Statistic("ObjectRegistry.Errors", AtomicRead(&Errors));
  Statistic("ObjectRegistry.Count", Count(TheRegistry));
  Statistic("ObjectRegistry.Space", Space(TheRegistry));
  Statistic("ObjectRegistry.Capacity", Capacity(TheRegistry));
  // A plain destroy: the kill step clears TheRegistry through its owner link.
  DestroyObject(TheRegistry);
  // The difference in 32-bit unsigned arithmetic: the totals may exceed 32 bits on a 64-bit host.
  AllocMemBase = static_cast<int32_t>(static_cast<uint32_t>(PlatformAllocatedBytes()) -
                                      static_cast<uint32_t>(AllocMemBase));
  const int32_t alloc_mem = AllocMemBase;
  const int32_t born_kill = AtomicRead(&BornKillBalance);
  const int32_t allocate = AtomicRead(&AllocateBalance);
  const int32_t alloc_errors = AtomicRead(&AllocErrorsCount);
  WriteBornKillLine(BalanceLine("AllocMem balance = %" PRId32, alloc_mem));
  WriteBornKillLine(BalanceLine("BornKill balance = %" PRId32, born_kill));
  WriteBornKillLine(BalanceLine("Allocate balance = %" PRId32, allocate));
  WriteBornKillLine(BalanceLine("AllocErrorsCount = %" PRId32, alloc_errors));
  Statistic("Balance of GetMem/FreeMem", alloc_mem);
  Statistic("Balance of TMasterObject.Born/Kill", born_kill);
  Statistic("Balance of Allocate/Deallocate", allocate);
  Statistic("Allocate/Deallocate Errors Count", alloc_errors);
  PlatformLock* lock = FileLock;
  FileLock = nullptr;
  delete lock;
}

}  // namespace korvo
