// Configuration files read into sections, and the text forms of a section.
#include <cstring>
#include <exception>

#include "env/_fio.h"
#include "platform/clock.h"

namespace korvo {

namespace {

constexpr int32_t kLineStep = 1024;
constexpr int32_t kReadBuffer = 65536;

// The section name of a header line, or an empty text for an ordinary line.
BoundedString HeaderName(const BoundedString& line) {
  // Blanks are skipped in each state, so "  [Net] ; main" gives "[NET]". An unclosed bracket, a
  // ';' or second '[' inside, or other text after the ']' makes it an ordinary line.
  enum { kBefore, kInside, kAfter } state = kBefore;
  int32_t open = 0, close = 0;
  for (int32_t i = 0; i < line.length; ++i) {
    char c = line.bytes[i];
    if (c == ' ' || c == '\t') continue;
    if (state == kBefore) {
      if (c != '[') return BoundedString();
      open = i;
      state = kInside;
    } else if (state == kInside) {
      if (c == '[' || c == ';') return BoundedString();
      if (c == ']') {
        close = i;
        state = kAfter;
      }
    } else {
      if (c == ';') break;  // a comment after the header
      return BoundedString();
    }
  }
  if (state != kAfter) return BoundedString();
  // The brackets stay part of the name, and so do blanks between them: "[ a ]" becomes "[ A ]".
  return STrimUpper(BoundedString(line.View().substr(open, close + 1 - open)));
}

// Appends the line in the form: cut at the first ';', blanks (bytes of 32 and below) dropped at
// either end, case mapped with the library's tables; an empty line stays empty.
void AppendFormed(std::string* out, const BoundedString& line, uint16_t form) {
  // The comment is cut before the blanks are trimmed, so the blank in front of a ';' goes too:
  // with cutting, both trims and upper case, "v 5 ; x" is cut to 4 bytes, trimmed to 3 and added
  // as "V 5".
  size_t begin = 0, end = line.length;
  if (form & kFormCutComment) {
    const void* semicolon = std::memchr(line.bytes, ';', end);
    if (semicolon != nullptr)
      end = static_cast<size_t>(static_cast<const char*>(semicolon) - line.bytes);
  }
  if (form & kFormTrimLeft)
    while (begin < end && static_cast<uint8_t>(line.bytes[begin]) <= 32) ++begin;
  if (form & kFormTrimRight)
    while (end > begin && static_cast<uint8_t>(line.bytes[end - 1]) <= 32) --end;
  switch (form & 3) {
    case kFormUpper:
      for (size_t i = begin; i < end; ++i) out->push_back(UpperChar(line.bytes[i]));
      break;
    case kFormLower:
      for (size_t i = begin; i < end; ++i) out->push_back(LowerChar(line.bytes[i]));
      break;
    default:
      out->append(line.bytes + begin, end - begin);
      break;
  }
}

// Carried from line to line by TakeLine: current is the section that receives the next ordinary
// line, and null once AddSection has failed.
struct ReadState {
  TSectionList* list;
  TSection* current;
};

void TakeLine(const BoundedString&, const BoundedString& line, int32_t, void* user_data,
              bool* stop) {
  ReadState* state = static_cast<ReadState*>(user_data);
  if (state->current == nullptr) {
    *stop = true;
    return;
  }
  BoundedString header = HeaderName(line);
  // A header seen before leads back to its existing section, so the lines of repeated sections are
  // joined in file order.
  if (!header.Empty())
    state->current = AddSection(state->list, header);
  else
    AddLine(state->current->Text, line);
}

int32_t SectionListObjectSize(TMasterObject* object) {
  if (TSection* section = dynamic_cast<TSection*>(object))
    return static_cast<int32_t>(sizeof(TSection)) + MemorySize(section);
  return object == nullptr ? 0 : static_cast<int32_t>(sizeof(TMasterObject));
}

}  // namespace

// In ticks. At zero FileChanged looks at the file's stamp on every call, and ConfigReadSection
// passes the value cache by.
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

// Each form is built once and kept in Forms under its number in decimal, "29" for form 29. A line
// added to Text later would not show in a form already kept, so the lines must be complete before
// the first call.
std::string SectionText(TSection* section, uint16_t form) {
  if (section == nullptr) return std::string();
  std::string key = std::to_string(form);
  int32_t index = IndexOf(section->Forms, key);
  if (index >= 0) return TextAt(section->Forms, static_cast<uint32_t>(index));
  // Each formed line followed by CR LF, as GetText of a text holding the formed lines gives it,
  // built in one walk under the text's lock.
  struct Build {
    uint16_t form;
    std::string text;
  } build{form, std::string()};
  build.text.reserve(static_cast<size_t>(MemorySize(section->Text)));
  ForEachLine(
      section->Text,
      [](int32_t, const BoundedString& line, bool*, void* user) {
        Build* b = static_cast<Build*>(user);
        AppendFormed(&b->text, line, b->form);
        b->text.append("\r\n");
      },
      &build, false);
  SetTextOf(section->Forms, key, build.text);
  return build.text;
}

// Summed in 64 bits and held at INT32_MAX, so that a very large section does not come out as a
// negative size.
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
  // The list owns its sections: a TSection pointer taken from it is good only until ReadSections
  // clears the list.
  OwnsObjects(Sections, true);
}

TSectionList::~TSectionList() noexcept(false) {
  FileName = BoundedString();
  FreeHashList(&Sections);
}

// The result of ReadSections is not passed on: a file that could not be read still gives a list,
// without sections.
TSectionList* NewSectionList(const BoundedString& file_name, HashFunction hash) {
  TSectionList* list = NewObject<TSectionList>(file_name, hash);
  ReadSections(list);
  return list;
}

bool ReadSections(TSectionList* list) {
  if (list == nullptr) return false;
  try {
    Clear(list->Sections);
    // The stamp is taken before the lines are read, so a write during the read leaves a stamp that
    // differs from the kept one, and FileChanged can notice it.
    TFileStamp stamp = FileStamp(list->FileName.Str());
    list->Attributes = stamp.Attributes;
    list->Size = stamp.Size;
    list->WriteTimeLow = stamp.WriteTimeLow;
    list->WriteTimeHigh = stamp.WriteTimeHigh;
    list->LastCheck = PlatformTickCount();
    if (list->Attributes == -1) return false;
    // Lines ahead of the first header go into the section "[]", which a header line "[]" also
    // leads back to.
    ReadState state{list, AddSection(list, "[]")};
    int32_t status = ReadTextFileLines(list->FileName, TakeLine, &state, kReadBuffer);
    // TakeLine stops the read when a section could not be made, which the status need not show, so
    // current is checked as well.
    if (status != 0 || state.current == nullptr)
      throw ESectionList("Fail read : " + list->FileName.Str());
    return true;
  } catch (const std::exception& e) {
    ReportException(&e, list, "ReadSections");
    // No half-read file is left behind. The new stamp stays, so FileChanged asks for another read
    // only after the file changes again.
    Clear(list->Sections);
    return false;
  }
}

// The name is given with its brackets, in either case: " [net] " finds "[NET]".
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
    if (section == nullptr) return nullptr;
    // A section that was not put into the list still belongs to this function and is freed here.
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
  if (list == nullptr) return false;
  uint32_t now = PlatformTickCount();
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
  // ticks.
  if (now - list->LastCheck < ConfigCacheTime) return false;
  // Moved on even if the file proves unchanged, so the file system is asked at most once per
  // ConfigCacheTime.
  list->LastCheck = now;
  TFileStamp stamp = FileStamp(list->FileName.Str());
  // Any difference counts, an older write time included, so putting back an earlier copy of the
  // file is noticed too.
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
