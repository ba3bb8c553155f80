#include "platform/console.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "platform/posix/thread_wait.h"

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

uint32_t ReadCode(int error) { return error == EBADF ? kInvalidHandle : kReadFault; }

uint32_t WriteCode(int error) {
  if (error == EBADF) return kInvalidHandle;
  if (error == EPIPE) return kNoData;
  return kWriteFault;
}

// Bytes taken from descriptor 0 that no caller has had yet. Lines leave it whole, so a reader
// that is left behind in a wait takes nothing with it.
struct Input {
  std::mutex mutex;
  std::string pending;
  bool skip_lf = false;  // the last line ended with a CR: an LF that follows belongs to it
  size_t scanned = 0;    // leading bytes of pending known to hold no line end
};

Input& TheInput() {
  static Input* input = new Input;  // never destroyed: a parked reader may still refer to it
  return *input;
}

// A closed descriptor 0 would be taken by the next file or socket the process opens, which the
// input reader would then read; /dev/null holds its place.
void EnsureStdIn() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (fcntl(0, F_GETFD) == -1 && errno == EBADF) {
      int fd = open("/dev/null", O_RDONLY);
      if (fd > 0) {
        dup2(fd, 0);
        close(fd);
      }
    }
  });
}

void DropSkippedLf(Input& input) {
  if (!input.skip_lf || input.pending.empty()) return;
  if (input.pending[0] == '\n') {
    input.pending.erase(0, 1);
    input.scanned = 0;
  }
  input.skip_lf = false;
}

// Waits, as a platform wait, until descriptor 0 has something to say; false and the error
// state set when it cannot be polled.
bool WaitForInput() {
  PosixWaitScope scope;
  struct pollfd p = {0, POLLIN, 0};
  for (;;) {
    int n = poll(&p, 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Fail(ReadCode(errno));
      return false;
    }
    if (p.revents & POLLNVAL) {
      Fail(kInvalidHandle);
      return false;
    }
    return true;
  }
}

enum class Fill { kBytes, kEnd, kError, kNothing };

// Reads what is available into pending without blocking; called with the input lock held.
Fill FillLocked(Input& input) {
  struct pollfd p = {0, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    Fail(ReadCode(errno));
    return Fill::kError;
  }
  if (ready == 0) return Fill::kNothing;  // another reader was quicker
  if (p.revents & POLLNVAL) {
    Fail(kInvalidHandle);
    return Fill::kError;
  }
  char buffer[65536];
  ssize_t n;
  do {
    n = read(0, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Fill::kNothing;
    Fail(ReadCode(errno));
    return Fill::kError;
  }
  if (n == 0) return Fill::kEnd;
  input.pending.append(buffer, static_cast<size_t>(n));
  DropSkippedLf(input);
  return input.pending.empty() ? Fill::kNothing : Fill::kBytes;
}

struct Output {
  std::mutex mutex;
  std::string buffer;
};

Output& TheOutput() {
  static Output* output = new Output;  // outlives every thread that may still write
  return *output;
}

// Writes the bytes to descriptor 1 with SIGPIPE held back on this thread, so that a reader
// that went away is an error code and not the end of the process.
bool WriteAll(const std::string& bytes) {
  sigset_t pipe_set, old_set, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  bool ok = true;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(1, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd p = {1, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) {
      int error = n < 0 ? errno : EIO;
      if (error == EPIPE && !was_pending) {
        struct timespec zero = {0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
      }
      Fail(WriteCode(error));
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return ok;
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
  EnsureStdIn();
  Input& input = TheInput();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(input.mutex);
      if (!input.pending.empty()) return false;
    }
    if (!WaitForInput()) return true;
    std::lock_guard<std::mutex> lock(input.mutex);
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
  EnsureStdIn();
  Input& input = TheInput();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(input.mutex);
      // A long line comes in many reads: each byte is looked at once, not once per read.
      size_t end = input.pending.find_first_of("\r\n", input.scanned);
      input.scanned = end == std::string::npos ? input.pending.size() : 0;
      if (end != std::string::npos) {
        std::string line = input.pending.substr(0, end);
        bool cr = input.pending[end] == '\r';
        input.pending.erase(0, end + 1);
        input.skip_lf = cr;
        DropSkippedLf(input);
        return line;
      }
    }
    if (!WaitForInput()) return std::string();
    std::lock_guard<std::mutex> lock(input.mutex);
    switch (FillLocked(input)) {
      case Fill::kEnd: {
        std::string line;
        line.swap(input.pending);
        input.scanned = 0;
        return line;
      }
      case Fill::kError:
        return std::string();
      case Fill::kBytes:
      case Fill::kNothing:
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
