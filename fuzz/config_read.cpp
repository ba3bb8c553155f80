// The configuration reader over a fuzzed set of files: a main file and three it may include,
// with a fuzzed section, format, scan flags and text form. Checked: the read agrees with
// scanning the joined text itself, the joined text begins with the main file's own section,
// and a second read, and one after every file was dropped and read again, give the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "korvo/core/_alloc.h"
#include "korvo/env/_fio.h"
#include "korvo/env/lower_modules.h"
#include "korvo/platform/console.h"
#include "korvo/platform/process.h"

namespace korvo {
namespace {

std::string Directory() {
  static const std::string dir = [] {
    std::string path = (std::filesystem::temp_directory_path() /
                        ("korvo-fuzz-config-" + std::to_string(PlatformProcessId())))
                           .string();
    std::filesystem::create_directories(path);
    return path;
  }();
  return dir;
}

// The library form of a file of the directory.
std::string Path(const std::string& name) {
  std::string path = Directory() + "/" + name;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// Takes the bytes up to the next "\n--\n" (or the end) off the front of the input.
std::string Part(std::string* input) {
  size_t end = input->find("\n--\n");
  std::string part = input->substr(0, end);
  input->erase(0, end == std::string::npos ? input->size() : end + 4);
  return part;
}

// The modules the routines need, started on the first input.
void StartModules() {
  PlatformSetConsoleProgram(true);
  AllocStart();
  StartEnvironmentModules();
  ConfigReportOpen(BoundedString(Path("REPORT.LOG")));
  ReportSink = [](const std::string&) {};  // reports of unreadable files are expected here
  // The report channel's writer is a thread: end it before the process tears down.
  std::atexit([] {
    StopEnvironmentModules();
    AllocStop();
    std::error_code ignored;
    std::filesystem::remove_all(Directory(), ignored);
  });
}

}  // namespace
}  // namespace korvo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvo;
  FuzzStartOnce<StartModules>();
  if (size < 4 || size > 65536) return 0;
  uint16_t flags = static_cast<uint16_t>(data[0] | (data[1] << 8));
  uint16_t form = static_cast<uint16_t>(data[2] | (data[3] << 8));
  std::string input(reinterpret_cast<const char*>(data) + 4, size - 4);
  std::string section = Part(&input), format = Part(&input);
  static const char* const kFiles[] = {"MAIN.CFG", "A.CFG", "B.CFG", "C.CFG"};
  for (const char* name : kFiles) {
    std::ofstream(Directory() + "/" + name, std::ios::binary | std::ios::trunc) << Part(&input);
  }
  BoundedString main_file(Path("MAIN.CFG")), section_name(section), format_text(format);

  std::vector<char> record(65536), again(65536);
  bool ok = ConfigRead(main_file, section_name, format_text, flags, form, record.data());
  std::string joined = ConfigReadSection(main_file, section_name, form);
  bool scanned =
      !joined.empty() && ScanValues(flags, joined.c_str(), format_text, again.data()) != nullptr;
  if (ok != scanned) FuzzFail("read and scan agree", std::to_string(ok), std::to_string(scanned));
  if (ok && record != again) FuzzFail("same record", "differs", "equal");

  TSectionList* own = NewSectionList(main_file, HashById(0));
  std::string first = SectionText(FindSection(own, section_name), form);
  SafeFree(&own);
  if (joined.compare(0, first.size(), first) != 0) FuzzFail("main file first", joined, first);

  std::string second = ConfigReadSection(main_file, section_name, form);
  if (second != joined) FuzzFail("second read", second, joined);
  ConfigTrim(0);
  std::string fresh = ConfigReadSection(main_file, section_name, form);
  if (fresh != joined) FuzzFail("read afresh", fresh, joined);
  return 0;
}
