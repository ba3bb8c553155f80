// The process's standard input and output as buffered text streams, with a per-thread error
// state like the runtime's IOResult, and the console-program flag.
//
// Win32: the standard handles (GetStdHandle) read with ReadFile and written with WriteFile,
// the error state holding GetLastError's code. POSIX: file descriptors 0 and 1 with read,
// write and poll; the input waits are platform waits in the sense of PlatformSuspendThread
// (korvo/platform/thread.h), so a thread suspended while it waits for input never reads anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <string>

#include "korvo/platform/api.h"

KORVO_API_BEGIN
namespace korvo {

// The console-program flag, which the program environment reads at its start to decide whether
// standard input and output stay the console's (true) or are taken over by FIFOs (false).
// Until a program sets it, it is the platform's own answer: on Win32 the subsystem of the
// executable (a console-subsystem program is a console program, a GUI one is not); on POSIX
// every program is a console program. A program that wants the FIFOs says false before the
// modules start, before other threads exist.
void PlatformSetConsoleProgram(bool console);
bool PlatformIsConsoleProgram();

// Reads and clears the calling thread's text-stream error state: 0 when no standard-stream
// operation of this thread failed since the last call, else the Win32 error code of the
// failure (6 ERROR_INVALID_HANDLE for a closed or invalid stream, 232 ERROR_NO_DATA for output
// into a pipe nobody reads, 29 ERROR_WRITE_FAULT or 30 ERROR_READ_FAULT otherwise). A later
// failure replaces an earlier one. Each thread has its own state.
uint32_t PlatformStdIOResult();

// Whether standard input is at its end (Eof of the runtime's text input). Waits until at least
// one byte of input is available or the stream reports its end, so at an interactive console
// it waits for the next typed line. The end is not remembered: a later call asks again (a
// console may deliver more after an end-of-file key). A failure sets the error state and
// answers true. When descriptor 0 is not open on POSIX it is first opened on /dev/null, so
// that no file opened later can take its place.
bool PlatformStdInEof();

// The longest text PlatformStdInReadLine gives at once: a longer line comes in pieces.
constexpr size_t kPlatformStdInLinePiece = 65536;

// Reads one line of standard input: the bytes up to the next line end, which is consumed and
// not included. A line ends at LF, at CR LF, or at a CR not followed by LF (an LF that comes
// right after a CR in a later read is still taken as part of that line end). Waits until a
// whole line is there; at the end of the input the bytes read so far are the line (empty when
// there are none). A line longer than kPlatformStdInLinePiece bytes comes in pieces of that
// size, the rest of it in the next calls, so that input without line ends never grows one text
// without bound; no byte is lost. A failure sets the error state and answers an empty text; bytes
// already read stay for the next call. Bytes are passed unchanged (code page 1251 text).
std::string PlatformStdInReadLine();

// Appends the text to standard output's buffer, writing the buffer out whenever it fills.
// A failed write sets the calling thread's error state and drops what was buffered. Never
// raises SIGPIPE on POSIX. Any thread may call it; one call's bytes stay together.
void PlatformStdOutWrite(const std::string& text);
// Writes out what is buffered; a failure sets the error state and drops the buffered bytes.
void PlatformStdOutFlush();

// Sends the standard-stream calls above through stream buffers instead of the process's own
// input and output: PlatformStdInEof asks the input buffer for its next byte (none is the end),
// PlatformStdInReadLine takes a line from it with the same line-end rules, PlatformStdOutWrite
// puts the text into the output buffer and PlatformStdOutFlush syncs it; a short put or a
// failed sync sets the error state to 29. A null buffer puts the real stream back; what the
// real output had buffered is written out first. The buffers must outlive the redirection.
// Redirect before other threads use the streams, and put them back after those threads are
// done with them.
void PlatformRedirectStdStreams(std::streambuf* input, std::streambuf* output);

}  // namespace korvo
KORVO_API_END
