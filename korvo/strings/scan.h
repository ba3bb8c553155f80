// ScanValues: reads typed values out of free text by keys. The format lists fields "key%T"
// separated by CR or ';'; for each field the key is found in the text, separators are skipped,
// and a value of type T is read and appended to an output record. The configuration reader
// answers its value requests with it.
#pragma once

#include <cstdint>

#include "korvo/platform/api.h"
#include "korvo/strings/primitives.h"

KORVO_API_BEGIN
namespace korvo {

// Tab, LF, CR, space, ',', ';', '=': skipped before a value (CR excepted: a value stays on its
// key's line) and the neighbours a key needs for the whole-word flags.
inline constexpr ByteSet ValueSeparators = ByteSet().WithBytes("\t\n\r ,;=");
// CR and ';': separate the fields of a format.
inline constexpr ByteSet FieldDelimiters = ByteSet().WithBytes("\r;");
// '0'..'9', 'A'..'Z', '_', 'a'..'z', 0xC0..0xFF: the rest of a boolean word, passed over.
inline constexpr ByteSet IdentChars =
    ByteSet().WithRange('0', '9').WithRange('A', 'Z').With('_').WithRange('a', 'z').WithRange(0xC0,
                                                                                              0xFF);

// Flags. Bits 0 and 1 choose the key matching: exact, or without regard to case with the key
// upper-cased, lower-cased or as written.
constexpr uint16_t kScanExactKey = 0;
constexpr uint16_t kScanUpperKey = 1;
constexpr uint16_t kScanLowerKey = 2;
constexpr uint16_t kScanAnyCaseKey = 3;
// A found key must stand at the start of the text or after a byte of ValueSeparators.
constexpr uint16_t kScanSeparatorBefore = 4;
// A found key must be followed by a byte of ValueSeparators (so never at the very end).
constexpr uint16_t kScanSeparatorAfter = 8;
// Every key is searched from the start of the text, not from where the last value ended.
constexpr uint16_t kScanFromStart = 16;

// Sizes of the values in the record, by type letter.
constexpr int32_t kScanIntSize = 4;        // D, I: signed 32-bit, little-endian
constexpr int32_t kScanWordSize = 2;       // W: the low 16 bits of the integer read
constexpr int32_t kScanFloatSize = 8;      // F: 64-bit IEEE 754
constexpr int32_t kScanBoolSize = 1;       // B: 0 or 1
constexpr int32_t kScanCharSize = 1;       // C: one byte of the text
constexpr int32_t kScanBoundedSize = 256;  // A (a word), S (the rest of the line): bounded string

// Reads the fields of the format from the text into the record, back to back in field order.
//
// For each field: the key is the trimmed text before the first '%' (it may be empty: the value
// is then read where the scan stands), the type letter is the byte after it, in either case.
// The key is searched from where the previous value ended (or from the start, kScanFromStart);
// occurrences that fail the whole-word flags are passed over. Then tab, LF, space, ',', ';' and
// '=' are skipped and the value is read:
//   D, I, W  'H', '$' or 'X' then hexadecimal digits; 'B' then binary digits; 'O' then octal
//            digits; otherwise an optional sign and decimal digits (ParseInt).
//   F        sign, digits, '.', 'E', 'e' (ParseFloat).
//   B        'N', '0', 'F' give 0, '1', 'T', 'Y' give 1, and the rest of the word is passed over.
//   C        one byte (not 0 or CR).
//   A        up to the next separator.  S  up to the end of the line.
// Tokens are at most 255 bytes and never cross a CR.
//
// Returns the address just after the last value read; the text itself for a format without
// fields; null for a null text or record, and as soon as a field fails (no '%' or type letter,
// an unknown type, a key not found, a key at the end of the text, a missing or malformed value).
// What was written before a failure stays in the record. The record must hold every value the
// format asks for.
const char* ScanValues(uint16_t flags, const char* text, const BoundedString& format, void* record);
// The same with the record's size in bytes: a field whose value would not fit fails, writing
// nothing past the record.
const char* ScanValues(uint16_t flags, const char* text, const BoundedString& format, void* record,
                       int32_t record_size);

}  // namespace korvo
KORVO_API_END
