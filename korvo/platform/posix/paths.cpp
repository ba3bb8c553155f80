#include "korvo/platform/paths.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace korvo {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The current directory in the system's own form, however long it is; empty on failure.
std::string CurrentDirectory() {
  std::vector<char> buffer(256);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

// Applies the components of the text to the list: "." and empty ones are skipped, ".." drops
// the last one kept (never below the root).
void AddComponents(const char* text, size_t length, std::vector<std::string>* parts) {
  size_t start = 0;
  while (start <= length) {
    size_t end = start;
    while (end < length && !IsSeparator(text[end])) ++end;
    std::string part(text + start, end - start);
    if (part == "..") {
      if (!parts->empty()) parts->pop_back();
    } else if (!part.empty() && part != ".") {
      parts->push_back(part);
    }
    start = end + 1;
  }
}

}  // namespace

uint32_t PlatformGetFullPathName(const char* name, uint32_t buffer_size, char* buffer,
                                 char** file_part) {
  if (file_part != nullptr) *file_part = nullptr;
  if (name == nullptr || name[0] == '\0') return 0;
  size_t length = std::strlen(name);
  if (length >= 2 && IsDriveLetter(name[0]) && name[1] == ':') {
    name += 2;
    length -= 2;
  }

  std::vector<std::string> parts;
  if (length == 0 || !IsSeparator(name[0])) {
    const std::string current = CurrentDirectory();
    if (current.empty()) return 0;
    AddComponents(current.data(), current.size(), &parts);
  }
  AddComponents(name, length, &parts);
  const bool trailing = length > 0 && IsSeparator(name[length - 1]) && !parts.empty();

  std::string full;
  size_t last_start = 0;
  for (const std::string& part : parts) {
    full += '\\';
    last_start = full.size();
    full += part;
  }
  if (full.empty() || trailing) full += '\\';

  if (full.size() + 1 > buffer_size || buffer == nullptr) {
    return static_cast<uint32_t>(full.size() + 1);
  }
  std::memcpy(buffer, full.data(), full.size());
  buffer[full.size()] = '\0';
  if (file_part != nullptr && full.back() != '\\') *file_part = buffer + last_start;
  return static_cast<uint32_t>(full.size());
}

}  // namespace korvo
