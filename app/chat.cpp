#include "app/chat.h"

#include <korvo/version.h>

#include <algorithm>

#include "korvo/console/_ASCIO.h"
#include "korvo/core/_alloc.h"
#include "korvo/pipes/Korvo.h"
#include "korvo/platform/clock.h"
#include "korvo/platform/console.h"
#include "korvo/platform/interrupt.h"
#include "korvo/platform/pipe.h"
#include "korvo/startup/startup.h"
#include "korvo/strings/_str.h"

namespace korvo {

namespace {

constexpr uint32_t kPassPause = 100;
// Long enough for the output thread to write the last texts before shut-down drops its queue.
constexpr uint32_t kClosingPause = 2000;
constexpr int32_t kReceiveAll = 2147483647;
// How long an interrupted chat takes to end, at most: the pipe is given this long to take the
// lines typed before Ctrl+C, and the output thread what is left of it, kOutputTime at least, to
// write the last texts.
constexpr uint32_t kLastLinesTime = 2000;
constexpr uint32_t kOutputTime = 500;
constexpr uint32_t kLastLinesPause = 10;
// What the output thread may still be writing once its queue is empty: the text it took last.
constexpr uint32_t kLastTextPause = 100;
// While this much typed text waits in the pipe (a peer that does not read), the chat takes no
// more lines from the console: they wait in its queue and then in the system, as they wait
// for a connection, so that memory stays bounded and nothing is lost.
constexpr int64_t kSendTextCap = int64_t{1} << 20;

bool PipeTakesLines(const TPipe* endpoint) {
  return endpoint == nullptr || endpoint->TxText.Length() < kSendTextCap;
}

uint32_t Since(uint32_t start) { return PlatformTickCount() - start; }

// The texts waiting in a console thread's queue.
size_t Queued(TStdIOWrapper* wrapper) {
  if (wrapper == nullptr || wrapper->Thread == nullptr) return 0;
  LatchGuard guard(wrapper->Thread->Latch);
  return wrapper->Thread->Lines == nullptr ? 0 : wrapper->Thread->Lines->size();
}

// After Ctrl+C: the lines typed before it still go out, as they would have in the next passes,
// while a peer is connected and takes them, until kLastLinesTime after the start of the end.
// With no peer connected nothing can go out, and nothing is waited for: a closed pipe's poll
// step would wait out the retry pause. Lines the input thread reads meanwhile are not taken.
void SendTypedLines(TPipe* endpoint, ChatRole role, uint32_t start) {
  if (endpoint == nullptr || !endpoint->Connected) return;
  TStdIn* input = GetStdIn();
  size_t typed = Queued(input);
  std::string line;
  while (endpoint->Connected && Since(start) < kLastLinesTime - kOutputTime) {
    while (typed > 0 && PipeTakesLines(endpoint) && Pop(input->Thread, &line)) {
      --typed;
      if (!line.empty()) TPipe::QueueTx(endpoint, ChatOutgoing(role, TimeStamp(), line));
    }
    if (typed == 0 && endpoint->TxText.Empty() && !endpoint->TxPending) break;
    PipeSend(endpoint, std::string());
    PlatformSleep(kLastLinesPause);
  }
}

// Waits until the output thread has taken every text, for what is left of kLastLinesTime after
// the start of the end but kOutputTime at least, then for the text it took last.
void WaitForOutput(uint32_t start) {
  TStdOut* output = GetStdOut();
  uint32_t limit = std::max(kLastLinesTime, Since(start) + kOutputTime);
  while (Queued(output) > 0 && Since(start) < limit) PlatformSleep(kLastLinesPause);
  PlatformSleep(kLastTextPause);
}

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
  while (!exit_flag && !PlatformInterrupted()) {
    text = PipeTakesLines(endpoint) ? ReadLine(GetStdIn()) : std::string();
    if (!text.empty()) PipeSend(endpoint, ChatOutgoing(role, TimeStamp(), text));
    text = PipeReceive(endpoint, kReceiveAll);
    // The server serves until Ctrl+C, whatever its clients send.
    if (role == ChatRole::kClient && IsExitText(text)) exit_flag = true;
    if (!text.empty()) WriteLine(GetStdOut(), TimeStamp() + " => " + text);
    if (PipeJournalCount() > 0) WriteLine(GetStdOut(), PipeTakeJournal());
    // Output nobody can read any more ends the chat the orderly way too (ChatMain's status 1).
    // Asked after the pass's own calls, which make the console wrappers in their usual order.
    if (StdOutFailure(GetStdOut()) != 0) break;
    PlatformSleep(kPassPause);
  }
  uint32_t start = PlatformTickCount();
  if (!exit_flag) SendTypedLines(endpoint, role, start);
  PipeClose(endpoint);
  if (PipeJournalCount() > 0) WriteLine(GetStdOut(), PipeTakeJournal());
  if (exit_flag)
    PlatformSleep(kClosingPause);
  else
    WaitForOutput(start);
}

bool IsHelpArgument(const std::string& argument) {
#if defined(_WIN32)
  if (argument == "/?") return true;
#endif
  return argument == "--help" || argument == "-h" || IsVersionArgument(argument);
}

bool IsVersionArgument(const std::string& argument) {
  return argument == "--version" || argument == "-V";
}

std::string ChatVersion(ChatRole role) {
  return std::string(role == ChatRole::kClient ? "KorvoTest" : "KorvoServe") +
         " " KORVO_VERSION_TEXT " (korvo)\n";
}

bool IsBornKillLogArgument(const std::string& argument) {
  const std::string name = "-bornkilllog";
  return argument.size() == name.size() &&
         std::equal(argument.begin(), argument.end(), name.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

std::string ChatUsage(ChatRole role) {
  const std::string program = role == ChatRole::kClient ? "KorvoTest" : "KorvoServe";
#if defined(_WIN32)
  const std::string help_switches = "--help | -h | --version | -V | /?";
#else
  const std::string help_switches = "--help | -h | --version | -V";
#endif
  return "Usage: " + program + " [-BornKillLog]\n       " + program + " " + help_switches + "\n";
}

std::string ChatHelp(ChatRole role) {
  const bool client = role == ChatRole::kClient;
  const std::string program = client ? "KorvoTest" : "KorvoServe";
  const std::string pipe = "\\\\.\\pipe\\test";
#if defined(_WIN32)
  const std::string where = pipe + " (a named pipe of this machine)\n";
  const std::string signals = "Ctrl+C or Ctrl+Break";
#else
  const std::string where = pipe + "\nSocket: " + PlatformPipeSocketPath(pipe) +
                            " (the pipe's Unix-domain socket, in $TMPDIR, else /tmp)\n";
  const std::string signals = "Ctrl+C or SIGTERM";
#endif
  std::string text = ChatVersion(role) + ChatUsage(role);
  if (client) {
    text +=
        "Joins the pipe as its client. Each typed line goes out with a time stamp in front;\n"
        "what arrives is printed after the local time stamp, then the pipe's journal lines.\n"
        "Without a server it tries again about every second (\"CreateFile Code 2\") and\n"
        "sends the lines typed meanwhile once it connects.\n";
  } else {
    text +=
        "Serves the pipe for one client at a time. Each typed line goes out as typed; what\n"
        "arrives is printed after the local time stamp, then the pipe's journal lines. When\n"
        "a client leaves it listens for the next one.\n";
  }
  text += "Pipe: " + where;
  if (client) {
    text += "Ends when the text \"exit\" arrives from the pipe, or at " + signals +
            ", the orderly way:\n";
  } else {
    text += "Ends at " + signals + " (a client's \"exit\" does not end it), the orderly way:\n";
  }
  text +=
      "the lines already typed are sent, the pipe is closed (\"Close Code 0\") and the exit\n"
      "status is 0.\n"
      "-BornKillLog (any letter case) writes a line for every object's birth and death to\n"
      "BORNKILL.LOG beside the program.\n";
  return text;
}

int ChatMain(ChatRole role, int argc, char** argv) {
  // An argument the program does not know is refused before anything starts, as other
  // programs refuse theirs: one line naming it, the usage, status 2.
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i] != nullptr ? argv[i] : "";
    if (IsHelpArgument(argument) || IsBornKillLogArgument(argument)) continue;
    std::string text = std::string(role == ChatRole::kClient ? "KorvoTest" : "KorvoServe") +
                       ": unknown option '" + argument + "'\n" + ChatUsage(role);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && IsHelpArgument(argv[i])) {
      // --version alone is one line, as GNU programs give it; any other help switch wins.
      bool version_only = true;
      for (int j = 1; j < argc; ++j)
        if (argv[j] != nullptr && IsHelpArgument(argv[j]) && !IsVersionArgument(argv[j]))
          version_only = false;
      std::string help = version_only ? ChatVersion(role) : ChatHelp(role);
      std::fwrite(help.data(), 1, help.size(), stdout);
      std::fflush(stdout);
      return 0;
    }
  }
  PlatformSetConsoleProgram(true);
  // Ctrl+C (and SIGTERM) end the chat the orderly way: pipe closed, output written, modules
  // shut down.
  PlatformCatchInterrupts();
  StartModules();
  RunChat(role);
  const int status = StdOutFailure(GetStdOut()) != 0 ? 1 : 0;
  StopModules();
  return status;
}

}  // namespace korvo
