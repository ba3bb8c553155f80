// A pipe server and its client in one process, both driven by polling from this one thread,
// with the pipe module's journal printed as it fills:
//
//   pipe_pair            -> the pipe \\.\pipe\korvo_example
//   pipe_pair NAME       -> the pipe \\.\pipe\NAME
//
// The client sends "hello", the server answers, both close. Neither PipeSend nor PipeReceive
// ever waits for the pipe: each runs one step of the endpoint and returns, so one thread can
// drive any number of endpoints. On Linux the pipe is the socket $TMPDIR/CoreFxPipe_NAME.
#include <korvo/pipes/Korvo.h>
#include <korvo/startup/startup.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

void PrintJournal() {
  // Each line reads "time stamp => \\.\pipe\NAME event Code n" and ends in CR LF.
  std::string journal = korvo::PipeTakeJournal();
  std::fwrite(journal.data(), 1, journal.size(), stdout);
  std::fflush(stdout);
}

int Run(const std::string& name) {
  // Short retry pauses: an endpoint that cannot open its pipe waits TimeOut ms before its
  // next step tries again.
  const std::string options = "TimeOut=50";
  korvo::TPipe* server = korvo::PipeOpen(name, options);  // no host: a server of this machine
  korvo::PipeReceive(server, 0);                          // its first step creates the pipe
  korvo::TPipe* client = korvo::PipeOpen(".\\" + name, options);  // "." is this machine
  korvo::PipeSend(client, "hello\r\n");
  PrintJournal();

  std::string at_server, at_client;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool answered = false;
  while (std::chrono::steady_clock::now() < end && at_client.empty()) {
    at_server += korvo::PipeReceive(server, 65536);
    if (!answered && at_server.find("\r\n") != std::string::npos) {
      std::printf("server got: %s", at_server.c_str());
      korvo::PipeSend(server, "hello yourself\r\n");
      answered = true;
    }
    at_client += korvo::PipeReceive(client, 65536);
    if (korvo::PipeJournalCount() > 0) PrintJournal();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!at_client.empty()) std::printf("client got: %s", at_client.c_str());
  korvo::PipeClose(client);
  korvo::PipeClose(server);
  PrintJournal();
  return at_client.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  korvo::StartModules();
  int status = Run(argc > 1 ? argv[1] : "korvo_example");
  korvo::StopModules();
  return status;
}
