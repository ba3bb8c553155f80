// The text buffer. Each public operation takes the latch itself; the helpers below run with it
// held. Operations that can meet an exception catch it outside the latch's scope, so the latch
// is free again when the report is made.
#include "korvo/strings/text.h"

#include <cassert>
#include <cstdint>

namespace korvo {

namespace {

int32_t Capacity(const TText* text) { return BlockSize(text->Lines) / kTextSlotSize; }

// Frees the lines first .. LineCount - 1, leaving their slots null.
void ReleaseFrom(TText* text, int32_t first) {
  for (int32_t i = first < 0 ? 0 : first; i < text->LineCount; ++i)
    HeapBoundedAssign(&text->Lines[i], BoundedString());
}

// Slots from LineCount to the capacity hold nothing.
void ClearUnused(TText* text) {
  int32_t capacity = Capacity(text);
  for (int32_t i = text->LineCount; i < capacity; ++i) text->Lines[i] = nullptr;
}

void SetCapacityHeld(TText* text, int32_t n) {
  if (n < 0) n = 0;
  if (n > kTextMaxCapacity) n = kTextMaxCapacity;
  if (n == Capacity(text)) return;
  int32_t keep = text->LineCount < n ? text->LineCount : n;
  ReleaseFrom(text, keep);
  ClearUnused(text);
  // Reallocate zero-fills the new slots, so they start null; on failure nothing changes.
  Reallocate(&text->Lines, n * kTextSlotSize);
  int32_t capacity = Capacity(text);
  text->LineCount = keep < capacity ? keep : capacity;
  assert(text->Lines != nullptr || text->LineCount == 0);
}

void GetLineHeld(TText* text, uint32_t index, BoundedString* destination) {
  *destination = BoundedString();
  if (index < static_cast<uint32_t>(text->LineCount))
    HeapBoundedGet(destination, kBoundedMax, text->Lines[index]);
}

// The capacity a full text grows to for one more line: by half of what it has, at least by
// Delta, on a multiple of Delta. A block grown by a fixed step would be copied once per step,
// so that appending n lines cost time in n squared; grown by half, each slot is copied twice
// on average.
int32_t GrownCapacity(const TText* text, int32_t capacity) {
  int32_t wanted = AlignSize(text->LineCount + 1, text->Delta);
  int32_t half = capacity / 2;
  int32_t grown = capacity > kTextMaxCapacity - half ? kTextMaxCapacity
                                                     : AlignSize(capacity + half, text->Delta);
  return grown > wanted ? grown : wanted;
}

void InsertLineHeld(TText* text, uint32_t index, const BoundedString& line) {
  if (index > static_cast<uint32_t>(text->LineCount)) return;
  int32_t capacity = Capacity(text);
  if (capacity <= text->LineCount) SetCapacityHeld(text, GrownCapacity(text, capacity));
  if (Capacity(text) <= text->LineCount) return;
  int32_t at = static_cast<int32_t>(index);
  MoveBytes(&text->Lines[at], &text->Lines[at + 1], (text->LineCount - at) * kTextSlotSize);
  text->Lines[at] = nullptr;
  HeapBoundedNew(&text->Lines[at], line);
  ++text->LineCount;
  assert(text->LineCount <= Capacity(text));
}

}  // namespace

TText::TText(int32_t capacity, int32_t step) : Delta(step > 1 ? step : 1) {
  SetCapacity(this, capacity);
}

TText::~TText() noexcept(false) { SetCapacity(this, 0); }

TText* NewText(int32_t capacity, int32_t step) {
  try {
    return NewObject<TText>(capacity, step);
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
    return nullptr;
  }
}

void FreeText(TText** variable) { SafeFree(variable); }

int32_t GetCount(TText* text) { return LockedValue(text, &TText::LineCount); }

int32_t GetCapacity(TText* text) {
  return LockedValue(text, [](const TText* held) { return Capacity(held); });
}

void SetCapacity(TText* text, int32_t n) {
  if (text == nullptr) return;
  try {
    LatchGuard guard(text);
    SetCapacityHeld(text, n);
  } catch (const std::exception& e) {
    Report(text, &e, std::string());
  }
}

void SetCount(TText* text, int32_t n) {
  if (text == nullptr) return;
  try {
    LatchGuard guard(text);
    if (n < 0) n = 0;
    ReleaseFrom(text, n);
    if (n < text->LineCount) text->LineCount = n;
    ClearUnused(text);
    if (Capacity(text) < n) SetCapacityHeld(text, AlignSize(n, text->Delta));
    int32_t capacity = Capacity(text);
    text->LineCount = n < capacity ? n : capacity;
  } catch (const std::exception& e) {
    Report(text, &e, std::string());
  }
}

void GetLine(TText* text, uint32_t index, BoundedString* destination) {
  if (text == nullptr || destination == nullptr) return;
  LatchGuard guard(text);
  GetLineHeld(text, index, destination);
}

void InsertLine(TText* text, uint32_t index, const BoundedString& line) {
  if (text == nullptr) return;
  LatchGuard guard(text);
  InsertLineHeld(text, index, line);
}

void AddLine(TText* text, const BoundedString& line) {
  if (text == nullptr) return;
  LatchGuard guard(text);
  InsertLineHeld(text, static_cast<uint32_t>(text->LineCount), line);
}

void ForEachLine(TText* text, TextLineVisitor visitor, void* user_data, bool backward) {
  if (text == nullptr || visitor == nullptr) return;
  try {
    LatchGuard guard(text);
    bool stop = false;
    BoundedString line;
    if (backward) {
      for (int32_t i = text->LineCount - 1; i >= 0 && !stop; --i) {
        // A visitor may have shortened the text meanwhile: such an index reads as empty.
        GetLineHeld(text, static_cast<uint32_t>(i), &line);
        visitor(i, line, &stop, user_data);
      }
    } else {
      for (int32_t i = 0; i < text->LineCount && !stop; ++i) {
        GetLineHeld(text, static_cast<uint32_t>(i), &line);
        visitor(i, line, &stop, user_data);
      }
    }
  } catch (const std::exception& e) {
    Report(text, &e, std::string());
  }
}

int32_t MemorySize(TText* text) {
  if (text == nullptr) return 0;
  LatchGuard guard(text);
  int64_t total = int64_t{Capacity(text)} * kTextSlotSize;
  for (int32_t i = 0; i < text->LineCount; ++i) total += HeapBoundedBlockSize(text->Lines[i]);
  return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
}

std::string GetText(TText* text) {
  std::string result;
  if (text == nullptr) return result;
  try {
    LatchGuard guard(text);
    size_t total = 0;
    for (int32_t i = 0; i < text->LineCount; ++i)
      total += static_cast<size_t>(HeapBoundedLength(text->Lines[i])) + 2;
    if (total > 0) {
      result.resize(total);
      if (result.size() == total) {
        size_t at = 0;
        BoundedString line;
        for (int32_t i = 0; i < text->LineCount; ++i) {
          GetLineHeld(text, static_cast<uint32_t>(i), &line);
          for (int32_t j = 0; j < line.length; ++j) result[at++] = line.bytes[j];
          result[at++] = '\r';
          result[at++] = '\n';
        }
      }
    }
  } catch (const std::exception& e) {
    result.clear();
    Report(text, &e, std::string());
  }
  return result;
}

void SetText(TText* text, const std::string& bytes) {
  if (text == nullptr) return;
  try {
    LatchGuard guard(text);
    SetCount(text, 0);
    BoundedString line;
    for (char c : bytes) {
      if (c == '\0') break;
      if (c == '\n') continue;
      if (c == '\r') {
        InsertLineHeld(text, static_cast<uint32_t>(text->LineCount), line);
        line = BoundedString();
      } else if (line.length < kBoundedMax) {
        line.bytes[line.length++] = c;
      }
    }
    if (line.length > 0) InsertLineHeld(text, static_cast<uint32_t>(text->LineCount), line);
  } catch (const std::exception& e) {
    Report(text, &e, std::string());
  }
}

}  // namespace korvo
