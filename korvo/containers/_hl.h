// The hash list: text keys mapped to entries that carry a tag number, an 8-byte value, a text
// and an object.
//
// There is no bucket table. The entries sit in one array sorted by (hash of the key, key), and
// every lookup is a binary search over it; the hash only makes most comparisons cheap, since two
// keys are compared byte by byte only when their hashes are equal. Each time a search meets an
// entry whose hash ties with the searched key's while the keys differ, the process-wide
// HashListCollisions goes up by one.
//
// A hash list has no lock: its owner serialises every call on it. Only HashListCollisions is
// shared, and it is increased atomically.
//
// Every operation accepts a null list and then does nothing and returns 0, false, null, -1 or an
// empty text. Indexes are unsigned: one at or above Count selects nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "korvo/core/_alloc.h"
#include "korvo/hashing/_hash.h"
#include "korvo/platform/api.h"

KORVO_API_BEGIN
namespace korvo {

// One entry: a single block from Allocate holding these fields directly followed by the key's
// bytes and a zero byte. The fields are packed, so on 32-bit Windows the block is
// 4 + 8 + 4 + 4 + 4 + key length + 1 = 25 + key length bytes.
//
// On a 64-bit host the two references (text and object) are 8 bytes wide, so the same entry's
// block is 33 + key length bytes. Keeping 25 there would take 4-byte handles in place of the
// references and a table lookup on every access; instead BlockSize and MemorySize report what
// the blocks really occupy, so those figures are 8 bytes per entry higher on such a host (a
// one-entry list with a 3-byte key and a 5-byte text: 41 instead of 33). Order, hashes, keys,
// collision counts and every other result are the same on both.
#pragma pack(push, 1)
struct THashBuffer {
  // The list's hash of the stored key and its length; 0 when the list has no hash function.
  uint32_t hash;
  // Stored for the owner; the list never reads it.
  int64_t value;
  int32_t tag;
  // The entry's text as a counted block from Allocate (its BlockSize is the text's length), or
  // null for the empty text.
  char* text;
  // Destroyed with the entry when the list owns objects.
  TMasterObject* object;
  // The key follows here: unchanged when the list is case-sensitive, else lower-cased.
};
#pragma pack(pop)

// The block size of an entry whose key is n bytes long: kHashBufferFixedSize + n.
constexpr int32_t kHashBufferFixedSize = static_cast<int32_t>(sizeof(THashBuffer)) + 1;
static_assert(sizeof(void*) != 4 || kHashBufferFixedSize == 25,
              "on 32-bit Windows an entry is 25 bytes plus its key");

// The stored key of an entry (zero-terminated); null for null.
inline char* KeyOf(THashBuffer* entry) {
  return entry == nullptr ? nullptr : reinterpret_cast<char*>(entry) + sizeof(THashBuffer);
}

// The growable array of entry pointers behind a hash list: a plain container, not a root
// object, so a hash list is one object of the core and the array shows only in the allocation
// balance (its pointer block comes from Allocate). Every entry that leaves it (by DeleteBuffer
// or ClearBuffers) is released: its object freed with SafeFree when it has one and OwnsObjects
// is set, its tag, value and text cleared, its block given back. A std::exception raised
// meanwhile is reported with Owner as the object and goes no further.
//
// Beside the pointers the same block keeps a copy of every entry's hash, in the same order
// (Hashes[i] is Items[i]->hash): a search then steps through one dense array of hashes and
// reaches an entry's own block only where the hashes tie, instead of following a pointer to a
// block somewhere in the heap at every step.
class THashBufferList {
 public:
  THashBufferList() = default;
  THashBufferList(const THashBufferList&) = delete;
  THashBufferList& operator=(const THashBufferList&) = delete;
  // Clears the list, then releases the pointer array.
  ~THashBufferList();

  THashBuffer** Items = nullptr;  // a block from Allocate, or null
  uint32_t* Hashes = nullptr;     // in the same block, after its slots of pointers
  int32_t Count = 0;
  bool OwnsObjects = false;
  // The object that release reports name: the hash list holding this array, or null.
  TMasterObject* Owner = nullptr;
};

// The number of entries.
int32_t BufferCount(THashBufferList* list);
// The entry at an index, or null when the index selects nothing.
THashBuffer* BufferAt(THashBufferList* list, uint32_t index);
// Inserts the entry at an index (at most Count), moving the later ones up. False, and the list
// unchanged, for a null entry, an index beyond Count or when the array cannot grow.
bool InsertBuffer(THashBufferList* list, uint32_t index, THashBuffer* entry);
// Removes the entry at an index and releases it; false when the index selects nothing.
bool DeleteBuffer(THashBufferList* list, uint32_t index);
// Removes and releases every entry, from the last to the first.
void ClearBuffers(THashBufferList* list);

// The size in bytes that an object accounts for in MemorySize.
using ObjectSizeProc = int32_t (*)(TMasterObject* object);

// A hash list: made by NewHashList, freed by FreeHashList; its entries sorted by (hash, key),
// with or without regard to the keys' case, owning their objects or only referring to them.
class THashList : public TMasterObject {
 public:
  // RaiseErrors stays off; the entry array starts empty and owns its objects.
  THashList(bool case_sensitive, HashFunction hash);
  // Clears the list (owned objects are destroyed), then frees the entry array.
  ~THashList() noexcept(false) override;

  // The entries, ascending by hash (as unsigned numbers), then by key in ZCompare order. No two
  // entries have equal stored keys, and no key is empty.
  THashBufferList Buffers;
  // Hash of (key bytes, key length), or null: then every hash is 0 and only keys decide.
  HashFunction Hash = nullptr;
  // True: keys are stored and looked up unchanged; false: both are lower-cased first.
  bool CaseSensitive = false;
};

// How often a search in any hash list of the process met an entry whose hash tied with the
// searched key's while the keys differed.
extern std::atomic<uint64_t> HashListCollisions;

// Makes a list; a failure is reported (without object or text) and gives null.
THashList* NewHashList(bool case_sensitive, HashFunction hash);
// SafeFree of the variable: it is cleared first, then the list is destroyed.
inline void FreeHashList(THashList** variable) { SafeFree(variable); }

// The number of entries.
int32_t Count(THashList* list);
// The list's hash function, or null.
HashFunction Hash(THashList* list);
// Whether removing an entry or replacing its object destroys the object (read; false for null).
bool OwnsObjects(THashList* list);
// Sets that flag (write); SetOwnsObjects is the same operation under the storage's name.
void OwnsObjects(THashList* list, bool owns_objects);
void SetOwnsObjects(THashList* list, bool owns_objects);

// Binary search for the key (lower-cased first when the list is not case-sensitive). True when
// found; *index (which may be null) is then its entry, otherwise the position at which the key
// would keep the order. A null or empty key gives false and index 0. Keys shorter than 261
// bytes are searched without any allocation.
bool Find(THashList* list, const char* key, int32_t* index);
// The index of the key's entry, or -1. The byte-string twin searches the bytes before the first
// zero byte, as every byte-string key operation does.
int32_t IndexOf(THashList* list, const char* key);
int32_t IndexOf(THashList* list, const std::string& key);

// When the key is present, replaces its entry's value, tag, text and object (SetObjectAt) and
// gives true; the new text is obtained first, so when it cannot be allocated the result is
// false and the entry is left exactly as it was. Otherwise makes a new entry of the key
// (lower-cased when the list is not case-sensitive) and the given fields and inserts it in
// order; true when that worked. A null or empty key, or an entry that cannot be allocated,
// gives false and inserts nothing. Whenever the result is false the object stays the caller's.
bool Put(THashList* list, const char* key, int32_t tag, int64_t value, const std::string& text,
         TMasterObject* object);
// Removes and releases the entry (its object destroyed when the list owns objects); false when
// the index selects nothing.
bool Delete(THashList* list, uint32_t index);
// Removes and releases every entry.
void Clear(THashList* list);

// The fields of the entry at an index. Reading a missing entry gives 0, an empty text or null;
// writing one does nothing.
int32_t TagAt(THashList* list, uint32_t index);
void SetTagAt(THashList* list, uint32_t index, int32_t tag);
std::string TextAt(THashList* list, uint32_t index);
// A text that cannot be allocated leaves the old one (the allocator reports the failure).
void SetTextAt(THashList* list, uint32_t index, const std::string& text);
int64_t ValueAt(THashList* list, uint32_t index);
void SetValueAt(THashList* list, uint32_t index, int64_t value);
TMasterObject* ObjectAt(THashList* list, uint32_t index);
// The entry holds the new object (or null) afterwards. The old one is freed with SafeFree when
// it differs from the new one and the list owns objects.
void SetObjectAt(THashList* list, uint32_t index, TMasterObject* object);

// By key. The setters update the key's entry, or Put a new one whose other fields are 0, the
// empty text and null; a setter whose text or entry cannot be allocated changes nothing (the
// object then stays the caller's). The getters give 0, an empty text or null for a missing key.
void SetTagOf(THashList* list, const std::string& key, int32_t tag);
std::string TextOf(THashList* list, const std::string& key);
void SetTextOf(THashList* list, const std::string& key, const std::string& text);
TMasterObject* ObjectOf(THashList* list, const std::string& key);
void SetObjectOf(THashList* list, const std::string& key, TMasterObject* object);

// For every entry present when the call begins: its block size (kHashBufferFixedSize + key
// length), plus its text's length, plus the size function's result for its object when a
// function is given and the entry has one. A std::exception on the way is reported with this
// list as the object and the sum reached so far is the result. Saturates at INT32_MAX.
int32_t MemorySize(THashList* list, ObjectSizeProc object_size);

// The hash-list module's start-up (nothing to do) and shut-down, which writes the statistics
// line "HashList Collisions" with the value of HashListCollisions. A repeated start does
// nothing and only the matching last stop writes; a stop without a start changes nothing.
void HashListStart();
void HashListStop();

}  // namespace korvo
KORVO_API_END
