// The object storage: a growable array of object references that any thread may use.
//
// Every operation takes the storage's own re-entrant lock for its whole length, so operations
// may call one another and ForEachItem callbacks may use the same storage. A storage either owns
// its objects (emptying a slot destroys the object, under the lock) or only refers to them. Its
// capacity grows through insertion in whole multiples of a fixed granularity, Delta, so that a
// list growing one entry at a time reallocates rarely.
//
// Every operation accepts a null storage and then does nothing and returns 0, null or -1.
#pragma once

#include <cstdint>
#include <string>

#include "korvo/core/_alloc.h"
#include "korvo/platform/api.h"

KORVO_API_BEGIN
namespace korvo {

// The largest capacity in slots: the slot block's byte size stays below 2^31 (2^29 - 1 slots of
// 4 bytes on 32-bit Windows, 2^28 - 1 slots of 8 bytes on a 64-bit host).
constexpr int32_t kStorageMaxCapacity =
    static_cast<int32_t>(INT32_MAX / static_cast<int32_t>(sizeof(TMasterObject*)));

// An object storage: made by NewObjectStorage, freed by FreeObjectStorage; Count slots in use
// of Capacity, growing in steps of Delta, owning its objects or only referring to them.
class TObjectStorage : public TLatch {
 public:
  // Delta below 1 is taken as 1; the initial capacity goes through SetCapacity. RaiseErrors is
  // left off.
  TObjectStorage(bool owns_objects, int32_t delta, int32_t capacity);
  // SetCapacity(0): every slot is emptied (owned objects are destroyed), the block released.
  ~TObjectStorage() noexcept(false) override;

  // True while the capacity is at least Count.
  bool IsValid() override;
  // With RaiseErrors set, raises EObjectStorage carrying the exception's message (else the
  // text); otherwise passes the error to Report.
  void Error(const std::exception* exception, const std::string& text) override;

  TMasterObject** Items = nullptr;  // the slots, a block from Allocate, or null
  uint32_t Count = 0;               // slots in use; those above hold null
  int32_t Delta = 1;                // growth granularity, at least 1
  bool OwnsObjects = false;         // when true, emptying a slot destroys its object
};

// Calls for each slot of ForEachItem: the slot's index and object (null for a hole), a stop
// flag to set when the walk shall end, and the caller's data.
using StorageItemProc = void (*)(int32_t index, TMasterObject* object, bool& stop, void* user_data);

// Makes a storage; one that is not IsValid afterwards is freed and gives null. A failure is
// reported (without object or text) and gives null.
TObjectStorage* NewObjectStorage(bool owns_objects, int32_t capacity, int32_t delta);
// SafeFree of the variable: it is cleared first, then the storage is destroyed.
inline void FreeObjectStorage(TObjectStorage** variable) { SafeFree(variable); }

// Slots in use.
uint32_t GetCount(TObjectStorage* storage);
// Slots available before the next growth.
int32_t GetCapacity(TObjectStorage* storage);
// Sets the capacity to n clamped to 0 .. kStorageMaxCapacity. Slots at or above the new
// capacity are emptied first (owned objects destroyed); Count becomes at most the new capacity.
// A reallocation that fails keeps the old block (the emptied slots stay null holes). A
// std::exception on the way goes to the storage's Error.
void SetCapacity(TObjectStorage* storage, int32_t n);
void SetOwnsObjects(TObjectStorage* storage, bool owns_objects);

// The object in a slot; null at or beyond Count.
TMasterObject* GetItem(TObjectStorage* storage, uint32_t index);
// Empties a slot below Count without moving others: an owned object is destroyed (the slot is
// null before the object dies). Count does not change.
void ReleaseItem(TObjectStorage* storage, uint32_t index);
// Empties a slot below Count as ReleaseItem does, then closes the gap: the later slots move one
// place down and Count drops by one.
void DeleteItem(TObjectStorage* storage, uint32_t index);
// Puts the object into slot `index` (at most Count), moving the later slots up. Grows the
// capacity to the next multiple of Delta when full; when that growth fails nothing is inserted.
void InsertItem(TObjectStorage* storage, uint32_t index, TMasterObject* object);
// InsertItem at Count.
void AddItem(TObjectStorage* storage, TMasterObject* object);
// The lowest index whose slot holds this very object; -1 when absent. Null never matches.
int32_t IndexOfItem(TObjectStorage* storage, TMasterObject* object);
// Deletes the first slot that holds the object; returns its index, or -1 when absent.
int32_t RemoveItem(TObjectStorage* storage, TMasterObject* object);
// Calls the callback for each slot, under the lock, until it sets its stop flag. Backwards, the
// walk starts at the last slot that existed when it began and goes down to 0. Forwards, Count
// is read again before every call, so a callback that deletes its own slot makes the walk skip
// the slot that moved into its place. A std::exception raised by a callback ends the walk and
// goes to the storage's Error. Nothing happens with a null callback.
void ForEachItem(TObjectStorage* storage, StorageItemProc callback, void* user_data,
                 bool backwards);

// The object-storage module's start-up and shut-down: nothing to do beyond the start counter.
// A stop without a start changes nothing.
void DynarStart();
void DynarStop();

}  // namespace korvo
KORVO_API_END
