// File, registry and environment routines over the platform layer.
#include "korvo/platform/files.h"

#include <cstring>
#include <exception>
#include <new>

#include "korvo/env/_fio.h"
#include "korvo/env/module.h"
#include "korvo/platform/console.h"
#include "korvo/platform/errors.h"
#include "korvo/platform/registry.h"

namespace korvo {

namespace {

constexpr char kShellFoldersKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Hidden, system, volume label and directory: the attributes an entry must have in the mask to
// count in a wildcard search.
constexpr uint32_t kMaskedAttributes = kFileAttributeHidden | kFileAttributeSystem |
                                       kFileAttributeVolumeLabel | kFileAttributeDirectory;

bool UsableName(const BoundedString& name) { return !SIsBlank(name) && !PathHasWildcards(name); }

struct MaskSearch {
  uint32_t mask;
  bool found = false;
};

bool AdmitEntry(const std::string&, uint32_t attributes, void* user) {
  MaskSearch* search = static_cast<MaskSearch*>(user);
  if ((attributes & kMaskedAttributes & ~search->mask) != 0) return true;
  search->found = true;
  return false;
}

}  // namespace

int32_t FileAttributesOf(const BoundedString& name) {
  if (!UsableName(name)) return -1;
  return static_cast<int32_t>(PlatformFileAttributes(STrim(name).Str()));
}

bool FileExistsAsOrRaise(const BoundedString& name, int32_t mask) {
  if (SIsBlank(name)) return false;
  if (!PathHasWildcards(name)) return FileAttributesOf(name) != -1;
  MaskSearch search{static_cast<uint32_t>(mask)};
  PlatformFindFiles(STrim(name).Str(), AdmitEntry, &search);
  return search.found;
}

bool FileExistsAs(const BoundedString& name, int32_t mask) {
  try {
    return FileExistsAsOrRaise(name, mask);
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
    return false;
  }
}

int32_t FileSizeOf(const BoundedString& name) {
  if (!FileExistsAs(name, kFileMaskAny)) return -1;
  PlatformFile file =
      PlatformOpenFile(STrim(name).Str(), PlatformOpenMode::kReadExclusive, nullptr);
  if (file == kPlatformNoFile) return -1;
  uint64_t size = 0;
  uint32_t code = PlatformFileSize(file, &size);
  PlatformCloseFile(file);
  return code == 0 ? static_cast<int32_t>(static_cast<uint32_t>(size)) : -1;
}

bool DeleteFileIf(const BoundedString& name, bool only_if_exists) {
  if (only_if_exists && !FileExistsAs(name, kFileMaskAny)) return true;
  return PlatformDeleteFile(STrim(name).Str()) == 0;
}

bool MoveFileTo(const BoundedString& source, const BoundedString& destination, bool keep_existing) {
  if (!UsableName(source) || !UsableName(destination)) return false;
  if (!FileExistsAs(source, kFileMaskAny)) return false;
  if (keep_existing && FileExistsAs(destination, kFileMaskAny)) return false;
  // The names the existence tests read, trimmed, and one move that replaces the destination:
  // a destination deleted first would be lost to a move that then fails, or to a source that
  // is the destination under another name.
  return PlatformMoveFile(STrim(source).Str(), STrim(destination).Str(), !keep_existing) == 0;
}

void TakeFileStamp(const std::string& name, TFileStamp* stamp) {
  *stamp = TFileStamp();
  if (name.empty()) return;
  BoundedString bounded(name);
  if (!UsableName(bounded)) return;
  // The attributes, then an open that allows no sharing for the size and the time.
  PlatformStamp found = PlatformStampFile(STrim(bounded).Str());
  stamp->Attributes = static_cast<int32_t>(found.attributes);
  if (found.has_size) stamp->Size = static_cast<int32_t>(static_cast<uint32_t>(found.size));
  if (found.has_time) {
    stamp->WriteTimeLow = static_cast<int32_t>(static_cast<uint32_t>(found.write_time));
    stamp->WriteTimeHigh = static_cast<int32_t>(static_cast<uint32_t>(found.write_time >> 32));
  }
}

TFileStamp FileStamp(const std::string& name) {
  TFileStamp stamp;
  try {
    TakeFileStamp(name, &stamp);
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
  }
  return stamp;
}

int32_t ReadTextFileLines(const BoundedString& name, TextLineProc callback, void* user_data,
                          int32_t buffer_size) {
  if (callback == nullptr || !FileExistsAs(name, kFileMaskAny)) return -1;
  return ReadFoundTextFileLines(name, callback, user_data, buffer_size);
}

namespace {

// The public line callback over the lines as views: each copied into one bounded string, every
// byte past its length zero as in a fresh one (only what a longer line before left is cleared).
struct LineCall {
  const BoundedString* name;
  TextLineProc callback;
  void* user_data;
  int32_t number = 0;
  BoundedString line;
};

void CallWithLine(std::string_view text, void* user, bool* stop) {
  LineCall* call = static_cast<LineCall*>(user);
  const uint8_t before = call->line.length;
  call->line.Assign(text);
  if (call->line.length < before)
    std::memset(call->line.bytes + call->line.length, 0, before - call->line.length);
  call->callback(*call->name, call->line, call->number++, call->user_data, stop);
}

}  // namespace

int32_t ReadFoundTextFileLines(const BoundedString& name, TextLineProc callback, void* user_data,
                               int32_t buffer_size) {
  if (callback == nullptr) return -1;
  LineCall call{&name, callback, user_data, 0, BoundedString()};
  return ReadFoundTextFileViews(name, CallWithLine, &call, buffer_size);
}

int32_t ReadFoundTextFileViews(const BoundedString& name, TextViewProc callback, void* user_data,
                               int32_t buffer_size) {
  if (callback == nullptr) return -1;
  uint32_t saved = PlatformStdIOResult();
  uint32_t status = 0;
  char* buffer = nullptr;
  PlatformTextFile* file = nullptr;
  try {
    if (buffer_size > 128) buffer = static_cast<char*>(Allocate(buffer_size));
    int32_t size = BlockSize(buffer);
    file = PlatformTextOpenRead(name.Str(), size > 0 ? buffer : nullptr,
                                static_cast<size_t>(size > 0 ? size : 0));
    status = PlatformStdIOResult();
    if (status == 0) {
      // Each line as it lies in the buffer; after each call the thread's error state is
      // looked at, as before the next line, so a failure the callback met ends the reading.
      struct Pass {
        TextViewProc callback;
        void* user_data;
        uint32_t* status;
      } pass{callback, user_data, &status};
      PlatformTextReadLines(
          file, kBoundedMax,
          [](const char* line, size_t length, void* user) {
            Pass* pass = static_cast<Pass*>(user);
            bool stop = false;
            pass->callback(std::string_view(line, length), pass->user_data, &stop);
            *pass->status = PlatformStdIOResult();
            return !stop && *pass->status == 0;
          },
          &pass);
      if (status == 0) status = PlatformStdIOResult();  // a failed read or end-of-file test
    }
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
    // The reading was cut short: no success.
    if (status == 0)
      status = dynamic_cast<const std::bad_alloc*>(&e) != nullptr ? ERROR_NOT_ENOUGH_MEMORY_CODE
                                                                  : ERROR_GEN_FAILURE_CODE;
  }
  if (file != nullptr) {
    PlatformTextClose(file);
    uint32_t closed = PlatformStdIOResult();
    if (status == 0) status = closed;
  }
  Deallocate(&buffer);
  PlatformSetIOResult(saved);
  return static_cast<int32_t>(status);
}

std::string ReadRegistryText(uint32_t root, const std::string& key, const std::string& value_name) {
  if (root == 0 || key.empty()) return std::string();
  try {
    uint32_t type = REG_NONE_TYPE;
    std::string data;
    if (PlatformRegistryRead(root, key, value_name, &type, &data) != 0) return std::string();
    switch (type) {
      case REG_SZ_TYPE:
      case REG_EXPAND_SZ_TYPE:
      case REG_BINARY_TYPE:
        return data;
      case REG_DWORD_TYPE: {
        uint32_t value = 0;
        for (size_t i = 0; i < 4 && i < data.size(); ++i)
          value |= static_cast<uint32_t>(static_cast<uint8_t>(data[i])) << (8 * i);
        return IntToRaw4(static_cast<int32_t>(value));
      }
      default:
        return std::string();
    }
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
    return std::string();
  }
}

BoundedString ShellFolder(const BoundedString& value_name) {
  return BoundedString(
      ReadRegistryText(HKEY_CURRENT_USER_ROOT, kShellFoldersKey, value_name.Str()));
}

BoundedString PersonalFolder() { return ShellFolder("Personal"); }

namespace {

// *refused: no answer could be had (the buffer or a step refused memory), which is not "no
// such variable".
std::string EnvironmentTextOf(const std::string& name, int32_t buffer_size, bool* refused) {
  std::string result;
  char* buffer = nullptr;
  try {
    buffer = static_cast<char*>(Allocate(buffer_size));
    int32_t size = BlockSize(buffer);
    if (size > 0) {
      uint32_t length = PlatformGetEnvironmentVariable(name.empty() ? nullptr : name.c_str(),
                                                       buffer, static_cast<uint32_t>(size));
      if (length > 0 && length < static_cast<uint32_t>(size)) result.assign(buffer, length);
    } else if (buffer_size > 0) {
      *refused = true;
    }
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
    *refused = true;
  }
  Deallocate(&buffer);
  return result;
}

}  // namespace

std::string EnvironmentText(const std::string& name, int32_t buffer_size) {
  bool refused = false;
  return EnvironmentTextOf(name, buffer_size, &refused);
}

std::string EnvironmentTextOrRaise(const std::string& name, int32_t buffer_size) {
  bool refused = false;
  std::string text = EnvironmentTextOf(name, buffer_size, &refused);
  if (refused) throw EOutOfMemory();
  return text;
}

std::string IntToRaw4(int32_t value) {
  uint32_t bits = static_cast<uint32_t>(value);
  std::string raw(4, '\0');
  for (int i = 0; i < 4; ++i) raw[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  return raw;
}

}  // namespace korvo
