// The configuration file list: files kept as sections, include lists, the value cache and the
// read report.
#include <cstring>
#include <deque>
#include <exception>
#include <string_view>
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

TSectionList* KeptSectionList(TConfigFileList* list, const BoundedString& name);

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
  BoundedString file;
  BoundedString section;
  uint16_t form;
  uint16_t depth;
  void (*visit)(TraversalContext context);
};

bool Visited(std::unordered_set<std::string>* visited, const BoundedString& file) {
  return visited->count(file.Str()) > 0;
}

void HandleIncludeLine(const BoundedString& line, TraversalContext context) {
  if (SIsBlank(line)) return;
  if (!(STrimUpper(SWord(1, line, &ValueSeparators)) == BoundedString("CONFIGFILE"))) return;
  // Every name of the line is resolved beside the file that holds the line.
  const std::string including = context.file.Str();
  int32_t words = SWordCount(line, &ValueSeparators);
  for (int32_t k = 2; k <= words; ++k) {
    std::string resolved = ResolveConfigName(SWord(k, line, &ValueSeparators).Str(), ".cfg",
                                             including, "*", "~~", "~");
    context.file = PathFullUpper(BoundedString(resolved));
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
    out->AddOwned(SectionText(section, form));
}

void VisitFile(TraversalContext context) {
  // The file and section come canonical (PathFullUpper, STrimUpper) from both callers, the read
  // and an include line, so they are not worked out again for every visit.
  TSectionList* list = KeptSectionList(ConfigFiles, context.file);
  context.visited->insert(context.file.Str());
  if (list == nullptr) return;
  AppendSectionText(context.text, FindSection(list, context.section), context.form);
  std::string includes = SectionText(FindSection(list, "[CONFIGFILELIST]"), kIncludeForm);
  if (includes.empty()) return;
  // Split as SetText of a text would split it (CR ends a line, LF is passed over, a line keeps
  // its first 255 bytes), without making one.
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

// The value line of a successful read: each field's value from the record, in format order.
std::string ValueLine(const BoundedString& format, const void* out) {
  static constexpr ByteSet kFields = ByteSet().WithBytes(";\r");
  const char* record = static_cast<const char*>(out);
  std::string line;
  int32_t fields = SWordCount(format, &kFields);
  for (int32_t k = 1; k <= fields; ++k) {
    BoundedString field = STrim(SWord(k, format, &kFields));
    std::string_view view = field.View();
    size_t percent = view.find('%');
    if (percent == std::string_view::npos || percent + 1 >= view.size()) continue;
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

void ReportRead(bool ok, const BoundedString& file_name, const void* out,
                const BoundedString& format, const BoundedString& section_name) {
  if (!IsValidObject(DebugOutFifos[ConfigReportChannel])) return;
  std::string what = file_name.Str() + ", " + section_name.Str() + ", " + format.Str();
  if (ok && out != nullptr) {
    DebugOutLine(ConfigReportChannel, BoundedString("READ : " + what));
    std::string values = ValueLine(format, out);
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

TSectionList* GetSectionList(TConfigFileList* list, const BoundedString& file_name) {
  if (list == nullptr) return nullptr;
  try {
    return KeptSectionList(list, PathFullUpper(file_name));
  } catch (const std::exception& e) {
    ReportException(&e, list, std::string());
    return nullptr;
  }
}

namespace {

// GetSectionList of a name already in its canonical form (PathFullUpper).
TSectionList* KeptSectionList(TConfigFileList* list, const BoundedString& name) {
  if (list == nullptr) return nullptr;
  try {
    if (name.Empty()) return nullptr;
    std::string key = name.Str();
    if (TSectionList* found = static_cast<TSectionList*>(ObjectOf(list->Files, key))) {
      if (FileChanged(found)) ReadSections(found);
      return found;
    }
    if (!FileExistsAs(name, kFileMaskAny)) return nullptr;
    TSectionList* made = NewSectionList(name, Hash(list->Files));
    if (made == nullptr) return nullptr;
    if (!Put(list->Files, key.c_str(), 0, 0, std::string(), made)) {
      SafeFree(&made);
      return nullptr;
    }
    return static_cast<TSectionList*>(ObjectOf(list->Files, key));
  } catch (const std::exception& e) {
    ReportException(&e, list, std::string());
    return nullptr;
  }
}

}  // namespace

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
    SetTextOf(list->Values, key, text);
    SetTagOf(list->Values, key, static_cast<int32_t>(now));
    return true;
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

std::string ConfigReadSection(const BoundedString& file_name, const BoundedString& section_name,
                              uint16_t text_form) {
  std::string result;
  JoinedText text;
  try {
    // A set of its own rather than a hash list object: nothing outside the read sees it.
    std::unordered_set<std::string> visited;
    TraversalContext context{
        &text, &visited, PathFullUpper(file_name), STrimUpper(section_name), text_form,
        0,     VisitFile};
    std::string key;
    uint32_t now = 0;
    if (ConfigCacheTime != 0) {
      key = context.file.Str() + "\r\n" + context.section.Str() + "\r\n" +
            std::to_string(text_form) + "\r\n";
      now = PlatformTickCount();
    }
    LatchGuard guard(ConfigLock);
    if (key.empty() || !CacheGet(ConfigFiles, key, ConfigCacheTime, now, &result)) {
      context.visit(context);
      result = text.Take();
      if (!key.empty()) CachePut(ConfigFiles, key, result, now);
    }
    if (PlatformTickCount() - LastTrim > ConfigTrimInterval) {
      ConfigTrim(ConfigCacheBudget);
      LastTrim = PlatformTickCount();
    }
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
  }
  return result;
}

bool ConfigRead(const BoundedString& file_name, const BoundedString& section_name,
                const BoundedString& format, uint16_t scan_flags, uint16_t text_form, void* out) {
  bool ok = false;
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
      std::string text = ConfigReadSection(file_name, section_name, text_form);
      if (!text.empty()) ok = ScanValues(scan_flags, text.c_str(), format, out) != nullptr;
    }
    ReportRead(ok, file_name, out, format, section_name);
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
  }
  FreeLatch(&ConfigLock);
}

}  // namespace korvo
