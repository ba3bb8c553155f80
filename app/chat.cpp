#include "app/chat.h"

#include "app/modules.h"
#include "console/_ASCIO.h"
#include "core/_alloc.h"
#include "pipes/Korvo.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "strings/_str.h"

namespace korvo {

namespace {

constexpr uint32_t kPassPause = 100;
// Long enough for the output thread to write the last texts before shut-down drops its queue.
constexpr uint32_t kClosingPause = 2000;
constexpr int32_t kReceiveAll = 2147483647;

}  // namespace

std::string ChatPipeName(ChatRole role) { return role == ChatRole::kClient ? ".\\test" : "test"; }

std::string ChatOutgoing(ChatRole role, const std::string& stamp, const std::string& line) {
  if (role == ChatRole::kServer) return line + "\r\n";
  return stamp + " => " + line + "\r\n";
}

bool IsExitText(const std::string& text) {
  // The first 255 bytes, trimmed; no Cyrillic letter folds to an ASCII one, so the case-blind
  // compare of the case tables is the ASCII one here.
  return BSameText(STrim(BoundedString(text)).Str(), "exit");
}

void RunChat(ChatRole role) {
  TPipe* endpoint = PipeOpen(ChatPipeName(role), std::string());
  bool exit_flag = false;
  std::string text;
  while (!exit_flag) {
    text = ReadLine(GetStdIn());
    if (!text.empty()) PipeSend(endpoint, ChatOutgoing(role, TimeStamp(), text));
    text = PipeReceive(endpoint, kReceiveAll);
    if (IsExitText(text)) exit_flag = true;
    if (!text.empty()) WriteLine(GetStdOut(), TimeStamp() + " => " + text);
    if (PipeJournalCount() > 0) WriteLine(GetStdOut(), PipeTakeJournal());
    PlatformSleep(kPassPause);
  }
  PipeClose(endpoint);
  if (PipeJournalCount() > 0) WriteLine(GetStdOut(), PipeTakeJournal());
  PlatformSleep(kClosingPause);
}

int ChatMain(ChatRole role) {
  PlatformSetConsoleProgram(true);
  StartModules();
  RunChat(role);
  StopModules();
  return 0;
}

}  // namespace korvo
