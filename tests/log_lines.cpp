/*
 * Cuts text at CR LF and takes single lines apart with regular expressions that must match the
 * whole line. The lines CrLfLines gives carry no line end, as both parsers need: a trailing CR or
 * LF would fail the match. Nothing is kept between calls but constants built on first use.
 */
#include "tests/log_lines.h"

#include <regex>

namespace korvo::testing {

std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    // A lone CR or LF stays inside its line, and two CR LF in a row give an empty line:
    // "a\r\n\r\nb" becomes "a", "" and "b".
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

bool ParseStatisticsLine(const std::string& line, std::string* name, int64_t* value) {
  static const std::regex form("(.{60,}?) = (-?[0-9]+)");
  std::smatch m;
  if (!std::regex_match(line, m, form)) return false;
  std::string padded = m[1];
  // ObjectRegistry.Count has 20 characters, so it passes only with 40 blanks behind it. The name
  // is stored before that check, so a false return may leave it changed while value is untouched.
  size_t end = padded.find_last_not_of(' ');
  *name = end == std::string::npos ? std::string() : padded.substr(0, end + 1);
  // A name shorter than 60 is padded to exactly 60; a longer one has no padding at all.
  if (name->size() < 60 ? padded.size() != 60 : padded.size() != name->size()) return false;
  *value = std::stoll(m[2]);
  return true;
}

const std::vector<std::string>& ObjectCoreStatistics() {
  static const std::vector<std::string> names = {"Balance of TLatch.Lock/Unlock",
                                                 "ObjectRegistry.Errors",
                                                 "ObjectRegistry.Count",
                                                 "ObjectRegistry.Space",
                                                 "ObjectRegistry.Capacity",
                                                 "Balance of GetMem/FreeMem",
                                                 "Balance of TMasterObject.Born/Kill",
                                                 "Balance of Allocate/Deallocate",
                                                 "Allocate/Deallocate Errors Count"};
  return names;
}

bool ParseLifeLine(const std::string& line, LifeLine* life) {
  // The thread id must be present but is not captured, so group 4 is the balance.
  static const std::regex form("(BORN|KILL) (.{25,}?) ([0-9A-F]{8,16}) [0-9A-F]{8} (-?[0-9]+)");
  std::smatch m;
  if (!std::regex_match(line, m, form)) return false;
  life->born = m[1] == "BORN";
  std::string padded = m[2];
  size_t end = padded.find_last_not_of(' ');
  life->class_name = end == std::string::npos ? std::string() : padded.substr(0, end + 1);
  life->address = m[3];
  life->balance = std::stoll(m[4]);
  return true;
}

}  // namespace korvo::testing
