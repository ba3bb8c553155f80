// Reading the files the object core writes: the statistics file and the born/kill log, both
// lines of text ended by CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvo::testing {

// The lines of a text, each without its CR LF; a last line without one is kept as well.
std::vector<std::string> CrLfLines(const std::string& text);

// A statistics line "%-60s = %d": the name padded with blanks to 60 characters (a longer name
// written whole), " = ", the decimal value. False when the line is not of that form.
bool ParseStatisticsLine(const std::string& line, std::string* name, int64_t* value);

// The names of the object core's nine statistics lines, in the order it writes them last.
const std::vector<std::string>& ObjectCoreStatistics();

// One line of the born/kill log: "BORN" or "KILL", the class name padded to 25, the object's
// address and the thread id in upper-case hexadecimal, the balance in decimal.
struct LifeLine {
  bool born = false;
  std::string class_name;
  std::string address;
  int64_t balance = 0;
};
bool ParseLifeLine(const std::string& line, LifeLine* life);

}  // namespace korvo::testing
