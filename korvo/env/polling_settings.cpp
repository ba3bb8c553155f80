// A polling's interval and priority from a configuration file.
#include <cstring>

#include "korvo/env/_fio.h"
#include "korvo/env/module.h"

namespace korvo {

bool ReadPollingSettings(const BoundedString& file_name, const BoundedString& section_name,
                         const BoundedString& key, int32_t* interval, uint8_t* priority) {
  if (!IsStarted(&FioStarts)) {
    static TNotStartedNote note;
    ReportNotStarted(&note, "ReadPollingSettings", "_fio");
    if (interval != nullptr) *interval = 10;
    if (priority != nullptr) *priority = kPriorityNormal;
    return false;
  }
  const BoundedString trimmed = STrimUpper(key);
  // The key is glued to the fields of the format: a '%' would make a field of its own, a ';'
  // or a line end would split one.
  const bool plain = trimmed.View().find_first_of("%;\r\n") == std::string_view::npos;
  BoundedString pattern(trimmed.Str() + "%i;%a");
  // The value record: one 32-bit integer, then a bounded string.
  char record[kScanIntSize + kScanBoundedSize] = {};
  bool ok =
      plain && ConfigRead(file_name, section_name, pattern, 29, kFormKeys, record, sizeof record);
  int32_t found_interval = 10;
  uint8_t found_priority = kPriorityNormal;
  if (ok) {
    std::memcpy(&found_interval, record, sizeof found_interval);
    BoundedString name;
    std::memcpy(&name, record + kScanIntSize, sizeof name);
    found_priority = PriorityFromName(name);
  }
  if (interval != nullptr) *interval = found_interval;
  if (priority != nullptr) *priority = found_priority;
  return ok;
}

}  // namespace korvo
