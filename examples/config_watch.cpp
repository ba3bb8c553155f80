// Reads one value from a configuration file and everything its include list brings in, and
// watches it change:
//
//   config_watch app.ini Net Port   -> prints "Port = 8080", then a line at every change,
//                                      until Ctrl+C
//   config_watch                    -> a demonstration in a fresh temporary folder: app.ini
//                                      includes common.cfg, which holds the value; the value is
//                                      read, common.cfg is rewritten as an editor would, and
//                                      the new value is seen
//
// The including file's own keys hide those of the files it includes:
//
//   app.ini                          common.cfg
//     [CONFIGFILELIST]                 [Net]
//     CONFIGFILE = common.cfg          Port = 8080
//     [Net]
//     Host = example.org
//
// Names in the list are resolved beside the including file (".cfg" when they have no
// extension). Every read looks at the files' stamps and reads a changed file again.
#include <korvo/env/_fio.h>
#include <korvo/startup/startup.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

namespace {

// The value of the key in the section as text (the rest of its line, comments cut), found in
// the file or in what it includes; false when it is not there.
bool ReadValue(const std::string& file, const std::string& section, const std::string& key,
               std::string* value) {
  // One bounded string (a length byte and up to 255 bytes) receives the value.
  korvo::BoundedString record;
  const uint16_t whole_key_any_case = korvo::kScanAnyCaseKey | korvo::kScanSeparatorBefore |
                                      korvo::kScanSeparatorAfter | korvo::kScanFromStart;
  const uint16_t comments_cut_trimmed = korvo::kFormCutComment | korvo::kFormTrim;
  if (!korvo::ConfigRead(korvo::BoundedString(file), korvo::BoundedString("[" + section + "]"),
                         korvo::BoundedString(key + "%S"), whole_key_any_case, comments_cut_trimmed,
                         &record))
    return false;
  *value = record.Str();
  return true;
}

void Wait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Watches until Ctrl+C.
int Watch(const std::string& file, const std::string& section, const std::string& key) {
  std::string last, value;
  bool found = false;
  for (;;) {
    bool now = ReadValue(file, section, key, &value);
    if (now != found || (now && value != last)) {
      if (now)
        std::printf("%s = %s\n", key.c_str(), value.c_str());
      else
        std::printf("%s is not set\n", key.c_str());
      std::fflush(stdout);
    }
    found = now;
    last = value;
    Wait(500);
  }
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

int Demonstrate() {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path dir;
  std::random_device random;
  for (int attempt = 0; attempt < 100 && dir.empty(); ++attempt) {
    fs::path candidate =
        fs::temp_directory_path(error) / ("korvo-config-" + std::to_string(random()));
    if (!error && fs::create_directory(candidate, error)) dir = candidate;
  }
  if (dir.empty()) {
    std::fprintf(stderr, "config_watch: no temporary folder\n");
    return 1;
  }
  const fs::path app = dir / "app.ini";
  WriteFile(app, "[CONFIGFILELIST]\r\nCONFIGFILE = common.cfg\r\n[Net]\r\nHost = example.org\r\n");
  WriteFile(dir / "common.cfg", "[Net]\r\nPort = 8080 ; the default\r\nHost = localhost\r\n");

  int status = 1;
  std::string port, host;
  if (ReadValue(app.string(), "Net", "Port", &port) &&
      ReadValue(app.string(), "Net", "Host", &host)) {
    std::printf("Port = %s\nHost = %s\n", port.c_str(), host.c_str());
    // Another program changes the included file; the next read sees it.
    WriteFile(dir / "common.cfg", "[Net]\r\nPort = 10080\r\n");
    std::string changed = port;
    for (int waited = 0; waited < 10000 && changed == port; waited += 100) {
      Wait(100);
      ReadValue(app.string(), "Net", "Port", &changed);
    }
    std::printf("Port = %s\n", changed.c_str());
    if (changed != port) status = 0;
  }
  fs::remove_all(dir, error);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  korvo::StartModules();
  int status = 2;
  if (argc == 1)
    status = Demonstrate();
  else if (argc == 4)
    status = Watch(argv[1], argv[2], argv[3]);
  else
    std::fprintf(stderr, "usage: config_watch [FILE SECTION KEY]\n");
  korvo::StopModules();
  return status;
}
