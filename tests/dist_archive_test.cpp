// The programs as they are handed on: KorvoServe and KorvoTest from the unpacked archive
// (tests/dist_unpack.cmake unpacks it before this suite runs, into a short folder of its own),
// chatting over \\.\pipe\test as two console windows would. On POSIX the pipe is a socket in a
// TMPDIR of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "tests/process_util.h"

namespace korvo::testing {
namespace {

const std::chrono::seconds kDeadline(30);

// The folder dist_unpack unpacked the archive into, below the short one it named in its file.
std::string DistFolder() {
  std::string at = ReadFile(KORVO_DIST_AT);
  while (!at.empty() && (at.back() == '\n' || at.back() == '\r')) at.pop_back();
  return at + "/unpacked/" KORVO_DIST_FOLDER;
}

TEST(DistArchive, TheUnpackedProgramsChatAndExitTypedAtTheServerEndsTheClient) {
  const std::string folder = DistFolder();
  TempDir tmp;
  std::map<std::string, std::string> env = {{"TMPDIR", tmp.path()}};
  ChildProcess server(folder + "/KorvoServe" KORVO_EXE_SUFFIX, {}, env);
  ASSERT_TRUE(server.WaitForText("CreateNamedPipe Code 0\r\n", kDeadline)) << server.Output();
  ChildProcess client(folder + "/KorvoTest" KORVO_EXE_SUFFIX, {"-BornKillLog"}, env);
  ASSERT_TRUE(client.WaitForText("Connected Code 0\r\n", kDeadline)) << client.Output();
  ASSERT_TRUE(server.WaitForText("Connected Code 0\r\n", kDeadline)) << server.Output();

  ASSERT_TRUE(client.Write("hello from the archive\n"));
  EXPECT_TRUE(server.WaitForText(" => hello from the archive\r\n", kDeadline)) << server.Output();
  ASSERT_TRUE(server.Write("and back\n"));
  EXPECT_TRUE(client.WaitForText(" => and back\r\n", kDeadline)) << client.Output();

  ASSERT_TRUE(server.Write("exit\n"));
  EXPECT_EQ(client.Wait(kDeadline), 0) << client.Output();
  EXPECT_NE(client.Output().find("=> exit\r\n"), std::string::npos) << client.Output();
  EXPECT_NE(client.Output().find("\\\\.\\pipe\\test Close Code 0\r\n"), std::string::npos)
      << client.Output();
  EXPECT_TRUE(server.WaitForText("Close Code 109\r\n", kDeadline)) << server.Output();
  // The switch of the README: the log lands next to the unpacked program.
  EXPECT_FALSE(ReadFile(folder + "/BORNKILL.LOG").empty());
  server.Kill();
}

}  // namespace
}  // namespace korvo::testing
