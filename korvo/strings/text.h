// TText: a thread-safe list of text lines. Each line is a bounded string (at most 255 bytes)
// kept on the heap; a full slot block grows by half its size, at least by Delta slots, to a
// multiple of Delta. A text converts to and from one byte string whose lines end in CR LF.
//
// Every operation accepts a null text and then does nothing and returns 0, empty or nothing.
// Every operation holds the text's latch for its whole duration; the latch is re-entrant, so a
// line visitor may call operations of the same text. Different texts are independent.
#pragma once

#include <cstdint>
#include <string>

#include "korvo/core/_alloc.h"
#include "korvo/platform/api.h"
#include "korvo/strings/primitives.h"

KORVO_API_BEGIN
namespace korvo {

// A text buffer: made by NewText, freed by FreeText; LineCount lines of at most 255 bytes each.
class TText : public TLatch {
 public:
  // Delta = max(1, step); then SetCapacity(capacity). Use NewText.
  TText(int32_t capacity, int32_t step);
  // Releases every line and the slot block before the latch goes.
  ~TText() noexcept(false) override;

  // The slots: a block from Allocate of capacity references to heap bounded strings (null for
  // an empty line). Slots 0 .. LineCount - 1 hold the lines; the rest are null.
  HeapBounded* Lines = nullptr;
  int32_t LineCount = 0;
  int32_t Delta = 1;
};

// The size of one slot: 4 bytes on the 32-bit home platform, the pointer size elsewhere.
constexpr int32_t kTextSlotSize = static_cast<int32_t>(sizeof(HeapBounded));
// The largest capacity: 0x1FFFFFFF slots where a slot is 4 bytes, fewer where the slot block
// of that many slots would not fit in 31 bits.
constexpr int32_t kTextMaxCapacity =
    kTextSlotSize <= 4 ? 0x1FFFFFFF : static_cast<int32_t>(0x7FFFFFFF / kTextSlotSize);

// Called for each line of a walk with its index, a copy of the line, the stop flag (false on
// entry to the walk; setting it ends the walk after this call) and the caller's data.
using TextLineVisitor = void (*)(int32_t index, const BoundedString& line, bool* stop,
                                 void* user_data);

// A new text, or null (the failure is reported through ReportException).
TText* NewText(int32_t capacity, int32_t step);
// SafeFree of the variable: cleared first, then the text is destroyed.
void FreeText(TText** variable);

// Number of lines.
int32_t GetCount(TText* text);
// Number of slots: the slot block's size divided by kTextSlotSize.
int32_t GetCapacity(TText* text);
// Resizes the slot block to n slots (clamped to 0 .. kTextMaxCapacity). Lines at n and above are
// released first; when the resize fails the block stays as it was and the count is cut to what
// it holds. Exceptions are reported through the text's Report.
void SetCapacity(TText* text, int32_t n);
// Sets the number of lines (n < 0 counts as 0): lines past n are released; growing adds empty
// lines, first growing the capacity to a multiple of Delta, and only as far as it allows.
void SetCount(TText* text, int32_t n);
// The destination is made empty and then, when index < the count (a negative index taken as
// unsigned never is), receives the line. A null destination does nothing.
void GetLine(TText* text, uint32_t index, BoundedString* destination);
// Inserts the line before the one at index (index == count appends); an index past the count
// does nothing. Grows the capacity, when full, by half (at least to the next multiple of Delta
// that holds one more line), to a multiple of Delta; when that fails the line is not inserted. A
// failed line allocation leaves an empty line at the index.
void InsertLine(TText* text, uint32_t index, const BoundedString& line);
// InsertLine at the count.
void AddLine(TText* text, const BoundedString& line);
// Calls the visitor for each line, forward (the count read again before every call, so lines
// the visitor appends are visited too) or backward (from the count read at the start down to 0),
// until the visitor sets the stop flag. A null visitor does nothing.
void ForEachLine(TText* text, TextLineVisitor visitor, void* user_data, bool backward);
// The bytes the text holds outside its own record: HeapBoundedSize of every non-empty line plus
// kTextSlotSize times the capacity.
int32_t MemorySize(TText* text);
// All lines in order, each followed by CR LF; empty for a text without lines or when the result
// cannot be allocated (reported).
std::string GetText(TText* text);
// Replaces all lines by those of the byte string: CR ends a line, LF is ignored wherever it
// stands, a 0 byte ends the text, each line keeps its first 255 bytes, and a last line without
// CR is kept when it is not empty.
void SetText(TText* text, const std::string& bytes);

}  // namespace korvo
KORVO_API_END
