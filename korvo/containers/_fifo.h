// The byte FIFO: a thread-safe first-in, first-out ring of bytes with an optional growth rule.
//
// Writes are all or nothing. Data that does not fit is refused whole and, unless the writer asks
// for silence, its length is added to the lost-byte counter, so that producers never wait for
// consumers and losses stay visible. Every operation takes the FIFO's re-entrant lock for its
// whole length; callers may hold it themselves (Lock/Unlock) around several calls.
//
// Every operation accepts a null FIFO and then does nothing and returns 0, false or an empty
// value.
#pragma once

#include <cstdint>
#include <string>

#include "korvo/core/_alloc.h"
#include "korvo/platform/api.h"
#include "korvo/strings/bounded.h"

KORVO_API_BEGIN
namespace korvo {

// The capacity that growth may reach when nothing else is set: 4 MiB.
constexpr int32_t kFifoDefaultMaxSize = 4194304;
// The largest factor SetGrowth stores.
constexpr int32_t kFifoMaxGrowth = 4;

// A byte FIFO: made by NewFifo, freed by FreeFifo; a ring of Capacity bytes holding Count of
// them, growing by Growth up to MaxSize, with Lost counting the bytes it refused.
class TFifo : public TLatch {
 public:
  // Allocates a ring of `capacity` bytes; a capacity below 1 or a failed allocation gives a
  // FIFO of capacity 0, which refuses (and counts) every write. A negative growth is taken as 0;
  // no upper limit is applied here.
  TFifo(int32_t capacity, int32_t growth, const BoundedString& name);
  // Empties the FIFO under its lock and releases the ring.
  ~TFifo() noexcept(false) override;

  char* Buffer = nullptr;  // the ring, a block from Allocate, or null
  int32_t Capacity = 0;    // BlockSize(Buffer)
  int32_t WritePos = 0;    // where the next written byte goes
  int32_t ReadPos = 0;     // where the next byte is read
  int64_t Lost = 0;        // total length of the counting writes that were refused
  int32_t Count = 0;       // bytes held; WritePos = (ReadPos + Count) mod Capacity
  BoundedString Name;      // for the owner's use
  uint8_t Reserved[64] = {};
  int32_t Growth = 0;   // growth factor; 0 and 1 mean a fixed size
  int32_t MaxSize = 0;  // the largest capacity growth may produce
};

// Makes a FIFO; a failure is reported (without object or text) and gives null.
TFifo* NewFifo(int32_t capacity, const BoundedString& name = BoundedString(), int32_t growth = 0);
// SafeFree of the variable: it is cleared first, then the FIFO is destroyed.
inline void FreeFifo(TFifo** variable) { SafeFree(variable); }

// A copy of the name given at creation.
BoundedString GetName(TFifo* fifo);
// Bytes held.
int32_t GetCount(TFifo* fifo);
// The ring's size in bytes.
int32_t GetCapacity(TFifo* fifo);

// Gives the ring the new capacity (a negative one is taken as 0). The content is kept, now
// starting at offset 0, when it fits (growth may apply); otherwise all of it is dropped and its
// length added to Lost. A failed reallocation keeps the old capacity and the content.
void Resize(TFifo* fifo, int32_t capacity);

int32_t GetGrowth(TFifo* fifo);
// Stores the factor clamped to 0 .. kFifoMaxGrowth.
void SetGrowth(TFifo* fifo, int32_t factor);
int32_t GetMaxSize(TFifo* fifo);
// Stores max(0, size).
void SetMaxSize(TFifo* fifo, int32_t size);
// The lost-byte counter: the total length of the counting writes that were refused since
// creation or the last SetLost. It wraps as a 64-bit counter does (past INT64_MAX to INT64_MIN),
// so any value SetLost stores can still be counted on from.
int64_t GetLost(TFifo* fifo);
void SetLost(TFifo* fifo, int64_t lost);

// Appends all `length` bytes or none. When they do not fit and Growth > 1, the ring first grows
// to Capacity * Growth^k for the smallest k that makes them fit, provided that size is within
// MaxSize; otherwise it does not grow at all. A refused write adds `length` to Lost unless
// `silent`. Returns `length`, or 0 when refused. Null data or length <= 0 give 0 and change
// nothing, not even Lost.
int32_t Write(TFifo* fifo, const void* data, int32_t length, bool silent = false);
// Moves up to `length` of the oldest bytes into `destination`; returns how many came (0 when
// the FIFO is empty, the destination is null or length <= 0).
int32_t Read(TFifo* fifo, void* destination, int32_t length);

// Writes one record: its length byte, then its bytes (length + 1 bytes, all or nothing). True
// when the whole record was written.
bool WriteShort(TFifo* fifo, const BoundedString& text, bool silent = false);
// Reads one record written by WriteShort into *text (which may be null to drop it). True when
// its length byte and all its bytes came; *text is empty when the FIFO was empty. Records
// written by WriteShort always come back whole, since their write was all or nothing.
bool ReadShort(TFifo* fifo, BoundedString* text);
// Writes all bytes of the text or none; an empty text writes nothing and gives true.
bool WriteText(TFifo* fifo, const std::string& text, bool silent = false);
// Reads min(maximum, count held) bytes as one byte string; empty when the FIFO is empty or the
// result cannot be had (that failure is reported with this FIFO as the object).
std::string ReadText(TFifo* fifo, int32_t maximum);

// The FIFO module's start-up and shut-down: nothing to do beyond the start counter. A stop
// without a start changes nothing.
void FifoStart();
void FifoStop();

}  // namespace korvo
KORVO_API_END
