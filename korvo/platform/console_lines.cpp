/*
 * Buffers standard output, cuts input into lines and keeps a per-thread error code, around
 * WriteAll and ExecutableIsConsole. Output gathers in one mutex-guarded buffer that FlushLocked
 * empties, unless a redirected stream buffer takes it directly. Input bytes wait in
 * TheInput().pending, where TakeLineLocked cuts lines; redirected input bypasses pending and
 * shares only its mutex.
 */
#include "korvo/platform/console_lines.h"

#include <atomic>
#include <cassert>

#include "korvo/platform/console.h"
#include "korvo/platform/errors.h"

namespace korvo {

namespace console_lines {

namespace {

// A threshold, not a cap: with 4000 bytes waiting, a text of 200 makes 4200, and all of them go to
// one WriteAll call.
constexpr size_t kOutputBuffer = 4096;

// -1 until the program says or it is first asked: then the executable's own kind decides
// (ExecutableIsConsole). Atomic, since the report sink asks from any thread; every thread that
// finds it unset works out the same answer.
std::atomic<int> console_program{-1};
thread_local uint32_t io_result = 0;
std::atomic<std::streambuf*> redirected_input{nullptr};
std::atomic<std::streambuf*> redirected_output{nullptr};

struct Output {
  std::mutex mutex;
  std::string buffer;
};

Output& TheOutput() {
  static Output* output = new Output;  // outlives every thread that may still write
  return *output;
}

// The caller holds output.mutex.
void FlushLocked(Output& output) {
  if (output.buffer.empty()) return;
  WriteAll(output.buffer);
  output.buffer.clear();
}

}  // namespace

void Fail(uint32_t code) { io_result = code; }

Input& TheInput() {
  static Input* input = new Input;
  return *input;
}

// The LF of a CR LF may arrive in a later read, so skip_lf stays set while pending is empty and
// the next byte settles it, LF or not.
void DropSkippedLf(Input& input) {
  if (!input.skip_lf || input.pending.empty()) return;
  if (input.pending[0] == '\n') {
    input.pending.erase(0, 1);
    input.scanned = 0;
  }
  input.skip_lf = false;
}

// Returns false when more input must be read first; the caller holds the input's mutex.
bool TakeLineLocked(Input& input, std::string* line) {
  assert(line != nullptr && input.scanned <= input.pending.size());
  // A long line comes in many reads: each byte is looked at once, not once per read.
  size_t end = input.pending.find_first_of("\r\n", input.scanned);
  // A line of exactly kPlatformStdInLinePiece bytes whose end is already here still goes whole.
  if (end == std::string::npos || end > kPlatformStdInLinePiece) {
    input.scanned = end == std::string::npos ? input.pending.size() : 0;
    if (input.pending.size() < kPlatformStdInLinePiece) return false;
    // A line this long goes in pieces; its end comes with the last one.
    line->assign(input.pending, 0, kPlatformStdInLinePiece);
    input.pending.erase(0, kPlatformStdInLinePiece);
    input.scanned = 0;
    return true;
  }
  input.scanned = 0;
  line->assign(input.pending, 0, end);
  bool cr = input.pending[end] == '\r';
  input.pending.erase(0, end + 1);
  input.skip_lf = cr;
  // An LF already here goes at once: "ab\r\ncd" gives "ab", the erase leaves "\ncd", and this
  // leaves "cd".
  DropSkippedLf(input);
  return true;
}

std::streambuf* RedirectedInput() { return redirected_input.load(std::memory_order_acquire); }

bool RedirectedEof(std::streambuf* input) {
  std::lock_guard<std::mutex> lock(TheInput().mutex);
  // sgetc only peeks, so the byte stays for RedirectedReadLine.
  return input->sgetc() == std::streambuf::traits_type::eof();
}

std::string RedirectedReadLine(std::streambuf* input) {
  using traits = std::streambuf::traits_type;
  std::lock_guard<std::mutex> lock(TheInput().mutex);
  std::string line;
  for (;;) {
    int c = input->sbumpc();
    if (c == traits::eof() || c == '\n') break;
    if (c == '\r') {
      // Looks before consuming, so that in "a\rb" the "b" is left for the next line.
      if (input->sgetc() == '\n') input->sbumpc();
      break;
    }
    line += static_cast<char>(c);
  }
  return line;
}

}  // namespace console_lines

void PlatformRedirectStdStreams(std::streambuf* input, std::streambuf* output) {
  console_lines::Output& out = console_lines::TheOutput();
  std::lock_guard<std::mutex> lock(out.mutex);
  // Text buffered for the real output must leave before the switch; redirected writes never enter
  // this buffer.
  if (console_lines::redirected_output.load() == nullptr) console_lines::FlushLocked(out);
  console_lines::redirected_input.store(input, std::memory_order_release);
  console_lines::redirected_output.store(output, std::memory_order_release);
}

void PlatformSetConsoleProgram(bool console) {
  console_lines::console_program.store(console ? 1 : 0, std::memory_order_relaxed);
}

bool PlatformIsConsoleProgram() {
  int console = console_lines::console_program.load(std::memory_order_relaxed);
  if (console < 0) {
    console = console_lines::ExecutableIsConsole() ? 1 : 0;
    int unset = -1;
    // Stores the answer only while the flag is still -1, so a concurrent PlatformSetConsoleProgram
    // wins; on failure the exchange loads that value into unset.
    if (!console_lines::console_program.compare_exchange_strong(unset, console,
                                                                std::memory_order_relaxed))
      console = unset;  // the program said meanwhile
  }
  return console == 1;
}

uint32_t PlatformStdIOResult() {
  uint32_t code = console_lines::io_result;
  console_lines::io_result = 0;
  return code;
}

void PlatformStdOutWrite(const std::string& text) {
  console_lines::Output& output = console_lines::TheOutput();
  std::lock_guard<std::mutex> lock(output.mutex);
  if (std::streambuf* redirected = console_lines::redirected_output.load()) {
    std::streamsize size = static_cast<std::streamsize>(text.size());
    if (redirected->sputn(text.data(), size) != size) console_lines::Fail(ERROR_WRITE_FAULT_CODE);
    return;
  }
  output.buffer.append(text);
  if (output.buffer.size() >= console_lines::kOutputBuffer) console_lines::FlushLocked(output);
}

void PlatformStdOutFlush() {
  console_lines::Output& output = console_lines::TheOutput();
  std::lock_guard<std::mutex> lock(output.mutex);
  if (std::streambuf* redirected = console_lines::redirected_output.load()) {
    if (redirected->pubsync() != 0) console_lines::Fail(ERROR_WRITE_FAULT_CODE);
    return;
  }
  console_lines::FlushLocked(output);
}

}  // namespace korvo
