// Text files by lines over the backends' open files, for both backends alike: the buffering,
// the line ends and the thread's I/O error state are the runtime's text-file rules, the same
// on every host.
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  // The bytes held include a CR: their lines end at a CR or an LF, found in one pass for both;
  // without one, at an LF alone, which memchr finds fastest.
  bool has_cr = false;
  bool failed = false;  // a read failed (the error state was set)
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
  file->has_cr = done > 0 && std::memchr(file->buffer, '\r', done) != nullptr;
  if (code != 0) {
    console_lines::Fail(code);
    file->failed = true;
    file->at_end = true;
    file->end = 0;
    return false;
  }
  if (done == 0) file->at_end = true;
  return done > 0;
}

// The index of the first CR or LF at or after the position, or the end of what is held: one
// pass over the line for both where the buffer holds CRs, sixteen bytes at a time where the
// processor has the instructions for it.
static size_t NextLineEnd(const PlatformTextFile* file) {
  const char* p = file->buffer + file->position;
  const char* const end = file->buffer + file->end;
  if (!file->has_cr) {
    const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
    return lf == nullptr ? file->end
                         : static_cast<size_t>(static_cast<const char*>(lf) - file->buffer);
  }
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  for (; end - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int ends =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)));
    if (ends != 0)
      return static_cast<size_t>(p - file->buffer) + static_cast<size_t>(__builtin_ctz(ends));
  }
#endif
  while (p < end && *p != '\n' && *p != '\r') ++p;
  return static_cast<size_t>(p - file->buffer);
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
    size_t line_end = NextLineEnd(file);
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

void PlatformTextReadLines(PlatformTextFile* file, size_t max_length, PlatformTextLineVisitor visit,
                           void* user_data) {
  if (file == nullptr || file->writing) {
    console_lines::Fail(kFileNotOpen);
    return;
  }
  char joined[255];
  if (max_length > sizeof joined) max_length = sizeof joined;
  while (Fill(file)) {
    const size_t line_end = NextLineEnd(file);
    // Its end is held, and what it is can be told without another fill (an LF, or a CR with
    // the byte after it held): the line is handed on where it lies.
    if (line_end + 1 < file->end || (line_end < file->end && file->buffer[line_end] == '\n')) {
      const char* start = file->buffer + file->position;
      const size_t length = line_end - file->position;
      file->position = line_end + 1;
      if (file->buffer[line_end] == '\r' && file->buffer[file->position] == '\n') ++file->position;
      if (!visit(start, length < max_length ? length : max_length, user_data)) return;
      continue;
    }
    // The line or its end runs past what is held: read by the one-line way, through fills.
    const size_t length = PlatformTextReadLine(file, joined, max_length);
    if (file->failed) return;
    if (!visit(joined, length, user_data)) return;
  }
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
