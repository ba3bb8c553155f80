// Text files by lines over the backends' open files, for both backends alike: the buffering,
// the line ends and the thread's I/O error state are the runtime's text-file rules, the same
// on every host.
#include <cstring>
#include <new>

#include "korvo/platform/console_lines.h"
#include "korvo/platform/errors.h"
#include "korvo/platform/files.h"

namespace korvo {

namespace {

constexpr size_t kBuiltInBuffer = 128;
// The runtime's "file not open": a write on a text file that was never opened.
constexpr uint32_t kFileNotOpen = 103;

}  // namespace

struct PlatformTextFile {
  PlatformFile handle = kPlatformNoFile;
  bool writing = false;
  char own[kBuiltInBuffer];
  char* buffer = own;
  size_t size = kBuiltInBuffer;
  size_t position = 0;  // next byte to take (reading) or first free byte (writing)
  size_t end = 0;       // bytes held (reading)
  bool at_end = false;  // the file gave no more bytes
  // Where the next LF and the next CR of the buffer stand (end when there is none), found at
  // or after the position of an earlier search and valid until the buffer is filled again: so
  // each byte is searched at most once for each of the two, whatever the line ends are.
  static constexpr size_t kUnknown = ~size_t{0};
  size_t next_lf = kUnknown;
  size_t next_cr = kUnknown;
};

void PlatformSetIOResult(uint32_t code) { console_lines::Fail(code); }

static PlatformTextFile* OpenText(const std::string& path, PlatformOpenMode mode) {
  uint32_t error = 0;
  PlatformFile handle = PlatformOpenFile(path, mode, &error);
  if (handle == kPlatformNoFile) {
    console_lines::Fail(error != 0 ? error : ERROR_FILE_NOT_FOUND_CODE);
    return nullptr;
  }
  PlatformTextFile* file = new (std::nothrow) PlatformTextFile;
  if (file == nullptr) {
    PlatformCloseFile(handle);
    console_lines::Fail(ERROR_NOT_ENOUGH_MEMORY_CODE);
    return nullptr;
  }
  file->handle = handle;
  return file;
}

PlatformTextFile* PlatformTextOpenRead(const std::string& path, char* buffer, size_t size) {
  PlatformTextFile* file = OpenText(path, PlatformOpenMode::kRead);
  if (file != nullptr && buffer != nullptr && size > 0) {
    file->buffer = buffer;
    file->size = size > 0x40000000u ? 0x40000000u : size;
  }
  return file;
}

PlatformTextFile* PlatformTextOpenWrite(const std::string& path, bool append) {
  PlatformTextFile* file =
      OpenText(path, append ? PlatformOpenMode::kAppend : PlatformOpenMode::kCreate);
  if (file != nullptr) file->writing = true;
  return file;
}

// Refills the buffer once it is used up; false at the end or on a failure (error state set).
static bool Fill(PlatformTextFile* file) {
  if (file->position < file->end) return true;
  if (file->at_end) return false;
  uint32_t done = 0;
  uint32_t code =
      PlatformReadFile(file->handle, file->buffer, static_cast<uint32_t>(file->size), &done);
  file->position = 0;
  file->end = done;
  file->next_lf = file->next_cr = PlatformTextFile::kUnknown;
  if (code != 0) {
    console_lines::Fail(code);
    file->at_end = true;
    file->end = 0;
    return false;
  }
  if (done == 0) file->at_end = true;
  return done > 0;
}

// The index of the next byte c at or after the position, or the end of what is held; *cached
// keeps it for the following lines.
static size_t NextOf(PlatformTextFile* file, char c, size_t* cached) {
  if (*cached != PlatformTextFile::kUnknown && *cached >= file->position) return *cached;
  const char* start = file->buffer + file->position;
  const void* found = std::memchr(start, c, file->end - file->position);
  *cached = found == nullptr
                ? file->end
                : file->position + static_cast<size_t>(static_cast<const char*>(found) - start);
  return *cached;
}

bool PlatformTextEof(PlatformTextFile* file) {
  if (file == nullptr || file->writing) return true;
  return !Fill(file);
}

size_t PlatformTextReadLine(PlatformTextFile* file, char* line, size_t max_length) {
  if (file == nullptr || file->writing) {
    console_lines::Fail(kFileNotOpen);
    return 0;
  }
  size_t length = 0;
  while (Fill(file)) {
    const char* start = file->buffer + file->position;
    size_t line_end = NextOf(file, '\n', &file->next_lf);
    size_t cr = NextOf(file, '\r', &file->next_cr);
    if (cr < line_end) line_end = cr;
    size_t run = line_end - file->position;
    size_t take = run;
    if (length + take > max_length) take = max_length - length;
    if (line != nullptr && take > 0) std::memcpy(line + length, start, take);
    length += take;
    file->position += run;
    if (file->position < file->end) {
      // At the line's end: CR LF, LF, or a CR alone (its LF may come with the next fill).
      char c = file->buffer[file->position++];
      if (c == '\r' && Fill(file) && file->buffer[file->position] == '\n') ++file->position;
      break;
    }
  }
  return length;
}

static void FlushText(PlatformTextFile* file) {
  if (file->position == 0) return;
  uint32_t code =
      PlatformWriteFile(file->handle, file->buffer, static_cast<uint32_t>(file->position));
  file->position = 0;
  if (code != 0) console_lines::Fail(code);
}

void PlatformTextWrite(PlatformTextFile* file, const void* data, size_t size) {
  if (file == nullptr || !file->writing) {
    console_lines::Fail(kFileNotOpen);
    return;
  }
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    size_t room = file->size - file->position;
    size_t take = size < room ? size : room;
    std::memcpy(file->buffer + file->position, p, take);
    file->position += take;
    p += take;
    size -= take;
    if (file->position == file->size) FlushText(file);
  }
}

void PlatformTextClose(PlatformTextFile* file) {
  if (file == nullptr) return;
  if (file->writing) FlushText(file);
  uint32_t code = PlatformCloseFile(file->handle);
  if (code != 0) console_lines::Fail(code);
  delete file;
}

}  // namespace korvo
