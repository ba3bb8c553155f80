// Opens a server endpoint of the pipe named by the argument, lets one poll step create the
// pipe, closes the endpoint and prints the pipe journal. Exit status 0 when the endpoint was
// made.
#include <korvo/pipes/Korvo.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  std::string name = argc > 1 ? argv[1] : "korvo_consumer";
  korvo::KorvoStart();
  korvo::TPipe* pipe = korvo::PipeOpen(name, "TimeOut=50");
  korvo::PipeReceive(pipe, 1);
  korvo::PipeClose(pipe);
  std::string journal = korvo::PipeTakeJournal();
  std::fwrite(journal.data(), 1, journal.size(), stdout);
  korvo::KorvoStop();
  return pipe != nullptr ? 0 : 1;
}
