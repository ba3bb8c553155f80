// The polling module: polling objects, each owning one thread that runs a callback once per
// cycle and then waits for a fixed interval or until it is woken; the list of all pollings;
// thread priorities and their names.
//
// A typical life: create disabled, set the member object (for example a FIFO to drain), enable;
// producers call Wake; free when done. The callback runs on the polling's thread, never under
// the polling's lock, and never destroys its own polling.
//
// Every operation accepts a null polling and then does nothing and returns false, 0 or null.
//
// ReadPollingSettings, which takes a polling's interval and priority from a configuration file,
// lives in korvo/env/ (_fio.h), because polling sits below the configuration reader: a module uses
// only the levels beneath its own, and the reader's journal runs on pollings.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "korvo/containers/_dynar.h"
#include "korvo/core/_alloc.h"
#include "korvo/platform/api.h"
#include "korvo/platform/thread.h"
#include "korvo/strings/_str.h"

KORVO_API_BEGIN
namespace korvo {

class TPolling;

// The work of one cycle. Setting stop ends the polling's thread after this cycle's wait.
using PollingCallback = void (*)(TPolling* polling, bool& stop);

// Thread priorities 0 to 6, "tpIdle" to "tpTimeCritical".
constexpr uint8_t kPriorityCount = 7;
constexpr uint8_t kPriorityNormal = 3;
// The Win32 thread priority of each: idle, lowest, below normal, normal, above normal, highest,
// time critical.
extern const int32_t PriorityLevels[kPriorityCount];

// Buckets of GapHistogram: bucket i holds the gaps of 10 i to 10 i + 9 ms, the last one every
// gap of 5110 ms and more, the first one also the negative gaps.
constexpr int32_t kGapBuckets = 512;

// The thread of a polling: runs its cycles until termination is requested.
class TPollingThread : public PlatformThread {
 public:
  explicit TPollingThread(TPolling* polling) : Polling(polling) {}
  void Execute() override;

  TPolling* const Polling;  // not owned
};

// A polling: made by NewPolling, freed by FreePolling; its thread runs the callback once per
// cycle while the polling is enabled, then waits Interval ms or until Wake.
class TPolling : public TLatch {
 public:
  // Builds the polling and starts its thread last, once the object is complete. The priority is
  // one of 0 to 6; any other byte is read as PriorityLevel reads it.
  TPolling(PollingCallback callback, int32_t interval, uint8_t priority, bool enabled,
           const BoundedString& name);
  // Takes the polling out of FullPollingList when still in it, switches it off, asks the thread
  // to end and ends its wait, then waits for it: at most the time of a callback under way,
  // whatever the Interval. The thread calls back no more.
  ~TPolling() noexcept(false) override;

  TPollingThread* Thread = nullptr;             // owned
  bool Enabled = false;                         // locked
  PollingCallback Callback = nullptr;           // set only while the callback is off
  int32_t Interval = 0;                         // locked; negative: no wait at all
  std::atomic<TMasterObject*> Member{nullptr};  // for the callback's use; not owned
  uint64_t CycleCount = 0;                      // locked
  int64_t LastCycle = 0;                        // locked; clock time of the last cycle's start
  PlatformEvent* PolledEvent = nullptr;         // manual reset, set after every cycle
  PlatformEvent* WakeEvent = nullptr;           // auto reset, ends the current wait
  std::atomic<bool> Woken{false};               // the last wait ended by WakeEvent
  BoundedString Name;                           // trimmed
  int64_t LastGapTime = 0;                      // locked; 0: the next cycle only records its time
  uint64_t GapHistogram[kGapBuckets] = {};      // locked
  // Zero or empty after construction; free for the callback's use. CycleFlag is cleared before
  // every cycle (on the polling's thread).
  uint32_t Tag = 0;
  std::string Note;  // emptied on destruction
  uint8_t UserArea[128] = {};
  uint8_t SpareArea[28] = {};
  uint8_t CycleFlag = 0;
  uint32_t Code = 0;
};

// The pollings alive, in order of birth; not owning, grown by 1024 entries. Made at the module's
// start-up and freed at its shut-down (a variable linked to the storage with SetOwnerRef).
extern TObjectStorage* FullPollingList;

// Constructs a polling and enters it into FullPollingList (when the module is started); a
// failure (also a thread that could not be started, or no room in the list) is reported without
// object or text, frees what was made and gives null.
TPolling* NewPolling(PollingCallback callback, int32_t interval, uint8_t priority, bool enabled,
                     const BoundedString& name);
// Clears the variable, takes the polling out of FullPollingList, then destroys it (which waits
// for its thread); anything raised is reported. Not from the polling's own callback.
void FreePolling(TPolling** variable);

// Enabled under the lock; false for null.
bool IsEnabled(TPolling* polling);
// Under the lock: Enabled := the value, and the gap across the switch is not counted.
void SetEnabled(TPolling* polling, bool enabled);
// Interval under the lock; 0 for null.
int32_t GetInterval(TPolling* polling);
// Member, without the lock; null for null.
TMasterObject* GetMember(TPolling* polling);
// Member := the object, without the lock; meant for while the callback is off.
void SetMember(TPolling* polling, TMasterObject* object);
// Ends the current wait at once; a wake while no wait runs makes the next wait return at once.
void Wake(TPolling* polling);
// Under the lock: no gap counted next, every GapHistogram counter 0.
void ResetStatistics(TPolling* polling);
// Under the lock: counts the gap from LastGapTime to now (when LastGapTime is not 0) in its
// bucket, then LastGapTime := now. The cycle calls it with its start time.
void RecordGap(TPolling* polling, int64_t now);

// Inspection, each under the lock: cycles run, the clock time of the last cycle's start, one
// histogram counter (0 outside 0 .. kGapBuckets - 1).
uint64_t GetCycleCount(TPolling* polling);
int64_t GetLastCycle(TPolling* polling);
uint64_t GetGapCount(TPolling* polling, int32_t bucket);
// Whether the last wait ended because of a wake.
bool GetWoken(TPolling* polling);
// Waits until at least one cycle has run, for at most the milliseconds; false on time-out.
bool WaitPolled(TPolling* polling, uint32_t milliseconds);

// The name of a priority by its low 7 bits; "tpNormal" for 7 to 127.
std::string PriorityName(uint8_t priority);
// The Win32 thread priority of a priority, read as PriorityName reads it.
int32_t PriorityLevel(uint8_t priority);
// The first priority whose name equals the text, both trimmed of blanks and upper-cased with
// the library's case table; kPriorityNormal when none does.
uint8_t PriorityFromName(const BoundedString& name);

// FullPollingList.
TObjectStorage* GetFullPollingList();

// The module's start-up makes FullPollingList; its shut-down writes the statistics line
// "FullPollingList.Count" with the pollings still alive and frees the list (not the pollings).
// A repeated start does nothing; only the matching last stop acts.
void PollingStart();
void PollingStop();

}  // namespace korvo
KORVO_API_END
