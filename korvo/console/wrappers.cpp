// The two console wrappers, made on first use, and the module's start and stop.
#include "korvo/console/_ASCIO.h"
#include "korvo/platform/atomic.h"

namespace korvo {

namespace {

TStdIn* StdInHolder = nullptr;
TStdOut* StdOutHolder = nullptr;
TStartCounter g_starts;

}  // namespace

TStdIOWrapper::~TStdIOWrapper() noexcept(false) { FreeStdIOThread(&Thread); }

TStdIn::TStdIn() { Thread = NewStdInThread(); }

TStdOut::TStdOut() { Thread = NewStdOutThread(); }

TStdIn* GetStdIn() {
  if (StdInHolder == nullptr) {
    StdInHolder = NewObject<TStdIn>();
    SetOwnerRef(StdInHolder, &StdInHolder);
  }
  return StdInHolder;
}

TStdOut* GetStdOut() {
  if (StdOutHolder == nullptr) {
    StdOutHolder = NewObject<TStdOut>();
    SetOwnerRef(StdOutHolder, &StdOutHolder);
  }
  return StdOutHolder;
}

std::string ReadLine(TStdIOWrapper* wrapper) {
  std::string line;
  if (wrapper != nullptr) Pop(wrapper->Thread, &line);
  return line;
}

void WriteLine(TStdIOWrapper* wrapper, const std::string& text) {
  if (wrapper != nullptr) Push(wrapper->Thread, text);
}

uint32_t StdOutFailure(TStdIOWrapper* wrapper) {
  if (wrapper == nullptr) return 0;
  auto* output = dynamic_cast<TStdOutThread*>(wrapper->Thread);
  return output != nullptr ? static_cast<uint32_t>(PlatformAtomicLoad32(&output->Failure)) : 0;
}

void ASCIOStart() { FirstStart(&g_starts); }

void ASCIOStop() {
  // A stop without a start must not swallow the next start's stop: the counter would go below
  // zero and the wrappers, with their threads, would outlive the module.
  if (!LastStop(&g_starts)) return;
  // Input first: its thread is left behind after 1 ms; then output, whose thread is joined.
  SafeFree(&StdInHolder);
  SafeFree(&StdOutHolder);
}

}  // namespace korvo
