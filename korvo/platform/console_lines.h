// What both console backends share: the calling thread's error state, the bytes of standard
// input that no caller has had yet and the lines taken from them, and the output buffer. Only
// the waits, the reads and the writes are the backends' own. Internal to the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <streambuf>
#include <string>

namespace korvo::console_lines {

// The backend's answer when the program did not say whether it is a console program: Win32
// reads the subsystem of the executable's own image (the console subsystem is a console
// program, a GUI one is not); POSIX has no such mark, and a program there is a console program.
bool ExecutableIsConsole();

// Sets the calling thread's error state, which PlatformStdIOResult reads and clears.
void Fail(uint32_t code);

// Bytes taken from standard input that no caller has had yet. Lines leave it whole, so a reader
// that is left behind in a wait takes nothing with it.
struct Input {
  std::mutex mutex;
  std::string pending;
  bool skip_lf = false;  // the last line ended with a CR: an LF that follows belongs to it
  size_t scanned = 0;    // leading bytes of pending known to hold no line end
};

// Never destroyed: a reader left parked or suspended may still refer to it.
Input& TheInput();

// Drops an LF that completes the CR ending the line before; called with the input lock held.
void DropSkippedLf(Input& input);

// Takes the first line (ended by LF, CR LF or a lone CR) out of pending, without its end; false
// when pending holds no whole line. Called with the input lock held.
bool TakeLineLocked(Input& input, std::string* line);

// The stream buffer standard input is redirected to (PlatformRedirectStdStreams), or null.
std::streambuf* RedirectedInput();
// PlatformStdInEof and PlatformStdInReadLine on a redirected input; the backends call them
// first thing when RedirectedInput is not null.
bool RedirectedEof(std::streambuf* input);
std::string RedirectedReadLine(std::streambuf* input);

// Writes the bytes to standard output whole, setting the error state on a failure. Each
// backend defines it.
void WriteAll(const std::string& bytes);

}  // namespace korvo::console_lines
