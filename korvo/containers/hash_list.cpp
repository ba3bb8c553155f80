// The hash list and its entry array.
#include <cstring>

#include "korvo/containers/_hl.h"
#include "korvo/strings/_str.h"

namespace korvo {

std::atomic<uint64_t> HashListCollisions{0};

namespace {

constexpr int32_t kSlotBytes = static_cast<int32_t>(sizeof(THashBuffer*));
// Each slot of the array's block: the entry's pointer, and its hash in the part after them.
constexpr int32_t kSlotAndHashBytes = kSlotBytes + static_cast<int32_t>(sizeof(uint32_t));
// Keys shorter than this are lower-cased for a search in a buffer on the stack.
constexpr int32_t kLocalKeyBytes = 261;

int32_t SlotsOf(const THashBufferList* list) { return BlockSize(list->Items) / kSlotAndHashBytes; }

int32_t TextLength(const THashBuffer* entry) { return BlockSize(entry->text); }

// A counted copy of the text, null for the empty text. False when it cannot be had.
bool MakeText(const std::string& text, char** block) {
  *block = nullptr;
  if (text.empty()) return true;
  if (text.size() > static_cast<size_t>(INT32_MAX)) return false;
  *block = static_cast<char*>(Allocate(static_cast<int32_t>(text.size())));
  if (*block == nullptr) return false;
  std::memcpy(*block, text.data(), text.size());
  return true;
}

// Gives the entry the text; false, and the entry unchanged, when the text cannot be allocated.
// An equal text is kept as it is; a null entry gives false.
bool StoreText(THashBuffer* entry, const std::string& text) {
  if (entry == nullptr) return false;
  if (TextLength(entry) == static_cast<int64_t>(text.size()) &&
      (text.empty() || std::memcmp(entry->text, text.data(), text.size()) == 0))
    return true;
  char* block = nullptr;
  if (!MakeText(text, &block)) return false;
  char* old = entry->text;
  entry->text = block;
  Deallocate(&old);
  return true;
}

// Gives back the entry's text and block; the object is left to the caller.
void DropEntry(THashBuffer* entry) {
  char* text = entry->text;
  entry->text = nullptr;
  Deallocate(&text);
  Deallocate(&entry);
}

// What the list does with every entry that leaves it.
void ReleaseEntry(THashBufferList* list, THashBuffer* entry) {
  try {
    TMasterObject* object = entry->object;
    entry->object = nullptr;
    if (object != nullptr && list->OwnsObjects) SafeFree(&object);
    entry->tag = 0;
    entry->value = 0;
    DropEntry(entry);
  } catch (const std::exception& e) {
    ReportException(&e, list->Owner, std::string());
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The entry array.

THashBufferList::~THashBufferList() {
  ClearBuffers(this);
  Hashes = nullptr;
  Deallocate(&Items);
}

int32_t BufferCount(THashBufferList* list) { return list == nullptr ? 0 : list->Count; }

THashBuffer* BufferAt(THashBufferList* list, uint32_t index) {
  if (list == nullptr || index >= static_cast<uint32_t>(list->Count)) return nullptr;
  return list->Items[index];
}

bool InsertBuffer(THashBufferList* list, uint32_t index, THashBuffer* entry) {
  if (list == nullptr || entry == nullptr || index > static_cast<uint32_t>(list->Count))
    return false;
  const int32_t slots = SlotsOf(list);
  if (list->Count == slots) {
    // Grows by half again (at least 16 slots), so that a growing list copies its array rarely.
    const int64_t wanted = slots < 16 ? 16 : static_cast<int64_t>(slots) + slots / 2;
    const int64_t limit = INT32_MAX / kSlotAndHashBytes;
    const int64_t grown = wanted > limit ? limit : wanted;
    if (grown <= slots ||
        !Reallocate(&list->Items, static_cast<int32_t>(grown) * kSlotAndHashBytes))
      return false;
    // The hashes came along at the old block's offset of its hash part; they move up to the
    // new one's.
    uint32_t* hashes = reinterpret_cast<uint32_t*>(list->Items + grown);
    MoveBytes(list->Items + slots, hashes, list->Count * static_cast<int32_t>(sizeof(uint32_t)));
    list->Hashes = hashes;
  }
  const int32_t later = list->Count - static_cast<int32_t>(index);
  MoveBytes(&list->Items[index], &list->Items[index + 1], later * kSlotBytes);
  MoveBytes(&list->Hashes[index], &list->Hashes[index + 1],
            later * static_cast<int32_t>(sizeof(uint32_t)));
  list->Items[index] = entry;
  list->Hashes[index] = entry->hash;
  list->Count += 1;
  return true;
}

bool DeleteBuffer(THashBufferList* list, uint32_t index) {
  if (list == nullptr || index >= static_cast<uint32_t>(list->Count)) return false;
  THashBuffer* entry = list->Items[index];
  const int32_t later = list->Count - static_cast<int32_t>(index) - 1;
  MoveBytes(&list->Items[index + 1], &list->Items[index], later * kSlotBytes);
  MoveBytes(&list->Hashes[index + 1], &list->Hashes[index],
            later * static_cast<int32_t>(sizeof(uint32_t)));
  list->Count -= 1;
  list->Items[list->Count] = nullptr;
  list->Hashes[list->Count] = 0;
  // The entry is out of the array before its object dies, so a destructor that looks at the
  // list finds it consistent.
  ReleaseEntry(list, entry);
  return true;
}

void ClearBuffers(THashBufferList* list) {
  if (list == nullptr) return;
  while (list->Count > 0) DeleteBuffer(list, static_cast<uint32_t>(list->Count - 1));
}

// ---------------------------------------------------------------------------------------------
// The hash list.

THashList::THashList(bool case_sensitive, HashFunction hash) {
  SetRaiseErrors(this, false);
  Buffers.OwnsObjects = true;
  Buffers.Owner = this;
  Hash = hash;
  CaseSensitive = case_sensitive;
}

// The array's own destructor releases its pointer block after this.
THashList::~THashList() noexcept(false) { Clear(this); }

THashList* NewHashList(bool case_sensitive, HashFunction hash) {
  // NewObject reports a failed construction without object or text and gives null.
  return NewObject<THashList>(case_sensitive, hash);
}

int32_t Count(THashList* list) { return list == nullptr ? 0 : BufferCount(&list->Buffers); }

HashFunction Hash(THashList* list) { return list == nullptr ? nullptr : list->Hash; }

bool OwnsObjects(THashList* list) { return list != nullptr && list->Buffers.OwnsObjects; }

void SetOwnsObjects(THashList* list, bool owns_objects) {
  if (list != nullptr) list->Buffers.OwnsObjects = owns_objects;
}

void OwnsObjects(THashList* list, bool owns_objects) { SetOwnsObjects(list, owns_objects); }

namespace {

// The search as the list defines it: halving [lo, hi] from its middle, comparing hashes first
// and keys where they tie, counting each tie on a different key as a collision when the list
// has a hash function, and stopping at the key's entry. Without a hash function every hash is
// 0, so each step ties and the keys decide. *index is the key's entry, or the position that
// keeps the order.
bool OrderedSearch(THashBufferList* buffers, const char* probe, uint32_t h, bool hashed,
                   int32_t* index) {
  const uint32_t* hashes = buffers->Hashes;
  int32_t lo = 0;
  int32_t hi = BufferCount(buffers) - 1;
  bool found = false;
  while (lo <= hi) {
    // lo + hi cannot overflow: the array holds fewer than INT32_MAX / 12 slots.
    const int32_t mid = (lo + hi) / 2;
    const uint32_t e = hashes[mid];
    int c = e > h ? 1 : (e < h ? -1 : 0);
    if (c == 0) {
      c = std::strcmp(KeyOf(buffers->Items[mid]), probe);
      if (c != 0 && hashed) HashListCollisions.fetch_add(1, std::memory_order_relaxed);
    }
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        lo = mid;
        found = true;
        break;
      }
    }
  }
  *index = lo;
  return found;
}

// The same search with a hash function, taken a quicker way that gives the same index, the same
// result and the same collision count. Which entries the halving meets only matters where
// hashes tie: the index of a present key and the place of a missing one follow from the order
// alone. So the search first finds where the key's hash begins by plain halving of the hash
// array, a fixed number of steps without branches that the processor would have to guess; the
// entries of that hash then settle it. None: the key is missing, and the halving met no tie.
// One: the halving meets it whatever the path (it ends next to the key's place, and it has met
// both neighbours of that place), so it is one key comparison and, on a different key, one
// collision. More: the path decides how many of them it meets, so the search as defined runs.
bool HashedSearch(THashBufferList* buffers, const char* probe, uint32_t h, int32_t* index) {
  const uint32_t* hashes = buffers->Hashes;
  const int32_t count = BufferCount(buffers);
  // The first position whose hash is not below h: [at, at + size] holds it. The step is
  // arithmetic on a mask, which compilers keep free of branches; both places the next step may
  // look at are asked for at once, since each step's load waits for the one before it.
  uint32_t at32 = 0;
  uint32_t size = static_cast<uint32_t>(count);
  while (size > 1) {
    const uint32_t half = size / 2;
    __builtin_prefetch(hashes + at32 + half / 2 - 1);
    __builtin_prefetch(hashes + at32 + half + half / 2 - 1);
    at32 += half & (0u - static_cast<uint32_t>(hashes[at32 + half - 1] < h));
    size -= half;
  }
  if (size == 1) at32 += static_cast<uint32_t>(hashes[at32] < h);
  const int32_t at = static_cast<int32_t>(at32);
  if (at == count || hashes[at] != h) {
    *index = at;
    return false;
  }
  if (at + 1 < count && hashes[at + 1] == h) return OrderedSearch(buffers, probe, h, true, index);
  const int c = std::strcmp(KeyOf(buffers->Items[at]), probe);
  if (c == 0) {
    *index = at;
    return true;
  }
  HashListCollisions.fetch_add(1, std::memory_order_relaxed);
  *index = c < 0 ? at + 1 : at;
  return false;
}

}  // namespace

bool Find(THashList* list, const char* key, int32_t* index) {
  if (index != nullptr) *index = 0;
  if (list == nullptr || key == nullptr || key[0] == '\0') return false;
  // The C library's strlen and strcmp are ZLength and ZCompare for a present key (strcmp orders
  // bytes as unsigned values too), at the speed of the platform's own string code.
  const size_t length = std::strlen(key);
  if (length > static_cast<size_t>(INT32_MAX)) return false;  // no stored key is that long
  const int32_t n = static_cast<int32_t>(length);
  const char* probe = key;
  char local[kLocalKeyBytes];
  std::string long_copy;
  if (!list->CaseSensitive) {
    char* copy = local;
    if (n >= kLocalKeyBytes) {
      long_copy.resize(static_cast<size_t>(n) + 1);
      copy = long_copy.data();
    }
    ZCopyMax(copy, key, n);
    ZLowerCase(copy);
    probe = copy;
  }
  const HashFunction hash = list->Hash;
  const uint32_t h = hash != nullptr ? hash(probe, n) : 0;
  int32_t at = 0;
  const bool found = hash != nullptr ? HashedSearch(&list->Buffers, probe, h, &at)
                                     : OrderedSearch(&list->Buffers, probe, h, false, &at);
  if (index != nullptr) *index = at;
  return found;
}

int32_t IndexOf(THashList* list, const char* key) {
  int32_t index = 0;
  return Find(list, key, &index) ? index : -1;
}

int32_t IndexOf(THashList* list, const std::string& key) { return IndexOf(list, key.c_str()); }

namespace {

// A new entry of the key and fields, or null when its blocks cannot be had.
THashBuffer* MakeEntry(THashList* list, const char* key, int32_t tag, int64_t value,
                       const std::string& text, TMasterObject* object) {
  try {
    const int32_t n = ZLength(key);
    if (n > INT32_MAX - kHashBufferFixedSize) return nullptr;
    THashBuffer* entry = static_cast<THashBuffer*>(Allocate(kHashBufferFixedSize + n));
    if (entry == nullptr) return nullptr;
    char* text_block = nullptr;
    if (!MakeText(text, &text_block)) {
      Deallocate(&entry);
      return nullptr;
    }
    entry->hash = 0;
    entry->value = value;
    entry->tag = tag;
    entry->text = text_block;
    entry->object = object;
    char* stored = KeyOf(entry);
    ZCopyMax(stored, key, n);
    if (!list->CaseSensitive) ZLowerCase(stored);
    if (list->Hash != nullptr) entry->hash = list->Hash(stored, n);
    return entry;
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
    return nullptr;
  }
}

}  // namespace

bool Put(THashList* list, const char* key, int32_t tag, int64_t value, const std::string& text,
         TMasterObject* object) {
  if (list == nullptr) return false;
  int32_t index = 0;
  if (Find(list, key, &index)) {
    // The text is the one part of the update that can fail, so it goes first: a failure then
    // leaves the whole entry as it was, and the object stays the caller's.
    const uint32_t at = static_cast<uint32_t>(index);
    if (!StoreText(BufferAt(&list->Buffers, at), text)) return false;
    SetValueAt(list, at, value);
    SetTagAt(list, at, tag);
    SetObjectAt(list, at, object);
    return true;
  }
  if (key == nullptr || key[0] == '\0') return false;
  try {
    THashBuffer* entry = MakeEntry(list, key, tag, value, text, object);
    if (entry == nullptr) return false;
    if (!InsertBuffer(&list->Buffers, static_cast<uint32_t>(index), entry)) {
      // The array could not grow: the entry goes, the object stays the caller's.
      DropEntry(entry);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    Report(list, &e, std::string());
    return false;
  }
}

bool Delete(THashList* list, uint32_t index) {
  return list != nullptr && DeleteBuffer(&list->Buffers, index);
}

void Clear(THashList* list) {
  if (list != nullptr) ClearBuffers(&list->Buffers);
}

namespace {

THashBuffer* EntryAt(THashList* list, uint32_t index) {
  return list == nullptr ? nullptr : BufferAt(&list->Buffers, index);
}

}  // namespace

int32_t TagAt(THashList* list, uint32_t index) {
  THashBuffer* e = EntryAt(list, index);
  return e == nullptr ? 0 : e->tag;
}

void SetTagAt(THashList* list, uint32_t index, int32_t tag) {
  if (THashBuffer* e = EntryAt(list, index)) e->tag = tag;
}

std::string TextAt(THashList* list, uint32_t index) {
  THashBuffer* e = EntryAt(list, index);
  if (e == nullptr || e->text == nullptr) return std::string();
  return std::string(e->text, static_cast<size_t>(TextLength(e)));
}

void SetTextAt(THashList* list, uint32_t index, const std::string& text) {
  StoreText(EntryAt(list, index), text);
}

int64_t ValueAt(THashList* list, uint32_t index) {
  THashBuffer* e = EntryAt(list, index);
  return e == nullptr ? 0 : e->value;
}

void SetValueAt(THashList* list, uint32_t index, int64_t value) {
  if (THashBuffer* e = EntryAt(list, index)) e->value = value;
}

TMasterObject* ObjectAt(THashList* list, uint32_t index) {
  THashBuffer* e = EntryAt(list, index);
  return e == nullptr ? nullptr : e->object;
}

void SetObjectAt(THashList* list, uint32_t index, TMasterObject* object) {
  THashBuffer* e = EntryAt(list, index);
  if (e == nullptr) return;
  TMasterObject* old = e->object;
  // The entry holds the new object before the old one dies, so that a destructor that looks at
  // the list never meets a dying object there.
  e->object = object;
  if (old != nullptr && old != object && OwnsObjects(list)) SafeFree(&old);
}

void SetTagOf(THashList* list, const std::string& key, int32_t tag) {
  int32_t index = 0;
  if (Find(list, key.c_str(), &index)) {
    SetTagAt(list, static_cast<uint32_t>(index), tag);
  } else {
    Put(list, key.c_str(), tag, 0, std::string(), nullptr);
  }
}

std::string TextOf(THashList* list, const std::string& key) {
  int32_t index = 0;
  return Find(list, key.c_str(), &index) ? TextAt(list, static_cast<uint32_t>(index))
                                         : std::string();
}

void SetTextOf(THashList* list, const std::string& key, const std::string& text) {
  int32_t index = 0;
  if (Find(list, key.c_str(), &index)) {
    SetTextAt(list, static_cast<uint32_t>(index), text);
  } else {
    Put(list, key.c_str(), 0, 0, text, nullptr);
  }
}

TMasterObject* ObjectOf(THashList* list, const std::string& key) {
  int32_t index = 0;
  return Find(list, key.c_str(), &index) ? ObjectAt(list, static_cast<uint32_t>(index)) : nullptr;
}

void SetObjectOf(THashList* list, const std::string& key, TMasterObject* object) {
  int32_t index = 0;
  if (Find(list, key.c_str(), &index)) {
    SetObjectAt(list, static_cast<uint32_t>(index), object);
  } else {
    Put(list, key.c_str(), 0, 0, std::string(), object);
  }
}

int32_t MemorySize(THashList* list, ObjectSizeProc object_size) {
  if (list == nullptr) return 0;
  int64_t sum = 0;
  try {
    const int32_t count = Count(list);
    for (int32_t i = 0; i < count; ++i) {
      THashBuffer* e = EntryAt(list, static_cast<uint32_t>(i));
      if (e == nullptr) break;  // a size function shrank the list meanwhile
      sum += BlockSize(e) + TextLength(e);
      if (object_size != nullptr && e->object != nullptr) sum += object_size(e->object);
      if (sum >= INT32_MAX) return INT32_MAX;
    }
  } catch (const std::exception& e) {
    ReportException(&e, list, std::string());
  }
  return sum >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

// ---------------------------------------------------------------------------------------------
// The module.

namespace {

TStartCounter g_hash_list_starts;

}  // namespace

void HashListStart() { FirstStart(&g_hash_list_starts); }

void HashListStop() {
  // A stop without a start must not swallow the line of the next start and stop.
  if (!LastStop(&g_hash_list_starts)) return;
  WriteStatisticsLine(SafeFormat("%-60s = %u", "HashList Collisions", HashListCollisions.load()));
}

}  // namespace korvo
