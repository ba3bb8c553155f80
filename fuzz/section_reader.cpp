// The configuration section reader against a plain reference: the fuzzer's bytes are written
// to a file, read into sections, and every section's lines and one text form are compared with
// what a direct reading of the file format gives.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "korvo/core/_alloc.h"
#include "korvo/env/_fio.h"
#include "korvo/platform/process.h"

namespace korvo {
namespace {

std::string Upper(std::string s) {
  for (char& c : s) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b >= 'a' && b <= 'z')
      b = static_cast<unsigned char>(b - 32);
    else if (b >= 0xE0)
      b = static_cast<unsigned char>(b - 32);
    else if (b == 0xB8)
      b = 0xA8;
    c = static_cast<char>(b);
  }
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

// The header grammar by its words: drop spaces and tabs, cut at the first ';', and what is
// left must be "[", no brackets, "]".
std::string ReferenceHeader(const std::string& line) {
  std::string squeezed;
  for (char c : line)
    if (c != ' ' && c != '\t') squeezed += c;
  size_t semicolon = squeezed.find(';');
  std::string head = squeezed.substr(0, semicolon);
  if (head.size() < 2 || head.front() != '[' || head.back() != ']') return "";
  if (head.find_first_of("[]", 1) != head.size() - 1) return "";
  // A ';' inside the brackets ended the head before its ']'.
  size_t open = line.find('['), close = line.find(']');
  return Upper(Trim(line.substr(open, close + 1 - open)));
}

std::vector<std::string> ReferenceLines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < bytes.size()) {
    size_t end = bytes.find_first_of("\r\n", i);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(i, std::min<size_t>(end - i, 255)));
    i = end;
    if (i < bytes.size()) {
      if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      ++i;
    }
  }
  return lines;
}

std::string Form29(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    std::string l = line.substr(0, line.find(';'));
    text += Upper(Trim(l)) + "\r\n";
  }
  return text;
}

std::string FilePath() {
  static const std::string path = (std::filesystem::temp_directory_path() /
                                   ("korvo-fuzz-sections-" + std::to_string(PlatformProcessId())))
                                      .string();
  return path;
}

// The modules the routines need, started on the first input.
void StartModules() {
  korvo::AllocStart();
  FilePath();  // made before the handler below, so that it is still there when that runs
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove(FilePath(), ignored);
  });
}

}  // namespace
}  // namespace korvo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvo;
  FuzzStartOnce<StartModules>();
  if (size > 65536) return 0;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  { std::ofstream(FilePath(), std::ios::binary) << bytes; }

  std::map<std::string, std::vector<std::string>> expected;
  std::string current = "[]";
  expected[current];
  for (const std::string& line : ReferenceLines(bytes)) {
    std::string header = ReferenceHeader(line);
    // Section keys are zero-terminated in the hash list: a header with a NUL byte continues the
    // section named by the bytes before it.
    if (!header.empty())
      expected[current = header.substr(0, header.find('\0'))];
    else
      expected[current].push_back(line);
  }

  TSectionList* list = NewSectionList(BoundedString(FilePath()), HashById(0));
  if (list == nullptr) FuzzFail("list made", "null", "a list");
  if (Count(list->Sections) != static_cast<int32_t>(expected.size()))
    FuzzFail("section count", std::to_string(Count(list->Sections)),
             std::to_string(expected.size()));
  for (const auto& [name, lines] : expected) {
    TSection* section = static_cast<TSection*>(ObjectOf(list->Sections, name));
    if (section == nullptr) FuzzFail("section found", "null", name);
    std::string got, want;
    for (int32_t i = 0; i < GetCount(section->Text); ++i) {
      BoundedString line;
      GetLine(section->Text, static_cast<uint32_t>(i), &line);
      got += line.Str() + "\n";
    }
    for (const std::string& line : lines) want += line + "\n";
    if (got != want) FuzzFail("section lines", got, want);
    std::string form = SectionText(section, kFormKeys);
    if (form != Form29(lines)) FuzzFail("form 29", form, Form29(lines));
  }
  SafeFree(&list);
  return 0;
}
