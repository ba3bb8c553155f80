// The configuration file list: files kept as sections, include lists, the value cache and the
// read report.
#include <cstring>
#include <deque>
#include <exception>
#include <new>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "korvo/env/_fio.h"
#include "korvo/env/module.h"
#include "korvo/platform/clock.h"
#include "korvo/platform/files.h"

namespace korvo {

namespace {

constexpr int32_t kMaxIncludeDepth = 8;
constexpr uint16_t kIncludeForm = kFormKeys;

// The joined text of one traversal as its parts, put together once at the end, so that the
// text of a large section is copied once instead of once per file that adds to it. A part is a
// view of a form kept in its section's Forms entry, which stays as it is until the traversal
// ends (a file is read at most once in one, before its texts are taken); a text that could not
// be kept there is held here.
class JoinedText {
 public:
  void Add(std::string_view part) {
    if (part.empty()) return;
    parts_.push_back(part);
    size_ += part.size();
  }
  void AddOwned(std::string text) {
    if (text.empty()) return;
    owned_.push_back(std::move(text));
    Add(owned_.back());
  }
  std::string Take() const {
    std::string text;
    text.reserve(size_);
    for (std::string_view part : parts_) text.append(part);
    return text;
  }
  // The one part a walk of one contributing file leaves, when there is exactly one.
  bool Single(std::string_view* part) const {
    if (parts_.size() != 1) return false;
    *part = parts_.front();
    return true;
  }

 private:
  std::vector<std::string_view> parts_;
  std::deque<std::string> owned_;  // a deque keeps its strings in place as it grows
  size_t size_ = 0;
};

// What every step of a traversal receives by value: the shared accumulator and visited set,
// and its own file, section, form and depth.
struct TraversalContext {
  JoinedText* text;
  std::unordered_set<std::string>* visited;  // canonical names
  bool* incomplete;  // a file met failed to read: the text must not be cached
  BoundedString file;
  BoundedString section;
  uint16_t form;
  uint16_t depth;
  void (*visit)(TraversalContext context);
};

bool Visited(std::unordered_set<std::string>* visited, const BoundedString& file) {
  return visited->count(file.Str()) > 0;
}

// Whether the include name resolves from itself and the including file alone, whatever the
// environment, the program's and the home directory and the current directory and drive are: no
// variable to expand, no prefix, and relative without a drive, so that it lands in the
// including file's directory, which is a full path.
bool ResolvesFromItself(const BoundedString& word) {
  const BoundedString trimmed = STrim(word);
  if (trimmed.Empty()) return true;
  const std::string_view name = trimmed.View();
  if (name.find_first_of("%!:") != std::string_view::npos) return false;
  return name[0] != '~' && name[0] != '\\' && name[0] != '/';
}

// The canonical names of an include line (none unless its first word is CONFIGFILE), each
// resolved beside the including file, in the line's order; *pure tells whether they hang on
// nothing but the line and that file.
std::vector<BoundedString> ResolveIncludeLine(const BoundedString& line,
                                              const BoundedString& including, bool* pure) {
  std::vector<BoundedString> names;
  *pure = true;
  if (!(STrimUpper(SWord(1, line, &ValueSeparators)) == BoundedString("CONFIGFILE"))) return names;
  const std::string base = including.Str();
  int32_t words = SWordCount(line, &ValueSeparators);
  for (int32_t k = 2; k <= words; ++k) {
    const BoundedString word = SWord(k, line, &ValueSeparators);
    if (!ResolvesFromItself(word)) *pure = false;
    names.push_back(PathFullUpper(
        BoundedString(ResolveConfigNameOrRaise(word.Str(), ".cfg", base, "*", "~~", "~"))));
  }
  return names;
}

// The resolved names of include lines that hang on nothing but the line and the including file,
// so that an unchanged include list costs no resolving on every read; used under ConfigLock.
// Bounded, and emptied at the module's stop.
using IncludeMemo = std::unordered_map<std::string, std::vector<BoundedString>>;  // file NUL line
IncludeMemo include_memo;
constexpr size_t kMaxMemoLines = 256;

std::vector<BoundedString> IncludeNames(const BoundedString& line, const BoundedString& including) {
  std::string key;
  key.reserve(static_cast<size_t>(including.length) + 1 + static_cast<size_t>(line.length));
  key.append(including.View()).append(1, '\0').append(line.View());
  auto found = include_memo.find(key);
  if (found != include_memo.end()) return found->second;
  bool pure = false;
  std::vector<BoundedString> names = ResolveIncludeLine(line, including, &pure);
  if (pure) {
    try {
      if (include_memo.size() >= kMaxMemoLines) include_memo.clear();
      include_memo.emplace(std::move(key), names);
    } catch (const std::bad_alloc&) {
      // Not remembered: resolved again on the next read.
    }
  }
  return names;
}

void HandleIncludeLine(const BoundedString& line, TraversalContext context) {
  if (SIsBlank(line)) return;
  // Every name of the line is resolved beside the file that holds the line.
  for (const BoundedString& name : IncludeNames(line, context.file)) {
    context.file = name;
    if (Visited(context.visited, context.file)) continue;
    ++context.depth;
    if (context.depth <= kMaxIncludeDepth) context.visit(context);
  }
}

// Adds SectionText of the section in the form: the kept form as a view of its entry, or a text
// built for this read when it cannot be kept.
void AppendSectionText(JoinedText* out, TSection* section, uint16_t form) {
  if (section == nullptr) return;
  std::string_view kept;
  if (KeptSectionText(section, form, &kept))
    out->Add(kept);
  else
    out->AddOwned(SectionTextOrRaise(section, form));
}

void VisitFile(TraversalContext context) {
  // The file and section come canonical (PathFullUpper, STrimUpper) from both callers, the read
  // and an include line, so they are not worked out again for every visit.
  TSectionList* list = SectionListOrRaise(ConfigFiles, context.file);
  // Unmarked, a file would be visited again on every path to it. An empty name (one too long to
  // resolve) names no file and takes no mark.
  if (!context.file.Empty()) context.visited->insert(context.file.Str());
  if (list == nullptr) return;
  if (list->ReadFailed) *context.incomplete = true;
  AppendSectionText(context.text, FindSection(list, context.section), context.form);
  // The include lines as kept, or built for this visit; a form that cannot be had at all
  // fails the read rather than dropping an include unseen.
  TSection* include_section = FindSection(list, "[CONFIGFILELIST]");
  std::string_view includes;
  std::string built;
  if (include_section != nullptr && !KeptSectionText(include_section, kIncludeForm, &includes)) {
    built = SectionTextOrRaise(include_section, kIncludeForm);
    includes = built;
  }
  // The lines as SetText of a text would split them (CR ends a line, LF is passed over, a 0
  // byte ends the text, a line keeps its first 255 bytes), without a text to store them in: a
  // line that could not be stored would drop an include unseen.
  BoundedString line;
  for (char c : includes) {
    if (c == '\0') break;
    if (c == '\n') continue;
    if (c == '\r') {
      HandleIncludeLine(line, context);
      line = BoundedString();
    } else if (line.length < kBoundedMax) {
      line.bytes[line.length++] = c;
    }
  }
  if (line.length > 0) HandleIncludeLine(line, context);
}

int32_t SectionListSize(TMasterObject* object) {
  if (TSectionList* list = dynamic_cast<TSectionList*>(object))
    return static_cast<int32_t>(sizeof(TSectionList)) + MemorySize(list);
  return object == nullptr ? 0 : static_cast<int32_t>(sizeof(TMasterObject));
}

int32_t ListMemory(THashList* list, bool files) {
  return MemorySize(list, files ? SectionListSize : nullptr);
}

// The pseudo-random picks of TrimCache: a 32-bit xorshift, used under ConfigLock only.
uint32_t trim_random = 0x9E3779B9u;
uint32_t NextRandom() {
  trim_random ^= trim_random << 13;
  trim_random ^= trim_random >> 17;
  trim_random ^= trim_random << 5;
  return trim_random;
}

void TrimList(THashList* list, bool files, int32_t budget) {
  int32_t n = Count(list);
  for (int32_t i = 0; i < n && Count(list) > 0 && ListMemory(list, files) > budget / 2; ++i)
    Delete(list, NextRandom() % static_cast<uint32_t>(Count(list)));
}

// A field of type T at *record, which may be unaligned; *record moves past it.
template <typename T>
T TakeField(const char** record) {
  T value{};
  std::memcpy(&value, *record, sizeof value);
  *record += sizeof value;
  return value;
}

// The size of a value of the type letter in the record, 0 for a letter that shows nothing.
int32_t ShownSize(char letter) {
  switch (LowerChar(letter)) {
    case 'a':
    case 's':
      return kScanBoundedSize;
    case 'b':
    case 'c':
      return 1;
    case 'd':
    case 'i':
      return kScanIntSize;
    case 'f':
      return kScanFloatSize;
    case 'w':
      return kScanWordSize;
    default:
      return 0;
  }
}

// The value line of a successful read: each field's value from the record, in format order.
// With a record size (not negative), a field that would reach past the record ends the line.
std::string ValueLine(const BoundedString& format, const void* out, int32_t out_size) {
  static constexpr ByteSet kFields = ByteSet().WithBytes(";\r");
  const char* record = static_cast<const char*>(out);
  std::string line;
  int32_t fields = SWordCount(format, &kFields);
  for (int32_t k = 1; k <= fields; ++k) {
    BoundedString field = STrim(SWord(k, format, &kFields));
    std::string_view view = field.View();
    size_t percent = view.find('%');
    if (percent == std::string_view::npos || percent + 1 >= view.size()) continue;
    const int32_t size = ShownSize(view[percent + 1]);
    if (out_size >= 0 && (record - static_cast<const char*>(out)) + size > out_size) break;
    BoundedString value;
    bool shown = true;
    switch (LowerChar(view[percent + 1])) {
      case 'a':
      case 's':
        value = TakeField<BoundedString>(&record);
        break;
      case 'b':
        IntToBounded(static_cast<uint8_t>(*record), 0, &value);
        record += 1;
        break;
      case 'c':
        value = BoundedString(std::string_view(record, 1));
        record += 1;
        break;
      case 'd':
      case 'i':
        IntToBounded(TakeField<int32_t>(&record), 0, &value);
        break;
      case 'f':
        FloatToBoundedDefault(&value, TakeField<double>(&record));
        break;
      case 'w':
        IntToBounded(TakeField<uint16_t>(&record), 0, &value);
        break;
      default:
        shown = false;
        break;
    }
    if (!shown) continue;
    line += line.empty() ? "     = " : ", ";
    line += value.Str();
  }
  return line;
}

void ReportRead(bool ok, const BoundedString& file_name, const void* out, int32_t out_size,
                const BoundedString& format, const BoundedString& section_name) {
  if (!IsValidObject(DebugOutFifos[ConfigReportChannel])) return;
  std::string what = file_name.Str() + ", " + section_name.Str() + ", " + format.Str();
  if (ok && out != nullptr) {
    DebugOutLine(ConfigReportChannel, BoundedString("READ : " + what));
    std::string values = ValueLine(format, out, out_size);
    if (!values.empty()) DebugOutLine(ConfigReportChannel, BoundedString(values));
  } else {
    DebugOutLine(ConfigReportChannel, BoundedString("FAIL : " + what));
  }
}

}  // namespace

TLatch* ConfigLock = nullptr;
TConfigFileList* ConfigFiles = nullptr;
uint32_t LastTrim = 0;

TConfigFileList::TConfigFileList(HashFunction hash) {
  Files = NewHashList(true, hash);
  OwnsObjects(Files, true);
  Values = NewHashList(true, hash);
}

TConfigFileList::~TConfigFileList() noexcept(false) {
  FreeHashList(&Values);
  FreeHashList(&Files);
}

TSectionList* SectionListOrRaise(TConfigFileList* list, const BoundedString& name) {
  if (list == nullptr) return nullptr;
  if (name.Empty()) return nullptr;
  std::string key = name.Str();
  if (TSectionList* found = static_cast<TSectionList*>(ObjectOf(list->Files, key))) {
    TFileStamp fresh;
    bool taken = false;
    if (FileChangedStamp(found, &fresh, &taken))
      ReadSectionsStamped(found, taken ? &fresh : nullptr);
    return found;
  }
  if (!FileExistsAsOrRaise(name, kFileMaskAny)) return nullptr;
  TSectionList* made = NewSectionList(name, Hash(list->Files));
  if (made == nullptr) throw EOutOfMemory();
  if (!Put(list->Files, key.c_str(), 0, 0, std::string(), made)) {
    SafeFree(&made);
    throw EOutOfMemory();
  }
  return static_cast<TSectionList*>(ObjectOf(list->Files, key));
}

TSectionList* GetSectionList(TConfigFileList* list, const BoundedString& file_name) {
  if (list == nullptr) return nullptr;
  try {
    return SectionListOrRaise(list, PathFullUpper(file_name));
  } catch (const std::exception& e) {
    ReportException(&e, list, std::string());
    return nullptr;
  }
}

bool CacheGet(TConfigFileList* list, const std::string& key, uint32_t max_age, uint32_t now,
              std::string* text) {
  if (text != nullptr) text->clear();
  if (list == nullptr || key.empty() || max_age == 0) return false;
  try {
    int32_t index = IndexOf(list->Values, key);
    if (index < 0) return false;
    uint32_t stored = static_cast<uint32_t>(TagAt(list->Values, static_cast<uint32_t>(index)));
    if (now - stored >= max_age) return false;
    if (text != nullptr) *text = TextAt(list->Values, static_cast<uint32_t>(index));
    return true;
  } catch (const std::exception& e) {
    ReportException(&e, list, std::string());
    return false;
  }
}

bool CachePut(TConfigFileList* list, const std::string& key, const std::string& text,
              uint32_t now) {
  if (list == nullptr || key.empty()) return false;
  try {
    // Text and tag in one step: a text that cannot be stored changes nothing, and then the
    // older text under the key goes, so that it cannot answer for this one.
    if (Put(list->Values, key.c_str(), static_cast<int32_t>(now), 0, text, nullptr)) return true;
    const int32_t index = IndexOf(list->Values, key);
    if (index >= 0) Delete(list->Values, static_cast<uint32_t>(index));
    return false;
  } catch (const std::exception& e) {
    ReportException(&e, list, std::string());
    return false;
  }
}

void TrimCache(TConfigFileList* list, int32_t budget) {
  if (list == nullptr) return;
  try {
    if (budget <= 0) {
      Clear(list->Files);
      Clear(list->Values);
      return;
    }
    TrimList(list->Files, true, budget);
    TrimList(list->Values, false, budget);
  } catch (const std::exception& e) {
    ReportException(&e, list, std::string());
  }
}

int32_t MemorySize(TConfigFileList* list) {
  if (list == nullptr) return 0;
  int64_t size =
      static_cast<int64_t>(ListMemory(list->Files, true)) + ListMemory(list->Values, false);
  return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

namespace {

// A form's text ends every line in CR LF, so its last byte is an LF after a CR. For as long as
// this lives, that LF is a 0 byte: the text is zero-terminated where it lies, so that a large
// section is scanned without a copy of it. A scan cannot tell: no value and no key reaches past
// a CR (a key holds no CR or LF at its ends, a value stops at the CR), so the last LF is never
// read. Used under ConfigLock, which every use of the kept forms holds.
class TerminatedInPlace {
 public:
  explicit TerminatedInPlace(std::string_view text) {
    if (text.size() >= 2 && text[text.size() - 2] == '\r' && text.back() == '\n')
      last_ = const_cast<char*>(text.data() + text.size() - 1);  // a kept form's, or the read's
    if (last_ != nullptr) *last_ = '\0';
  }
  ~TerminatedInPlace() {
    if (last_ != nullptr) *last_ = '\n';
  }
  TerminatedInPlace(const TerminatedInPlace&) = delete;
  TerminatedInPlace& operator=(const TerminatedInPlace&) = delete;
  bool done() const { return last_ != nullptr; }

 private:
  char* last_ = nullptr;
};

// The joined text of the section in the form, from the file and everything it includes, handed
// to use(text, size) while ConfigLock is held: a zero-terminated text of size bytes, or, with
// scan_only, one that may end at the CR of its last line (for a scanner, which reads no further;
// a text of one file's section is then not copied). Nothing is handed on when memory for the
// walk is refused (reported).
template <class Use>
void UseSectionText(const BoundedString& file_name, const BoundedString& section_name,
                    uint16_t text_form, bool scan_only, Use use) {
  try {
    JoinedText text;  // its parts' room is made here, and may be refused
    // A set of its own rather than a hash list object: nothing outside the read sees it.
    std::unordered_set<std::string> visited;
    bool incomplete = false;
    TraversalContext context{
        &text,     &visited, &incomplete, PathFullUpper(file_name), STrimUpper(section_name),
        text_form, 0,        VisitFile};
    std::string key;
    uint32_t now = 0;
    if (ConfigCacheTime != 0) {
      key = context.file.Str() + "\r\n" + context.section.Str() + "\r\n" +
            std::to_string(text_form) + "\r\n";
      now = PlatformTickCount();
    }
    LatchGuard guard(ConfigLock);
    std::string result;
    if (key.empty() || !CacheGet(ConfigFiles, key, ConfigCacheTime, now, &result)) {
      context.visit(context);
      std::string_view single;
      if (key.empty() && scan_only && text.Single(&single)) {
        const TerminatedInPlace terminated(single);
        if (terminated.done()) {
          use(single.data(), single.size());
        } else {
          result = text.Take();
          use(result.c_str(), result.size());
        }
      } else {
        result = text.Take();
        if (!key.empty() && !incomplete) CachePut(ConfigFiles, key, result, now);
        use(result.c_str(), result.size());
      }
    } else {
      use(result.c_str(), result.size());
    }
    if (PlatformTickCount() - LastTrim > ConfigTrimInterval) {
      ConfigTrim(ConfigCacheBudget);
      LastTrim = PlatformTickCount();
    }
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
  }
}

}  // namespace

std::string ConfigReadSection(const BoundedString& file_name, const BoundedString& section_name,
                              uint16_t text_form) {
  std::string result;
  if (!IsStarted(&FioStarts)) {
    static TNotStartedNote note;
    ReportNotStarted(&note, "ConfigReadSection", "_fio");
    return result;
  }
  UseSectionText(file_name, section_name, text_form, false,
                 [&](const char* text, size_t size) { result.assign(text, size); });
  return result;
}

bool ConfigRead(const BoundedString& file_name, const BoundedString& section_name,
                const BoundedString& format, uint16_t scan_flags, uint16_t text_form, void* out) {
  return ConfigRead(file_name, section_name, format, scan_flags, text_form, out, -1);
}

bool ConfigRead(const BoundedString& file_name, const BoundedString& section_name,
                const BoundedString& format, uint16_t scan_flags, uint16_t text_form, void* out,
                int32_t out_size) {
  bool ok = false;
  if (!IsStarted(&FioStarts)) {
    static TNotStartedNote note;
    ReportNotStarted(&note, "ConfigRead", "_fio");
    return ok;
  }
  try {
    LatchGuard guard(ConfigLock);
    // A directory named without wildcards passes FileExistsAs whatever the mask; it is no
    // configuration file and is not opened. Without wildcards the attributes answer both.
    bool exists;
    if (PathHasWildcards(file_name)) {
      exists = FileExistsAs(file_name, kFileMaskFiles);
    } else {
      int32_t attributes = FileAttributesOf(file_name);
      exists = attributes != -1 && (attributes & kFileAttributeDirectory) == 0;
    }
    if (exists) {
      UseSectionText(file_name, section_name, text_form, true, [&](const char* text, size_t size) {
        if (size > 0) ok = ScanValues(scan_flags, text, format, out, out_size) != nullptr;
      });
    }
    ReportRead(ok, file_name, out, out_size, format, section_name);
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
  }
  return ok;
}

void ConfigReportOpen(const BoundedString& file_name) {
  DebugOutOpen(ConfigReportChannel, file_name, 65536, true, true, 55);
  DebugOutTune(ConfigReportChannel, 65536, 2, 4194304);
}

int32_t ConfigTrim(int32_t budget) {
  if (!IsStarted(&FioStarts)) {
    static TNotStartedNote note;
    ReportNotStarted(&note, "ConfigTrim", "_fio");
    return 0;
  }
  try {
    LatchGuard guard(ConfigLock);
    TrimCache(ConfigFiles, budget);
    return MemorySize(ConfigFiles);
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
    return -1;
  }
}

void StartConfig() {
  ConfigLock = NewLatch();
  SetOwnerRef(ConfigLock, &ConfigLock);
  LatchGuard guard(ConfigLock);
  ConfigFiles = NewObject<TConfigFileList>(HashById(0));
  SetOwnerRef(ConfigFiles, &ConfigFiles);
  LastTrim = 0;
}

void StopConfig() {
  {
    LatchGuard guard(ConfigLock);
    ConfigReportOpen(BoundedString());
    SafeFree(&ConfigFiles);
    IncludeMemo().swap(include_memo);
    PlatformReleaseStamps();  // no file stays open for change checks once there are none
  }
  FreeLatch(&ConfigLock);
}

}  // namespace korvo
