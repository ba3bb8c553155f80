// The live-object registry and the born/kill log.
#include "korvo/core/_alloc.h"

namespace korvo {

// While this is null InitRef gives 0, so an object born then carries no handle.
TObjectRegistry* TheRegistry = nullptr;
// Raised by RegistryErrorHandler through AtomicInc, as any thread may report.
int32_t Errors = 0;
bool BornKillLog = false;
std::string BornKillLogPath;

// InitRef and FreeRef hand their failures to Report, which calls this handler, so each one is
// counted in Errors.
TObjectRegistry::TObjectRegistry() { SetErrorHandler(this, RegistryErrorHandler); }

// Only the two tables are released; objects still entered are not destroyed.
TObjectRegistry::~TObjectRegistry() noexcept(false) {
  LatchGuard guard(this);
  Deallocate(&slots);
  Deallocate(&free_stack);
  capacity = count = space = 0;
}

// Grows both blocks to twice the capacity (one entry from empty) and pushes the new indexes in
// ascending order, so the highest new index is handed out first.
static void Grow(TObjectRegistry* r) {
  // The caller holds the registry's latch and calls this with no free index left.
  int32_t old_capacity = r->capacity;
  int32_t new_capacity = old_capacity == 0 ? 1 : old_capacity * 2;
  // A slot holds one reference: 4 bytes on the 32-bit home platform, 8 on a 64-bit host.
  const int32_t slot_bytes = static_cast<int32_t>(sizeof(TMasterObject*));
  // The limit keeps the byte count within int32_t: with 8-byte slots it is 16 times the old
  // capacity. The check comes before either block is touched.
  if (old_capacity > INT32_MAX / 16 || !Reallocate(&r->slots, new_capacity * slot_bytes) ||
      !Reallocate(&r->free_stack, new_capacity * static_cast<int32_t>(sizeof(uint32_t))))
    throw EObjectRegistry("Out of memory!");
  // From capacity 2 to 4 this pushes 2, then 3, so the next handles are base + 3 and base + 2.
  for (int32_t i = old_capacity; i < new_capacity; ++i) {
    r->slots[i] = nullptr;
    r->free_stack[r->space++] = static_cast<uint32_t>(i);
  }
  // Set last: if the second block could not grow, capacity still has its old value and a later
  // InitRef tries again.
  r->capacity = new_capacity;
}

// Gives 0 on failure, after a report; the object lives on unregistered.
uint32_t InitRef(TObjectRegistry* registry, TMasterObject* object) {
  if (registry == nullptr || object == nullptr) return 0;
  uint32_t handle = 0;
  try {
    // Declared inside the try, so the latch is released before the catch block reports.
    LatchGuard guard(registry);
    if (registry->space == 0) Grow(registry);
    // Only looks at the top index; it is popped after the check, so a failed check leaves the
    // stack as it was.
    uint32_t i = registry->free_stack[registry->space - 1];
    if (i >= static_cast<uint32_t>(registry->capacity) || registry->slots[i] != nullptr)
      throw EObjectRegistry("InitRef Error!");
    registry->slots[i] = object;
    registry->space--;
    registry->count++;
    handle = i + kRegistryHandleBase;
    // Lookup takes the latch again, which works because one thread may nest its locks.
    if (Lookup(registry, handle) != object) throw EObjectRegistry("InitRef Error!");
  } catch (const std::exception& e) {
    Report(registry, &e, std::string());
    return 0;
  }
  return handle;
}

bool FreeRef(TObjectRegistry* registry, uint32_t handle) {
  if (registry == nullptr || handle == 0) return false;
  try {
    LatchGuard guard(registry);
    // Unsigned, so a handle below the base wraps to a huge index and the range check refuses it: 1
    // becomes 0xFFF00001.
    uint32_t i = handle - kRegistryHandleBase;
    if (i >= static_cast<uint32_t>(registry->capacity) || registry->slots[i] == nullptr)
      return false;
    registry->slots[i] = nullptr;
    registry->count--;
    // A full free stack has no room for another index; the write below would pass its end.
    if (registry->space >= registry->capacity) throw EObjectRegistry("FreeRef Error!");
    // The index goes on top, so the next InitRef gives out the same handle.
    registry->free_stack[registry->space++] = i;
  } catch (const std::exception& e) {
    Report(registry, &e, std::string());
    return false;
  }
  return true;
}

// The latch covers only the read; it does not keep the returned object alive.
TMasterObject* Lookup(TObjectRegistry* registry, uint32_t handle) {
  if (registry == nullptr) return nullptr;
  LatchGuard guard(registry);
  uint32_t i = handle - kRegistryHandleBase;
  if (i >= static_cast<uint32_t>(registry->capacity)) return nullptr;
  return registry->slots[i];
}

// Count, Space and Capacity each lock on their own, so their values fit together only while no
// other thread registers or frees.
int32_t Count(TObjectRegistry* registry) { return LockedValue(registry, &TObjectRegistry::count); }

int32_t Space(TObjectRegistry* registry) { return LockedValue(registry, &TObjectRegistry::space); }

int32_t Capacity(TObjectRegistry* registry) {
  return LockedValue(registry, &TObjectRegistry::capacity);
}

void RegistryErrorHandler(const std::exception* exception, TMasterObject* object,
                          const std::string& text) {
  if (object != nullptr) AtomicInc(&Errors);
  DefaultErrorHandler(exception, object, text);
}

void WriteBornKillLine(const std::string& text) {
  if (!BornKillLog) return;
  // The line end is passed separately, so the cut to 255 bytes cannot remove it.
  AppendTextLine(BornKillLogPath, text.size() > 255 ? text.substr(0, 255) : text, "\r\n");
}

}  // namespace korvo
