// The module's functions, its live-endpoint list and journal, and its start and stop, and the
// waits on an endpoint.
#include <algorithm>
#include <cassert>
#include <chrono>

#include "korvo/core/_alloc.h"
#include "korvo/pipes/Korvo.h"
#include "korvo/platform/ascii.h"
#include "korvo/platform/clock.h"
#include "korvo/strings/_str.h"

namespace korvo {

std::vector<TPipe*>* LivePipes = nullptr;
std::vector<std::string>* PipeJournal = nullptr;

namespace {

TStartCounter g_starts;

bool IsLive(const TPipe* pipe) {
  return pipe != nullptr && LivePipes != nullptr &&
         std::find(LivePipes->begin(), LivePipes->end(), pipe) != LivePipes->end();
}

}  // namespace

void PipeSplitName(const std::string& name, std::string* host, std::string* pipe_name) {
  size_t slash = name.find('\\');
  if (host != nullptr) *host = slash == std::string::npos ? std::string() : name.substr(0, slash);
  if (pipe_name != nullptr) *pipe_name = slash == std::string::npos ? name : name.substr(slash + 1);
}

int32_t PipeParseTimeOut(const std::string& options) {
  size_t pos = 0;
  for (;;) {
    size_t end = options.find_first_of("\r\n", pos);
    std::string line = options.substr(pos, end == std::string::npos ? end : end - pos);
    size_t equals = line.find('=');
    if (equals != std::string::npos && PlatformSameAsciiText(line.substr(0, equals), "TimeOut")) {
      int32_t value = kPipeDefaultTimeOut;
      ParseDecimal(line.substr(equals + 1), &value);
      return value;
    }
    if (end == std::string::npos) break;
    pos = end + 1;
    if (options[end] == '\r' && pos < options.size() && options[pos] == '\n') ++pos;
  }
  return kPipeDefaultTimeOut;
}

TPipe* PipeOpen(const std::string& name, const std::string& options) {
  if (!IsStarted(&g_starts)) {
    // The endpoint is still made, as the module's contract outside its start-up says, but it is
    // in no live list, so nothing sent or received on it does anything: the caller is told why.
    static TNotStartedNote note;
    ReportNotStarted(&note, "PipeOpen", "Korvo");
  }
  try {
    std::string host, pipe_name;
    PipeSplitName(name, &host, &pipe_name);
    return TPipe::New(host, pipe_name, PipeParseTimeOut(options));
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
    return nullptr;
  }
}

int32_t PipeClose(TPipe* pipe) {
  if (IsLive(pipe)) delete pipe;
  return 0;
}

int32_t PipeSend(TPipe* pipe, const std::string& text) {
  if (!IsLive(pipe)) return 0;
  try {
    // A text sent while nothing waits is lent to the queue for this one step: the step hands
    // its first chunk to the pipe straight from the caller's text, and only the rest is kept.
    if (!text.empty()) pipe->TxText.Lend(text.data(), text.size());
    TPipe::Poll(pipe);
    pipe->TxText.Own();
    assert(!pipe->TxText.Lent());  // the caller's text is never read after the call
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
    // The caller's text must not stay lent past the call. Owning it allocates; when even that
    // fails, the queue held nothing but the lent text, and only that text is dropped.
    try {
      pipe->TxText.Own();
    } catch (const std::exception&) {
      pipe->TxText.Clear();
    }
    assert(!pipe->TxText.Lent());
  }
  return 0;
}

std::string PipeReceive(TPipe* pipe, int32_t max_bytes) {
  if (!IsLive(pipe)) return std::string();
  try {
    TPipe::Poll(pipe);
    return TPipe::TakeRx(pipe, max_bytes);
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
    return std::string();
  }
}

int32_t PipeJournalCount() {
  return PipeJournal == nullptr ? 0 : static_cast<int32_t>(PipeJournal->size());
}

std::string PipeTakeJournal() {
  if (PipeJournal == nullptr || PipeJournal->empty()) return std::string();
  try {
    std::string all;
    for (const std::string& line : *PipeJournal) all += line + "\r\n";
    PipeJournal->clear();
    return all;
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
    return std::string();
  }
}

void KorvoStart() {
  if (!FirstStart(&g_starts)) return;
  LivePipes = new std::vector<TPipe*>();
  PipeJournal = new std::vector<std::string>();
}

void KorvoStop() {
  if (!LastStop(&g_starts)) return;
  // Endpoints still open stay the caller's: only the list goes.
  std::vector<TPipe*>* pipes = LivePipes;
  LivePipes = nullptr;
  delete pipes;
  std::vector<std::string>* journal = PipeJournal;
  PipeJournal = nullptr;
  delete journal;
}

// Waiting.

namespace {

int32_t Ready(const TPipe* pipe, int32_t wanted) {
  int32_t ready = 0;
  if (!pipe->RxText.Empty()) ready |= kPipeReadyRx;
  if (pipe->Connected && pipe->TxText.Empty() && !pipe->TxPending) ready |= kPipeReadyTx;
  if (PipeJournalCount() > 0) ready |= kPipeReadyJournal;
  return ready & wanted;
}

// The ms until the loss check that would journal a loss not yet reported, -1 when none waits:
// nothing else a step does comes by time alone while the pipe is open.
int32_t UntilLossCheck(const TPipe* pipe) {
  if (pipe->RxLost <= pipe->RxLostReported && pipe->TxLost <= pipe->TxLostReported) return -1;
  const uint32_t since = PlatformTickCount() - pipe->LastLossCheck;
  const int64_t period = std::max<int32_t>(pipe->TimeOut, 0);
  // The check runs once the distance exceeds the period.
  return static_cast<int32_t>(std::max<int64_t>(period + 1 - static_cast<int64_t>(since), 0));
}

// Without a wake (the system had none) a wait sleeps in slices this long.
constexpr uint32_t kSliceMs = 10;

}  // namespace

PlatformWaitHandle PipeWaitHandle(TPipe* pipe) {
  if (!IsLive(pipe)) return kPlatformInvalidHandle;
  pipe->WaitUsed = true;
  return pipe->Wake;
}

int32_t PipeWaitStep(TPipe* pipe, int32_t wanted, int32_t* sleep_ms) {
  int32_t ignored = 0;
  if (sleep_ms == nullptr) sleep_ms = &ignored;
  *sleep_ms = -1;
  if (!IsLive(pipe)) return 0;
  try {
    pipe->WaitUsed = true;
    TPipe::Poll(pipe);
    const int32_t ready = Ready(pipe, wanted);
    if (ready != 0) {
      *sleep_ms = 0;
      return ready;
    }
    *sleep_ms = UntilLossCheck(pipe);
    if (pipe->Wake == kPlatformInvalidHandle)
      *sleep_ms = *sleep_ms < 0 ? kSliceMs : std::min<int32_t>(*sleep_ms, kSliceMs);
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
    *sleep_ms = 0;
  }
  return 0;
}

int32_t PipeWait(TPipe* pipe, int32_t wanted, int32_t time_out) {
  if (!IsLive(pipe)) return 0;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(std::max<int32_t>(time_out, 0));
  for (;;) {
    int32_t sleep_ms = -1;
    const int32_t ready = PipeWaitStep(pipe, wanted, &sleep_ms);
    if (ready != 0) return ready;
    const int64_t left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    const int64_t sleep = sleep_ms < 0 ? left : std::min<int64_t>(left, sleep_ms);
    if (pipe->Wake == kPlatformInvalidHandle)
      PlatformSleep(static_cast<uint32_t>(sleep));
    else
      PlatformPipeWakeWait(pipe->Wake, static_cast<uint32_t>(sleep));
  }
}

}  // namespace korvo
