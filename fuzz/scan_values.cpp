// ScanValues with every flag combination and type letter. The record is a heap block of exactly
// the size the format asks for, so that a write past it is caught; the sized form must give the
// same result and bytes, must never write past a smaller record, and a result must point into
// the text. One field "key%D" is checked against a plain reading of the text.
#include <cmath>
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "korvo/strings/_str.h"

namespace korvo {
namespace {

int32_t SizeOfType(char type) {
  switch (UpperChar(type)) {
    case 'D':
    case 'I':
      return 4;
    case 'W':
      return 2;
    case 'F':
      return 8;
    case 'B':
    case 'C':
      return 1;
    case 'A':
    case 'S':
      return 256;
    default:
      return 0;
  }
}

// The bytes of the record that the format's fields ask for, up to the first field that cannot
// be one. Fields are the runs between CR and ';'.
int32_t RecordSize(const std::string& format) {
  int32_t total = 0;
  size_t i = 0;
  while (i < format.size()) {
    const size_t end = format.find_first_of("\r;", i);
    const std::string field = format.substr(i, end == std::string::npos ? end : end - i);
    i = end == std::string::npos ? format.size() : end + 1;
    if (field.empty()) continue;
    const size_t percent = field.find('%');
    if (percent == std::string::npos || percent + 1 >= field.size()) break;
    const int32_t size = SizeOfType(field[percent + 1]);
    if (size == 0) break;
    total += size;
  }
  return total;
}

const char* Scan(uint16_t flags, const std::string& text, const std::string& format,
                 std::vector<uint8_t>* bytes, int32_t size, bool sized) {
  // Exactly `size` bytes on the heap, filled with a pattern, so that what was written shows.
  std::unique_ptr<uint8_t[]> record(new uint8_t[size > 0 ? size : 1]);
  for (int32_t i = 0; i < size; ++i) record[i] = static_cast<uint8_t>(0xA5 ^ i);
  const BoundedString fields(format);
  const char* result = sized ? ScanValues(flags, text.c_str(), fields, record.get(), size)
                             : ScanValues(flags, text.c_str(), fields, record.get());
  bytes->assign(record.get(), record.get() + size);
  return result;
}

// A text of "kN=value" lines made from the input, one per type letter drawn, read back by a
// format of the same fields: the record must hold exactly the values written, byte for byte.
void CheckGeneratedFields(uint16_t flags, FuzzInput* in) {
  static const char kTypes[] = "DIWFBCAS";
  std::string format, text;
  std::vector<uint8_t> expected;
  for (int k = 0; k < 12 && !in->Empty(); ++k) {
    const uint8_t pick = in->Byte();
    const char type = kTypes[pick % 8];
    std::string key = "k";
    key += std::to_string(k);
    // Either case for the letter, and blanks around the key, which the scanner trims.
    if (pick & 8) format += ' ';
    format += key;
    format += (pick & 8) ? " %" : "%";
    format += (pick & 16) ? static_cast<char>(type + 32) : type;
    format += (pick & 32) ? '\r' : ';';
    text += key;
    text += (pick & 64) ? " = " : "=";
    switch (type) {
      case 'D':
      case 'I':
      case 'W': {
        const uint32_t v = in->U32();
        const int32_t number = static_cast<int32_t>(v);
        text += (pick & 128) ? SafeFormat("$%X", v) : std::to_string(number);
        const int bytes = type == 'W' ? 2 : 4;
        for (int i = 0; i < bytes; ++i) expected.push_back(static_cast<uint8_t>(v >> (8 * i)));
        break;
      }
      case 'F': {
        double v = in->Double();
        if (!std::isfinite(v)) v = 0.5;
        char printed[40];
        std::snprintf(printed, sizeof printed, "%.17g", v);  // reads back as the same double
        text += printed;
        uint8_t bytes[8];
        std::memcpy(bytes, &v, 8);
        expected.insert(expected.end(), bytes, bytes + 8);
        break;
      }
      case 'B': {
        static const char* kWords[] = {"Yes", "No", "1", "0", "True", "False", "y", "n"};
        const int w = in->Byte() % 8;
        text += kWords[w];
        expected.push_back(w % 2 == 0 ? 1 : 0);
        break;
      }
      case 'C': {
        const char c = static_cast<char>('a' + in->Byte() % 10);
        text += c;
        expected.push_back(static_cast<uint8_t>(c));
        break;
      }
      default: {  // A: one word; S: the rest of the line, blanks and commas included
        std::string value;
        const size_t n = 1 + in->Byte() % 30;
        for (size_t i = 0; i < n; ++i) {
          const uint8_t b = in->Byte();
          value +=
              (type == 'S' && b % 7 == 0) ? (b % 2 ? ' ' : ',') : static_cast<char>('a' + b % 10);
        }
        if (type == 'S') value[0] = 'a';  // a value starts after the separators
        text += value;
        expected.push_back(static_cast<uint8_t>(value.size()));
        expected.insert(expected.end(), value.begin(), value.end());
        // The rest of the 256 bytes keeps what the record held: the fill pattern.
        for (size_t i = value.size() + 1; i < 256; ++i)
          expected.push_back(static_cast<uint8_t>(0xA5 ^ (expected.size())));
        break;
      }
    }
    text += "\r";
  }
  if (format.size() > 255) return;  // the format is a bounded string
  std::vector<uint8_t> record;
  const char* end = Scan(flags, text, format, &record, static_cast<int32_t>(expected.size()), true);
  // Scan fills with 0xA5 ^ offset before scanning; the expected bytes above use the same
  // offsets, so untouched bytes agree.
  FuzzCheck(end != nullptr, "every generated field is found and read");
  if (record != expected) {
    std::string got, want;
    for (uint8_t b : record) got += SafeFormat("%2.2x", b);
    for (uint8_t b : expected) want += SafeFormat("%2.2x", b);
    FuzzFail(("record of " + format).c_str(), got, want);
  }
}

}  // namespace
}  // namespace korvo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvo;
  FuzzStartOnce<StrStart>();
  FuzzInput in(data, size);
  const uint8_t mode = in.Byte();
  if (mode & 0x80) {
    CheckGeneratedFields(mode & 31, &in);
    return 0;
  }
  const uint16_t flags = mode & 31;
  const uint8_t shrink = in.Byte();
  std::string format = in.Text(255);
  std::string text = in.Rest();
  text = text.substr(0, text.find('\0'));
  const BoundedString bounded(format);
  format = bounded.Str();
  const int32_t need = RecordSize(format);

  std::vector<uint8_t> plain, sized;
  const char* r1 = Scan(flags, text, format, &plain, need, false);
  const char* r2 = Scan(flags, text, format, &sized, need, true);
  // The two calls scanned two copies of the same text: compare offsets.
  FuzzCheck((r1 == nullptr) == (r2 == nullptr), "sized and unsized agree on success");
  FuzzCheck(plain == sized, "sized and unsized write the same bytes");
  // A record that is too small by some bytes: never written past (the heap checker sees it).
  if (need > 0) {
    std::vector<uint8_t> small;
    Scan(flags, text, format, &small, need - 1 - shrink % need, true);
  }
  // The result points into the text (its copy here) or is null.
  std::unique_ptr<uint8_t[]> record(new uint8_t[need > 0 ? need : 1]);
  const char* r = ScanValues(flags, text.c_str(), bounded, record.get(), need);
  FuzzCheck(r == nullptr || (r >= text.c_str() && r <= text.c_str() + text.size()),
            "the result points into the text");
  if (format.find('%') == std::string::npos && SWordCount(bounded, &FieldDelimiters) == 0)
    FuzzCheck(r == text.c_str(), "a format without fields gives the text itself");

  // "k%D" over "k=<decimal>": the value is the decimal number, as the integer reader says.
  const int32_t number = static_cast<int32_t>(shrink) * 1000003 - 77;
  const std::string simple = "k=" + std::to_string(number) + ";";
  int32_t value = 0;
  const char* end = ScanValues(flags & ~3, simple.c_str(), "k%D", &value, 4);
  FuzzCheck(end == simple.c_str() + simple.size() - 1 && value == number, "k%D reads the number");
  return 0;
}
