// The standard-stream calls sent through stream buffers instead of the process's own streams.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "korvo/platform/console.h"

namespace korvo {
namespace {

// A stream buffer whose sync can be made to fail.
class Sink : public std::stringbuf {
 public:
  bool fail_sync = false;
  int syncs = 0;

 protected:
  int sync() override {
    ++syncs;
    return fail_sync ? -1 : 0;
  }
};

TEST(StdStreamRedirect, ReadsLinesAndWritesThroughTheBuffers) {
  std::stringbuf input("one\r\ntwo\nthree\rfour");
  Sink output;
  PlatformStdIOResult();
  PlatformRedirectStdStreams(&input, &output);
  std::vector<std::string> lines;
  while (!PlatformStdInEof()) lines.push_back(PlatformStdInReadLine());
  PlatformStdOutWrite("a");
  PlatformStdOutWrite("b\r\n");
  PlatformStdOutFlush();
  output.fail_sync = true;
  PlatformStdOutFlush();
  uint32_t failed = PlatformStdIOResult();
  PlatformRedirectStdStreams(nullptr, nullptr);

  EXPECT_EQ((std::vector<std::string>{"one", "two", "three", "four"}), lines);
  EXPECT_EQ("ab\r\n", output.str());
  EXPECT_EQ(2, output.syncs);
  EXPECT_EQ(29u, failed);
}

}  // namespace
}  // namespace korvo
