// The byte FIFO.
#include <cstring>

#include "korvo/containers/_fifo.h"

namespace korvo {

TFifo::TFifo(int32_t capacity, int32_t growth, const BoundedString& name) {
  Buffer = static_cast<char*>(Allocate(capacity));
  Capacity = BlockSize(Buffer);
  Name = name;
  Growth = growth < 0 ? 0 : growth;
  MaxSize = kFifoDefaultMaxSize;
}

TFifo::~TFifo() noexcept(false) {
  LatchGuard guard(this);
  std::memset(Reserved, 0, sizeof Reserved);
  Capacity = 0;
  WritePos = 0;
  ReadPos = 0;
  Lost = 0;
  Count = 0;
  Name = BoundedString();
  Deallocate(&Buffer);
}

TFifo* NewFifo(int32_t capacity, const BoundedString& name, int32_t growth) {
  // NewObject reports a failed construction without object or text and gives null.
  return NewObject<TFifo>(capacity, growth, name);
}

BoundedString GetName(TFifo* fifo) { return LockedValue(fifo, &TFifo::Name); }

int32_t GetCount(TFifo* fifo) { return LockedValue(fifo, &TFifo::Count); }

int32_t GetCapacity(TFifo* fifo) { return LockedValue(fifo, &TFifo::Capacity); }

int32_t GetGrowth(TFifo* fifo) { return LockedValue(fifo, &TFifo::Growth); }

void SetGrowth(TFifo* fifo, int32_t factor) {
  if (fifo == nullptr) return;
  LatchGuard guard(fifo);
  fifo->Growth = factor < 0 ? 0 : (factor > kFifoMaxGrowth ? kFifoMaxGrowth : factor);
}

int32_t GetMaxSize(TFifo* fifo) { return LockedValue(fifo, &TFifo::MaxSize); }

void SetMaxSize(TFifo* fifo, int32_t size) {
  if (fifo == nullptr) return;
  LatchGuard guard(fifo);
  fifo->MaxSize = size < 0 ? 0 : size;
}

int64_t GetLost(TFifo* fifo) { return LockedValue(fifo, &TFifo::Lost); }

void SetLost(TFifo* fifo, int64_t lost) {
  if (fifo == nullptr) return;
  LatchGuard guard(fifo);
  fifo->Lost = lost;
}

namespace {

// Lost is only ever added to, and SetLost may have put it anywhere: the sum wraps as a 64-bit
// counter does, computed in unsigned arithmetic.
void AddLost(TFifo* fifo, int64_t amount) {
  fifo->Lost =
      static_cast<int64_t>(static_cast<uint64_t>(fifo->Lost) + static_cast<uint64_t>(amount));
}

// The 32-bit product of the growth rule. It wraps as a 32-bit multiplication does; the wrap is
// done in unsigned arithmetic, and the loop below treats a wrapped (not larger) size as the end
// of growth.
int32_t WrappedProduct(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// The capacity the growth rule picks for a write of `length` bytes, or the current capacity
// when the FIFO shall not grow. Differences are taken in 64 bits: a wrapped product may be
// negative, and subtracting Count from it must not overflow.
int32_t GrownCapacity(const TFifo* fifo, int32_t length) {
  const int32_t capacity = fifo->Capacity;
  const int64_t count = fifo->Count;
  int32_t size = WrappedProduct(fifo->Growth, capacity);
  while (size <= fifo->MaxSize) {
    if (static_cast<int64_t>(length) <= static_cast<int64_t>(size) - count) break;
    size = WrappedProduct(size, fifo->Growth);
    if (size <= capacity) break;  // no progress, or the product wrapped
  }
  if (capacity < size && size <= fifo->MaxSize) return size;
  return capacity;
}

}  // namespace

namespace {

// The write side with the lock held. Room applies the growth rule for `length` more bytes and
// tells whether they fit now, counting a refusal unless silent; Put then copies bytes in at
// WritePos, in two pieces where the ring wraps. A write is one Room and one or more Puts, then
// Count goes up by the whole.
bool Room(TFifo* fifo, int32_t length, bool silent) {
  if (fifo->Growth > 1 && length > fifo->Capacity - fifo->Count) {
    const int32_t grown = GrownCapacity(fifo, length);
    if (grown > fifo->Capacity) Resize(fifo, grown);
  }
  if (length > fifo->Capacity - fifo->Count) {
    if (!silent) AddLost(fifo, length);
    return false;
  }
  return true;
}

// Copies a record's bytes (at most 255): from 64 bytes on in 64-byte pieces, each read whole
// before it is written so that its four loads and four stores overlap, the last piece
// overlapping the one before; below that in 16-byte pieces the same way, and below 16 bytes
// in two overlapping words. A variable-length memcpy of this size costs a call and, for GCC's
// inline expansion, a string instruction that starts slowly.
inline void CopySmall(char* destination, const char* source, size_t n) {
  if (n >= 64) {
    size_t at = 0;
    for (; at + 64 < n; at += 64) std::memcpy(destination + at, source + at, 64);
    std::memcpy(destination + n - 64, source + n - 64, 64);
  } else if (n >= 16) {
    size_t at = 0;
    for (; at + 16 < n; at += 16) std::memcpy(destination + at, source + at, 16);
    std::memcpy(destination + n - 16, source + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(destination, source, 8);
    std::memcpy(destination + n - 8, source + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(destination, source, 4);
    std::memcpy(destination + n - 4, source + n - 4, 4);
  } else {
    for (size_t i = 0; i < n; ++i) destination[i] = source[i];
  }
}

inline void Copy(char* destination, const char* source, int32_t n) {
  if (n <= kBoundedMax)
    CopySmall(destination, source, static_cast<size_t>(n));
  else
    std::memcpy(destination, source, static_cast<size_t>(n));
}

// WritePos + n <= 2 * Capacity - 1 never overflows: n fits the free room.
inline void Put(TFifo* fifo, const char* bytes, int32_t n) {
  const int32_t room = fifo->Capacity - fifo->WritePos;
  if (n < room) {
    Copy(fifo->Buffer + fifo->WritePos, bytes, n);
    fifo->WritePos += n;
  } else {
    Copy(fifo->Buffer + fifo->WritePos, bytes, room);
    Copy(fifo->Buffer, bytes + room, n - room);
    fifo->WritePos = n - room;
  }
}

// One byte in at WritePos.
inline void PutByte(TFifo* fifo, char byte) {
  fifo->Buffer[fifo->WritePos] = byte;
  fifo->WritePos = fifo->WritePos + 1 == fifo->Capacity ? 0 : fifo->WritePos + 1;
}

// Copies n <= Count bytes out from ReadPos, in two pieces where the ring wraps.
inline void Take(TFifo* fifo, char* destination, int32_t n) {
  const int32_t room = fifo->Capacity - fifo->ReadPos;
  if (n < room) {
    Copy(destination, fifo->Buffer + fifo->ReadPos, n);
    fifo->ReadPos += n;
  } else {
    Copy(destination, fifo->Buffer + fifo->ReadPos, room);
    Copy(destination + room, fifo->Buffer, n - room);
    fifo->ReadPos = n - room;
  }
  fifo->Count -= n;
}

// One byte out from ReadPos (Count > 0).
inline char TakeByte(TFifo* fifo) {
  const char byte = fifo->Buffer[fifo->ReadPos];
  fifo->ReadPos = fifo->ReadPos + 1 == fifo->Capacity ? 0 : fifo->ReadPos + 1;
  fifo->Count -= 1;
  return byte;
}

// Read with the lock already held by the caller.
int32_t ReadHeld(TFifo* fifo, char* destination, int32_t length) {
  if (destination == nullptr || length <= 0 || fifo->Count <= 0) return 0;
  const int32_t n = length < fifo->Count ? length : fifo->Count;
  Take(fifo, destination, n);
  return n;
}

}  // namespace

int32_t Write(TFifo* fifo, const void* data, int32_t length, bool silent) {
  if (fifo == nullptr || data == nullptr || length <= 0) return 0;
  LatchGuard guard(fifo);
  if (!Room(fifo, length, silent)) return 0;
  Put(fifo, static_cast<const char*>(data), length);
  fifo->Count += length;
  return length;
}

int32_t Read(TFifo* fifo, void* destination, int32_t length) {
  if (fifo == nullptr || destination == nullptr || length <= 0) return 0;
  LatchGuard guard(fifo);
  return ReadHeld(fifo, static_cast<char*>(destination), length);
}

void Resize(TFifo* fifo, int32_t capacity) {
  if (fifo == nullptr) return;
  LatchGuard guard(fifo);
  try {
    // The content is taken out only once its copy exists: a copy that cannot be had leaves the
    // FIFO untouched instead of dropping what it holds.
    std::string content(static_cast<size_t>(fifo->Count), '\0');
    ReadHeld(fifo, content.data(), fifo->Count);
    Reallocate(&fifo->Buffer, capacity < 0 ? 0 : capacity);
    fifo->Capacity = BlockSize(fifo->Buffer);
    fifo->WritePos = 0;
    fifo->ReadPos = 0;
    fifo->Count = 0;
    WriteText(fifo, content, false);
  } catch (const std::exception& e) {
    ReportException(&e, fifo, std::string());
  }
}

bool WriteShort(TFifo* fifo, const BoundedString& text, bool silent) {
  if (fifo == nullptr) return false;
  // The record as it is stored: the length byte directly followed by the bytes, written whole
  // or not at all like any write.
  const int32_t size = 1 + text.length;
  LatchGuard guard(fifo);
  if (!Room(fifo, size, silent)) return false;
  PutByte(fifo, static_cast<char>(text.length));
  Put(fifo, text.bytes, text.length);
  fifo->Count += size;
  return true;
}

bool ReadShort(TFifo* fifo, BoundedString* text) {
  if (text != nullptr) text->length = 0;
  if (fifo == nullptr) return false;
  LatchGuard guard(fifo);
  if (fifo->Count <= 0) return false;
  const int32_t n = static_cast<uint8_t>(TakeByte(fifo));
  const int32_t got = n < fifo->Count ? n : fifo->Count;
  // A record nobody wants is still taken out whole; its bytes go nowhere.
  char dropped[kBoundedMax];
  Take(fifo, text != nullptr ? text->bytes : dropped, got);
  if (text != nullptr) text->length = static_cast<uint8_t>(got);
  return got == n;
}

bool WriteText(TFifo* fifo, const std::string& text, bool silent) {
  if (fifo == nullptr) return false;
  if (text.empty()) return true;
  if (text.size() > static_cast<size_t>(INT32_MAX)) {
    // Longer than any ring can be: refused whole like any write that does not fit.
    if (!silent) {
      LatchGuard guard(fifo);
      AddLost(fifo, static_cast<int64_t>(text.size()));
    }
    return false;
  }
  const int32_t length = static_cast<int32_t>(text.size());
  return Write(fifo, text.data(), length, silent) == length;
}

std::string ReadText(TFifo* fifo, int32_t maximum) {
  if (fifo == nullptr) return std::string();
  LatchGuard guard(fifo);
  try {
    if (fifo->Count <= 0) return std::string();
    const int32_t n = maximum < fifo->Count ? maximum : fifo->Count;
    if (n <= 0) return std::string();
    std::string result(static_cast<size_t>(n), '\0');
    if (Read(fifo, result.data(), n) != n) return std::string();
    return result;
  } catch (const std::exception& e) {
    ReportException(&e, fifo, std::string());
    return std::string();
  }
}

namespace {

TStartCounter g_fifo_starts;

}  // namespace

// The FIFO module keeps no process-wide state; the counter only keeps the start and stop pairs
// balanced like every other module's.
void FifoStart() { FirstStart(&g_fifo_starts); }

void FifoStop() { LastStop(&g_fifo_starts); }

}  // namespace korvo
