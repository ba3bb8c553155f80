// The object core: the root class of the library's objects and its lockable twin, the live-object
// registry and the born/kill log, the exception classes and the standard error report, counted
// allocation and the statistics lines, and the object core's start-up and shut-down.
//
// Every public operation accepts a null object: it then does nothing and returns null, 0, false
// or an empty text. Root objects are made by NewObject (or a class's own New... function) and
// destroyed by SafeFree or DestroyObject, so that the born step runs after the most-derived
// constructor and the kill step before the first destructor body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "korvo/platform/api.h"
#include "korvo/platform/atomic.h"
#include "korvo/platform/lock.h"

KORVO_API_BEGIN
namespace korvo {

class TMasterObject;

// ---------------------------------------------------------------------------------------------
// Exception classes. All derive from std::exception and carry only their message. The class
// decides the form of a report: echo, one line (soft) or four lines (full).

// The root of the library's exceptions: a message and nothing more.
class ELibraryException : public std::exception {
 public:
  explicit ELibraryException(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// The root of the harmless family; itself it gets the full four-line report, but never reaches
// ExceptionHook.
class ENiceException : public ELibraryException {
  using ELibraryException::ELibraryException;
};
// The root of the one-line reports.
class ESoftException : public ENiceException {
  using ENiceException::ENiceException;
};
// Its message is echoed as it is, with CR LF and nothing else.
class EEchoException : public ESoftException {
  using ESoftException::ESoftException;
};
// Raised by TMasterObject::Error when the object's RaiseErrors is on.
class EMasterObject : public ESoftException {
  using ESoftException::ESoftException;
};
// Raised by the object registry.
class EObjectRegistry : public ESoftException {
  using ESoftException::ESoftException;
};
// Raised by the object storage.
class EObjectStorage : public ESoftException {
  using ESoftException::ESoftException;
};
// The root of the harmful family: full reports, offered to ExceptionHook.
class EHarmException : public ELibraryException {
  using ELibraryException::ELibraryException;
};
// A harmful failure of an operation.
class EFailException : public EHarmException {
  using EHarmException::EHarmException;
};
// Raised by a configuration section list that cannot read its file.
class ESectionList : public EFailException {
  using EFailException::EFailException;
};
// What an operation reports when it is called while its module is not started
// (ReportNotStarted).
class ENotStarted : public ESoftException {
  using ESoftException::ESoftException;
};
// What a failed raw allocation raises inside the allocator before it is reported; the platform
// gives a null pointer, the report needs an exception of the platform's family.
class EOutOfMemory : public std::exception {
 public:
  const char* what() const noexcept override { return "Out of memory"; }
};

// ---------------------------------------------------------------------------------------------
// Error reports.

using ReportSinkProc = void (*)(const std::string& text);
using ExceptionHookProc = int32_t (*)(const std::string& text);
using ErrorHandlerProc = void (*)(const std::exception* exception, TMasterObject* object,
                                  const std::string& text);

// Receives every report; null (reports are lost) until the program environment points it at
// the console.
extern ReportSinkProc ReportSink;
// Receives the "@Silent @OnException" form of harmful failures; nothing here sets it.
extern ExceptionHookProc ExceptionHook;

// The executable's file name (no directory), at most 31 bytes; filled once on the first full
// report, safely when several threads make their first report at once.
std::string ProgramFileName();

// The shared time stamp "yyyy.mm.dd-hh:nn:ss" of the current local time; the two characters
// written for ':' are the regional time separator.
std::string TimeStamp();

// The standard error report of an exception (or null), an object (or null) and a note text,
// sent through ReportSink. Never lets a std::exception escape.
void ReportException(const std::exception* exception, const TMasterObject* object,
                     const std::string& text);
// ReportException, with standard error taking the place of ReportSink while none is set: for
// what the program must hear of even before the program environment's start-up installs the
// sink. Standard error gets the report's lines with the platform's line ends.
void ReportToSinkOrStdErr(const std::exception* exception, const TMasterObject* object,
                          const std::string& text);
// Calls ReportSink with text + suffix when it is set; anything the sink raises is swallowed.
void SendToSink(const std::string& text, const std::string& suffix);
// The hook's result for a non-empty text when ExceptionHook is set, else 0; a library
// exception raised by the hook is reported and gives 0.
int32_t SendToHook(const std::string& text);
// Shortens a system exception text by the fixed cleaning rules.
std::string CleanExceptionText(const std::string& text);
// 0xAB + text + 0xBB.
std::string Quote(const std::string& text);
// True for null and for an ENiceException or one derived from it.
bool IsNiceException(const std::exception* exception);
// The name under which a class is shown: "TFifo", "EObjectRegistry", "std::bad_alloc".
std::string ClassNameOf(const std::exception& exception);
std::string ClassNameOf(const TMasterObject* object);

// ---------------------------------------------------------------------------------------------
// Atomic counters with full barriers; each returns the new value.

inline int32_t AtomicAdd(int32_t* counter, int32_t amount) {
  return PlatformAtomicAdd32(counter, amount);
}
inline int32_t AtomicSub(int32_t* counter, int32_t amount) {
  return PlatformAtomicAdd32(counter, static_cast<int32_t>(0u - static_cast<uint32_t>(amount)));
}
inline int32_t AtomicInc(int32_t* counter) { return AtomicAdd(counter, 1); }
inline int32_t AtomicDec(int32_t* counter) { return AtomicAdd(counter, -1); }
inline int64_t AtomicAdd64(int64_t* counter, int64_t amount) {
  return PlatformAtomicAdd64(counter, amount);
}
inline int32_t AtomicRead(const int32_t* counter) { return PlatformAtomicLoad32(counter); }
inline int64_t AtomicRead64(const int64_t* counter) { return PlatformAtomicLoad64(counter); }

// Lock calls minus Unlock calls over all latches. Every thread counts its own Locks and Unlocks
// in a counter of its own, so that a Lock costs no locked addition shared by every core; a
// read sums the live threads' counters and what threads that ended left behind (each thread
// folds its count in as it ends). A read is exact whenever no latch is being entered or left
// meanwhile, which is when the balance is read: at shut-down and in tests.
class TLatchBalance {
 public:
  int32_t Read() const;
  operator int32_t() const { return Read(); }  // NOLINT: reads as the counter it replaces
};
extern TLatchBalance LatchBalance;
inline int32_t AtomicRead(const TLatchBalance* balance) { return balance->Read(); }

// One thread's share of LatchBalance. Only its thread writes it; readers load it under the
// balance's own lock.
struct TLatchCount {
  int32_t value = 0;
  bool in_use = false;
};
// The calling thread's share, null until its first Lock.
extern thread_local constinit TLatchCount* ThreadLatchCount;
// Adds to the calling thread's share, taking one on the thread's first count.
void CountLatchSlow(int32_t amount);
inline void CountLatch(int32_t amount) {
  TLatchCount* count = ThreadLatchCount;
  if (count == nullptr) {
    CountLatchSlow(amount);
    return;
  }
  // Wraps like the atomic counter did; only this thread stores, so no locked instruction.
  const uint32_t next =
      static_cast<uint32_t>(PlatformRelaxedLoad32(&count->value)) + static_cast<uint32_t>(amount);
  PlatformRelaxedStore32(&count->value, static_cast<int32_t>(next));
}
// Root objects that passed the born step minus those that passed the kill step.
extern int32_t BornKillBalance;

// ---------------------------------------------------------------------------------------------
// The root object.

// Writes the standard report for an exception; without one, an object and a non-empty text
// send the text and CR LF to the sink; otherwise nothing.
void DefaultErrorHandler(const std::exception* exception, TMasterObject* object,
                         const std::string& text);

// The root of the library's objects. Made by NewObject<T> (behind each class's New... function)
// and freed by DestroyObject, SafeFree or a typed twin, never by bare new and delete: the born
// step (counted, entered into the object registry, logged with -BornKillLog) runs after the
// most-derived constructor, the kill step before the first destructor body. An object kept in a
// process-wide variable is linked to it (SetOwnerRef), so destroying the object clears the
// variable. Errors go through Error and Report; with RaiseErrors off (the default) they are
// reported, never raised. Reach the virtual operations through IsValidObject and friends, which
// accept null.
class TMasterObject {
 public:
  TMasterObject() = default;
  TMasterObject(const TMasterObject&) = delete;
  TMasterObject& operator=(const TMasterObject&) = delete;
  // May raise: SafeFree reports what a destructor raises instead of letting it escape.
  virtual ~TMasterObject() noexcept(false) {}

  // Whether the object is usable; the root always is.
  virtual bool IsValid() { return true; }
  // Raises EMasterObject when RaiseErrors is on (with the exception's message, else the text);
  // otherwise passes the error to Report.
  virtual void Error(const std::exception* exception, const std::string& text);

  uint32_t RegistryId = 0;

 private:
  friend void BornStep(TMasterObject*);
  friend void KillStep(TMasterObject*);
  friend void Report(TMasterObject*, const std::exception*, const std::string&);
  friend TMasterObject* SetErrorHandler(TMasterObject*, ErrorHandlerProc);
  friend bool GetRaiseErrors(const TMasterObject*);
  friend TMasterObject* SetRaiseErrors(TMasterObject*, bool);
  friend void ClearOwnerRef(TMasterObject*);
  template <class T>
  friend TMasterObject* SetOwnerRef(T*, T**);

  // The owner variable and how to clear it: its type is the caller's, so the clearing code is
  // made where SetOwnerRef knows that type.
  void* owner_ref_ = nullptr;
  bool (*owner_holds_)(void* ref, const TMasterObject* self) = nullptr;
  void (*owner_clear_)(void* ref) = nullptr;
  bool raise_errors_ = false;
  ErrorHandlerProc error_handler_ = DefaultErrorHandler;
};

// The born and kill steps; NewObject and DestroyObject call them.
void BornStep(TMasterObject* object);
void KillStep(TMasterObject* object);

// Constructs a T and runs its born step; a std::exception on the way is reported and gives null.
template <class T, class... Args>
T* NewObject(Args&&... args) {
  T* object = nullptr;
  try {
    object = new T(std::forward<Args>(args)...);
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
    return nullptr;
  }
  BornStep(object);
  return object;
}

// The plain destroy: kill step, then the destructors. May raise what a destructor raises.
void DestroyObject(TMasterObject* object);

// Sets the variable to null first, then destroys the object it held; a std::exception raised
// meanwhile is reported and goes no further.
void SafeFreeObject(TMasterObject* object);
template <class T>
void SafeFree(T** variable) {
  if (variable == nullptr || *variable == nullptr) return;
  T* object = *variable;
  *variable = nullptr;
  SafeFreeObject(object);
}

bool IsValidObject(TMasterObject* object);
// Passes an error to the object's Error; on a null object, to ReportException without object.
void ErrorOf(TMasterObject* object, const std::exception* exception, const std::string& text);
// ErrorHandler(exception, object, text) when set, else ReportException; on a null object
// ReportException(exception, null, text).
void Report(TMasterObject* object, const std::exception* exception, const std::string& text);
// Replaces the handler; null sends reports straight to ReportException.
TMasterObject* SetErrorHandler(TMasterObject* object, ErrorHandlerProc handler);
// The RaiseErrors flag: false on a null object and after construction. Setting it returns the
// object (null for null). GetRaiseErrors and SetRaiseErrors are the same two operations.
bool RaiseErrors(const TMasterObject* object);
TMasterObject* RaiseErrors(TMasterObject* object, bool raise);
bool GetRaiseErrors(const TMasterObject* object);
TMasterObject* SetRaiseErrors(TMasterObject* object, bool raise);

// Links the object to the variable that holds it, so that its death clears the variable; when
// the variable holds something else the link is cleared instead.
template <class T>
TMasterObject* SetOwnerRef(T* object, T** variable) {
  if (object == nullptr) return nullptr;
  TMasterObject* root = object;
  if (variable != nullptr && *variable == object) {
    root->owner_ref_ = variable;
    root->owner_holds_ = [](void* ref, const TMasterObject* self) {
      T* held = *static_cast<T**>(ref);
      return held != nullptr && static_cast<const TMasterObject*>(held) == self;
    };
    root->owner_clear_ = [](void* ref) { *static_cast<T**>(ref) = nullptr; };
  } else {
    root->owner_ref_ = nullptr;
  }
  return object;
}
// Clears the owner variable when it still holds this object; the link is dropped either way.
void ClearOwnerRef(TMasterObject* object);

// A root object with one re-entrant lock.
class TLatch : public TMasterObject {
 public:
  PlatformLock lock;
};

TLatch* NewLatch();
inline void FreeLatch(TLatch** variable) { SafeFree(variable); }
// Enters the lock (waiting as long as another thread holds it), then counts it. Inline: every
// locked operation of the library pays for this, so it is the lock and one add of the thread's
// own counter and nothing more.
inline void Lock(TLatch* latch) {
  if (latch == nullptr) return;
  latch->lock.Enter();
  CountLatch(1);
}
// Uncounts, then leaves the lock.
inline void Unlock(TLatch* latch) {
  if (latch == nullptr) return;
  CountLatch(-1);
  latch->lock.Leave();
}

// Holds a latch for one scope.
class LatchGuard {
 public:
  explicit LatchGuard(TLatch* latch) : latch_(latch) { Lock(latch_); }
  ~LatchGuard() { Unlock(latch_); }
  LatchGuard(const LatchGuard&) = delete;
  LatchGuard& operator=(const LatchGuard&) = delete;

 private:
  TLatch* latch_;
};

// What `read` gives for `object` (a member pointer or a function of the object), read under the
// object's latch; a null object gives the value-initialised result (0, false, null, empty).
// The body of the one-field getters, which stay the null-tolerant public faces.
template <typename T, typename Read>
auto LockedValue(T* object, Read read) -> std::decay_t<std::invoke_result_t<Read&, T*>> {
  if (object == nullptr) return {};
  LatchGuard guard(object);
  return std::invoke(read, object);
}

// ---------------------------------------------------------------------------------------------
// The object registry: one slot per live root object, handles from 0x100000 upward, the last
// freed handle reused first.

constexpr uint32_t kRegistryHandleBase = 0x100000;

// The registry of live root objects (ObjectRegistry): every born object holds a slot until its
// kill step; its counts and its report of what is still alive at shut-down.
class TObjectRegistry : public TLatch {
 public:
  TObjectRegistry();
  ~TObjectRegistry() noexcept(false) override;

  TMasterObject** slots = nullptr;
  uint32_t* free_stack = nullptr;
  int32_t count = 0;
  int32_t space = 0;
  int32_t capacity = 0;
};

// The registry, created at the object core's start-up and cleared when it is destroyed.
extern TObjectRegistry* TheRegistry;
// Reports that went through the registry's error handler ("ObjectRegistry.Errors").
extern int32_t Errors;
// Whether BORN and KILL lines are written, and where: BORNKILL.LOG beside the executable, set at
// the object core's start-up. A path longer than kBornKillLogPathMax bytes is not cut (that
// would name another file): BornKillLogPath is then empty, no file is deleted or written, and
// with -BornKillLog the start-up says so in one report (EObjectRegistry, "BORNKILL.LOG is not
// written: its path is too long ...", on standard error while no ReportSink is set) and leaves
// BornKillLog false.
constexpr size_t kBornKillLogPathMax = 255;
extern bool BornKillLog;
extern std::string BornKillLogPath;

// Enters the object and returns its handle; 0 for null, a null registry or a failure, which is
// reported as one soft line naming the registry.
uint32_t InitRef(TObjectRegistry* registry, TMasterObject* object);
// Removes the entry; false for handle 0, a handle out of range or a free slot.
bool FreeRef(TObjectRegistry* registry, uint32_t handle);
// The object of a handle, or null.
TMasterObject* Lookup(TObjectRegistry* registry, uint32_t handle);
int32_t Count(TObjectRegistry* registry);
int32_t Space(TObjectRegistry* registry);
int32_t Capacity(TObjectRegistry* registry);
// Counts a report made for an object in Errors, then hands it to DefaultErrorHandler.
void RegistryErrorHandler(const std::exception* exception, TMasterObject* object,
                          const std::string& text);
// Appends the text (cut to 255 bytes) and CR LF to the born/kill log when the log is on.
void WriteBornKillLine(const std::string& text);

// ---------------------------------------------------------------------------------------------
// Counted allocation. A block of n bytes is one allocation of n + 8: n, its complement, then
// the zero-filled user area whose address the caller sees.

// Bytes obtained by RawAllocate minus bytes given back by RawDeallocate, headers included.
extern int32_t AllocateBalance;
// Failed allocations, failed releases, damaged headers, failed resizes.
extern int32_t AllocErrorsCount;
// The memory manager's total at start-up; at shut-down, the difference since (taken modulo
// 2^32, so it is exact whenever the true difference fits in 32 bits).
extern int32_t AllocMemBase;

// Zero-filled memory of the size, counted; null for size <= 0 or when none is left (reported).
void* RawAllocate(int32_t size);
// Returns the memory to the platform and uncounts the size; null: nothing. A failure on the way
// is counted and reported.
void RawDeallocate(void* block, int32_t size);
// A counted block with a size header; null for n < 1 or when none is left.
void* Allocate(int32_t n);
// Clears the variable first, then releases its block; a damaged or foreign header (one whose
// second word is not the complement of the first, or whose size no Allocate can have given) is
// counted, not freed. A null variable address or a variable holding null: nothing.
void Deallocate(void** variable);
template <class T>
void Deallocate(T** variable) {
  if (variable == nullptr) return;
  void* block = *variable;
  *variable = nullptr;
  Deallocate(&block);
}
// The size of a block (0 for null; 0 and one fault for a damaged or foreign header).
int32_t BlockSize(const void* block);
// Moves the content to a new block of the size (a negative size counts as 0, and 0 releases
// the block); true at once when the size is the block's size already. False and nothing changed
// when the new block cannot be had (one fault counted), or for a null variable address.
bool Reallocate(void** variable, int32_t size);
template <class T>
bool Reallocate(T** variable, int32_t size) {
  if (variable == nullptr) return false;
  void* block = *variable;
  bool ok = Reallocate(&block, size);
  *variable = static_cast<T*>(block);
  return ok;
}
// Copies count bytes (overlap allowed) when count > 0 and both addresses are present.
void MoveBytes(const void* source, void* destination, int32_t count);
// Sets count bytes to the value when count > 0 and the address is present.
void FillBytes(void* destination, int32_t count, uint8_t value);
// The smallest multiple of step (at least 1) not below size (at least 0); size itself when that
// multiple does not fit in 32 bits.
int32_t AlignSize(int32_t size, int32_t step);

// ---------------------------------------------------------------------------------------------
// Files and statistics.

// Serialises every AppendTextLine; exists from the object core's start-up to its shut-down.
extern PlatformLock* FileLock;
// Path of the statistics file; empty drops statistics lines.
extern std::string StatisticsFile;

// Appends text + suffix to the file under FileLock, opening and closing it for this line alone;
// failures are dropped without a trace and the caller's error state (errno, the thread's last
// error) is unchanged. Besides a regular file the path may name what takes lines without ever
// blocking: a terminal or console, the null device (/dev/null, NUL), and on POSIX /dev/stdout
// and a FIFO with a reader; a full one loses the line. A FIFO without a reader, a directory and
// other devices get nothing (PlatformAppendToFile in korvo/platform/files.h). Nothing when the path
// is empty or text
// + suffix is, and nothing before the object core's start-up or after its shut-down (no FileLock
// then).
void AppendTextLine(const std::string& path, const std::string& text, const std::string& suffix);
// Appends the line (cut to 255 bytes) and CR LF to StatisticsFile when one is named.
void WriteStatisticsLine(const std::string& text);
// "%-60s = %d" of the name and the value.
std::string FormatStatisticsLine(const std::string& name, int64_t value);

// ---------------------------------------------------------------------------------------------
// Module start counters. Every module's start and stop go through one: a repeated start does
// nothing, only the stop that matches the first start acts, and a stop without a start does
// nothing at all, so that it cannot swallow a later start. Each decision is one atomic step.
// Starts and stops of one module are not meant to run concurrently with each other's work:
// the counter decides who acts, it does not make a second starter wait for the first.

// One module's count of starts, read and changed only by FirstStart and LastStop.
struct TStartCounter {
  int32_t Starts = 0;
};

// True for the start that must do the module's start-up work (the count went from 0 to 1).
bool FirstStart(TStartCounter* counter);
// True for the stop that must do the module's shut-down work (the count went from 1 to 0);
// false, with the count unchanged, while the count is 0.
bool LastStop(TStartCounter* counter);
// The number of starts not yet matched by a stop.
int32_t StartCount(const TStartCounter* counter);
// Whether the counter's module is started: one relaxed load, cheap enough for an entry point to
// ask on every call. Only the start and the stop change the count, and a caller must not race
// them (above), so no ordering is needed here.
inline bool IsStarted(const TStartCounter* counter) {
  return PlatformRelaxedLoad32(&counter->Starts) > 0;
}

// One entry point's memory of having said that its module was not started, so that the report
// is made once per entry point and not on every call.
struct TNotStartedNote {
  int32_t Made = 0;
};
// The report of an operation called while its module is not started, made the first time only
// for the note: one soft line (ENotStarted, from "Unknown") whose hint reads "ConfigRead called
// without StartModules: module _fio is not started". The operation itself goes on to give what
// it gives outside the start-up .. shut-down span (false, null, an empty text). The line goes to
// ReportSink; while none is set, which is the case in a program that never started the program
// environment, it goes to standard error instead, so that the forgotten start is never silent.
// Any thread.
void ReportNotStarted(TNotStartedNote* note, const char* operation, const char* module);

// ---------------------------------------------------------------------------------------------
// The object core's start-up and shut-down.

void AllocStart();
void AllocStop();

}  // namespace korvo
KORVO_API_END
