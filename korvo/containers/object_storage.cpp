// The object storage.
#include "korvo/containers/_dynar.h"

namespace korvo {

namespace {

constexpr int32_t kSlotBytes = static_cast<int32_t>(sizeof(TMasterObject*));

int32_t CapacityOf(const TObjectStorage* storage) { return BlockSize(storage->Items) / kSlotBytes; }

}  // namespace

TObjectStorage::TObjectStorage(bool owns_objects, int32_t delta, int32_t capacity) {
  Delta = delta < 1 ? 1 : delta;
  OwnsObjects = owns_objects;
  SetCapacity(this, capacity);
  SetRaiseErrors(this, false);
}

TObjectStorage::~TObjectStorage() noexcept(false) { SetCapacity(this, 0); }

bool TObjectStorage::IsValid() {
  LatchGuard guard(this);
  return static_cast<uint32_t>(CapacityOf(this)) >= Count;
}

void TObjectStorage::Error(const std::exception* exception, const std::string& text) {
  if (GetRaiseErrors(this)) throw EObjectStorage(exception != nullptr ? exception->what() : text);
  Report(this, exception, text);
}

TObjectStorage* NewObjectStorage(bool owns_objects, int32_t capacity, int32_t delta) {
  // NewObject reports a failed construction without object or text and gives null.
  TObjectStorage* storage = NewObject<TObjectStorage>(owns_objects, delta, capacity);
  if (storage != nullptr && !IsValidObject(storage)) SafeFree(&storage);
  return storage;
}

uint32_t GetCount(TObjectStorage* storage) { return LockedValue(storage, &TObjectStorage::Count); }

int32_t GetCapacity(TObjectStorage* storage) { return LockedValue(storage, CapacityOf); }

void SetCapacity(TObjectStorage* storage, int32_t n) {
  if (storage == nullptr) return;
  LatchGuard guard(storage);
  try {
    const int32_t a = n < 0 ? 0 : (n > kStorageMaxCapacity ? kStorageMaxCapacity : n);
    const int32_t old_capacity = CapacityOf(storage);
    if (a == old_capacity) return;
    const uint32_t b =
        storage->Count < static_cast<uint32_t>(a) ? storage->Count : static_cast<uint32_t>(a);
    // Count is read again on every step: an owned object's destructor may use this storage.
    for (uint32_t i = b; i < storage->Count; ++i) ReleaseItem(storage, i);
    for (int32_t i = static_cast<int32_t>(storage->Count); i < CapacityOf(storage); ++i)
      storage->Items[i] = nullptr;
    Reallocate(&storage->Items, a * kSlotBytes);
    const uint32_t now = static_cast<uint32_t>(CapacityOf(storage));
    const uint32_t kept = b < storage->Count ? b : storage->Count;
    storage->Count = kept < now ? kept : now;
  } catch (const std::exception& e) {
    ErrorOf(storage, &e, std::string());
  }
}

void SetOwnsObjects(TObjectStorage* storage, bool owns_objects) {
  if (storage == nullptr) return;
  LatchGuard guard(storage);
  storage->OwnsObjects = owns_objects;
}

TMasterObject* GetItem(TObjectStorage* storage, uint32_t index) {
  if (storage == nullptr) return nullptr;
  LatchGuard guard(storage);
  return index < storage->Count ? storage->Items[index] : nullptr;
}

void ReleaseItem(TObjectStorage* storage, uint32_t index) {
  if (storage == nullptr) return;
  LatchGuard guard(storage);
  if (index >= storage->Count) return;
  if (storage->OwnsObjects) {
    SafeFree(&storage->Items[index]);
  } else {
    storage->Items[index] = nullptr;
  }
}

void DeleteItem(TObjectStorage* storage, uint32_t index) {
  if (storage == nullptr) return;
  LatchGuard guard(storage);
  if (index >= storage->Count) return;
  ReleaseItem(storage, index);
  // The destroyed object may have shrunk the storage meanwhile; what it left is what moves.
  if (index >= storage->Count) return;
  const uint32_t later = storage->Count - index - 1;
  MoveBytes(&storage->Items[index + 1], &storage->Items[index],
            static_cast<int32_t>(later) * kSlotBytes);
  storage->Items[storage->Count - 1] = nullptr;
  storage->Count -= 1;
}

void InsertItem(TObjectStorage* storage, uint32_t index, TMasterObject* object) {
  if (storage == nullptr) return;
  LatchGuard guard(storage);
  if (index > storage->Count) return;
  const int64_t delta = storage->Delta;
  const int64_t needed = (static_cast<int64_t>(storage->Count) + 1 + delta - 1) / delta * delta;
  const int32_t capacity = CapacityOf(storage);
  if (needed > capacity)
    SetCapacity(storage,
                needed > kStorageMaxCapacity ? kStorageMaxCapacity : static_cast<int32_t>(needed));
  if (static_cast<uint32_t>(CapacityOf(storage)) <= storage->Count) return;  // growth failed
  // SetCapacity may have run a destructor that shrank the storage: index still must be <= Count.
  if (index > storage->Count) return;
  MoveBytes(&storage->Items[index], &storage->Items[index + 1],
            static_cast<int32_t>(storage->Count - index) * kSlotBytes);
  storage->Items[index] = object;
  storage->Count += 1;
}

void AddItem(TObjectStorage* storage, TMasterObject* object) {
  if (storage == nullptr) return;
  LatchGuard guard(storage);
  InsertItem(storage, storage->Count, object);
}

namespace {

struct Search {
  TMasterObject* object;
  int32_t index;
};

void MatchItem(int32_t index, TMasterObject* object, bool& stop, void* user_data) {
  Search* search = static_cast<Search*>(user_data);
  if (object != nullptr && object == search->object) {
    search->index = index;
    stop = true;
  }
}

}  // namespace

int32_t IndexOfItem(TObjectStorage* storage, TMasterObject* object) {
  if (storage == nullptr) return -1;
  Search search{object, -1};
  ForEachItem(storage, MatchItem, &search, false);
  return search.index;
}

int32_t RemoveItem(TObjectStorage* storage, TMasterObject* object) {
  if (storage == nullptr) return -1;
  LatchGuard guard(storage);
  const int32_t index = IndexOfItem(storage, object);
  if (index >= 0) DeleteItem(storage, static_cast<uint32_t>(index));
  return index;
}

void ForEachItem(TObjectStorage* storage, StorageItemProc callback, void* user_data,
                 bool backwards) {
  if (storage == nullptr || callback == nullptr) return;
  LatchGuard guard(storage);
  try {
    bool stop = false;
    if (backwards) {
      for (int64_t i = static_cast<int64_t>(GetCount(storage)) - 1; i >= 0 && !stop; --i) {
        const uint32_t index = static_cast<uint32_t>(i);
        callback(static_cast<int32_t>(index), GetItem(storage, index), stop, user_data);
      }
    } else {
      for (uint32_t i = 0; i < GetCount(storage) && !stop; ++i)
        callback(static_cast<int32_t>(i), GetItem(storage, i), stop, user_data);
    }
  } catch (const std::exception& e) {
    ErrorOf(storage, &e, std::string());
  }
}

namespace {

TStartCounter g_dynar_starts;

}  // namespace

// The object-storage module keeps no process-wide state; the counter only keeps the start and
// stop pairs balanced like every other module's.
void DynarStart() { FirstStart(&g_dynar_starts); }

void DynarStop() { LastStop(&g_dynar_starts); }

}  // namespace korvo
