#include "korvo/platform/pipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvo/platform/errors.h"
#include "korvo/platform/pipe_test_util.h"
#include "korvo/platform/process.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace korvo {
namespace {

std::string UniquePath(const std::string& tag) {
  static int counter = 0;
  return "\\\\.\\pipe\\korvo-p-" + tag + "-" + std::to_string(PlatformProcessId()) + "-" +
         std::to_string(++counter);
}

bool WaitFor(const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done())
    if (std::chrono::steady_clock::now() > end) return false;
  return true;
}

// A connected server and client; the server has taken its client with a pending read.
struct Pair {
  explicit Pair(const std::string& tag) : path(UniquePath(tag)) {
    server = Serve(path);
    EXPECT_NE(server, kPlatformInvalidHandle) << PlatformPipeLastError();
    uint32_t count = 1;
    EXPECT_FALSE(PlatformPipeReadFile(server, rx, sizeof rx, &count, &server_rx));
    EXPECT_EQ(PlatformPipeLastError(), ERROR_PIPE_LISTENING_CODE);
    EXPECT_EQ(count, 0u);
    std::memset(&server_rx, 0, sizeof server_rx);
    client = Join(path);
    EXPECT_NE(client, kPlatformInvalidHandle) << PlatformPipeLastError();
    EXPECT_FALSE(PlatformPipeReadFile(server, rx, sizeof rx, &count, &server_rx));
    EXPECT_EQ(PlatformPipeLastError(), ERROR_IO_PENDING_CODE);
  }
  ~Pair() {
    if (client != kPlatformInvalidHandle) PlatformPipeCloseHandle(client);
    if (server != kPlatformInvalidHandle) {
      uint32_t count;
      if (PlatformPipeCancelIo(server, &server_rx))
        PlatformPipeGetOverlappedResult(server, &server_rx, &count, true);
      PlatformPipeCloseHandle(server);
    }
  }
  std::string path;
  PlatformHandle server = kPlatformInvalidHandle;
  PlatformHandle client = kPlatformInvalidHandle;
  PlatformOverlapped server_rx = {};
  PlatformOverlapped client_tx = {};
  char rx[65536] = {};
};

TEST(PlatformPipeTest, OverlappedReadCompletesWithTheWrittenBytes) {
  Pair pair("rw");
  uint32_t count = 0;
  EXPECT_FALSE(PlatformPipeGetOverlappedResult(pair.server, &pair.server_rx, &count, false));
  EXPECT_EQ(PlatformPipeLastError(), ERROR_IO_INCOMPLETE_CODE);
  ASSERT_TRUE(PlatformPipeWriteFile(pair.client, "hello", 5, &count, &pair.client_tx));
  EXPECT_EQ(count, 5u);
  ASSERT_TRUE(WaitFor([&] {
    return PlatformPipeGetOverlappedResult(pair.server, &pair.server_rx, &count, false);
  }));
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(std::string(pair.rx, 5), "hello");
  // Asking again gives the same result.
  count = 0;
  EXPECT_TRUE(PlatformPipeGetOverlappedResult(pair.server, &pair.server_rx, &count, false));
  EXPECT_EQ(count, 5u);
}

TEST(PlatformPipeTest, WriteLargerThanThePipeIsPendingUntilReadAndNeverShort) {
  Pair pair("big");
  std::vector<char> data(8 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + i / 977);
  uint32_t count = 0;
  ASSERT_FALSE(PlatformPipeWriteFile(pair.client, data.data(), static_cast<uint32_t>(data.size()),
                                     &count, &pair.client_tx));
  ASSERT_EQ(PlatformPipeLastError(), ERROR_IO_PENDING_CODE);
  EXPECT_EQ(count, 0u);
  std::vector<char> got;
  bool written = false;
  bool reading = true;  // the pair left a read outstanding
  ASSERT_TRUE(WaitFor([&] {
    uint32_t n = 0;
    if (reading && PlatformPipeGetOverlappedResult(pair.server, &pair.server_rx, &n, false)) {
      got.insert(got.end(), pair.rx, pair.rx + n);
      reading = false;
    }
    while (!reading) {
      if (PlatformPipeReadFile(pair.server, pair.rx, sizeof pair.rx, &n, &pair.server_rx)) {
        got.insert(got.end(), pair.rx, pair.rx + n);
        continue;
      }
      EXPECT_EQ(PlatformPipeLastError(), ERROR_IO_PENDING_CODE);
      reading = true;
    }
    if (!written) {
      uint32_t sent = 0;
      if (PlatformPipeGetOverlappedResult(pair.client, &pair.client_tx, &sent, false)) {
        EXPECT_EQ(sent, data.size());
        written = true;
      } else {
        EXPECT_EQ(PlatformPipeLastError(), ERROR_IO_INCOMPLETE_CODE);
      }
    }
    return written && got.size() >= data.size();
  }));
  EXPECT_TRUE(got == data);
}

TEST(PlatformPipeTest, PeerGoneIsBrokenPipeForReadsAndWritesWithoutSignal) {
  Pair pair("gone");
  PlatformPipeCloseHandle(pair.client);
  pair.client = kPlatformInvalidHandle;
  uint32_t count = 0;
  ASSERT_TRUE(WaitFor([&] {
    return !PlatformPipeGetOverlappedResult(pair.server, &pair.server_rx, &count, false) &&
           PlatformPipeLastError() != ERROR_IO_INCOMPLETE_CODE;
  }));
  EXPECT_EQ(PlatformPipeLastError(), ERROR_BROKEN_PIPE_CODE);
  PlatformOverlapped tx = {};
  // A write to a gone peer must fail, not kill the process with SIGPIPE.
  EXPECT_FALSE(PlatformPipeWriteFile(pair.server, "x", 1, &count, &tx));
  EXPECT_EQ(PlatformPipeLastError(), ERROR_BROKEN_PIPE_CODE);
  EXPECT_EQ(count, 0u);
}

TEST(PlatformPipeTest, OneInstance) {
  Pair pair("busy");
  EXPECT_EQ(Serve(pair.path), kPlatformInvalidHandle);
  EXPECT_EQ(PlatformPipeLastError(), ERROR_PIPE_BUSY_CODE);
  EXPECT_EQ(Join(pair.path), kPlatformInvalidHandle);
  EXPECT_EQ(PlatformPipeLastError(), ERROR_PIPE_BUSY_CODE);
  // Once the server is gone nobody serves the name.
  std::string path = pair.path;
  PlatformPipeCancelIo(pair.server, &pair.server_rx);
  uint32_t count;
  PlatformPipeGetOverlappedResult(pair.server, &pair.server_rx, &count, true);
  PlatformPipeCloseHandle(pair.server);
  pair.server = kPlatformInvalidHandle;
  EXPECT_EQ(Join(path), kPlatformInvalidHandle);
  EXPECT_EQ(PlatformPipeLastError(), ERROR_FILE_NOT_FOUND_CODE);
}

TEST(PlatformPipeTest, CancelEndsAnOutstandingReadOnce) {
  Pair pair("cancel");
  EXPECT_TRUE(PlatformPipeCancelIo(pair.server, &pair.server_rx));
  uint32_t count = 7;
  EXPECT_FALSE(PlatformPipeGetOverlappedResult(pair.server, &pair.server_rx, &count, true));
  EXPECT_EQ(PlatformPipeLastError(), ERROR_OPERATION_ABORTED_CODE);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(PlatformPipeCancelIo(pair.server, &pair.server_rx));
  EXPECT_EQ(PlatformPipeLastError(), ERROR_NOT_FOUND_CODE);
}

TEST(PlatformPipeTest, UnknownHandlesAndRecordsAreRefused) {
  PlatformOverlapped record = {};
  char byte = 0;
  uint32_t count = 0;
  EXPECT_FALSE(PlatformPipeReadFile(kPlatformInvalidHandle, &byte, 1, &count, &record));
  EXPECT_EQ(PlatformPipeLastError(), ERROR_INVALID_HANDLE_CODE);
  EXPECT_FALSE(PlatformPipeCloseHandle(kPlatformInvalidHandle));
  EXPECT_EQ(PlatformPipeLastError(), ERROR_INVALID_HANDLE_CODE);
  EXPECT_FALSE(PlatformPipeCancelIo(kPlatformInvalidHandle, &record));
  EXPECT_EQ(PlatformPipeLastError(), ERROR_INVALID_HANDLE_CODE);
}

TEST(PlatformPipeTest, WriteNowRefusesBadArgumentsAndLeavesNothingOutstanding) {
  Pair pair("now");
  uint32_t count = 9;
  EXPECT_FALSE(PlatformPipeWriteNow(pair.client, nullptr, 1, &count));
  EXPECT_EQ(PlatformPipeLastError(), ERROR_INVALID_PARAMETER_CODE);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(PlatformPipeWriteNow(pair.client, "x", 0, &count));
  EXPECT_EQ(PlatformPipeLastError(), ERROR_INVALID_PARAMETER_CODE);
  EXPECT_FALSE(PlatformPipeWriteNow(pair.client, "x", 1, nullptr));
  EXPECT_EQ(PlatformPipeLastError(), ERROR_INVALID_PARAMETER_CODE);
  EXPECT_FALSE(PlatformPipeWriteNow(kPlatformInvalidHandle, "x", 1, &count));
  EXPECT_EQ(PlatformPipeLastError(), ERROR_INVALID_HANDLE_CODE);
  // Whatever it handed over arrives first; an overlapped write may follow at once.
  char bytes[] = "now";
  ASSERT_TRUE(PlatformPipeWriteNow(pair.client, bytes, 3, &count));
  ASSERT_LE(count, 3u);
  std::memcpy(bytes, "XXX", 3);  // no longer the system's
  std::string expected = std::string("now", count) + "later";
  ASSERT_TRUE(PlatformPipeWriteFile(pair.client, "later", 5, &count, &pair.client_tx));
  std::string got;
  ASSERT_TRUE(WaitFor([&] {
    uint32_t n = 0;
    if (PlatformPipeGetOverlappedResult(pair.server, &pair.server_rx, &n, false)) {
      got.append(pair.rx, n);
      if (!PlatformPipeReadFile(pair.server, pair.rx, sizeof pair.rx, &n, &pair.server_rx))
        EXPECT_EQ(PlatformPipeLastError(), ERROR_IO_PENDING_CODE);
      else
        got.append(pair.rx, n);
    }
    return got.size() >= expected.size();
  }));
  EXPECT_EQ(got, expected);
}

TEST(PlatformPipeTest, ReadNowTakesWhatIsThereAndNeverLeavesAReadOutstanding) {
  Pair pair("readnow");
  char buffer[16];
  uint32_t count = 9;
  EXPECT_FALSE(PlatformPipeReadNow(pair.client, nullptr, 1, &count));
  EXPECT_EQ(PlatformPipeLastError(), ERROR_INVALID_PARAMETER_CODE);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(PlatformPipeReadNow(pair.client, buffer, 0, &count));
  EXPECT_EQ(PlatformPipeLastError(), ERROR_INVALID_PARAMETER_CODE);
  EXPECT_FALSE(PlatformPipeReadNow(kPlatformInvalidHandle, buffer, 1, &count));
  EXPECT_EQ(PlatformPipeLastError(), ERROR_INVALID_HANDLE_CODE);
  // Nothing waits: nothing taken, and nothing is left outstanding.
  ASSERT_TRUE(PlatformPipeReadNow(pair.client, buffer, sizeof buffer, &count));
  EXPECT_EQ(count, 0u);
  // What the peer wrote is taken by the one call or, where the backend takes nothing, by an
  // overlapped read that follows it.
  PlatformOverlapped server_tx = {};
  ASSERT_TRUE(PlatformPipeWriteFile(pair.server, "abc", 3, &count, &server_tx));
  std::string got;
  ASSERT_TRUE(WaitFor([&] {
    uint32_t n = 0;
    if (PlatformPipeReadNow(pair.client, buffer, sizeof buffer, &n)) got.append(buffer, n);
    return got.size() >= 3 || n == 0;
  }));
  if (got.empty()) {
    PlatformOverlapped rx = {};
    uint32_t n = 0;
    if (PlatformPipeReadFile(pair.client, buffer, sizeof buffer, &n, &rx)) {
      got.append(buffer, n);
    } else {
      ASSERT_EQ(PlatformPipeLastError(), ERROR_IO_PENDING_CODE);
      ASSERT_TRUE(PlatformPipeGetOverlappedResult(pair.client, &rx, &n, true));
      got.append(buffer, n);
    }
  }
  EXPECT_EQ(got, "abc");
}

TEST(PlatformPipeTest, QueryOfARecordWithoutOperationIsRefused) {
  Pair pair("idle");
  PlatformOverlapped record = {};
  uint32_t count = 5;
  EXPECT_FALSE(PlatformPipeGetOverlappedResult(pair.client, &record, &count, false));
  EXPECT_EQ(PlatformPipeLastError(), ERROR_INVALID_PARAMETER_CODE);
  EXPECT_EQ(count, 0u);
}

struct BadName {
  std::string path;
  bool server;
  uint32_t code;
};

// Names that could reach past the pipe directory, or name another pipe than the one written
// (the system's path rules fold "..", '/' and a NUL on Win32), are refused the same way by
// every backend, before the system sees them.
TEST(PlatformPipeTest, NamesThatCouldLeaveThePipeDirectoryAreRefused) {
  std::string nul_name = std::string("\\\\.\\pipe\\a") + '\0' + "b";
  const std::vector<BadName> cases = {
      {"\\\\.\\pipe\\", true, ERROR_INVALID_NAME_CODE},
      {"\\\\.\\pipe\\a/b", true, ERROR_INVALID_NAME_CODE},
      {"\\\\.\\pipe\\..", false, ERROR_INVALID_NAME_CODE},
      {"\\\\.\\pipe\\..\\x", true, ERROR_INVALID_NAME_CODE},
      {"\\\\.\\pipe\\..\\pipe\\korvo-up", true, ERROR_INVALID_NAME_CODE},
      {"\\\\.\\pipe\\..\\NUL", false, ERROR_INVALID_NAME_CODE},
      {"\\\\.\\pipe\\a\\..\\..\\NUL", false, ERROR_INVALID_NAME_CODE},
      {"\\\\..\\pipe\\x", false, ERROR_INVALID_NAME_CODE},
      {"\\\\?\\pipe\\x", false, ERROR_INVALID_NAME_CODE},
      {nul_name, true, ERROR_INVALID_NAME_CODE},
      {nul_name, false, ERROR_INVALID_NAME_CODE},
      {"\\\\.\\notpipe\\x", false, ERROR_INVALID_NAME_CODE},
      {"\\\\.\\pipe", false, ERROR_INVALID_NAME_CODE},
      {"\\.\\pipe\\x", false, ERROR_INVALID_NAME_CODE},
      {"test", true, ERROR_INVALID_NAME_CODE},
      {"\\\\srv\\pipe\\x", true, ERROR_INVALID_NAME_CODE},
  };
  for (const BadName& c : cases) {
    PlatformHandle handle = c.server ? Serve(c.path) : Join(c.path);
    EXPECT_EQ(handle, kPlatformInvalidHandle) << c.path;
    if (handle != kPlatformInvalidHandle) {
      PlatformPipeCloseHandle(handle);
      continue;
    }
    EXPECT_EQ(PlatformPipeLastError(), c.code) << c.path;
  }
}

TEST(PlatformPipeTest, SecurityDescriptorIsPrepared) {
  PlatformSecurityDescriptor descriptor = {};
  EXPECT_EQ(PlatformInitializePipeSecurity(&descriptor), 0u);
  PlatformSecurityAttributes attributes = {sizeof(PlatformSecurityAttributes), &descriptor, 0};
  std::string path = UniquePath("sd");
  PlatformHandle server = PlatformCreateNamedPipe(path, kPipeAccessDuplex | kFileFlagOverlapped, 0,
                                                  1, 65536, 65536, 50, &attributes);
  ASSERT_NE(server, kPlatformInvalidHandle) << PlatformPipeLastError();
  PlatformHandle client =
      PlatformPipeCreateFile(path, kGenericRead | kGenericWrite, kFileShareRead | kFileShareWrite,
                             &attributes, kOpenExisting, kFileFlagOverlapped);
  EXPECT_NE(client, kPlatformInvalidHandle) << PlatformPipeLastError();
  PlatformPipeCloseHandle(client);
  PlatformPipeCloseHandle(server);
}

#ifndef _WIN32

// A handle that was just in use and is then closed, by this thread or another, is refused at
// once: the handles a thread found on earlier calls are not trusted past a close.
TEST(PlatformPipePosixTest, AHandleClosedRightAfterUseIsRefused) {
  for (const bool elsewhere : {false, true}) {
    Pair pair(elsewhere ? "closed-elsewhere" : "closed-here");
    uint32_t count = 0;
    ASSERT_TRUE(PlatformPipeWriteNow(pair.client, "x", 1, &count));
    EXPECT_EQ(count, 1u);
    const PlatformHandle gone = pair.client;
    if (elsewhere) {
      std::thread closer([gone] { EXPECT_TRUE(PlatformPipeCloseHandle(gone)); });
      closer.join();
    } else {
      EXPECT_TRUE(PlatformPipeCloseHandle(gone));
    }
    pair.client = kPlatformInvalidHandle;
    EXPECT_FALSE(PlatformPipeWriteNow(gone, "x", 1, &count));
    EXPECT_EQ(PlatformPipeLastError(), ERROR_INVALID_HANDLE_CODE);
    EXPECT_FALSE(PlatformPipeCancelIo(gone, &pair.client_tx));
    EXPECT_EQ(PlatformPipeLastError(), ERROR_INVALID_HANDLE_CODE);
  }
}

TEST(PlatformPipePosixTest, WriteNowFillsThePipeThenTakesNothingAndFailsWhenThePeerIsGone) {
  Pair pair("nowfull");
  std::vector<char> data(8 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 29 + i / 1013);
  // Without a reader the socket fills: the pipe takes less than asked, then nothing. The
  // server's read, outstanding since the pair was made, takes some of the first bytes; it is
  // collected before the socket is filled, and no read follows until then, so that nothing makes
  // room meanwhile.
  size_t sent = 0;
  uint32_t count = 0;
  std::vector<char> got;
  ASSERT_TRUE(PlatformPipeWriteNow(pair.client, data.data(), 65536, &count));
  ASSERT_EQ(count, 65536u);
  sent += count;
  ASSERT_TRUE(WaitFor([&] {
    uint32_t n = 0;
    if (!PlatformPipeGetOverlappedResult(pair.server, &pair.server_rx, &n, false)) return false;
    got.insert(got.end(), pair.rx, pair.rx + n);
    return true;
  }));
  bool collected = true;  // the record's finished read is in got already
  do {
    ASSERT_TRUE(PlatformPipeWriteNow(pair.client, data.data() + sent, 65536, &count));
    sent += count;
  } while (count == 65536 && sent + 65536 <= data.size());
  ASSERT_LT(count, 65536u);
  ASSERT_TRUE(PlatformPipeWriteNow(pair.client, data.data() + sent, 65536, &count));
  sent += count;
  ASSERT_TRUE(PlatformPipeWriteNow(pair.client, data.data() + sent, 65536, &count));
  EXPECT_EQ(count, 0u);
  // Everything handed over arrives, in order and once.
  ASSERT_TRUE(WaitFor([&] {
    uint32_t n = 0;
    if (collected || PlatformPipeGetOverlappedResult(pair.server, &pair.server_rx, &n, false)) {
      if (!collected) got.insert(got.end(), pair.rx, pair.rx + n);
      collected = false;
      while (PlatformPipeReadFile(pair.server, pair.rx, sizeof pair.rx, &n, &pair.server_rx))
        got.insert(got.end(), pair.rx, pair.rx + n);
    }
    return got.size() >= sent;
  }));
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
  EXPECT_EQ(got.size(), sent);
  // A gone peer fails the write, without SIGPIPE.
  if (PlatformPipeCancelIo(pair.server, &pair.server_rx))
    PlatformPipeGetOverlappedResult(pair.server, &pair.server_rx, &count, true);
  PlatformPipeCloseHandle(pair.server);
  pair.server = kPlatformInvalidHandle;
  EXPECT_FALSE(PlatformPipeWriteNow(pair.client, "x", 1, &count));
  EXPECT_EQ(PlatformPipeLastError(), ERROR_BROKEN_PIPE_CODE);
  EXPECT_EQ(count, 0u);
}

TEST(PlatformPipePosixTest, WriteNowOfAServerWithoutClientIsListening) {
  std::string path = UniquePath("nowlisten");
  PlatformHandle server = Serve(path);
  ASSERT_NE(server, kPlatformInvalidHandle);
  uint32_t count = 1;
  EXPECT_FALSE(PlatformPipeWriteNow(server, "x", 1, &count));
  EXPECT_EQ(PlatformPipeLastError(), ERROR_PIPE_LISTENING_CODE);
  EXPECT_EQ(count, 0u);
  PlatformPipeCloseHandle(server);
}

TEST(PlatformPipePosixTest, NamesTooLongForASocketOrOfAnotherMachineAreRefused) {
  const std::vector<BadName> cases = {
      {"\\\\.\\pipe\\" + std::string(120, 'n'), true, ERROR_INVALID_NAME_CODE},
      {"\\\\.\\pipe\\" + std::string(120, 'n'), false, ERROR_INVALID_NAME_CODE},
      {"\\\\srv.invalid\\pipe\\x", false, ERROR_BAD_NETPATH_CODE},
      {"\\\\srv\\pipe\\a\\b", false, ERROR_BAD_NETPATH_CODE},
  };
  for (const BadName& c : cases) {
    PlatformHandle handle = c.server ? Serve(c.path) : Join(c.path);
    EXPECT_EQ(handle, kPlatformInvalidHandle) << c.path;
    EXPECT_EQ(PlatformPipeLastError(), c.code) << c.path;
  }
}

TEST(PlatformPipePosixTest, ThisMachinesNameIsLocal) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  std::string name = UniquePath("host").substr(9);  // after "\\.\pipe\"
  PlatformHandle server = Serve("\\\\.\\pipe\\" + name);
  ASSERT_NE(server, kPlatformInvalidHandle);
  PlatformHandle client = Join("\\\\" + std::string(host) + "\\pipe\\" + name);
  EXPECT_NE(client, kPlatformInvalidHandle) << PlatformPipeLastError();
  PlatformPipeCloseHandle(client);
  PlatformPipeCloseHandle(server);
}

std::string SocketFile(const std::string& path) {
  const char* tmp = getenv("TMPDIR");
  std::string dir = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
  return dir + "/CoreFxPipe_" + path.substr(9);
}

TEST(PlatformPipePosixTest, SocketFileIsTheUsersAndGoesWithTheServer) {
  std::string path = UniquePath("mode");
  PlatformHandle server = Serve(path);
  ASSERT_NE(server, kPlatformInvalidHandle);
  struct stat st;
  ASSERT_EQ(lstat(SocketFile(path).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  PlatformPipeCloseHandle(server);
  EXPECT_NE(lstat(SocketFile(path).c_str(), &st), 0);
}

// Nobody serves `path`: a client finds no pipe, then a new server takes the name and a client
// joins it.
void ExpectNobodyServingThenServed(const std::string& path) {
  EXPECT_EQ(Join(path), kPlatformInvalidHandle);
  EXPECT_EQ(PlatformPipeLastError(), ERROR_FILE_NOT_FOUND_CODE);
  PlatformHandle server = Serve(path);
  ASSERT_NE(server, kPlatformInvalidHandle) << PlatformPipeLastError();
  PlatformHandle client = Join(path);
  EXPECT_NE(client, kPlatformInvalidHandle) << PlatformPipeLastError();
  PlatformPipeCloseHandle(client);
  PlatformPipeCloseHandle(server);
}

TEST(PlatformPipePosixTest, SocketFileOfADeadServerIsNobodyAndIsReplaced) {
  std::string path = UniquePath("stale");
  std::string file = SocketFile(path);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, file.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  close(fd);  // the file stays behind, as after a crash
  ASSERT_NO_FATAL_FAILURE(ExpectNobodyServingThenServed(path));
}

// A server that dies leaves its socket file and its guard behind; the kernel has dropped the
// guard's lock with the process, so that is nobody serving, and a new server takes the name.
TEST(PlatformPipePosixTest, AServerThatDiedLeavesNobodyServing) {
  std::string path = UniquePath("died");
  int ready[2], stop[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(stop), 0);
  pid_t child = fork();
  if (child == 0) {
    char byte = Serve(path) != kPlatformInvalidHandle ? 'y' : 'n';
    if (write(ready[1], &byte, 1) != 1) _exit(3);
    if (read(stop[0], &byte, 1) != 1) _exit(4);
    _exit(0);  // no close: as if killed
  }
  ASSERT_GT(child, 0);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  // Alive: a second server finds the pipe taken.
  EXPECT_EQ(Serve(path), kPlatformInvalidHandle);
  EXPECT_EQ(PlatformPipeLastError(), ERROR_PIPE_BUSY_CODE);
  ASSERT_EQ(write(stop[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  struct stat st;
  ASSERT_EQ(lstat(SocketFile(path).c_str(), &st), 0);  // left behind
  ASSERT_NO_FATAL_FAILURE(ExpectNobodyServingThenServed(path));
  for (int end : {ready[0], ready[1], stop[0], stop[1]}) close(end);
}

TEST(PlatformPipePosixTest, AFileThatIsNoSocketIsNeitherServedNorReplaced) {
  std::string path = UniquePath("plain");
  std::string file = SocketFile(path);
  FILE* plain = std::fopen(file.c_str(), "w");
  ASSERT_NE(plain, nullptr);
  std::fputs("mine", plain);
  std::fclose(plain);
  EXPECT_EQ(Join(path), kPlatformInvalidHandle);
  EXPECT_EQ(PlatformPipeLastError(), ERROR_FILE_NOT_FOUND_CODE);
  EXPECT_EQ(Serve(path), kPlatformInvalidHandle);
  EXPECT_EQ(PlatformPipeLastError(), ERROR_ACCESS_DENIED_CODE);
  struct stat st;
  EXPECT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  unlink(file.c_str());
}

// A peer without the pipe layer at the path a client joins: a bare listening socket.
struct RawServer {
  explicit RawServer(const std::string& path) : file(SocketFile(path)) {
    listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, file.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener, 1), 0);
  }
  ~RawServer() {
    if (peer >= 0) close(peer);
    close(listener);
    unlink(file.c_str());
  }
  void Accept() { peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
  std::string file;
  int listener = -1;
  int peer = -1;
};

// As on Win32, an outstanding read completes when the first bytes arrive, with those bytes,
// while its owner is busy elsewhere; what comes later waits for the next read.
TEST(PlatformPipePosixTest, AnOutstandingReadCompletesOnArrivalWithWhatArrived) {
  std::string path = UniquePath("arrive");
  RawServer server(path);
  // The client's socket takes the lowest free descriptor, so that the test can ask the system
  // how much waits unread on it without asking the pipe layer.
  int socket_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(socket_fd, 0);
  close(socket_fd);
  PlatformHandle client = Join(path);
  ASSERT_NE(client, kPlatformInvalidHandle) << PlatformPipeLastError();
  sockaddr_un peer_address = {};
  socklen_t length = sizeof peer_address;
  ASSERT_EQ(getpeername(socket_fd, reinterpret_cast<sockaddr*>(&peer_address), &length), 0);
  ASSERT_EQ(std::string(peer_address.sun_path), server.file);
  server.Accept();
  ASSERT_GE(server.peer, 0);
  char rx[64] = {};
  PlatformOverlapped record = {};
  uint32_t count = 0;
  ASSERT_FALSE(PlatformPipeReadFile(client, rx, sizeof rx, &count, &record));
  ASSERT_EQ(PlatformPipeLastError(), ERROR_IO_PENDING_CODE);
  ASSERT_EQ(send(server.peer, "hello\r\n", 7, MSG_NOSIGNAL), 7);
  // The read takes the bytes by itself: nobody asks for its result meanwhile.
  ASSERT_TRUE(WaitFor([&] {
    int unread = -1;
    return ioctl(socket_fd, FIONREAD, &unread) == 0 && unread == 0;
  }));
  // A receive still under way may take what comes while it runs: "exit" follows once the read
  // is over.
  ASSERT_TRUE(
      WaitFor([&] { return PlatformPipeGetOverlappedResult(client, &record, &count, false); }));
  EXPECT_EQ(std::string(rx, count), "hello\r\n");
  ASSERT_EQ(send(server.peer, "exit\r\n", 6, MSG_NOSIGNAL), 6);
  // What came later is the next read's.
  if (!PlatformPipeReadFile(client, rx, sizeof rx, &count, &record)) {
    ASSERT_EQ(PlatformPipeLastError(), ERROR_IO_PENDING_CODE);
    ASSERT_TRUE(
        WaitFor([&] { return PlatformPipeGetOverlappedResult(client, &record, &count, false); }));
  }
  EXPECT_EQ(std::string(rx, count), "exit\r\n");
  if (PlatformPipeCancelIo(client, &record))
    PlatformPipeGetOverlappedResult(client, &record, &count, true);
  PlatformPipeCloseHandle(client);
}

// A write that the socket cannot take whole completes once the reader has made room, with no
// look at its result in between.
TEST(PlatformPipePosixTest, AnOutstandingWriteCompletesWhenTheReaderMakesRoom) {
  std::string path = UniquePath("room");
  RawServer server(path);
  PlatformHandle client = Join(path);
  ASSERT_NE(client, kPlatformInvalidHandle);
  server.Accept();
  std::vector<char> data(4 << 20, 'w');
  PlatformOverlapped record = {};
  uint32_t count = 0;
  ASSERT_FALSE(PlatformPipeWriteFile(client, data.data(), static_cast<uint32_t>(data.size()),
                                     &count, &record));
  ASSERT_EQ(PlatformPipeLastError(), ERROR_IO_PENDING_CODE);
  size_t got = 0;
  std::vector<char> buffer(1 << 16);
  while (got < data.size()) {
    ssize_t n = recv(server.peer, buffer.data(), buffer.size(), 0);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  // The I/O thread marks the write done right after its last send returns.
  EXPECT_TRUE(
      WaitFor([&] { return PlatformPipeGetOverlappedResult(client, &record, &count, false); }));
  EXPECT_EQ(count, data.size());
  PlatformPipeCloseHandle(client);
}

// A look at an outstanding read whose bytes are already in the socket takes them itself: a
// caller that keeps looking never waits for the I/O thread to be woken for them. (The I/O
// thread is kept from taking the reads over meanwhile, however slowly the test runs.)
TEST(PlatformPipePosixTest, ALookCompletesAnOutstandingReadWhoseBytesHaveArrived) {
  struct Delay {
    Delay() { PlatformPipeSetHandOverDelay(60000); }
    ~Delay() { PlatformPipeSetHandOverDelay(1); }
  } delay;
  std::string path = UniquePath("look");
  RawServer server(path);
  PlatformHandle client = Join(path);
  ASSERT_NE(client, kPlatformInvalidHandle);
  server.Accept();
  char rx[64] = {};
  PlatformOverlapped record = {};
  uint32_t count = 0;
  for (const char* text : {"one\r\n", "two\r\n", "three\r\n"}) {
    EXPECT_FALSE(PlatformPipeReadFile(client, rx, sizeof rx, &count, &record));
    EXPECT_EQ(PlatformPipeLastError(), ERROR_IO_PENDING_CODE);
    EXPECT_FALSE(PlatformPipeGetOverlappedResult(client, &record, &count, false));
    EXPECT_EQ(PlatformPipeLastError(), ERROR_IO_INCOMPLETE_CODE);
    const size_t size = std::strlen(text);
    EXPECT_EQ(send(server.peer, text, size, MSG_NOSIGNAL), static_cast<ssize_t>(size));
    EXPECT_TRUE(PlatformPipeGetOverlappedResult(client, &record, &count, false)) << text;
    EXPECT_EQ(std::string(rx, count), text);
    // Whatever the outcome, the record is free again before the next start or the end.
    if (PlatformPipeCancelIo(client, &record))
      PlatformPipeGetOverlappedResult(client, &record, &count, true);
  }
  PlatformPipeCloseHandle(client);
}

// A server's creation looks up two names: the guard and the socket file. Wherever another user
// who may rename entries of TMPDIR puts a link in their place, no file elsewhere changes.
std::string g_swap_target;
int g_swap_at = 0;
int g_probes = 0;

void SwapForLink(const char* path) {
  if (g_probes++ != g_swap_at) return;
  unlink(path);
  EXPECT_EQ(symlink(g_swap_target.c_str(), path), 0) << path;
}

TEST(PlatformPipePosixTest, ALinkSwappedInAtAnyStepOfTheCreationChangesNoOtherFile) {
  char pattern[] = "/tmp/korvo-swap-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string dir = pattern;
  g_swap_target = dir + "/precious";
  std::string name = UniquePath("swap").substr(9);
  std::string socket_file = SocketFile("\\\\.\\pipe\\" + name);
  std::string guard_file = socket_file.substr(0, socket_file.rfind('/') + 1) + "." +
                           socket_file.substr(socket_file.rfind('/') + 1) + ".lock";
  PlatformPipeSetPathProbe(SwapForLink);
  int steps = 0;
  for (g_swap_at = 0;; ++g_swap_at) {
    FILE* target = std::fopen(g_swap_target.c_str(), "w");
    ASSERT_NE(target, nullptr);
    std::fputs("precious", target);
    std::fclose(target);
    ASSERT_EQ(chmod(g_swap_target.c_str(), 0644), 0);
    g_probes = 0;
    // Also with a dead server's socket file in the way, which takes the longer road.
    for (bool leftover : {false, true}) {
      unlink(socket_file.c_str());
      unlink(guard_file.c_str());
      if (leftover) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_file.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);
      }
      PlatformHandle server = Serve("\\\\.\\pipe\\" + name);
      if (server != kPlatformInvalidHandle) PlatformPipeCloseHandle(server);
      struct stat st;
      ASSERT_EQ(lstat(g_swap_target.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode)) << g_swap_at;
      EXPECT_EQ(st.st_mode & 0777, 0644u) << g_swap_at;
      EXPECT_EQ(st.st_size, 8) << g_swap_at;
    }
    steps = g_probes;
    if (g_swap_at >= g_probes) break;  // no step was left to swap at
  }
  PlatformPipeSetPathProbe(nullptr);
  EXPECT_GE(steps, 4);
  unlink(socket_file.c_str());
  unlink(guard_file.c_str());
  unlink(g_swap_target.c_str());
  rmdir(dir.c_str());
}

// A TMPDIR of the test's own for as long as it lives, so that what a test finds there is its
// own doing.
class PrivateTmpDir {
 public:
  explicit PrivateTmpDir(mode_t mode = 0700) {
    char pattern[] = "/tmp/korvo-pipe-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    chmod(dir_.c_str(), mode);
    const char* old = getenv("TMPDIR");
    had_tmpdir_ = old != nullptr;
    if (had_tmpdir_) old_tmpdir_ = old;
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  ~PrivateTmpDir() {
    if (dir_.empty()) return;
    if (had_tmpdir_)
      setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    Remove(dir_);
  }
  const std::string& path() const { return dir_; }
  // The names in the folder, "." and ".." left out.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(dir_.c_str())) {
      while (dirent* entry = readdir(dir))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
          names.push_back(entry->d_name);
      closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  static void Remove(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      if (DIR* dir = opendir(path.c_str())) {
        std::vector<std::string> names;
        while (dirent* entry = readdir(dir))
          if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
            names.push_back(entry->d_name);
        closedir(dir);
        for (const std::string& name : names) Remove(path + "/" + name);
      }
      rmdir(path.c_str());
    } else {
      unlink(path.c_str());
    }
  }

  std::string dir_;
  std::string old_tmpdir_;
  bool had_tmpdir_ = false;
};

// A bare listening socket at a path of the test's choosing.
struct RawListener {
  explicit RawListener(const std::string& at) : file(at) {
    listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, file.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << file;
    EXPECT_EQ(listen(listener, 1), 0);
  }
  ~RawListener() {
    close(listener);
    unlink(file.c_str());
  }
  // Whether a client has connected (it waits in the queue).
  bool Joined() const {
    pollfd waiting = {listener, POLLIN, 0};
    return poll(&waiting, 1, 0) == 1;
  }
  std::string file;
  int listener = -1;
};

// A link at the pipe's name is never followed, not even to a live socket of our own: the link
// may be anybody's, the socket it leads to somebody's private one.
TEST(PlatformPipePosixTest, ALinkAtThePipesNameIsRefusedNotFollowed) {
  PrivateTmpDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  std::string path = UniquePath("link");
  ASSERT_EQ(mkdir((tmp.path() + "/private").c_str(), 0700), 0);
  RawListener elsewhere(tmp.path() + "/private/agent");
  ASSERT_EQ(symlink(elsewhere.file.c_str(), SocketFile(path).c_str()), 0);
  EXPECT_EQ(Join(path), kPlatformInvalidHandle);
  EXPECT_EQ(PlatformPipeLastError(), ERROR_ACCESS_DENIED_CODE);
  EXPECT_FALSE(elsewhere.Joined());
  // A server of that name leaves the link alone too.
  EXPECT_EQ(Serve(path), kPlatformInvalidHandle);
  EXPECT_EQ(PlatformPipeLastError(), ERROR_ACCESS_DENIED_CODE);
  struct stat st;
  ASSERT_EQ(lstat(SocketFile(path).c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The one instance takes one client. Clients that connect while the server takes another, with a
// blocking connect that waits for room in the listener's queue, are either served or refused
// at their connect; none is let in only to be dropped with what it sent.
TEST(PlatformPipePosixTest, EveryClientThatConnectsIsServedOrRefusedNeverDropped) {
  std::string path = UniquePath("queue");
  std::string file = SocketFile(path);
  std::atomic<bool> stop{false};
  std::string received;
  std::thread server([&] {
    while (!stop.load()) {
      PlatformHandle handle = Serve(path);
      if (handle == kPlatformInvalidHandle) {
        std::this_thread::yield();
        continue;
      }
      char rx[256];
      PlatformOverlapped record = {};
      for (;;) {
        uint32_t count = 0;
        if (PlatformPipeReadFile(handle, rx, sizeof rx, &count, &record)) {
          received.append(rx, count);
          continue;
        }
        uint32_t error = PlatformPipeLastError();
        if (error == ERROR_PIPE_LISTENING_CODE && !stop.load()) {
          std::this_thread::yield();
          continue;
        }
        // Each client sends and goes: its read completes, then the next one sees it gone.
        if (error == ERROR_IO_PENDING_CODE &&
            PlatformPipeGetOverlappedResult(handle, &record, &count, true)) {
          received.append(rx, count);
          continue;
        }
        break;
      }
      PlatformPipeCloseHandle(handle);
    }
  });
  const int kClients = 3;
  const int kCycles = 300;
  std::vector<std::vector<std::string>> sent(kClients);
  std::atomic<int> dropped{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      sockaddr_un address = {};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, file.c_str(), sizeof address.sun_path - 1);
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      for (int i = 0; i < kCycles && std::chrono::steady_clock::now() < end;) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);  // blocking
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
          std::string token = "<";  // built in place, as GCC 12 warns of "<" + ... at -O2
          token += std::to_string(c);
          token += '.';
          token += std::to_string(i);
          token += '>';
          if (send(fd, token.data(), token.size(), MSG_NOSIGNAL) ==
              static_cast<ssize_t>(token.size()))
            sent[c].push_back(token);
          else
            dropped.fetch_add(1);  // let in, then dropped before it could send
          ++i;
        }
        // Refused (busy, or no server between two clients): nothing was sent; it tries again.
        close(fd);
      }
    });
  }
  for (std::thread& client : clients) client.join();
  // Told to stop, the server still takes a client that waits, and stops once none does.
  stop.store(true);
  server.join();
  size_t total = 0;
  for (const auto& tokens : sent) total += tokens.size();
  EXPECT_EQ(total, size_t{kClients * kCycles});
  size_t lost = 0;
  for (const auto& tokens : sent)
    for (const std::string& token : tokens)
      if (received.find(token) == std::string::npos) ++lost;
  EXPECT_EQ(lost, 0u) << "of " << total << " sent";
  EXPECT_EQ(dropped.load(), 0);
}

// Runs body, and when the suite runs as root once more in a child under user and group 65534:
// root passes every permission check, so a fault that only a normal user meets would hide
// there. The child's failures are the test's.
void AsEveryUser(const std::function<void()>& body) {
  body();
  if (geteuid() != 0 || ::testing::Test::HasFailure()) return;
  SCOPED_TRACE("as user 65534");
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0)
      _exit(100);
    body();
    std::fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Whatever the umask, the socket and its guard are the user's alone, mode 0600, from the moment
// they have their names: no other user may use them, and their owner always may. Nothing is
// left beside them on the way. Each server runs in a child, where the umask may change. A umask
// that takes the owner's own bits matters to a normal user only: root enters any folder.
void ExpectMode0600WhateverTheUmask() {
  PrivateTmpDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  for (mode_t mask : {0000, 0022, 0077, 0222, 0277, 0477, 0777}) {
    SCOPED_TRACE(mask);
    std::string path = UniquePath("umask");
    int ready[2], stop[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(stop), 0);
    pid_t child = fork();
    if (child == 0) {
      umask(mask);
      PlatformHandle server = Serve(path);
      char byte = server != kPlatformInvalidHandle ? 'y' : 'n';
      if (write(ready[1], &byte, 1) != 1) _exit(3);
      if (read(stop[0], &byte, 1) != 1) _exit(4);
      _exit(server != kPlatformInvalidHandle && PlatformPipeCloseHandle(server) ? 0 : 2);
    }
    ASSERT_GT(child, 0);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
    std::string socket_file = SocketFile(path);
    std::string name = socket_file.substr(socket_file.rfind('/') + 1);
    EXPECT_EQ(tmp.Names(), (std::vector<std::string>{"." + name + ".lock", name}));
    for (const std::string& made : tmp.Names()) {
      struct stat st;
      ASSERT_EQ(lstat((tmp.path() + "/" + made).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u) << made;
      EXPECT_EQ(st.st_uid, geteuid()) << made;
    }
    PlatformHandle client = Join(path);
    EXPECT_NE(client, kPlatformInvalidHandle) << PlatformPipeLastError();
    if (client != kPlatformInvalidHandle) PlatformPipeCloseHandle(client);
    ASSERT_EQ(write(stop[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(tmp.Names(), std::vector<std::string>{});
    for (int end : {ready[0], ready[1], stop[0], stop[1]}) close(end);
  }
}

TEST(PlatformPipePosixTest, SocketAndGuardAreMode0600WhateverTheUmask) {
  AsEveryUser([] { ExpectMode0600WhateverTheUmask(); });
}

// Anything at the guard's name that is no plain file of ours (a folder, a socket, a FIFO, a link
// to a folder) is not ours to use: access denied, as for another user's file there.
TEST(PlatformPipePosixTest, WhatIsNoGuardFileAtItsNameIsAccessDenied) {
  PrivateTmpDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  std::string path = UniquePath("guardname");
  std::string socket_file = SocketFile(path);
  std::string guard = tmp.path() + "/." + socket_file.substr(socket_file.rfind('/') + 1) + ".lock";
  const std::vector<std::pair<const char*, std::function<bool()>>> cases = {
      {"folder", [&] { return mkdir(guard.c_str(), 0700) == 0; }},
      {"fifo", [&] { return mkfifo(guard.c_str(), 0600) == 0; }},
      {"link to a folder", [&] { return symlink(tmp.path().c_str(), guard.c_str()) == 0; }},
      {"socket",
       [&] {
         int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address = {};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, guard.c_str(), sizeof address.sun_path - 1);
         bool made = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         close(fd);
         return made;
       }},
  };
  for (const auto& [what, make] : cases) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(make());
    EXPECT_EQ(Serve(path), kPlatformInvalidHandle);
    EXPECT_EQ(PlatformPipeLastError(), ERROR_ACCESS_DENIED_CODE);
    struct stat st;
    EXPECT_NE(lstat(socket_file.c_str(), &st), 0);  // no socket made for it
    if (rmdir(guard.c_str()) != 0) unlink(guard.c_str());
  }
}

// A socket with a second name is no pipe of ours: where the system lets them (with
// fs.protected_hardlinks=0), anybody may hard-link somebody's socket onto the pipe's name, or
// rename a link of theirs there. A server's own socket has two names for a moment while it
// takes the pipe's; a client waits that moment out.
TEST(PlatformPipePosixTest, ASocketWithASecondNameIsRefusedSaveInItsServersMoment) {
  AsEveryUser([] {
    PrivateTmpDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    ASSERT_EQ(mkdir((tmp.path() + "/private").c_str(), 0700), 0);
    std::string path = UniquePath("hardlink");
    {
      RawListener elsewhere(tmp.path() + "/private/agent");
      ASSERT_EQ(link(elsewhere.file.c_str(), SocketFile(path).c_str()), 0);
      EXPECT_EQ(Join(path), kPlatformInvalidHandle);
      EXPECT_EQ(PlatformPipeLastError(), ERROR_ACCESS_DENIED_CODE);
      EXPECT_FALSE(elsewhere.Joined());
      ASSERT_EQ(unlink(SocketFile(path).c_str()), 0);
    }
    // A server's socket whose second name goes a little later, as a server's own does.
    PlatformHandle server = Serve(path);
    ASSERT_NE(server, kPlatformInvalidHandle) << PlatformPipeLastError();
    std::string second = tmp.path() + "/private/second";
    ASSERT_EQ(link(SocketFile(path).c_str(), second.c_str()), 0);
    std::thread publisher([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      unlink(second.c_str());
    });
    PlatformHandle client = Join(path);
    publisher.join();
    EXPECT_NE(client, kPlatformInvalidHandle) << PlatformPipeLastError();
    if (client != kPlatformInvalidHandle) PlatformPipeCloseHandle(client);
    PlatformPipeCloseHandle(server);
  });
}

// A pipe lives only in a folder where no other user can rename or remove what is ours: one
// that others may write in must be sticky, as /tmp is. Elsewhere a server makes nothing and a
// client joins nothing, not even a socket of its own user that is there.
TEST(PlatformPipePosixTest, APipeLivesOnlyInAFolderWhereOthersCannotRenameIt) {
  AsEveryUser([] {
    const struct {
      mode_t mode;
      bool usable;
    } cases[] = {{0700, true},  {0755, true},  {01777, true}, {01770, true},
                 {0777, false}, {0770, false}, {0730, false}, {0703, false}};
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << std::oct << c.mode);
      PrivateTmpDir tmp(c.mode);
      ASSERT_FALSE(tmp.path().empty());
      std::string path = UniquePath("folder");
      PlatformHandle server = Serve(path);
      if (c.usable) {
        ASSERT_NE(server, kPlatformInvalidHandle) << PlatformPipeLastError();
        PlatformHandle client = Join(path);
        EXPECT_NE(client, kPlatformInvalidHandle) << PlatformPipeLastError();
        if (client != kPlatformInvalidHandle) PlatformPipeCloseHandle(client);
        PlatformPipeCloseHandle(server);
        continue;
      }
      EXPECT_EQ(server, kPlatformInvalidHandle);
      EXPECT_EQ(PlatformPipeLastError(), ERROR_ACCESS_DENIED_CODE);
      EXPECT_EQ(tmp.Names(), std::vector<std::string>{});
      RawListener planted(SocketFile(path));
      EXPECT_EQ(Join(path), kPlatformInvalidHandle);
      EXPECT_EQ(PlatformPipeLastError(), ERROR_ACCESS_DENIED_CODE);
      EXPECT_FALSE(planted.Joined());
    }
  });
}

// Sets a file's times to age seconds ago.
bool Age(const std::string& path, int age) {
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= age;
  times[1] = times[0];
  return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// A server killed while it makes its socket leaves its staging folder behind. The next server
// of the user removes such folders once their makers are gone, and any left long ago (their
// makers' numbers may be another process's by now), but nothing that may still be in use or
// that is not such a folder of ours.
TEST(PlatformPipePosixTest, StagingFoldersOfKilledServersAreRemovedByTheNext) {
  AsEveryUser([] {
    PrivateTmpDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    const std::string killed_path = UniquePath("killed");
    pid_t child = fork();
    if (child == 0) {
      // Killed right before its listening socket gets the pipe's name.
      PlatformPipeSetPathProbe([](const char* at) {
        if (std::strstr(at, ".lock") == nullptr) _exit(0);
      });
      Serve(killed_path);
      _exit(1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string dead = ".kp" + std::to_string(child) + "-";
    const std::string alive = ".kp" + std::to_string(getpid()) + "-";
    std::vector<std::string> left;
    for (const std::string& name : tmp.Names())
      if (name.rfind(dead, 0) == 0) left.push_back(name);
    ASSERT_EQ(left.size(), 1u);
    struct stat st;
    ASSERT_EQ(lstat((tmp.path() + "/" + left[0] + "/s").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    ASSERT_TRUE(Age(tmp.path() + "/" + left[0], 60));
    const struct {
      std::string name;
      int age;
      bool folder;
      bool removed;
    } cases[] = {
        {dead + "fresh0", 0, true, false},     // its maker's number may be another namespace's
        {alive + "inuse0", 60, true, false},   // its maker may still be making it
        {alive + "oldold", 7200, true, true},  // left long ago, whoever has its number now
        {".kpOldOne", 7200, true, true},       // of an older server, without its maker's number
        {".kpNewOne", 60, true, false},        {dead + "plain0", 60, false, false},  // no folder
        {dead + "toolong", 7200, true, false},  // no staging folder's name
    };
    for (const auto& c : cases) {
      std::string at = tmp.path() + "/" + c.name;
      if (c.folder) {
        ASSERT_EQ(mkdir(at.c_str(), 0700), 0) << c.name;
      } else {
        FILE* plain = std::fopen(at.c_str(), "w");
        ASSERT_NE(plain, nullptr);
        std::fclose(plain);
      }
      ASSERT_TRUE(Age(at, c.age)) << c.name;
    }
    // A folder of a dead maker that holds something else than its socket keeps it.
    const std::string holding = tmp.path() + "/" + dead + "holds0";
    ASSERT_EQ(mkdir(holding.c_str(), 0700), 0);
    FILE* kept = std::fopen((holding + "/mine").c_str(), "w");
    ASSERT_NE(kept, nullptr);
    std::fclose(kept);
    ASSERT_TRUE(Age(holding, 60));
    // Another user's (only root can arrange that).
    const std::string theirs = tmp.path() + "/" + dead + "theirs";
    if (geteuid() == 0) {
      ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
      ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
      ASSERT_TRUE(Age(theirs, 7200));
    }

    const std::string path = UniquePath("next");
    PlatformHandle server = Serve(path);
    ASSERT_NE(server, kPlatformInvalidHandle) << PlatformPipeLastError();
    std::vector<std::string> names = tmp.Names();
    auto there = [&](const std::string& name) {
      return std::find(names.begin(), names.end(), name) != names.end();
    };
    EXPECT_FALSE(there(left[0]));
    for (const auto& c : cases) EXPECT_EQ(there(c.name), !c.removed) << c.name;
    EXPECT_TRUE(there(dead + "holds0"));
    EXPECT_EQ(lstat((holding + "/mine").c_str(), &st), 0);
    if (geteuid() == 0) {
      EXPECT_TRUE(there(dead + "theirs"));
    }
    // The killed one's guard is nobody's now: the name serves again.
    PlatformPipeCloseHandle(server);
    ASSERT_NO_FATAL_FAILURE(ExpectNobodyServingThenServed(killed_path));
  });
}

// The other side of these runs in a child process under another user id, so only root can
// arrange it.
class OtherUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    char pattern[] = "/tmp/korvo-pipe-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    chmod(dir_.c_str(), 01777);  // shared, as /tmp is
    const char* old = getenv("TMPDIR");
    had_tmpdir_ = old != nullptr;
    if (had_tmpdir_) old_tmpdir_ = old;
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (dir_.empty()) return;
    if (had_tmpdir_)
      setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    rmdir(dir_.c_str());
  }
  // Runs body in a child under user and group 65534; its exit status, or -1.
  static pid_t Spawn(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
      _exit(body());
    }
    return pid;
  }
  static int Reap(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string dir_;
  std::string old_tmpdir_;
  bool had_tmpdir_ = false;
};

TEST_F(OtherUserTest, ClientRefusesAServerOfAnotherUser) {
  std::string path = UniquePath("other-server");
  int ready[2], stop[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(stop), 0);
  pid_t child = Spawn([&] {
    PlatformHandle server = Serve(path);
    char byte = server == kPlatformInvalidHandle ? 'n' : 'y';
    if (write(ready[1], &byte, 1) != 1) return 3;
    if (read(stop[0], &byte, 1) != 1) return 4;  // serve until the parent has tried
    return server != kPlatformInvalidHandle && PlatformPipeCloseHandle(server) ? 0 : 2;
  });
  ASSERT_GT(child, 0);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'y');
  EXPECT_EQ(Join(path), kPlatformInvalidHandle);
  EXPECT_EQ(PlatformPipeLastError(), ERROR_ACCESS_DENIED_CODE);
  ASSERT_EQ(write(stop[1], "x", 1), 1);
  EXPECT_EQ(Reap(child), 0);
  for (int fd : {ready[0], ready[1], stop[0], stop[1]}) close(fd);
}

TEST_F(OtherUserTest, ServerOfTheUserIsClosedToAnotherUser) {
  std::string path = UniquePath("other-client");
  PlatformHandle server = Serve(path);
  ASSERT_NE(server, kPlatformInvalidHandle);
  pid_t child = Spawn([&] {
    PlatformHandle client = Join(path);
    return client == kPlatformInvalidHandle && PlatformPipeLastError() == ERROR_ACCESS_DENIED_CODE
               ? 0
               : 1;
  });
  ASSERT_GT(child, 0);
  EXPECT_EQ(Reap(child), 0);
  // The server was not disturbed and still takes its own user's client.
  PlatformOverlapped rx = {};
  char buffer[16];
  uint32_t count = 0;
  EXPECT_FALSE(PlatformPipeReadFile(server, buffer, sizeof buffer, &count, &rx));
  EXPECT_EQ(PlatformPipeLastError(), ERROR_PIPE_LISTENING_CODE);
  PlatformHandle client = Join(path);
  EXPECT_NE(client, kPlatformInvalidHandle);
  PlatformPipeCloseHandle(client);
  PlatformPipeCloseHandle(server);
}

// Another user can neither hold the one instance of our pipe nor make our clients believe a
// server is busy: the guard is a file of ours that they cannot open.
TEST_F(OtherUserTest, AnotherUserCanNeitherHoldNorFakeTheGuard) {
  std::string path = UniquePath("guard");
  std::string file = SocketFile(path);
  std::string guard = dir_ + "/." + file.substr(file.rfind('/') + 1) + ".lock";
  PlatformHandle server = Serve(path);
  ASSERT_NE(server, kPlatformInvalidHandle) << PlatformPipeLastError();
  pid_t child = Spawn([&] {
    int fd = open(guard.c_str(), O_RDWR | O_NOFOLLOW);
    return fd < 0 && errno == EACCES ? 0 : 1;
  });
  EXPECT_EQ(Reap(child), 0);
  PlatformPipeCloseHandle(server);

  // Their own file at the guard's name, locked, beside a dead server's socket file: our
  // client sees nobody serving, not a busy pipe, and our server refuses their file.
  int ready[2], stop[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(stop), 0);
  child = Spawn([&] {
    int fd = open(guard.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    char byte = fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 'y' : 'n';
    if (write(ready[1], &byte, 1) != 1) return 3;
    if (read(stop[0], &byte, 1) != 1) return 4;
    unlink(guard.c_str());
    return 0;
  });
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, file.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
  EXPECT_EQ(Join(path), kPlatformInvalidHandle);
  EXPECT_EQ(PlatformPipeLastError(), ERROR_FILE_NOT_FOUND_CODE);
  EXPECT_EQ(Serve(path), kPlatformInvalidHandle);
  EXPECT_EQ(PlatformPipeLastError(), ERROR_ACCESS_DENIED_CODE);
  ASSERT_EQ(write(stop[1], "x", 1), 1);
  EXPECT_EQ(Reap(child), 0);
  // Their file gone, our server replaces the dead one's socket and serves.
  server = Serve(path);
  EXPECT_NE(server, kPlatformInvalidHandle) << PlatformPipeLastError();
  PlatformPipeCloseHandle(server);
  unlink(file.c_str());
  for (int end : {ready[0], ready[1], stop[0], stop[1]}) close(end);
}

// In a shared TMPDIR another user plants a link at our pipe's name to a socket of ours in a
// folder they cannot even read; or the socket file at the name is theirs. Our client joins
// neither, though the socket's server is one of ours (here: root).
TEST_F(OtherUserTest, ClientJoinsNeitherAnotherUsersLinkNorTheirSocketFile) {
  ASSERT_EQ(mkdir((dir_ + "/private").c_str(), 0700), 0);
  std::string link_path = UniquePath("other-link");
  auto agent_holder = std::make_unique<RawListener>(dir_ + "/private/agent");
  RawListener& agent = *agent_holder;
  pid_t child = Spawn([&] { return symlink(agent.file.c_str(), SocketFile(link_path).c_str()); });
  ASSERT_EQ(Reap(child), 0);
  struct stat st;
  ASSERT_EQ(lstat(SocketFile(link_path).c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(Join(link_path), kPlatformInvalidHandle);
  EXPECT_EQ(PlatformPipeLastError(), ERROR_ACCESS_DENIED_CODE);
  EXPECT_FALSE(agent.Joined());
  unlink(SocketFile(link_path).c_str());

  std::string socket_path = UniquePath("other-file");
  RawListener theirs(SocketFile(socket_path));
  ASSERT_EQ(chown(theirs.file.c_str(), 65534, 65534), 0);
  EXPECT_EQ(Join(socket_path), kPlatformInvalidHandle);
  EXPECT_EQ(PlatformPipeLastError(), ERROR_ACCESS_DENIED_CODE);
  EXPECT_FALSE(theirs.Joined());
  agent_holder.reset();
  EXPECT_EQ(rmdir((dir_ + "/private").c_str()), 0);
}

// Another user's folder at the guard's name is another user's file there: access denied.
TEST_F(OtherUserTest, AnotherUsersFolderAtTheGuardsNameIsAccessDenied) {
  std::string path = UniquePath("guard-folder");
  std::string file = SocketFile(path);
  std::string guard = dir_ + "/." + file.substr(file.rfind('/') + 1) + ".lock";
  pid_t child = Spawn([&] { return mkdir(guard.c_str(), 0755); });
  ASSERT_EQ(Reap(child), 0);
  EXPECT_EQ(Serve(path), kPlatformInvalidHandle);
  EXPECT_EQ(PlatformPipeLastError(), ERROR_ACCESS_DENIED_CODE);
  struct stat st;
  EXPECT_NE(lstat(file.c_str(), &st), 0);
  rmdir(guard.c_str());
}

// A TMPDIR of another user is theirs to rename in, sticky or not: even root neither serves
// nor joins a pipe there.
TEST_F(OtherUserTest, AFolderOfAnotherUserHoldsNoPipe) {
  const std::string theirs = dir_ + "/theirs";
  ASSERT_EQ(mkdir(theirs.c_str(), 01755), 0);
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  setenv("TMPDIR", theirs.c_str(), 1);
  const std::string path = UniquePath("their-folder");
  EXPECT_EQ(Serve(path), kPlatformInvalidHandle);
  EXPECT_EQ(PlatformPipeLastError(), ERROR_ACCESS_DENIED_CODE);
  {
    RawListener planted(SocketFile(path));
    EXPECT_EQ(Join(path), kPlatformInvalidHandle);
    EXPECT_EQ(PlatformPipeLastError(), ERROR_ACCESS_DENIED_CODE);
    EXPECT_FALSE(planted.Joined());
  }
  setenv("TMPDIR", dir_.c_str(), 1);
  EXPECT_EQ(rmdir(theirs.c_str()), 0);
}

#endif  // _WIN32

}  // namespace
}  // namespace korvo
