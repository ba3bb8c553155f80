/*
 * Checks the chat's text rules by direct calls, without running the loop or opening a pipe: which
 * received texts count as the exit word, and what each role sends and opens.
 */
#include "app/chat.h"

#include <gtest/gtest.h>

#include <string>

namespace korvo {
namespace {

TEST(Chat, ExitEndsInAnyCaseWithBlanksAround) {
  for (const char* text : {"exit", "EXIT", "Exit", "eXiT", "exit\r\n", "  exit  ", "\texit\r\n",
                           "\r\n exit \r\n", "\x01\x1f exit \x20"}) {
    EXPECT_TRUE(IsExitText(text)) << text;
  }
}

TEST(Chat, OtherTextsDoNotEnd) {
  for (const char* text : {"", "ex", "it", "exit now", "exit exit", "exits", "e xit", "quit",
                           "2024.01.02-03:04:05 => exit\r\n", "\xC5XIT", "exit.",
                           // bytes above 127 are no blanks: 160 is the no-break space of 1251
                           "\240exit", "exit\240", "\377exit"}) {
    EXPECT_FALSE(IsExitText(text)) << text;
  }
}

TEST(Chat, OnlyTheFirst255BytesCount) {
  // 4 + 251 = 255 bytes fill the limit exactly, so the text appended below is cut off before the
  // trim and cannot spoil the match.
  std::string padded = "exit" + std::string(251, ' ');
  EXPECT_TRUE(IsExitText(padded + "whatever follows"));
  std::string late = std::string(251, ' ') + "exit";
  EXPECT_TRUE(IsExitText(late));
  EXPECT_FALSE(IsExitText(std::string(252, ' ') + "exit"));  // cut to "exi"
}

TEST(Chat, TypedLinesGoOutStampedFromTheClientAndAsTypedFromTheServer) {
  EXPECT_EQ(ChatOutgoing(ChatRole::kClient, "2024.01.02-03:04:05", "hello"),
            "2024.01.02-03:04:05 => hello\r\n");
  // The server's line carries no stamp, so a typed "exit" still matches IsExitText at the client
  // once CR LF is trimmed.
  EXPECT_EQ(ChatOutgoing(ChatRole::kServer, "2024.01.02-03:04:05", "exit"), "exit\r\n");
  EXPECT_EQ(ChatPipeName(ChatRole::kClient), ".\\test");
  EXPECT_EQ(ChatPipeName(ChatRole::kServer), "test");
}

}  // namespace
}  // namespace korvo
