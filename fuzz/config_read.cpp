// The configuration reader over a fuzzed set of files: a main file and three it may include,
// with a fuzzed section, format, scan flags and text form. Checked: the read agrees with
// scanning the joined text itself, the joined text begins with the main file's own section,
// and a second read, and one after every file was dropped and read again, give the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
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

// A fresh folder of the temporary directory under a name no input can guess: an include line
// may name any file, and one that another fuzzing process (or this one's report channel) is
// writing would read differently each time and look like a finding.
std::string FreshFolder(const char* kind) {
  std::random_device random;
  for (;;) {
    uint64_t pick = (static_cast<uint64_t>(random()) << 32) ^ random() ^
                    (static_cast<uint64_t>(PlatformProcessId()) << 16);
    char name[40];
    std::snprintf(name, sizeof name, "korvo-fuzz-%s-%016llx", kind,
                  static_cast<unsigned long long>(pick));
    std::filesystem::path path = std::filesystem::temp_directory_path() / name;
    if (std::filesystem::create_directory(path)) return path.string();
  }
}

// The folder of the fuzzed files, and apart from it the report log's, so that no include line
// reaches the log by a name relative to the files.
const std::string& Directory() {
  static const std::string dir = FreshFolder("config");
  return dir;
}
const std::string& ReportDirectory() {
  static const std::string dir = FreshFolder("report");
  return dir;
}

// The library form of a file of a folder.
std::string Path(const std::string& name, const std::string& dir = Directory()) {
  std::string path = dir + "/" + name;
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
  // Both folders are made before the clean-up below is registered, so that their names are
  // still there when it runs.
  Directory();
  ReportDirectory();
  PlatformSetConsoleProgram(true);
  AllocStart();
  StartEnvironmentModules();
  ConfigReportOpen(BoundedString(Path("REPORT.LOG", ReportDirectory())));
  ReportSink = [](const std::string&) {};  // reports of unreadable files are expected here
  // The report channel's writer is a thread: end it before the process tears down.
  std::atexit([] {
    StopEnvironmentModules();
    AllocStop();
    std::error_code ignored;
    std::filesystem::remove_all(Directory(), ignored);
    std::filesystem::remove_all(ReportDirectory(), ignored);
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
