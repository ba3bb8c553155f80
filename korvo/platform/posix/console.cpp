#include "korvo/platform/console.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "korvo/platform/console_lines.h"
#include "korvo/platform/errors.h"
#include "korvo/platform/posix/thread_wait.h"

namespace korvo {

using namespace console_lines;

namespace {

uint32_t ReadCode(int error) {
  return error == EBADF ? ERROR_INVALID_HANDLE_CODE : ERROR_READ_FAULT_CODE;
}

uint32_t WriteCode(int error) {
  if (error == EBADF) return ERROR_INVALID_HANDLE_CODE;
  if (error == EPIPE) return ERROR_NO_DATA_CODE;
  return ERROR_WRITE_FAULT_CODE;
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
      Fail(ERROR_INVALID_HANDLE_CODE);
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
    Fail(ERROR_INVALID_HANDLE_CODE);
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

// Writes the bytes to descriptor 1 with SIGPIPE held back on this thread, so that a reader
// that went away is an error code and not the end of the process.
void WriteBytes(const std::string& bytes) {
  sigset_t pipe_set, old_set, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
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
      break;
    }
    done += static_cast<size_t>(n);
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
}

}  // namespace

void console_lines::WriteAll(const std::string& bytes) { WriteBytes(bytes); }

bool PlatformStdInEof() {
  if (std::streambuf* redirected = RedirectedInput()) return RedirectedEof(redirected);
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
  if (std::streambuf* redirected = RedirectedInput()) return RedirectedReadLine(redirected);
  EnsureStdIn();
  Input& input = TheInput();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(input.mutex);
      std::string line;
      if (TakeLineLocked(input, &line)) return line;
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

// A POSIX program carries no mark of its kind: it is a console program unless it says otherwise.
bool console_lines::ExecutableIsConsole() { return true; }

}  // namespace korvo
