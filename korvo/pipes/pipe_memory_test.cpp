// The pipe layer's calls under refused allocations, every operator new of a server and client
// round refused in turn (the switch of the test program's operator new belongs to the core,
// above the platform layer, so the sweep runs here, where both meet); and on POSIX the pipe
// folder's rules as this module's journal shows them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "korvo/core/failing_new.h"
#include "korvo/pipes/pipe_test_util.h"
#include "korvo/platform/errors.h"
#include "korvo/platform/pipe.h"
#include "korvo/platform/pipe_test_util.h"

#ifndef _WIN32
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#endif

namespace korvo::testing {
namespace {

#ifndef _WIN32
// A TMPDIR of the test's own, with the given mode, for as long as it lives.
class OwnTmpDir {
 public:
  explicit OwnTmpDir(mode_t mode = 0700) {
    char pattern[] = "/tmp/korvo-mem-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    chmod(dir_.c_str(), mode);
    const char* old = getenv("TMPDIR");
    if (old != nullptr) old_ = old;
    had_ = old != nullptr;
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  ~OwnTmpDir() {
    if (dir_.empty()) return;
    if (had_)
      setenv("TMPDIR", old_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    for (const std::string& name : Names()) {
      const std::string at = dir_ + "/" + name;
      for (const char* inner : {"/s", "/agent"}) unlink((at + inner).c_str());
      if (rmdir(at.c_str()) != 0) unlink(at.c_str());
    }
    rmdir(dir_.c_str());
  }
  const std::string& path() const { return dir_; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(dir_.c_str())) {
      while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(dir);
    }
    return names;
  }

 private:
  std::string dir_;
  std::string old_;
  bool had_ = false;
};

int OpenDescriptors() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++n;
    closedir(dir);
  }
  return n;
}
#endif

// What one round gave, kept in room made before it: nothing of the record allocates.
struct Round {
  bool escaped = false;  // an exception left a pipe call
  uint32_t server_error = 0;
  uint32_t client_error = 0;
  uint32_t read_error = 0;        // of the server's read once the client has joined
  bool left_outstanding = false;  // that read failed, yet it is outstanding
  uint32_t moved = 0;             // bytes the server received
};

// A server, its client, five bytes from the client to the server, both closed.
void RunRound(const std::string& path, Round* round) {
  try {
    char rx[16];
    uint32_t count = 0;
    PlatformOverlapped server_rx = {};
    PlatformOverlapped client_tx = {};
    PlatformHandle server = Serve(path);
    if (server == kPlatformInvalidHandle) {
      round->server_error = PlatformPipeLastError();
      return;
    }
    PlatformPipeReadFile(server, rx, sizeof rx, &count, &server_rx);  // listening
    PlatformHandle client = Join(path);
    if (client == kPlatformInvalidHandle) {
      round->client_error = PlatformPipeLastError();
    } else {
      bool read = PlatformPipeReadFile(server, rx, sizeof rx, &count, &server_rx);
      round->read_error = read ? 0 : PlatformPipeLastError();
      const bool pending = round->read_error == ERROR_IO_PENDING_CODE;
      round->left_outstanding =
          !read && !pending &&
          !PlatformPipeGetOverlappedResult(server, &server_rx, &count, false) &&
          PlatformPipeLastError() == ERROR_IO_INCOMPLETE_CODE;
      bool wrote = PlatformPipeWriteFile(client, "hello", 5, &count, &client_tx) ||
                   (PlatformPipeLastError() == ERROR_IO_PENDING_CODE &&
                    PlatformPipeGetOverlappedResult(client, &client_tx, &count, true));
      if (pending) {
        if (!wrote) PlatformPipeCancelIo(server, &server_rx);
        read = PlatformPipeGetOverlappedResult(server, &server_rx, &count, true);
      }
      if (read) round->moved = count;
      PlatformPipeCloseHandle(client);
    }
    PlatformPipeCloseHandle(server);
  } catch (...) {
    round->escaped = true;
  }
}

// Refused where it comes, an allocation makes its call fail with ERROR_NOT_ENOUGH_MEMORY and
// nothing else: no exception leaves a call, nothing made on the way stays (no socket, guard or
// staging folder, no descriptor), and the pipe's name is free for the next server at once.
TEST(PipeMemoryTest, EveryRefusedAllocationOfAPipeRoundFailsCleanly) {
#ifndef _WIN32
  OwnTmpDir tmp;
  ASSERT_FALSE(tmp.path().empty());
#endif
  const std::string path = "\\\\.\\pipe\\korvo-mem-" + std::to_string(PlatformProcessId());
  Round undisturbed;
  RunRound(path, &undisturbed);  // also makes what lives on: the I/O thread, the handle set
  ASSERT_FALSE(undisturbed.escaped);
  ASSERT_EQ(undisturbed.moved, 5u);
#ifndef _WIN32
  const int descriptors = OpenDescriptors();
#endif
  int refused = 0;
  for (int n = 1; n < 10000; ++n) {
    bool through = false;
    for (const bool only_one : {true, false}) {
      SCOPED_TRACE(::testing::Message()
                   << (only_one ? "only operator new " : "every operator new from ") << n);
      Round round;
      if (only_one)
        FailNthNew(n);
      else
        FailNewFrom(n);
      RunRound(path, &round);
      const bool pending = FailNewPending();
      FailNthNew(0);
      if (!only_one && pending) through = true;
      if (!pending) ++refused;
      EXPECT_FALSE(round.escaped);
      EXPECT_FALSE(round.left_outstanding);
      for (uint32_t code : {round.server_error, round.client_error}) {
        if (code != 0) {
          EXPECT_EQ(code, ERROR_NOT_ENOUGH_MEMORY_CODE);
        }
      }
      if (round.read_error != 0 && round.read_error != ERROR_IO_PENDING_CODE) {
        EXPECT_EQ(round.read_error, ERROR_NOT_ENOUGH_MEMORY_CODE);
      }
      if (pending) {
        EXPECT_EQ(round.moved, 5u);
      }
#ifndef _WIN32
      EXPECT_EQ(tmp.Names(), std::vector<std::string>{});
      EXPECT_EQ(OpenDescriptors(), descriptors);
#endif
      // Read back: the name serves the next round as if nothing had happened.
      Round after;
      RunRound(path, &after);
      EXPECT_FALSE(after.escaped);
      EXPECT_EQ(after.server_error, 0u);
      EXPECT_EQ(after.client_error, 0u);
      EXPECT_EQ(after.moved, 5u);
      if (::testing::Test::HasFailure()) return;
    }
    if (through) break;
  }
#ifndef _WIN32
  EXPECT_GT(refused, 0);  // the Win32 calls hand the path to the system and allocate nothing
#endif
}

#ifndef _WIN32
// A client that refuses a pipe for where it is journals code 5: in a TMPDIR where others may
// rename entries (no sticky bit), and for a socket with a second name, such as a hard link of
// somebody's socket made onto the pipe's name.
TEST_F(PipeModuleTest, AClientRefusingAPipeForWhereItIsJournalsAccessDenied) {
  for (const bool hard_link : {false, true}) {
    SCOPED_TRACE(hard_link ? "hard link" : "folder without sticky bit");
    OwnTmpDir tmp(hard_link ? 0700 : 0777);
    ASSERT_FALSE(tmp.path().empty());
    const std::string name = UniqueName("refused");
    const std::string socket_file = tmp.path() + "/CoreFxPipe_" + name;
    const std::string elsewhere = tmp.path() + "/.elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string at = hard_link ? elsewhere + "/agent" : socket_file;
    std::strncpy(address.sun_path, at.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    if (hard_link) {
      ASSERT_EQ(link(at.c_str(), socket_file.c_str()), 0);
    }
    TPipe* client = PipeOpen(".\\" + name, "TimeOut=50");
    ASSERT_NE(client, nullptr);
    PipeSend(client, "");
    const std::vector<std::string> lines = TakeLines();
    EXPECT_EQ(CountEvents(lines, "\\\\.\\pipe\\" + name, "CreateFile", 5), 1) << lines.size();
    PipeClose(client);
    close(listener);
    unlink(socket_file.c_str());
  }
}
#endif

}  // namespace
}  // namespace korvo::testing
