// The Win32 side of the process-level suites' child processes: CreateProcessA with its standard
// handles on anonymous pipes. The same ChildProcess contract as process_util.cpp, so one test
// source serves both backends.
#include <windows.h>
// After windows.h, whose types it uses.
#include <psapi.h>
#undef CopyFile

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tests/process_util.h"

namespace korvo::testing {

namespace {

// A command-line argument quoted by the rules that the C runtime's parser undoes.
std::string Quote(const std::string& argument) {
  // An empty argument is quoted too, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
    return argument;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    // Backslashes are special only before a quote, so they are counted until the next character
    // decides. Before a quote they are doubled and one more escapes it: one backslash and a quote
    // become three backslashes and a quote. Before any other character they stay as they are.
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"')
      quoted.append(backslashes * 2 + 1, '\\');
    else
      quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

// Builds the block CreateProcessA takes: NAME=value strings, each ended by a null, and one more
// null after the last. Inherited entries that env names are left out.
std::string EnvironmentBlock(const std::map<std::string, std::string>& env) {
  std::string block;
  char* strings = GetEnvironmentStringsA();
  for (const char* entry = strings; entry != nullptr && *entry != '\0';
       entry += std::strlen(entry) + 1) {
    std::string text = entry;
    size_t equals = text.find('=', 1);  // "=C:=C:\dir" entries start with '='
    std::string key = text.substr(0, equals);
    bool replaced = false;
    // Windows compares variable names without regard to case, so Path in env replaces an inherited
    // PATH.
    for (const auto& [name, value] : env)
      if (_stricmp(name.c_str(), key.c_str()) == 0) replaced = true;
    if (!replaced) block += text + '\0';
  }
  if (strings != nullptr) FreeEnvironmentStringsA(strings);
  for (const auto& [key, value] : env) block += key + "=" + value + '\0';
  block += '\0';
  return block;
}

HANDLE AsHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// A fresh folder NAME-PID-N of the system's temporary folder, or "" when none can be made.
std::string FreshFolder(const char* name) {
  static LONG counter = 0;
  std::string base = std::filesystem::temp_directory_path().string();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = base + "\\" + name + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(InterlockedIncrement(&counter));
    if (CreateDirectoryA(path.c_str(), nullptr)) return path;
  }
  return std::string();
}

// Sends the Unix signal to the process that runs in the folder (Wine gives each program's Unix
// process the working directory of the program), through a Unix shell, which Wine starts as it
// starts any program. Windows itself has no way to raise Ctrl+C in one process that shares no
// console with this one, and the children have pipes, not a console; Wine turns a SIGINT into
// that event.
void SignalTheProcessIn(const std::string& folder, const char* signal) {
  std::string name = folder.substr(folder.find_last_of('\\') + 1);
  std::string command =
      std::string("/bin/sh -c \"for p in /proc/[0-9]*; do case $(readlink $p/cwd) in */") + name +
      ") kill -" + signal + " ${p#/proc/};; esac; done\"";
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  ZeroMemory(&info, sizeof info);
  if (!CreateProcessA("/bin/sh", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info))
    return;
  WaitForSingleObject(info.hProcess, 10000);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

}  // namespace

// pid_ holds the process handle, in_fd_ and out_fd_ the parent's pipe ends.
std::vector<std::string> LaunchWords(const std::string& program) { return {program}; }

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, const std::string& cwd) {
  SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
  if (!CreatePipe(&in_read, &in_write, &inherit, 0)) return;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0)) {
    CloseHandle(in_read);
    CloseHandle(in_write);
    return;
  }
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);

  std::string command = Quote(program);
  for (const std::string& arg : args) {
    command += ' ';
    command += Quote(arg);
  }
  std::string block = EnvironmentBlock(env);
  if (cwd.empty()) folder_ = FreshFolder("korvo-child");
  const std::string& directory = cwd.empty() ? folder_ : cwd;
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = out_write;
  PROCESS_INFORMATION info;
  ZeroMemory(&info, sizeof info);
  BOOL created =
      CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, block.data(),
                     directory.empty() ? nullptr : directory.c_str(), &startup, &info);
  CloseHandle(in_read);
  CloseHandle(out_write);
  if (!created) {
    CloseHandle(in_write);
    CloseHandle(out_read);
    return;
  }
  CloseHandle(info.hThread);
  pid_ = static_cast<int>(reinterpret_cast<intptr_t>(info.hProcess));
  in_fd_ = static_cast<int>(reinterpret_cast<intptr_t>(in_write));
  out_fd_ = static_cast<int>(reinterpret_cast<intptr_t>(out_read));
}

ChildProcess::~ChildProcess() {
  if (Running()) Kill();
  // A write to an ended child fails: the feeder ends.
  if (feeder_.joinable()) feeder_.join();
  CloseInput();
  if (out_fd_ >= 0) CloseHandle(AsHandle(out_fd_));
  if (pid_ > 0) CloseHandle(AsHandle(pid_));
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

// The folder is the child's alone only when it was made for it.
void ChildProcess::Interrupt() {
  if (pid_ > 0 && !reaped_ && !folder_.empty()) SignalTheProcessIn(folder_, "INT");
}

void ChildProcess::Terminate() {
  if (pid_ > 0 && !reaped_ && !folder_.empty()) SignalTheProcessIn(folder_, "TERM");
}

bool ChildProcess::Write(const std::string& text) {
  if (in_fd_ < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    if (!WriteFile(AsHandle(in_fd_), text.data() + done, static_cast<DWORD>(text.size() - done), &n,
                   nullptr) ||
        n == 0)
      return false;
    done += n;
  }
  return true;
}

void ChildProcess::CloseInput() {
  if (in_fd_ >= 0) CloseHandle(AsHandle(in_fd_));
  in_fd_ = -1;
}

// Anonymous pipes cannot be waited on, so the wait for the first bytes polls with a deadline.
void ChildProcess::Collect(int timeout_ms) {
  if (out_fd_ < 0) return;
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it is
  // 32. With a timeout of 0 the pipe is looked at once and the call returns.
  DWORD start = GetTickCount();
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(AsHandle(out_fd_), nullptr, 0, nullptr, &available, nullptr)) return;
    if (available > 0) break;
    if (GetTickCount() - start >= static_cast<DWORD>(timeout_ms)) return;
    Sleep(5);
  }
  char buffer[65536];
  for (;;) {
    // ReadFile would block on an empty pipe, so each read is preceded by a look and asks for no
    // more than is there.
    DWORD available = 0;
    if (!PeekNamedPipe(AsHandle(out_fd_), nullptr, 0, nullptr, &available, nullptr) ||
        available == 0)
      break;
    DWORD n = 0;
    DWORD want = available < sizeof buffer ? available : static_cast<DWORD>(sizeof buffer);
    if (!::ReadFile(AsHandle(out_fd_), buffer, want, &n, nullptr) || n == 0) break;
    output_.append(buffer, n);
  }
}

long ChildProcess::ResidentKiB() {
  if (pid_ <= 0 || !Running()) return -1;
  PROCESS_MEMORY_COUNTERS counters;
  ZeroMemory(&counters, sizeof counters);
  counters.cb = sizeof counters;
  if (!K32GetProcessMemoryInfo(AsHandle(pid_), &counters, sizeof counters)) return -1;
  return static_cast<long>(counters.WorkingSetSize / 1024);
}

// The pipe handle is the feeder's alone from here on: nothing else writes or closes it.
void ChildProcess::FeedZeros() {
  if (in_fd_ < 0 || feeder_.joinable()) return;
  HANDLE input = AsHandle(in_fd_);
  feeder_ = std::thread([input] {
    static const char kZeros[65536] = {};
    DWORD n = 0;
    while (WriteFile(input, kZeros, sizeof kZeros, &n, nullptr)) {
    }
  });
}

bool ChildProcess::Running() {
  if (pid_ <= 0 || reaped_) return false;
  // The handle is signalled once the process has ended. The exit code is read only after that,
  // because for a running process it is STILL_ACTIVE (259), which a program could also return.
  if (WaitForSingleObject(AsHandle(pid_), 0) != WAIT_OBJECT_0) return true;
  DWORD code = 0;
  GetExitCodeProcess(AsHandle(pid_), &code);
  reaped_ = true;
  status_ = static_cast<int>(code);
  return false;
}

// The status a SIGKILL gives on POSIX, so that both backends report a killed child alike.
void ChildProcess::Kill() {
  if (pid_ <= 0 || reaped_) return;
  TerminateProcess(AsHandle(pid_), 137);
  // TerminateProcess only starts the end, so the wait makes sure the child is gone before its last
  // output is collected.
  WaitForSingleObject(AsHandle(pid_), INFINITE);
  reaped_ = true;
  status_ = 137;
  Collect(0);
}

TempDir::TempDir() : path_(FreshFolder("korvo")) {}

// A read can outlast the ReadSome call that began it, so its record and buffer live here and not
// on a stack. Its own event keeps it apart from Accept and Send, which share write_event and
// therefore must not overlap each other.
struct PipePeer::System {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  HANDLE read_event = nullptr;
  HANDLE write_event = nullptr;
  OVERLAPPED read = {};
  bool reading = false;
  char buffer[65536];

  // Waits for an operation on write_event; one not over by the deadline is cancelled and
  // waited for, so that its record on the caller's stack is free again.
  bool Finish(OVERLAPPED* operation, std::chrono::milliseconds deadline, DWORD* count) {
    DWORD n = 0;
    if (WaitForSingleObject(write_event, static_cast<DWORD>(deadline.count())) != WAIT_OBJECT_0) {
      CancelIo(pipe);
      GetOverlappedResult(pipe, operation, &n, TRUE);
      return false;
    }
    BOOL ok = GetOverlappedResult(pipe, operation, &n, FALSE);
    if (count != nullptr) *count = n;
    return ok != FALSE;
  }
};

PipePeer::PipePeer(const std::string&) : system_(std::make_unique<System>()) {
  system_->pipe = CreateNamedPipeA("\\\\.\\pipe\\test", PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536,
                                   0, nullptr);
  // Manual-reset events stay signalled after a wait, so GetOverlappedResult still finds the
  // operation done. Hence the ResetEvent before each new operation.
  system_->read_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  system_->write_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (system_->read_event == nullptr || system_->write_event == nullptr) Abort();
}

PipePeer::~PipePeer() {
  Abort();
  if (system_->read_event != nullptr) CloseHandle(system_->read_event);
  if (system_->write_event != nullptr) CloseHandle(system_->write_event);
}

bool PipePeer::Listening() const { return system_->pipe != INVALID_HANDLE_VALUE; }

bool PipePeer::Accept(std::chrono::milliseconds deadline) {
  if (system_->pipe == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED connect = {};
  connect.hEvent = system_->write_event;
  ResetEvent(system_->write_event);
  // An overlapped connect normally returns zero, and the error code tells the case:
  // ERROR_PIPE_CONNECTED means the client came before this call, which is success, and
  // ERROR_IO_PENDING that one is still awaited.
  if (ConnectNamedPipe(system_->pipe, &connect)) return true;
  DWORD code = GetLastError();
  if (code == ERROR_PIPE_CONNECTED) return true;
  return code == ERROR_IO_PENDING && system_->Finish(&connect, deadline, nullptr);
}

bool PipePeer::Send(const std::string& text) {
  if (system_->pipe == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED write = {};
  write.hEvent = system_->write_event;
  ResetEvent(system_->write_event);
  DWORD n = 0;
  // An overlapped write gets no count pointer; the count comes from Finish, and anything less than
  // the whole text is a failure.
  if (!WriteFile(system_->pipe, text.data(), static_cast<DWORD>(text.size()), nullptr, &write) &&
      GetLastError() != ERROR_IO_PENDING)
    return false;
  return system_->Finish(&write, std::chrono::seconds(30), &n) && n == text.size();
}

PipePeer::Got PipePeer::ReadSome(std::chrono::steady_clock::time_point end) {
  System& s = *system_;
  if (s.pipe == INVALID_HANDLE_VALUE) return Got::kNothing;
  // With a read still outstanding from an earlier call no second one is started; this call just
  // waits for the first.
  if (!s.reading) {
    s.read = OVERLAPPED{};
    s.read.hEvent = s.read_event;
    ResetEvent(s.read_event);
    // Done at once or outstanding, the event and the record tell the result alike.
    if (!::ReadFile(s.pipe, s.buffer, sizeof s.buffer, nullptr, &s.read) &&
        GetLastError() != ERROR_IO_PENDING)
      return Got::kEnd;
    s.reading = true;
  }
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  // A negative count cast to DWORD would become a huge wait, and -1 would be INFINITE. With zero,
  // a read that is already complete is still collected.
  if (left.count() < 0) left = std::chrono::milliseconds(0);
  if (WaitForSingleObject(s.read_event, static_cast<DWORD>(left.count())) != WAIT_OBJECT_0)
    return Got::kNothing;
  DWORD n = 0;
  BOOL ok = GetOverlappedResult(s.pipe, &s.read, &n, FALSE);
  // Cleared before the result is judged, so the next call starts a new read whether this one
  // worked or not.
  s.reading = false;
  if (!ok || n == 0) return Got::kEnd;  // the client went away
  received_.append(s.buffer, n);
  return Got::kBytes;
}

void PipePeer::Abort() {
  System& s = *system_;
  // A second call does nothing, so the destructor may follow an explicit Abort or StopListening.
  if (s.pipe == INVALID_HANDLE_VALUE) return;
  if (s.reading) {
    // The system writes into the buffer until the read is over; wait for that before it goes.
    DWORD n = 0;
    CancelIo(s.pipe);
    GetOverlappedResult(s.pipe, &s.read, &n, TRUE);
    s.reading = false;
  }
  CloseHandle(s.pipe);
  s.pipe = INVALID_HANDLE_VALUE;
}

// One handle both listens and carries the client, so dropping it ends both.
void PipePeer::StopListening() { Abort(); }

void EndChildrenWithThisProcess() {
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (job == nullptr) return;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  // This process joins the job itself, and children it starts later belong to it by default. When
  // the process ends, in whatever way, the system closes its handles; closing the job's last one
  // ends what is left in it.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
      !AssignProcessToJobObject(job, GetCurrentProcess()))
    CloseHandle(job);
  // Otherwise the handle stays open until the process ends: closing it would end us.
}

}  // namespace korvo::testing
