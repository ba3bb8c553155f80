// These tests put pipes in the place of descriptors 0 and 1, which only POSIX has.
#if !defined(_WIN32)
#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace korvo {
namespace {

// Puts a pipe in the place of one standard descriptor for a test and puts the old one back.
class StdPipe {
 public:
  explicit StdPipe(int fd) : fd_(fd), saved_(dup(fd)) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    read_end_ = ends[0];
    write_end_ = ends[1];
    dup2(fd == 0 ? read_end_ : write_end_, fd);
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

TEST(PlatformConsole, LinesEndAtLfCrLfAndALoneCr) {
  StdPipe input(0);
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

TEST(PlatformConsole, ReadLineWaitsForTheRestOfALine) {
  StdPipe input(0);
  input.Write("ex");
  std::string line;
  std::thread reader([&] { line = PlatformStdInReadLine(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  input.Write("it\n");
  reader.join();
  EXPECT_EQ(line, "exit");
}

TEST(PlatformConsole, EndOfInputIsAskedAgainEachTime) {
  StdPipe input(0);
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
  StdPipe output(1);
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
  StdPipe output(1);
  output.CloseRead();
  PlatformStdOutWrite("lost\r\n");
  PlatformStdOutFlush();  // no SIGPIPE ends the test program
  uint32_t other_thread = 1;
  std::thread other([&] { other_thread = PlatformStdIOResult(); });
  other.join();
  EXPECT_EQ(other_thread, 0u);
  EXPECT_EQ(PlatformStdIOResult(), 232u);
  EXPECT_EQ(PlatformStdIOResult(), 0u);  // reading cleared it
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(PlatformConsole, ConsoleProgramFlag) {
  EXPECT_FALSE(PlatformIsConsoleProgram());
  PlatformSetConsoleProgram(true);
  EXPECT_TRUE(PlatformIsConsoleProgram());
  PlatformSetConsoleProgram(false);
}

}  // namespace
}  // namespace korvo

#endif  // !defined(_WIN32)
