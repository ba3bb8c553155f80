#include "platform/console.h"

#include <windows.h>

#include <mutex>

#include "platform/win32/thread_wait.h"

namespace korvo {

namespace {

constexpr uint32_t kInvalidHandle = 6;  // ERROR_INVALID_HANDLE
constexpr uint32_t kWriteFault = 29;    // ERROR_WRITE_FAULT
constexpr uint32_t kReadFault = 30;     // ERROR_READ_FAULT
constexpr uint32_t kNoData = 232;       // ERROR_NO_DATA
constexpr size_t kOutputBuffer = 4096;

bool console_program = false;
thread_local uint32_t io_result = 0;

void Fail(uint32_t code) { io_result = code; }

uint32_t ReadCode(DWORD error) {
  return error == ERROR_INVALID_HANDLE ? kInvalidHandle : kReadFault;
}

uint32_t WriteCode(DWORD error) {
  switch (error) {
    case ERROR_INVALID_HANDLE:
      return kInvalidHandle;
    case ERROR_NO_DATA:
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
      return kNoData;
    default:
      return kWriteFault;
  }
}

// The handle is asked for at every use, so that a redirection by SetStdHandle takes effect.
HANDLE StdHandle(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  return handle == nullptr ? INVALID_HANDLE_VALUE : handle;
}

// Bytes taken from standard input that no caller has had yet. Lines leave it whole.
struct Input {
  std::mutex mutex;
  std::string pending;
  bool skip_lf = false;  // the last line ended with a CR: an LF that follows belongs to it
};

Input& TheInput() {
  static Input* input = new Input;  // never destroyed: a suspended reader may still hold it
  return *input;
}

void DropSkippedLf(Input& input) {
  if (!input.skip_lf || input.pending.empty()) return;
  if (input.pending[0] == '\n') input.pending.erase(0, 1);
  input.skip_lf = false;
}

enum class Fill { kBytes, kEnd, kError };

// One blocking read into pending; called with the input lock held, so that readers take the
// bytes in their order. A pipe whose writer has gone is the end of the input, not a failure.
Fill FillLocked(Input& input) {
  for (;;) {
    char buffer[4096];
    DWORD n = 0;
    BOOL ok;
    DWORD error = 0;
    {
      Win32WaitScope scope;
      ok = ReadFile(StdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr);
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
    if (!input.pending.empty()) return Fill::kBytes;
  }
}

struct Output {
  std::mutex mutex;
  std::string buffer;
};

Output& TheOutput() {
  static Output* output = new Output;  // outlives every thread that may still write
  return *output;
}

void WriteAll(const std::string& bytes) {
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
      Fail(kWriteFault);
      return;
    }
    done += n;
  }
}

void FlushLocked(Output& output) {
  if (output.buffer.empty()) return;
  WriteAll(output.buffer);
  output.buffer.clear();
}

}  // namespace

void PlatformSetConsoleProgram(bool console) { console_program = console; }

bool PlatformIsConsoleProgram() { return console_program; }

uint32_t PlatformStdIOResult() {
  uint32_t code = io_result;
  io_result = 0;
  return code;
}

bool PlatformStdInEof() {
  Input& input = TheInput();
  std::lock_guard<std::mutex> lock(input.mutex);
  if (!input.pending.empty()) return false;
  return FillLocked(input) != Fill::kBytes;
}

std::string PlatformStdInReadLine() {
  Input& input = TheInput();
  std::lock_guard<std::mutex> lock(input.mutex);
  for (;;) {
    size_t end = input.pending.find_first_of("\r\n");
    if (end != std::string::npos) {
      std::string line = input.pending.substr(0, end);
      bool cr = input.pending[end] == '\r';
      input.pending.erase(0, end + 1);
      input.skip_lf = cr;
      DropSkippedLf(input);
      return line;
    }
    switch (FillLocked(input)) {
      case Fill::kEnd: {
        std::string line;
        line.swap(input.pending);
        return line;
      }
      case Fill::kError:
        return std::string();
      case Fill::kBytes:
        break;
    }
  }
}

void PlatformStdOutWrite(const std::string& text) {
  Output& output = TheOutput();
  std::lock_guard<std::mutex> lock(output.mutex);
  output.buffer.append(text);
  if (output.buffer.size() >= kOutputBuffer) FlushLocked(output);
}

void PlatformStdOutFlush() {
  Output& output = TheOutput();
  std::lock_guard<std::mutex> lock(output.mutex);
  FlushLocked(output);
}

}  // namespace korvo
