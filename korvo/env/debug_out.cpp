// The debug output journal: 256 channels, each a FIFO of lines and a polling that appends them
// to the channel's file.
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "korvo/env/_fio.h"
#include "korvo/env/module.h"
#include "korvo/platform/clock.h"
#include "korvo/platform/console.h"
#include "korvo/platform/errors.h"
#include "korvo/platform/files.h"
#include "korvo/platform/thread.h"
#include "korvo/time/_rtc.h"

namespace korvo {

namespace {

constexpr int32_t kDefaultInterval = 50;
// Lines are gathered into writes of up to this many bytes.
constexpr size_t kWriteBatch = 65536;
// How many times a writer waits 1 ms for another writer of its file.
constexpr int kShareWaits = 20;

// The header's creation time: "05.03.2024-17:04:09".
std::string CreationTime() {
  double now = MSecNowFloat(0);
  return DateText('.', false, false, now) + "-" + TimeText(':', false, now);
}

// Opens the channel's file for appending, moved aside first when it has grown past the rotation
// size. The size is looked at, and the file moved, only while this writer holds the file's
// writer exclusion, and only once the name still leads to the file it holds: two writers that
// both saw the file grown would otherwise both move it, the second moving the first one's
// fresh file over the grown one, which then vanishes uncounted. A writer that finds its file
// moved aside meanwhile opens the name afresh. The size is the whole 64-bit size, so that a
// journal past 2 GiB still rotates. Another writer holds the file only for one run, so a writer
// that meets one waits a little (up to kShareWaits times 1 ms) before its lines count as lost;
// two channels woken at once would otherwise lose one of their lines nearly every time.
// kPlatformNoFile when it does not open.
PlatformFile OpenRotated(const BoundedString& name, uint32_t* owed) {
  int waits = 0;
  for (int attempt = 0; attempt < 4;) {
    // Created when missing and appended to otherwise, in one open: a writer that found the file
    // missing never empties what another has written since.
    uint32_t error = 0;
    PlatformFile file = PlatformOpenFile(name.Str(), PlatformOpenMode::kAppend, &error);
    if (file == kPlatformNoFile && error == ERROR_SHARING_VIOLATION_CODE && waits < kShareWaits) {
      ++waits;
      PlatformSleep(1);
      continue;
    }
    if (file == kPlatformNoFile) return file;
    ++attempt;
    uint64_t size = 0;
    if (!PlatformFileIsAt(file, name.Str()) || PlatformFileSize(file, &size) != 0) {
      PlatformCloseFile(file);  // moved aside by another writer since it was opened
      continue;
    }
    if (size == 0) *owed = 0;  // a new file begins with a line
    if (size <= static_cast<uint64_t>(DebugOutRotateSize)) return file;
    if (!MoveFileTo(name, BoundedString(name.Str() + ".old"), false))
      return file;  // failing, it grows on
    *owed = 0;
    PlatformCloseFile(file);
  }
  return kPlatformNoFile;
}

// Appends every queued line, each followed by CR LF, in writes of up to kWriteBatch bytes. A
// line counts as lost, with its length + 1, unless it reached the file whole with its CR LF;
// every line is lost when the file did not open (a directory, a FIFO, a device, another writer
// that holds it longer). A write that stopped inside a line leaves in *owed how many bytes of
// that line's CR LF the file still lacks, and the next write sends them first, so that it starts
// on a line of its own.
void WriteOut(TFifo* fifo, uint32_t* owed) {
  if (GetCount(fifo) <= 0) return;
  BoundedString name = GetName(fifo);
  PlatformStdIOResult();
  PlatformFile file = OpenRotated(name, owed);
  std::string batch;
  std::vector<size_t> ends;  // where each line's CR LF ends in the batch
  size_t prefix = 0;         // the torn line's end at the batch's start
  auto begin_batch = [&] {
    const size_t owing = *owed > 2 ? 2 : *owed;
    static const char kLineEnd[] = "\r\n";
    batch.clear();
    batch.append(kLineEnd + (2 - owing), owing);
    prefix = owing;
  };
  auto write_batch = [&] {
    if (ends.empty()) return;
    uint32_t written = 0;
    if (file != kPlatformNoFile)
      PlatformWriteFile(file, batch.data(), static_cast<uint32_t>(batch.size()), &written);
    int64_t lost = 0;
    size_t start = prefix;
    uint32_t torn = written < prefix ? static_cast<uint32_t>(prefix - written) : 0;
    for (size_t end : ends) {
      if (end > written) {
        lost += static_cast<int64_t>(end - start) - 1;  // the line's length + 1
        // Stopped inside this line: its CR LF, or the part of it not written, is owed.
        if (written > start && written < end) torn = end - written > 2 ? 2 : end - written;
      }
      start = end;
    }
    *owed = torn;
    if (lost > 0) SetLost(fifo, GetLost(fifo) + lost);
    ends.clear();
    begin_batch();
  };
  begin_batch();
  BoundedString line;
  while (ReadShort(fifo, &line)) {
    batch.append(line.View()).append("\r\n");
    ends.push_back(batch.size());
    if (batch.size() >= kWriteBatch) write_batch();
  }
  write_batch();
  PlatformCloseFile(file);
  PlatformStdIOResult();
}

}  // namespace

TFifo* DebugOutFifos[256] = {};
TPolling* DebugOutPollings[256] = {};

void DebugOutOpen(uint8_t channel, const BoundedString& file_name, int32_t fifo_capacity,
                  bool write_header, bool delete_existing, int32_t interval) {
  try {
    FreePolling(&DebugOutPollings[channel]);
    FreeFifo(&DebugOutFifos[channel]);
    if (SIsBlank(file_name)) return;
    // A channel is closed by the module's stop; opened without a start, none would close it, and
    // its writer thread would run on past the program's own end.
    if (!IsStarted(&FioStarts)) {
      static TNotStartedNote note;
      ReportNotStarted(&note, "DebugOutOpen", "_fio");
      return;
    }
    BoundedString name = PathFullUpper(file_name);
    TFifo* fifo = NewFifo(fifo_capacity, name, 0);
    DebugOutFifos[channel] = fifo;
    SetOwnerRef(fifo, &DebugOutFifos[channel]);
    if (fifo == nullptr || GetCapacity(fifo) == 0) return;
    if (delete_existing) DeleteFileIf(name, true);
    if (write_header) {
      DebugOutLine(channel, BoundedString());
      DebugOutLine(channel, BoundedString("Debug file of program " + GetProgramPath().Str() + "."));
      DebugOutLine(channel, BoundedString("File creation time is " + CreationTime() + "."));
      DebugOutLine(channel, BoundedString());
    }
    int32_t cycle = kDefaultInterval;
    uint8_t priority = kPriorityNormal;
    if (!ReadPollingSettings(GetIniPath(), "[System]", "DebugOutPolling", &cycle, &priority)) {
      cycle = kDefaultInterval;
      priority = kPriorityNormal;
    }
    if (interval > 0) cycle = interval;
    TPolling* polling = NewPolling(DebugOutFlush, cycle, priority, false,
                                   BoundedString(SafeFormat("System.DebugOut[%d]", channel)));
    DebugOutPollings[channel] = polling;
    SetOwnerRef(polling, &DebugOutPollings[channel]);
    SetMember(polling, fifo);
    SetEnabled(polling, true);
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
  }
}

void DebugOutLine(uint8_t channel, const BoundedString& line) {
  WriteShort(DebugOutFifos[channel], line);
  Wake(DebugOutPollings[channel]);
}

void DebugOutTune(uint8_t channel, int32_t capacity, int32_t growth_factor, int32_t max_size) {
  TFifo* fifo = DebugOutFifos[channel];
  if (!IsValidObject(fifo)) return;
  try {
    LatchGuard guard(fifo);
    if (capacity >= GetCount(fifo)) Resize(fifo, capacity);
    if (growth_factor != GetGrowth(fifo)) SetGrowth(fifo, growth_factor);
    if (max_size != GetMaxSize(fifo)) SetMaxSize(fifo, max_size);
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
  }
}

void DebugOutCloseAll() {
  // Asked to end together, the writers end within one interval, not one interval each.
  for (TPolling* polling : DebugOutPollings)
    if (polling != nullptr) PlatformRequestTermination(polling->Thread);
  for (int channel = 0; channel < 256; ++channel)
    DebugOutOpen(static_cast<uint8_t>(channel), BoundedString(), 65536, false, true, 0);
}

void DebugOutFlush(TPolling* polling, bool& stop) {
  try {
    TFifo* fifo = dynamic_cast<TFifo*>(GetMember(polling));
    if (fifo == nullptr) {
      stop = true;
      return;
    }
    WriteOut(fifo, &polling->Tag);
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
  }
}

void ClearDebugOutTables() {
  for (int channel = 0; channel < 256; ++channel) {
    DebugOutFifos[channel] = nullptr;
    DebugOutPollings[channel] = nullptr;
  }
}

}  // namespace korvo
