// The chat loop shared by KorvoTest, the client of \\.\pipe\test, and KorvoServe, its server.
// Each pass reads at most one typed line and sends it, takes everything received and prints
// it with the local time stamp in front, prints the pipe journal, and sleeps 100 ms; a
// received "exit" ends the client's loop (the server serves on), and Ctrl+C or SIGTERM ends
// either the same orderly way. The main thread never waits for the console or the pipe.
#pragma once

#include <string>

namespace korvo {

enum class ChatRole {
  kClient,  // KorvoTest: ".\test", each typed line goes out as stamp + " => " + line + CR LF
  kServer,  // KorvoServe: "test", each typed line goes out as typed + CR LF
};

// The pipe name the role opens: ".\test" for the client, "test" (a server) for the server.
std::string ChatPipeName(ChatRole role);

// What goes over the pipe for a typed line, with the given time stamp.
std::string ChatOutgoing(ChatRole role, const std::string& stamp, const std::string& line);

// Whether a received text ends the chat: its first 255 bytes (all of it when shorter),
// trimmed of bytes of code 32 and below at both ends, equal "exit" without regard to the case
// of ASCII letters. Words after "exit" or its two halves in two texts do not end it.
bool IsExitText(const std::string& text);

// Runs the loop until "exit" arrives (client only) or Ctrl+C or SIGTERM comes, then closes the
// endpoint and prints the last journal lines. After "exit" it pauses 2000 ms so that the output
// thread writes them before shut-down. After Ctrl+C or SIGTERM the whole end takes about 2 s at
// most: the lines typed before it are sent first while a peer is connected and takes them
// (with none connected nothing waits), then the end waits only until the output thread has
// written the last texts. While 1 MiB of typed text waits in the pipe for a peer that does not
// read, the loop takes no more lines from the console: they wait there, and memory stays
// bounded.
void RunChat(ChatRole role);

// Whether an argument asks for the program's help: "--help", "-h", "--version", "-V", and on
// Windows also "/?". Any other argument is no such request.
bool IsHelpArgument(const std::string& argument);

// Whether an argument asks for the version alone: "--version" or "-V".
bool IsVersionArgument(const std::string& argument);

// Whether an argument is the born/kill log's switch, "-BornKillLog" in any letter case.
bool IsBornKillLogArgument(const std::string& argument);

// The two usage lines, "Usage: KorvoTest [-BornKillLog]" and the help switches, each ending in
// "\n": the start of --help's text, and what an unknown option gets on standard error.
std::string ChatUsage(ChatRole role);

// The one line --version prints for the role: "KorvoTest 0.1.0 (korvo)\n", the version being
// <korvo/version.h>'s, that is the project's.
std::string ChatVersion(ChatRole role);

// The text --help prints for the role: the program and its version, the usage, what it does,
// the pipe's name and (on POSIX) its socket path as the pipe layer would use it now, the rule
// by which it ends and its exit status. Lines end in "\n".
std::string ChatHelp(ChatRole role);

// A chat program's entry. An argument that is neither a help argument nor "-BornKillLog" (the
// core's own switch, any letter case) is refused before anything starts: "KorvoTest: unknown
// option 'X'" and ChatUsage on standard error, status 2. With a help argument anywhere on the
// command line it prints ChatHelp (ChatVersion when every help argument asks for the version)
// and returns 0 without starting anything (no module, no pipe, BORNKILL.LOG left alone).
// Otherwise it marks the process as a console program, catches Ctrl+C and SIGTERM, starts the
// modules, runs the chat and stops the modules in reverse. Returns the exit status.
int ChatMain(ChatRole role, int argc, char** argv);

}  // namespace korvo
