// Polling objects, their thread and cycle, and the module's list of all pollings.
#include "korvo/polling/_Polling.h"
#include "korvo/time/_rtc.h"

namespace korvo {

TObjectStorage* FullPollingList = nullptr;

namespace {

TStartCounter g_starts;

// One cycle: the callback (when enabled), the statistics, the polled event, then the wait.
void Cycle(TPolling* polling, bool& stop) {
  const int32_t interval = GetInterval(polling);
  const bool enabled = IsEnabled(polling);
  const int64_t now = MSecNow(0);
  if (enabled && polling->Callback != nullptr) {
    try {
      polling->Callback(polling, stop);
    } catch (const std::exception& e) {
      ReportException(&e, polling, std::string());
    }
  }
  {
    LatchGuard guard(polling);
    RecordGap(polling, now);
    ++polling->CycleCount;
    polling->LastCycle = now;
  }
  PlatformSetEvent(polling->PolledEvent);
  if (interval >= 0) {
    polling->Woken = PlatformWaitForEvent(polling->WakeEvent, static_cast<uint32_t>(interval)) ==
                     kPlatformWaitObject0;
  } else {
    polling->Woken = false;
  }
}

}  // namespace

void TPollingThread::Execute() {
  while (!PlatformTerminationRequested(this)) {
    try {
      bool stop = false;
      Polling->CycleFlag = 0;
      Cycle(Polling, stop);
      if (stop) PlatformRequestTermination(this);
    } catch (const std::exception& e) {
      // The thread is no root object of its own: the report names the polling it drives.
      ReportException(&e, Polling, std::string());
    }
  }
}

TPolling::TPolling(PollingCallback callback, int32_t interval, uint8_t priority, bool enabled,
                   const BoundedString& name) {
  try {
    Thread = new TPollingThread(this);
    PlatformSetThreadPriority(Thread, PriorityLevel(priority));
    Enabled = enabled;
    Callback = callback;
    Interval = interval;
    PolledEvent = new PlatformEvent(true, false);
    WakeEvent = new PlatformEvent(false, false);
    Name = STrim(name);
    ResetStatistics(this);
  } catch (...) {
    // No destructor runs for a constructor that raises; the thread has not been started.
    delete Thread;
    delete PolledEvent;
    delete WakeEvent;
    throw;
  }
  PlatformStartThread(Thread);
}

TPolling::~TPolling() noexcept(false) {
  RemoveItem(FullPollingList, this);  // FreePolling has done so already
  SetEnabled(this, false);
  PlatformRequestTermination(Thread);
  // The wait ends now rather than after its interval (which may be 24 days): the thread looks
  // at the request next and ends without another call back. A wake the thread does not wait
  // for any more stays in the event, which goes below.
  PlatformSetEvent(WakeEvent);
  // A thread that never started answers at once.
  PlatformWaitForThread(Thread, kPlatformInfinite);
  delete Thread;
  Thread = nullptr;
  delete PolledEvent;
  PolledEvent = nullptr;
  delete WakeEvent;
  WakeEvent = nullptr;
  Note.clear();
}

TPolling* NewPolling(PollingCallback callback, int32_t interval, uint8_t priority, bool enabled,
                     const BoundedString& name) {
  TPolling* polling = NewObject<TPolling>(callback, interval, priority, enabled, name);
  if (polling == nullptr) return nullptr;
  if (!PlatformThreadStarted(polling->Thread)) {
    SafeFree(&polling);
    EMasterObject failure("The polling thread could not be started");
    ReportException(&failure, nullptr, std::string());
    return nullptr;
  }
  // A polling that is not in the list would be missing from the count at shut-down: without
  // room in the list there is no polling.
  AddItem(FullPollingList, polling);
  if (FullPollingList != nullptr && IndexOfItem(FullPollingList, polling) < 0) {
    SafeFree(&polling);
    EMasterObject failure("The polling could not be entered into FullPollingList");
    ReportException(&failure, nullptr, std::string());
    return nullptr;
  }
  return polling;
}

void FreePolling(TPolling** variable) {
  if (variable == nullptr || *variable == nullptr) return;
  TPolling* polling = *variable;
  *variable = nullptr;
  RemoveItem(FullPollingList, polling);
  SafeFreeObject(polling);
}

bool IsEnabled(TPolling* polling) { return LockedValue(polling, &TPolling::Enabled); }

void SetEnabled(TPolling* polling, bool enabled) {
  if (polling == nullptr) return;
  LatchGuard guard(polling);
  polling->Enabled = enabled;
  polling->LastGapTime = 0;
}

int32_t GetInterval(TPolling* polling) { return LockedValue(polling, &TPolling::Interval); }

TMasterObject* GetMember(TPolling* polling) {
  return polling != nullptr ? polling->Member.load() : nullptr;
}

void SetMember(TPolling* polling, TMasterObject* object) {
  if (polling != nullptr) polling->Member = object;
}

void Wake(TPolling* polling) {
  if (polling != nullptr) PlatformSetEvent(polling->WakeEvent);
}

void ResetStatistics(TPolling* polling) {
  if (polling == nullptr) return;
  LatchGuard guard(polling);
  polling->LastGapTime = 0;
  for (uint64_t& counter : polling->GapHistogram) counter = 0;
}

void RecordGap(TPolling* polling, int64_t now) {
  if (polling == nullptr) return;
  LatchGuard guard(polling);
  if (polling->LastGapTime != 0) {
    // The whole difference, so that a gap beyond 24 days lands in the last bucket rather than
    // wrapping into the first.
    const int64_t gap = static_cast<int64_t>(static_cast<uint64_t>(now) -
                                             static_cast<uint64_t>(polling->LastGapTime));
    int64_t bucket = gap / 10;
    if (bucket < 0) bucket = 0;
    if (bucket > kGapBuckets - 1) bucket = kGapBuckets - 1;
    ++polling->GapHistogram[bucket];
  }
  polling->LastGapTime = now;
}

uint64_t GetCycleCount(TPolling* polling) { return LockedValue(polling, &TPolling::CycleCount); }

int64_t GetLastCycle(TPolling* polling) { return LockedValue(polling, &TPolling::LastCycle); }

uint64_t GetGapCount(TPolling* polling, int32_t bucket) {
  if (polling == nullptr || bucket < 0 || bucket >= kGapBuckets) return 0;
  LatchGuard guard(polling);
  return polling->GapHistogram[bucket];
}

bool GetWoken(TPolling* polling) { return polling != nullptr && polling->Woken.load(); }

bool WaitPolled(TPolling* polling, uint32_t milliseconds) {
  return polling != nullptr &&
         PlatformWaitForEvent(polling->PolledEvent, milliseconds) == kPlatformWaitObject0;
}

TObjectStorage* GetFullPollingList() { return FullPollingList; }

void PollingStart() {
  if (!FirstStart(&g_starts)) return;
  FullPollingList = NewObjectStorage(false, 0, 1024);
  SetOwnerRef(FullPollingList, &FullPollingList);
  SetOwnsObjects(FullPollingList, false);
}

void PollingStop() {
  if (!LastStop(&g_starts)) return;
  WriteStatisticsLine(FormatStatisticsLine("FullPollingList.Count", GetCount(FullPollingList)));
  FreeObjectStorage(&FullPollingList);
}

}  // namespace korvo
