// A pipe server that serves its pipe and standard input from one thread, asleep whenever
// neither has anything for it:
//
//   pipe_wait            -> serves the pipe \\.\pipe\korvo_example
//   pipe_wait NAME       -> serves the pipe \\.\pipe\NAME
//
// Every line typed goes to the client, everything the client sends is printed, and so is the
// module's journal; the end of standard input ends the program. The endpoint's wake
// (PipeWaitHandle) sits in the program's own wait beside standard input: poll on POSIX, where
// it is an eventfd, WaitForMultipleObjects on Win32, where it is an event. PipeWaitStep runs one
// step of the endpoint and says whether anything wanted is there; only when nothing is does the
// program sleep, for at most the time the step named (-1: until something comes). Idle, it
// wakes up not once. Try it with socat or with KorvoTest as the client.
#include <korvo/pipes/Korvo.h>
#include <korvo/startup/startup.h>

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace {

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Sleeps until the wake is set or standard input has something, at most sleep_ms (-1: no
// limit); false at the end of standard input, else true with what it gave in *input.
bool Sleep(korvo::PlatformWaitHandle wake, int32_t sleep_ms, std::string* input) {
  char buffer[4096];
  input->clear();
#ifdef _WIN32
  HANDLE handles[2] = {reinterpret_cast<HANDLE>(wake), GetStdHandle(STD_INPUT_HANDLE)};
  DWORD which = WaitForMultipleObjects(2, handles, FALSE, sleep_ms < 0 ? INFINITE : sleep_ms);
  if (which != WAIT_OBJECT_0 + 1) return true;
  DWORD n = 0;
  if (!ReadFile(handles[1], buffer, sizeof buffer, &n, nullptr) || n == 0) return false;
#else
  pollfd sources[2] = {{static_cast<int>(wake), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  if (poll(sources, 2, sleep_ms) <= 0 || sources[1].revents == 0) return true;
  ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
  if (n <= 0) return false;
#endif
  input->assign(buffer, static_cast<size_t>(n));
  return true;
}

int Run(const std::string& name) {
  korvo::TPipe* server = korvo::PipeOpen(name, "TimeOut=50");  // no host: a server
  const korvo::PlatformWaitHandle wake = korvo::PipeWaitHandle(server);
  if (wake == korvo::kPlatformInvalidHandle) return 1;
  for (;;) {
    int32_t sleep_ms = -1;
    const int32_t ready =
        korvo::PipeWaitStep(server, korvo::kPipeReadyRx | korvo::kPipeReadyJournal, &sleep_ms);
    if (ready & korvo::kPipeReadyRx) Print(korvo::PipeReceive(server, 65536));
    if (ready & korvo::kPipeReadyJournal) Print(korvo::PipeTakeJournal());
    if (ready != 0) continue;  // look again before sleeping: more may be there
    std::string input;
    if (!Sleep(wake, sleep_ms, &input)) break;
    if (!input.empty()) korvo::PipeSend(server, input);
  }
  korvo::PipeClose(server);
  Print(korvo::PipeTakeJournal());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  korvo::StartModules();
  int status = Run(argc > 1 ? argv[1] : "korvo_example");
  korvo::StopModules();
  return status;
}
