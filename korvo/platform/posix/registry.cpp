/*
 * Answers the one registry value that exists here, the documents folder, by working it out anew on
 * each read from the environment, the password database and the XDG configuration file. The home
 * directory is found first, because both the configuration path and the fallback build on it.
 * Writing and deleting are refused.
 */
#include "korvo/platform/registry.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "korvo/platform/ascii.h"
#include "korvo/platform/errors.h"

namespace korvo {

static const char kShellFolders[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

static std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset and falls through to the password database.
  if (home != nullptr && home[0] != '\0') return home;
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr)
    return found->pw_dir;
  return std::string();
}

// XDG_DOCUMENTS_DIR="$HOME/Documents" or ="/abs/path", as xdg-user-dirs writes it; "$HOME"
// alone is the home directory itself, which xdg-user-dirs uses for a disabled entry.
static std::string XdgDocumentsDirectory(const std::string& home) {
  std::string config;
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, as if it were not set.
  if (config_home != nullptr && config_home[0] == '/')
    config = config_home;
  else if (!home.empty())
    config = home + "/.config";
  else
    return std::string();
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line, found;
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    static const char kName[] = "XDG_DOCUMENTS_DIR=";
    if (line.compare(start, sizeof kName - 1, kName) != 0) continue;
    std::string value = line.substr(start + sizeof kName - 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
      value.pop_back();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // With home "/home/ann", "$HOME/Papiere" becomes "/home/ann/Papiere"; "$HOMES/x" is not
    // expanded and fails the test for a leading '/' below.
    if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/'))
      value = home + value.substr(5);
    // No break here: a later usable line replaces an earlier one, while an unusable one leaves it
    // standing.
    if (!value.empty() && value[0] == '/') found = value;
  }
  return found;
}

uint32_t PlatformRegistryRead(uint32_t root, const std::string& key, const std::string& value_name,
                              uint32_t* type, std::string* data) {
  if (root != HKEY_CURRENT_USER_ROOT && root != HKEY_LOCAL_MACHINE_ROOT)
    return ERROR_INVALID_HANDLE_CODE;
  // The local machine root is a valid handle, so it reads as a missing key and not as a bad root.
  if (root != HKEY_CURRENT_USER_ROOT || !PlatformSameAsciiText(key, kShellFolders) ||
      !PlatformSameAsciiText(value_name, "Personal"))
    return ERROR_FILE_NOT_FOUND_CODE;
  std::string home = HomeDirectory();
  std::string documents = XdgDocumentsDirectory(home);
  if (documents.empty()) {
    if (home.empty()) return ERROR_FILE_NOT_FOUND_CODE;
    documents = home + "/Documents";
  }
  for (char& c : documents)
    if (c == '/') c = '\\';
  // The outputs are written only after the last failure return, so a failed read leaves them
  // alone.
  if (type != nullptr) *type = REG_SZ_TYPE;
  if (data != nullptr) *data = documents;
  return ERROR_SUCCESS_CODE;
}

uint32_t PlatformRegistryWriteForTest(uint32_t, const std::string&, const std::string&, uint32_t,
                                      const std::string&) {
  return ERROR_ACCESS_DENIED_CODE;
}

uint32_t PlatformRegistryDeleteKeyForTest(uint32_t, const std::string&) {
  return ERROR_ACCESS_DENIED_CODE;
}

}  // namespace korvo
