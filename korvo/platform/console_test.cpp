// These tests put pipes in the place of standard input and output: descriptors 0 and 1 on
// POSIX, the standard handles (SetStdHandle, which the Win32 backend asks at every use) there.
#include "korvo/platform/console.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvo/platform/platform_test_util.h"
#include "korvo/platform/thread.h"

namespace korvo {
namespace {

enum class Std { kIn, kOut };

#if defined(_WIN32)

// Puts a pipe in the place of one standard handle for a test and puts the old one back.
class StdPipe {
 public:
  explicit StdPipe(Std which)
      : which_(which == Std::kIn ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE),
        saved_(GetStdHandle(which_)) {
    EXPECT_TRUE(CreatePipe(&read_end_, &write_end_, nullptr, 65536));
    SetStdHandle(which_, which == Std::kIn ? read_end_ : write_end_);
  }
  ~StdPipe() {
    SetStdHandle(which_, saved_);
    CloseRead();
    CloseWrite();
  }
  void Write(const std::string& text) {
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(write_end_, text.data(), static_cast<DWORD>(text.size()), &n, nullptr));
    ASSERT_EQ(n, text.size());
  }
  std::string ReadAvailable() {
    std::string text;
    char buffer[4096];
    DWORD available = 0;
    while (PeekNamedPipe(read_end_, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      DWORD n = 0;
      if (!ReadFile(read_end_, buffer, sizeof buffer, &n, nullptr) || n == 0) break;
      text.append(buffer, n);
    }
    return text;
  }
  void CloseWrite() {
    if (write_end_ != nullptr) CloseHandle(write_end_);
    write_end_ = nullptr;
  }
  void CloseRead() {
    if (read_end_ != nullptr) CloseHandle(read_end_);
    read_end_ = nullptr;
  }
  // Standard input then reads as the end of the stream.
  void EndInput() { CloseWrite(); }

 private:
  DWORD which_;
  HANDLE saved_;
  HANDLE read_end_ = nullptr;
  HANDLE write_end_ = nullptr;
};

#else

// Puts a pipe in the place of one standard descriptor for a test and puts the old one back.
class StdPipe {
 public:
  explicit StdPipe(Std which) : fd_(which == Std::kIn ? 0 : 1), saved_(dup(fd_)) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    read_end_ = ends[0];
    write_end_ = ends[1];
    dup2(fd_ == 0 ? read_end_ : write_end_, fd_);
  }
  ~StdPipe() {
    dup2(saved_, fd_);
    close(saved_);
    CloseRead();
    CloseWrite();
  }
  void Write(const std::string& text) {
    ASSERT_EQ(write(write_end_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  std::string ReadAvailable() {
    std::string text;
    char buffer[4096];
    struct pollfd p = {read_end_, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      ssize_t n = read(read_end_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }
  void CloseWrite() {
    if (write_end_ >= 0) close(write_end_);
    write_end_ = -1;
  }
  void CloseRead() {
    if (read_end_ >= 0) close(read_end_);
    read_end_ = -1;
  }
  // Standard input then reads as the end of the stream.
  void EndInput() { CloseWrite(); }

 private:
  int fd_;
  int saved_;
  int read_end_ = -1;
  int write_end_ = -1;
};

#endif

TEST(PlatformConsole, LinesEndAtLfCrLfAndALoneCr) {
  StdPipe input(Std::kIn);
  input.Write("one\ntwo\r\nthree\rfour\r");
  EXPECT_FALSE(PlatformStdInEof());
  EXPECT_EQ(PlatformStdInReadLine(), "one");
  EXPECT_EQ(PlatformStdInReadLine(), "two");
  EXPECT_EQ(PlatformStdInReadLine(), "three");
  EXPECT_EQ(PlatformStdInReadLine(), "four");
  // The LF of a CR LF that arrives in a later read still belongs to the line end.
  input.Write("\nfive\n\n");
  EXPECT_EQ(PlatformStdInReadLine(), "five");
  EXPECT_EQ(PlatformStdInReadLine(), "");
  input.Write("\xE0\xE1\x01 z\n");
  EXPECT_EQ(PlatformStdInReadLine(), "\xE0\xE1\x01 z");
  EXPECT_EQ(PlatformStdIOResult(), 0u);
}

TEST(PlatformConsole, ALongLineComesInPiecesWithNothingLost) {
  StdPipe input(Std::kIn);
  std::string line(2 * kPlatformStdInLinePiece + 10, ' ');
  for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('a' + i % 26);
  // More than the pipe holds: a writer beside the reader.
  std::thread writer([&] { input.Write(line + "\r\nnext\n"); });
  EXPECT_EQ(PlatformStdInReadLine(), line.substr(0, kPlatformStdInLinePiece));
  EXPECT_EQ(PlatformStdInReadLine(), line.substr(kPlatformStdInLinePiece, kPlatformStdInLinePiece));
  EXPECT_EQ(PlatformStdInReadLine(), line.substr(2 * kPlatformStdInLinePiece));
  EXPECT_EQ(PlatformStdInReadLine(), "next");
  writer.join();
  EXPECT_EQ(PlatformStdIOResult(), 0u);
}

TEST(PlatformConsole, ReadLineWaitsForTheRestOfALine) {
  StdPipe input(Std::kIn);
  input.Write("ex");
  std::string line;
  std::thread reader([&] { line = PlatformStdInReadLine(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  input.Write("it\n");
  reader.join();
  EXPECT_EQ(line, "exit");
}

TEST(PlatformConsole, EndOfInputIsAskedAgainEachTime) {
  StdPipe input(Std::kIn);
  input.Write("last");
  input.EndInput();
  EXPECT_FALSE(PlatformStdInEof());
  EXPECT_EQ(PlatformStdInReadLine(), "last");  // the end closes an unfinished line
  EXPECT_TRUE(PlatformStdInEof());
  EXPECT_TRUE(PlatformStdInEof());
  EXPECT_EQ(PlatformStdInReadLine(), "");
  EXPECT_EQ(PlatformStdIOResult(), 0u);
}

TEST(PlatformConsole, OutputIsBufferedUntilFlushed) {
  StdPipe output(Std::kOut);
  PlatformStdOutWrite("a\r\n");
  PlatformStdOutWrite("b\r\n");
  EXPECT_EQ(output.ReadAvailable(), "");
  PlatformStdOutFlush();
  EXPECT_EQ(output.ReadAvailable(), "a\r\nb\r\n");
  std::string big(10000, 'x');
  PlatformStdOutWrite(big);  // more than the buffer goes out without a flush
  EXPECT_EQ(output.ReadAvailable(), big);
  EXPECT_EQ(PlatformStdIOResult(), 0u);
}

TEST(PlatformConsole, OutputIntoAPipeNobodyReadsIsAnErrorOfThisThreadOnly) {
  StdPipe output(Std::kOut);
  output.CloseRead();
  PlatformStdOutWrite("lost\r\n");
  PlatformStdOutFlush();  // no SIGPIPE ends the test program
  uint32_t other_thread = 1;
  std::thread other([&] { other_thread = PlatformStdIOResult(); });
  other.join();
  EXPECT_EQ(other_thread, 0u);
  EXPECT_EQ(PlatformStdIOResult(), 232u);
  EXPECT_EQ(PlatformStdIOResult(), 0u);  // reading cleared it
#if !defined(_WIN32)
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
#endif
}

// Keeps an object alive (and reachable, for the leak checker) for the rest of the process, for
// threads that are left suspended with a reference to it.
template <class T>
T* Kept(T* object) {
  static std::vector<std::shared_ptr<void>>* kept = new std::vector<std::shared_ptr<void>>();
  kept->emplace_back(object, [](void*) {});
  return object;
}

// Waits for standard input, as the console's input thread does, and counts what it got.
class InputWaiter : public PlatformThread {
 public:
  InputWaiter(std::atomic<bool>* waiting, std::atomic<int>* woke)
      : waiting_(waiting), woke_(woke) {}
  void Execute() override {
    *waiting_ = true;
    if (!PlatformStdInEof()) ++*woke_;
  }

 private:
  std::atomic<bool>* waiting_;
  std::atomic<int>* woke_;
};

TEST(PlatformConsole, AReaderSuspendedInItsWaitLeavesTheInputToTheNextReader) {
  StdPipe input(Std::kIn);
  // Fresh for every run and kept for good: the suspended thread refers to them.
  auto* waiting = Kept(new std::atomic<bool>(false));
  auto* woke = Kept(new std::atomic<int>(0));
  auto* waiter = new InputWaiter(waiting, woke);
  ASSERT_TRUE(PlatformStartThread(waiter));
  ASSERT_TRUE(Eventually([&] { return waiting->load(); }));
  // The suspension takes hold in the wait for input, since nothing has come yet.
  ASSERT_TRUE(PlatformSuspendThread(waiter));
  delete waiter;  // left behind for good
  input.Write("hello\r\nworld");
  input.EndInput();
  // The next reader neither waits for the one left behind nor misses a byte.
  EXPECT_FALSE(PlatformStdInEof());
  EXPECT_EQ(PlatformStdInReadLine(), "hello");
  EXPECT_EQ(PlatformStdInReadLine(), "world");
  EXPECT_TRUE(PlatformStdInEof());
  EXPECT_EQ(PlatformStdIOResult(), 0u);
  EXPECT_EQ(woke->load(), 0);
}

// Until the program says, the platform decides: a test program is of the console subsystem on
// Windows, and every POSIX program is a console program.
TEST(PlatformConsole, ConsoleProgramFlag) {
  EXPECT_TRUE(PlatformIsConsoleProgram());
  PlatformSetConsoleProgram(false);
  EXPECT_FALSE(PlatformIsConsoleProgram());
  PlatformSetConsoleProgram(true);
  EXPECT_TRUE(PlatformIsConsoleProgram());
}

}  // namespace
}  // namespace korvo
