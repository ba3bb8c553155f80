// Configuration files read into sections, and the text forms of a section.
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "korvo/env/_fio.h"
#include "korvo/env/module.h"
#include "korvo/platform/clock.h"
#include "korvo/platform/errors.h"

namespace korvo {

namespace {

// A small first step: a file may hold many sections of a line or two, and a text grows by half
// its size once it is full, so a long section costs few resizes all the same.
constexpr int32_t kLineStep = 8;
constexpr int32_t kReadBuffer = 65536;

// Whether the line is a header line; if so, *name receives its section name.
bool HeaderName(std::string_view line, BoundedString* name) {
  enum { kBefore, kInside, kAfter } state = kBefore;
  size_t open = 0, close = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ' || c == '\t') continue;
    if (state == kBefore) {
      if (c != '[') return false;
      open = i;
      state = kInside;
    } else if (state == kInside) {
      if (c == '[' || c == ';') return false;
      if (c == ']') {
        close = i;
        state = kAfter;
      }
    } else {
      if (c == ';') break;  // a comment after the header
      return false;
    }
  }
  if (state != kAfter) return false;
  *name = STrimUpper(BoundedString(line.substr(open, close + 1 - open)));
  return !name->Empty();
}

// What the form keeps of the line: cut at the first ';', blanks (bytes of 32 and below) dropped
// at either end; an empty line stays empty.
// The index of the line's first ';', or its length: sixteen bytes at a time where the
// instructions are there, inline, since a line is short and a call to memchr costs as much as
// the search.
size_t FirstSemicolon(std::string_view line) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i semicolon = _mm_set1_epi8(';');
  for (; line.size() - i >= 16; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + i));
    const int found = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, semicolon));
    if (found != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(found)));
  }
#endif
  while (i < line.size() && line[i] != ';') ++i;
  return i;
}

std::string_view FormedPart(std::string_view line, uint16_t form) {
  size_t begin = 0, end = line.size();
  if (form & kFormCutComment) end = FirstSemicolon(line);
  if (form & kFormTrimLeft)
    while (begin < end && static_cast<uint8_t>(line[begin]) <= 32) ++begin;
  if (form & kFormTrimRight)
    while (end > begin && static_cast<uint8_t>(line[end - 1]) <= 32) --end;
  return line.substr(begin, end - begin);
}

// Copies the bytes with their case mapped as the form says, as the library's tables do. The
// tables map a..z to A..Z and back and leave every other ASCII byte alone, so eight bytes that
// are all ASCII are mapped at once: the letters of the one case are found by two additions
// whose carries stay inside each byte, and their bit 5 flipped. Other bytes go through the
// tables. The source is read, never the bytes just written, so no load waits on a store.
void CopyFormed(char* to, const char* from, size_t size, uint16_t form) {
  const uint16_t kind = form & 3;
  if (kind != kFormUpper && kind != kFormLower) {
    if (size > 0) std::memcpy(to, from, size);
    return;
  }
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  const uint64_t first = (kind == kFormUpper ? 'a' : 'A') * kOnes;
  const uint64_t past = (kind == kFormUpper ? 'z' + 1 : 'Z' + 1) * kOnes;
  auto by_table = [&](size_t at, size_t n) {
    for (size_t j = at; j < at + n; ++j)
      to[j] = kind == kFormUpper ? UpperChar(from[j]) : LowerChar(from[j]);
  };
  auto eight = [&](size_t at) {
    uint64_t word;
    std::memcpy(&word, from + at, 8);
    if ((word & kHigh) != 0) return by_table(at, 8);
    // Each byte is below 0x80: adding 0x80 - c sets its high bit exactly when it is c or more.
    uint64_t from_first = (word + (kHigh - first)) & kHigh;
    uint64_t from_past = (word + (kHigh - past)) & kHigh;
    word ^= (from_first & ~from_past) >> 2;  // 0x80 >> 2 is bit 5, the case bit
    std::memcpy(to + at, &word, 8);
  };
  // The last bytes short of a whole step are taken as one more step that ends at the end,
  // over bytes already mapped: each is mapped from the source again, to the same value.
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen at a time where the instructions are there: a..z (or A..Z) are found by two
  // comparisons, which are signed, and right for bytes below 0x80, the only ones taken here.
  const __m128i below = _mm_set1_epi8(static_cast<char>((kind == kFormUpper ? 'a' : 'A') - 1));
  const __m128i above = _mm_set1_epi8(static_cast<char>((kind == kFormUpper ? 'z' : 'Z') + 1));
  const __m128i case_bit = _mm_set1_epi8(0x20);
  auto sixteen = [&](size_t at) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
    if (_mm_movemask_epi8(bytes) != 0) return by_table(at, 16);
    const __m128i letters =
        _mm_and_si128(_mm_cmpgt_epi8(bytes, below), _mm_cmplt_epi8(bytes, above));
    bytes = _mm_xor_si128(bytes, _mm_and_si128(letters, case_bit));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), bytes);
  };
  if (size >= 16) {
    for (; size - i >= 16; i += 16) sixteen(i);
    if (i < size) sixteen(size - 16);
    return;
  }
#endif
  if (size >= 8) {
    for (; size - i >= 8; i += 8) eight(i);
    if (i < size) eight(size - 8);
    return;
  }
  by_table(0, size);
}

// Appends the part with its case mapped.
void AppendFormed(std::string* out, std::string_view part, uint16_t form) {
  size_t at = out->size();
  out->resize(at + part.size());
  CopyFormed(out->data() + at, part.data(), part.size(), form);
}

// The line blocks of the sections a new reading replaces, by block size, so that a line of the
// same size class takes one over instead of a fresh allocation (a file read again after a touch
// or a small edit mostly has the same lines). What is left over is freed at the end.
class BlockPool {
 public:
  BlockPool() = default;
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;
  ~BlockPool() {
    for (HeapBounded& head : classes_) {
      while (head != nullptr) {
        HeapBounded block = Pop(&head);
        HeapBoundedFree(&block);
      }
    }
  }

  // Takes every line block of the list's sections, leaving their texts empty.
  void TakeFrom(TSectionList* list) {
    for (int32_t i = 0; i < Count(list->Sections); ++i) {
      TSection* section =
          static_cast<TSection*>(ObjectAt(list->Sections, static_cast<uint32_t>(i)));
      TText* text = section == nullptr ? nullptr : section->Text;
      if (text == nullptr) continue;
      LatchGuard guard(text);
      while (text->LineCount > 0) {
        HeapBounded& slot = text->Lines[text->LineCount - 1];
        if (slot != nullptr) {
          Push(&classes_[ClassOf(HeapBoundedBlockSize(slot))], slot);
          slot = nullptr;
        }
        --text->LineCount;
      }
    }
  }

  // Sets the empty slot to the line (at most 255 bytes), in a pooled block of its size when
  // there is one, else in a new one made from *scratch, which it sets to the line.
  void Store(HeapBounded* slot, std::string_view line, BoundedString* scratch) {
    if (!line.empty()) {
      // HeapBoundedSize: the length and its byte, rounded up to a multiple of 8.
      const int32_t size = static_cast<int32_t>((line.size() + 8) & ~size_t{7});
      HeapBounded& head = classes_[ClassOf(size)];
      if (head != nullptr) {
        *slot = Pop(&head);
        // A block of the same size, filled in place as HeapBoundedAssign would: the length
        // byte, then the bytes.
        char* block = reinterpret_cast<char*>(*slot);
        block[0] = static_cast<char>(line.size());
        std::memcpy(block + 1, line.data(), line.size());
        return;
      }
    }
    scratch->Assign(line);
    HeapBoundedNew(slot, *scratch);
  }

 private:
  static size_t ClassOf(int32_t block_size) { return static_cast<size_t>(block_size / 8 - 1) & 31; }
  // Each class is a list threaded through its blocks: a pooled block holds nothing, and its
  // first bytes (every block has at least 8) hold the next one, so pooling allocates nothing.
  static_assert(sizeof(HeapBounded) <= 8, "a pooled block holds the next one's address");
  static void Push(HeapBounded* head, HeapBounded block) {
    std::memcpy(block, head, sizeof *head);
    *head = block;
  }
  static HeapBounded Pop(HeapBounded* head) {
    HeapBounded block = *head;
    std::memcpy(head, block, sizeof *head);
    return block;
  }
  HeapBounded classes_[32] = {};
};

// The reading's current section. Its text stays locked from the line that made it current to
// the next header or the end, so each line goes straight into a free slot, as AddLine would put
// it there; only a full text takes the way through AddLine, which grows it.
struct ReadState {
  ReadState(TSectionList* list_, TSection* current_, BlockPool* pool_)
      : list(list_), current(current_), pool(pool_) {}
  TSectionList* list;
  TSection* current;
  BlockPool* pool;
  TText* held = nullptr;
  int32_t slots = 0;     // the held text's capacity, known while it is held
  BoundedString header;  // reused, so an ordinary line costs no fresh 256 bytes
  BoundedString line;    // the same, for a line that takes the way through a new block
  bool failed = false;   // a line could not be stored: the reading must not pass for whole

  void Hold(TText* text) {
    if (held == text) return;
    if (held != nullptr) Unlock(held);
    held = text;
    if (held != nullptr) {
      Lock(held);
      slots = BlockSize(held->Lines) / kTextSlotSize;
    }
  }
  ~ReadState() { Hold(nullptr); }
};

void TakeLine(std::string_view line, void* user_data, bool* stop) {
  ReadState* state = static_cast<ReadState*>(user_data);
  if (state->current == nullptr) {
    *stop = true;
    return;
  }
  if (HeaderName(line, &state->header)) {
    state->current = AddSection(state->list, state->header);
    return;
  }
  TText* text = state->current->Text;
  if (text == nullptr) {
    state->failed = true;
    *stop = true;
    return;
  }
  state->Hold(text);
  const int32_t at = text->LineCount;
  if (at < state->slots) {
    state->pool->Store(&text->Lines[at], line, &state->line);
    ++text->LineCount;
  } else {
    state->line.Assign(line);
    AddLine(text, state->line);  // a slot block that cannot grow takes no line
    state->slots = BlockSize(text->Lines) / kTextSlotSize;
  }
  // A line missing, or kept empty, would pass for the file's content for the rest of the run.
  if (text->LineCount != at + 1 || (!line.empty() && text->Lines[at] == nullptr)) {
    state->failed = true;
    *stop = true;
  }
}

int32_t SectionListObjectSize(TMasterObject* object) {
  if (TSection* section = dynamic_cast<TSection*>(object))
    return static_cast<int32_t>(sizeof(TSection)) + MemorySize(section);
  return object == nullptr ? 0 : static_cast<int32_t>(sizeof(TMasterObject));
}

}  // namespace

uint32_t ConfigCacheTime = 0;

TSection::TSection(const BoundedString& name, HashFunction hash) : Name(name) {
  Text = NewText(0, kLineStep);
  Forms = NewHashList(true, hash);
}

TSection::~TSection() noexcept(false) {
  Name = BoundedString();
  FreeHashList(&Forms);
  FreeText(&Text);
}

namespace {

// The section's lines, where their heap blocks hold them (the length byte, then the bytes),
// handed to each in order with the text's lock held.
template <typename Visit>
void EachLine(TSection* section, Visit visit) {
  TText* text = section->Text;
  LatchGuard guard(text);
  int32_t count = text == nullptr ? 0 : text->LineCount;
  for (int32_t i = 0; i < count; ++i) {
    const char* block = reinterpret_cast<const char*>(text->Lines[i]);
    visit(block == nullptr ? std::string_view()
                           : std::string_view(block + 1, static_cast<uint8_t>(block[0])));
  }
}

// Each formed line followed by CR LF, as GetText of a text holding the formed lines gives it.
std::string BuiltForm(TSection* section, uint16_t form) {
  std::string built;
  EachLine(section, [&](std::string_view line) {
    AppendFormed(&built, FormedPart(line, form), form);
    built.append("\r\n");
  });
  return built;
}

}  // namespace

bool KeptSectionText(TSection* section, uint16_t form, std::string_view* text) {
  if (section == nullptr || text == nullptr) return false;
  char* block = nullptr;
  try {
    std::string key = std::to_string(form);
    int32_t index = IndexOf(section->Forms, key);
    if (index < 0) {
      // Formed straight into the block that Forms keeps, measured first so that it is
      // allocated once at its size: a large section's form then costs its size once beside the
      // lines, not twice while a copy of it is taken. The text stays locked from the measure to
      // the last byte, so the lines cannot change in between.
      // A section of up to kNotedLines lines notes each line's part on the measuring pass, in
      // two bytes (where it starts, how long it is: both below 256), so that the copying pass
      // need not find it again; a longer one finds it again rather than keep a note beside
      // lines and form that are large already.
      constexpr int32_t kNotedLines = 65536;
      LatchGuard guard(section->Text);
      const int32_t lines = section->Text == nullptr ? 0 : section->Text->LineCount;
      std::vector<uint16_t> parts;
      if (lines <= kNotedLines) parts.reserve(static_cast<size_t>(lines));
      size_t total = 0;
      EachLine(section, [&](std::string_view line) {
        const std::string_view part = FormedPart(line, form);
        if (lines <= kNotedLines)
          parts.push_back(static_cast<uint16_t>(
              static_cast<size_t>(part.data() - line.data()) << 8 | part.size()));
        total += part.size() + 2;
      });
      if (total > static_cast<size_t>(INT32_MAX)) return false;
      if (total > 0) {
        block = static_cast<char*>(Allocate(static_cast<int32_t>(total)));
        if (block == nullptr) return false;
        size_t at = 0, noted = 0;
        EachLine(section, [&](std::string_view line) {
          std::string_view part;
          if (lines > kNotedLines) {
            part = FormedPart(line, form);
          } else if (noted < parts.size()) {
            const size_t begin = parts[noted] >> 8, size = parts[noted] & 0xFFu;
            ++noted;
            if (begin + size > line.size()) return;
            part = line.substr(begin, size);
          } else {
            return;
          }
          if (at + part.size() + 2 > total) return;  // never past the block
          CopyFormed(block + at, part.data(), part.size(), form);
          at += part.size();
          block[at++] = '\r';
          block[at++] = '\n';
        });
      }
      if (!Put(section->Forms, key.c_str(), 0, 0, std::string(), nullptr)) {
        Deallocate(&block);
        return false;
      }
      index = IndexOf(section->Forms, key);
      THashBuffer* entry = BufferAt(&section->Forms->Buffers, static_cast<uint32_t>(index));
      if (entry == nullptr || entry->text != nullptr) {
        Deallocate(&block);
        return false;
      }
      entry->text = block;  // the entry's text is a block from Allocate of the text's length
      block = nullptr;
    }
    THashBuffer* entry = BufferAt(&section->Forms->Buffers, static_cast<uint32_t>(index));
    if (entry == nullptr) return false;
    *text = entry->text == nullptr
                ? std::string_view()
                : std::string_view(entry->text, static_cast<size_t>(BlockSize(entry->text)));
    return true;
  } catch (const std::exception& e) {
    Deallocate(&block);
    ReportException(&e, section, std::string());
    return false;
  }
}

std::string SectionTextOrRaise(TSection* section, uint16_t form) {
  if (section == nullptr) return std::string();
  std::string_view kept;
  if (KeptSectionText(section, form, &kept)) return std::string(kept);
  return BuiltForm(section, form);
}

std::string SectionText(TSection* section, uint16_t form) {
  if (section == nullptr) return std::string();
  try {
    std::string_view kept;
    if (KeptSectionText(section, form, &kept)) return std::string(kept);
    // The form could not be kept: built for this call alone.
    return BuiltForm(section, form);
  } catch (const std::exception& e) {
    ReportException(&e, section, std::string());
    return std::string();
  }
}

int32_t MemorySize(TSection* section) {
  if (section == nullptr) return 0;
  int64_t size = static_cast<int64_t>(sizeof(TSection)) + MemorySize(section->Text) +
                 MemorySize(section->Forms, nullptr) + static_cast<int64_t>(sizeof(TText)) +
                 static_cast<int64_t>(sizeof(THashList));
  return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

TSectionList::TSectionList(const BoundedString& file_name, HashFunction hash)
    : FileName(PathFullUpper(file_name)) {
  Sections = NewHashList(true, hash);
  OwnsObjects(Sections, true);
}

TSectionList::~TSectionList() noexcept(false) {
  FileName = BoundedString();
  FreeHashList(&Sections);
}

TSectionList* NewSectionList(const BoundedString& file_name, HashFunction hash) {
  TSectionList* list = NewObject<TSectionList>(file_name, hash);
  // A list without its hash list could never hold a section, however often it is read again.
  if (list != nullptr && list->Sections == nullptr) SafeFree(&list);
  ReadSections(list);
  return list;
}

bool ReadSections(TSectionList* list) { return ReadSectionsStamped(list, nullptr); }

namespace {

bool SameStamp(const TFileStamp& a, const TFileStamp& b) {
  return a.Attributes == b.Attributes && a.Size == b.Size && a.WriteTimeLow == b.WriteTimeLow &&
         a.WriteTimeHigh == b.WriteTimeHigh;
}

}  // namespace

bool ReadSectionsStamped(TSectionList* list, const TFileStamp* fresh) {
  if (list == nullptr) return false;
  TFileStamp stamp;
  bool unreadable = false;  // the file, not memory, failed the read
  try {
    BlockPool pool;
    pool.TakeFrom(list);
    Clear(list->Sections);
    // A stamp taken a moment ago by the change check is as good as one taken now: either is
    // taken before the reading, so a change made meanwhile shows at the next check.
    // A stamp that memory was refused for raises: taken for "no file", it would leave the list
    // empty without ReadFailed, and the walk would keep a text without this file.
    if (fresh != nullptr)
      stamp = *fresh;
    else
      TakeFileStamp(list->FileName.Str(), &stamp);
    list->Attributes = stamp.Attributes;
    list->Size = stamp.Size;
    list->WriteTimeLow = stamp.WriteTimeLow;
    list->WriteTimeHigh = stamp.WriteTimeHigh;
    list->LastCheck = PlatformTickCount();
    list->ReadFailed = false;
    if (list->Attributes == -1) {
      list->FailureReported = false;  // gone: a failure of what comes in its place is news
      return false;
    }
    ReadState state(list, AddSection(list, "[]"), &pool);
    // The stamp has just found the file: the reading need not look for it again.
    int32_t status = ReadFoundTextFileViews(list->FileName, TakeLine, &state, kReadBuffer);
    state.Hold(nullptr);
    if (status != 0 || state.current == nullptr || state.failed) {
      unreadable = status != 0 && status != ERROR_NOT_ENOUGH_MEMORY_CODE;
      throw ESectionList("Fail read : " + list->FileName.Str());
    }
    list->FailureReported = false;
    return true;
  } catch (const std::exception& e) {
    // A file that stays unreadable (a directory, a FIFO named in a list) is read again on every
    // use, in case it has become readable; its failure is told once, not on every read, until
    // the file's state changes. Other failures (memory refused) are told each time.
    if (!(unreadable && list->FailureReported && SameStamp(list->FailedStamp, stamp)))
      ReportException(&e, list, "ReadSections");
    list->FailureReported = unreadable;
    list->FailedStamp = stamp;
    Clear(list->Sections);
    // The stamp taken before the read belongs to a content that was not kept: unknown, so that
    // the next use reads the file again instead of keeping nothing for the rest of the run.
    list->Attributes = list->Size = list->WriteTimeLow = list->WriteTimeHigh = -1;
    list->ReadFailed = true;
    return false;
  }
}

TSection* FindSection(TSectionList* list, const BoundedString& name) {
  if (list == nullptr) return nullptr;
  BoundedString key = STrimUpper(name);
  if (key.Empty()) return nullptr;
  return static_cast<TSection*>(ObjectOf(list->Sections, key.Str()));
}

TSection* AddSection(TSectionList* list, const BoundedString& name) {
  if (list == nullptr) return nullptr;
  try {
    BoundedString key = STrimUpper(name);
    if (key.Empty()) return nullptr;
    std::string text = key.Str();
    if (TSection* found = static_cast<TSection*>(ObjectOf(list->Sections, text))) return found;
    TSection* section = NewObject<TSection>(key, Hash(list->Sections));
    // A section without its text or its forms could hold no line: none is made.
    if (section != nullptr && (section->Text == nullptr || section->Forms == nullptr))
      SafeFree(&section);
    if (section == nullptr) return nullptr;
    if (!Put(list->Sections, text.c_str(), 0, 0, std::string(), section)) {
      SafeFree(&section);
      return nullptr;
    }
    return static_cast<TSection*>(ObjectOf(list->Sections, text));
  } catch (const std::exception& e) {
    ReportException(&e, list, std::string());
    return nullptr;
  }
}

bool FileChanged(TSectionList* list) {
  TFileStamp fresh;
  bool taken = false;
  try {
    return FileChangedStamp(list, &fresh, &taken);
  } catch (const std::exception& e) {
    ReportException(&e, list, std::string());
    return false;  // no look was made: the next check looks again
  }
}

bool FileChangedStamp(TSectionList* list, TFileStamp* fresh, bool* taken) {
  *taken = false;
  if (list == nullptr) return false;
  uint32_t now = PlatformTickCount();
  if (list->ReadFailed) {  // nothing was kept to compare: read it again
    list->LastCheck = now;
    return true;
  }
  if (now - list->LastCheck < ConfigCacheTime) return false;
  // A stamp that cannot be taken raises before the look counts, so the next check looks again.
  TFileStamp stamp;
  TakeFileStamp(list->FileName.Str(), &stamp);
  list->LastCheck = now;
  *fresh = stamp;
  *taken = true;
  return stamp.Size != list->Size || stamp.WriteTimeLow != list->WriteTimeLow ||
         stamp.WriteTimeHigh != list->WriteTimeHigh || stamp.Attributes != list->Attributes;
}

int32_t MemorySize(TSectionList* list) {
  if (list == nullptr) return 0;
  int64_t size =
      static_cast<int64_t>(sizeof(THashList)) + MemorySize(list->Sections, SectionListObjectSize);
  return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

}  // namespace korvo
