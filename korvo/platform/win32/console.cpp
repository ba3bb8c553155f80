#include "korvo/platform/console.h"

#include <windows.h>

#include <mutex>

#include "korvo/platform/console_lines.h"
#include "korvo/platform/errors.h"
#include "korvo/platform/win32/thread_wait.h"

namespace korvo {

using namespace console_lines;

namespace {

uint32_t ReadCode(DWORD error) {
  return error == ERROR_INVALID_HANDLE ? ERROR_INVALID_HANDLE_CODE : ERROR_READ_FAULT_CODE;
}

uint32_t WriteCode(DWORD error) {
  switch (error) {
    case ERROR_INVALID_HANDLE:
      return ERROR_INVALID_HANDLE_CODE;
    case ERROR_NO_DATA:
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
      return ERROR_NO_DATA_CODE;
    default:
      return ERROR_WRITE_FAULT_CODE;
  }
}

// The handle is asked for at every use, so that a redirection by SetStdHandle takes effect.
HANDLE StdHandle(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  return handle == nullptr ? INVALID_HANDLE_VALUE : handle;
}

// Holds the input lock. Waiting for it is a platform wait, since its holder may be left
// suspended for good inside a console read (see FillLocked). The lock is only ever taken outside
// the wait scope, so a thread suspended while it waits never holds it.
class InputLock {
 public:
  explicit InputLock(Input& input) : input_(input) {
    if (input_.mutex.try_lock()) return;
    for (;;) {
      {
        Win32WaitScope scope;
        Sleep(1);
      }
      if (input_.mutex.try_lock()) return;
    }
  }
  ~InputLock() { input_.mutex.unlock(); }
  InputLock(const InputLock&) = delete;
  InputLock& operator=(const InputLock&) = delete;

 private:
  Input& input_;
};

// What standard input is, which decides how it can be waited for without taking bytes from it.
enum class Source {
  kPipe,     // asked with PeekNamedPipe
  kConsole,  // its handle is signalled while input events wait
  kFile,     // a disk file: a read never waits
  kOther,    // no way to ask: the read itself is the wait
};

Source SourceOf(HANDLE handle) {
  switch (GetFileType(handle)) {
    case FILE_TYPE_PIPE:
      return Source::kPipe;
    case FILE_TYPE_DISK:
      return Source::kFile;
    case FILE_TYPE_CHAR: {
      DWORD mode = 0;
      if (GetConsoleMode(handle, &mode)) return Source::kConsole;
      return Source::kOther;
    }
    default:
      // Also a closed or invalid handle: the read reports it.
      return Source::kOther;
  }
}

enum class Peek { kBytes, kNothing, kEnd, kUnknown };

// How many bytes a pipe holds, without taking any. A socket is also of the pipe type and
// cannot be asked: kUnknown.
Peek PeekPipe(HANDLE handle, DWORD* available) {
  *available = 0;
  if (!PeekNamedPipe(handle, nullptr, 0, nullptr, available, nullptr)) {
    DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) return Peek::kEnd;
    return Peek::kUnknown;
  }
  return *available > 0 ? Peek::kBytes : Peek::kNothing;
}

// Waits, as a platform wait and without the input lock, until standard input has bytes or its
// end to give, consuming nothing, so that a reader suspended here takes no bytes with it.
// Returns at once where the handle cannot be asked; the read then does the waiting.
void WaitForInput() {
  HANDLE handle = StdHandle(STD_INPUT_HANDLE);
  Source source = SourceOf(handle);
  Win32WaitScope scope;
  if (source == Source::kConsole) {
    WaitForSingleObject(handle, INFINITE);
    return;
  }
  if (source != Source::kPipe) return;
  // A pipe cannot be waited for without reading: it is asked again and again, at first often
  // for a quick answer, then ten times a second, so that an idle program barely wakes (a line
  // waits no longer than a pass of the chat loop does anyway).
  DWORD delay = 1;
  for (;;) {
    DWORD available = 0;
    if (PeekPipe(handle, &available) != Peek::kNothing) return;
    Sleep(delay);
    delay = delay < 64 ? delay * 2 : 100;
  }
}

enum class Fill { kBytes, kEnd, kError, kNothing };

// Reads into pending; called with the input lock held, so that readers take the bytes in their
// order. From a pipe only what is there is read, so this does not wait. A console in line mode
// cannot be asked how much is there: its read waits until a line is typed, and is a platform
// wait; a reader suspended there takes that line with it and keeps the lock for good, which
// the lock's waiters survive because their wait is a platform wait too. A pipe whose writer
// has gone is the end of the input, not a failure.
Fill FillLocked(Input& input) {
  HANDLE handle = StdHandle(STD_INPUT_HANDLE);
  Source source = SourceOf(handle);
  char buffer[4096];
  DWORD want = sizeof buffer;
  bool may_wait = source == Source::kConsole || source == Source::kOther;
  if (source == Source::kPipe) {
    DWORD available = 0;
    switch (PeekPipe(handle, &available)) {
      case Peek::kBytes:
        if (available < want) want = available;
        break;
      case Peek::kNothing:
        return Fill::kNothing;  // another reader was quicker
      case Peek::kEnd:
        return Fill::kEnd;
      case Peek::kUnknown:
        may_wait = true;
        break;
    }
  }
  DWORD n = 0;
  BOOL ok;
  DWORD error = 0;
  if (may_wait) {
    Win32WaitScope scope;
    ok = ReadFile(handle, buffer, want, &n, nullptr);
    if (!ok) error = GetLastError();
  } else {
    ok = ReadFile(handle, buffer, want, &n, nullptr);
    if (!ok) error = GetLastError();
  }
  if (!ok) {
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return Fill::kEnd;
    Fail(ReadCode(error));
    return Fill::kError;
  }
  if (n == 0) return Fill::kEnd;
  input.pending.append(buffer, n);
  DropSkippedLf(input);
  return input.pending.empty() ? Fill::kNothing : Fill::kBytes;
}

void WriteBytes(const std::string& bytes) {
  HANDLE handle = StdHandle(STD_OUTPUT_HANDLE);
  size_t done = 0;
  while (done < bytes.size()) {
    size_t left = bytes.size() - done;
    DWORD chunk = left > 0x10000 ? 0x10000 : static_cast<DWORD>(left);
    DWORD n = 0;
    if (!WriteFile(handle, bytes.data() + done, chunk, &n, nullptr)) {
      Fail(WriteCode(GetLastError()));
      return;
    }
    if (n == 0) {
      Fail(ERROR_WRITE_FAULT_CODE);
      return;
    }
    done += n;
  }
}

}  // namespace

void console_lines::WriteAll(const std::string& bytes) { WriteBytes(bytes); }

bool PlatformStdInEof() {
  if (std::streambuf* redirected = RedirectedInput()) return RedirectedEof(redirected);
  Input& input = TheInput();
  {
    InputLock lock(input);
    if (!input.pending.empty()) return false;
  }
  for (;;) {
    WaitForInput();
    InputLock lock(input);
    // Another reader's read may have brought bytes meanwhile: a console read would wait on.
    if (!input.pending.empty()) return false;
    switch (FillLocked(input)) {
      case Fill::kBytes:
        return false;
      case Fill::kEnd:
      case Fill::kError:
        return true;
      case Fill::kNothing:
        break;
    }
  }
}

std::string PlatformStdInReadLine() {
  if (std::streambuf* redirected = RedirectedInput()) return RedirectedReadLine(redirected);
  Input& input = TheInput();
  std::string line;
  {
    InputLock lock(input);
    if (TakeLineLocked(input, &line)) return line;
  }
  for (;;) {
    WaitForInput();
    InputLock lock(input);
    // Another reader's read may have brought the line meanwhile: a console read would wait on.
    if (TakeLineLocked(input, &line)) return line;
    switch (FillLocked(input)) {
      case Fill::kEnd:
        line.swap(input.pending);
        input.scanned = 0;
        return line;
      case Fill::kError:
        return std::string();
      case Fill::kBytes:
        if (TakeLineLocked(input, &line)) return line;
        break;
      case Fill::kNothing:
        break;
    }
  }
}

// The subsystem the executable was linked for, from its own image's headers: the console
// subsystem is a console program (the system gave it a console or its parent's handles), a GUI
// one is not. An image that does not read as one (it always does) counts as a console program,
// the kind whose streams are left alone.
bool console_lines::ExecutableIsConsole() {
  const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleA(nullptr));
  if (base == nullptr) return true;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0) return true;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return true;
  return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI;
}

}  // namespace korvo
