// The keyed value scanner. It reads only its arguments and constant tables and keeps no state.
#include "korvo/strings/scan.h"

#include <cstring>

#include "korvo/strings/number.h"

namespace korvo {

namespace {

constexpr ByteSet kSkipBeforeValue = ByteSet().WithBytes("\t\n ,;=");
constexpr ByteSet kHexDigits =
    ByteSet().WithRange('0', '9').WithRange('A', 'F').WithRange('a', 'f');
constexpr ByteSet kBinDigits = ByteSet().WithBytes("01");
constexpr ByteSet kOctDigits = ByteSet().WithRange('0', '7');
constexpr ByteSet kDecimal = ByteSet().WithRange('0', '9').WithBytes("+-");
constexpr ByteSet kFloat = ByteSet().WithRange('0', '9').WithBytes("+-.Ee");
constexpr ByteSet Complement(const ByteSet& s) {
  ByteSet r;
  for (int i = 0; i < 8; ++i) r.bits[i] = ~s.bits[i];
  return r;
}
constexpr ByteSet kNotSeparator = Complement(ValueSeparators);
constexpr ByteSet kRestOfLine = Complement(ByteSet().With('\r'));

// Takes bytes from *p while they are in the set, are neither 0 nor CR and the token has fewer
// than 255 bytes. False when no byte was taken.
bool Collect(const char** p, const ByteSet& set, BoundedString* token) {
  *token = BoundedString();
  const char* q = *p;
  while (*q != '\0' && *q != '\r' && set.Has(*q) && token->length < kBoundedMax)
    token->bytes[token->length++] = *q++;
  *p = q;
  return token->length > 0;
}

inline bool IsIntegerType(uint8_t type) { return type == 'D' || type == 'I' || type == 'W'; }

int32_t SizeOf(uint8_t type) {
  switch (type) {
    case 'D':
    case 'I':
      return kScanIntSize;
    case 'W':
      return kScanWordSize;
    case 'F':
      return kScanFloatSize;
    case 'B':
      return kScanBoolSize;
    case 'C':
      return kScanCharSize;
    case 'A':
    case 'S':
      return kScanBoundedSize;
    default:
      return 0;
  }
}

void PutLittleEndian(uint8_t* at, uint32_t value, int32_t bytes) {
  for (int32_t i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

bool ReadInteger(const char** p, uint32_t* value) {
  BoundedString token;
  uint8_t lead = UpperByte(static_cast<uint8_t>(**p));
  if (lead == 'H' || lead == '$' || lead == 'X') {
    ++*p;
    return Collect(p, kHexDigits, &token) && ParseHex(token, value);
  }
  if (lead == 'B') {
    ++*p;
    return Collect(p, kBinDigits, &token) && ParseBin(token, value);
  }
  if (lead == 'O') {
    ++*p;
    return Collect(p, kOctDigits, &token) && ParseOct(token, value);
  }
  int32_t number = 0;
  if (!Collect(p, kDecimal, &token) || !ParseInt(token, &number)) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

// Reads one value of the type at *p into `at`; false when the value is missing or malformed.
bool ReadValue(uint8_t type, const char** p, uint8_t* at) {
  *p = ZSkipSet(*p, &kSkipBeforeValue);
  BoundedString token;
  if (IsIntegerType(type)) {
    uint32_t value = 0;
    if (!ReadInteger(p, &value)) return false;
    PutLittleEndian(at, value, SizeOf(type));
    return true;
  }
  switch (type) {
    case 'F': {
      double value = 0;
      if (!Collect(p, kFloat, &token) || !ParseFloat(token, &value)) return false;
      std::memcpy(at, &value, sizeof value);
      return true;
    }
    case 'B': {
      uint8_t c = UpperByte(static_cast<uint8_t>(**p));
      if (c == 'N' || c == '0' || c == 'F') {
        *at = 0;
      } else if (c == '1' || c == 'T' || c == 'Y') {
        *at = 1;
      } else {
        return false;
      }
      ++*p;
      while (IdentChars.Has(**p)) ++*p;
      return true;
    }
    case 'C':
      if (**p == '\0' || **p == '\r') return false;
      *at = static_cast<uint8_t>(*(*p)++);
      return true;
    case 'A':
    case 'S': {
      if (!Collect(p, type == 'A' ? kNotSeparator : kRestOfLine, &token)) return false;
      // Only the length byte and the bytes read are written; the rest keeps what it held.
      at[0] = token.length;
      std::memcpy(at + 1, token.bytes, token.length);
      return true;
    }
    default:
      return false;
  }
}

// Moves *p past the next occurrence of the key that meets the whole-word flags; false when
// there is none.
bool FindKey(uint16_t flags, const char* text, const char* key, const char** p) {
  int32_t m = ZLength(key);
  bool any_case = (flags & 3) != 0;
  for (;;) {
    const char* q = any_case ? ZFindTextNoCase(*p, key) : ZFindText(*p, key);
    if (q == nullptr) return false;
    bool ok = true;
    if ((flags & kScanSeparatorBefore) && q != text && !ValueSeparators.Has(q[-1])) ok = false;
    if ((flags & kScanSeparatorAfter) && !ValueSeparators.Has(q[m])) ok = false;
    *p = q + m;
    if (ok) return true;
  }
}

}  // namespace

const char* ScanValues(uint16_t flags, const char* text, const BoundedString& format, void* record,
                       int32_t record_size) {
  if (text == nullptr || record == nullptr) return nullptr;
  const char* p = text;
  int32_t n = SWordCount(format, &FieldDelimiters);
  uint8_t* at = static_cast<uint8_t*>(record);
  int64_t used = 0;
  for (int32_t k = 1; k <= n; ++k) {
    BoundedString field = SWord(k, format, &FieldDelimiters);
    const char* percent = static_cast<const char*>(std::memchr(field.bytes, '%', field.length));
    if (percent == nullptr) return nullptr;
    int32_t key_length = static_cast<int32_t>(percent - field.bytes);
    if (key_length + 1 >= field.length) return nullptr;  // no type letter after the '%'
    uint8_t type = UpperByte(static_cast<uint8_t>(percent[1]));
    int32_t size = SizeOf(type);
    if (size == 0) return nullptr;

    BoundedString key = STrim(BoundedString(std::string_view(field.bytes, key_length)));
    if ((flags & 3) == kScanUpperKey) key = SUpperCase(key);
    if ((flags & 3) == kScanLowerKey) key = SLowerCase(key);
    if (!key.Empty()) {
      if (flags & kScanFromStart) p = text;
      char zkey[256];
      ZFromBounded(zkey, key);
      if (!FindKey(flags, text, zkey, &p)) return nullptr;
    }
    if (*p == '\0') return nullptr;
    if (record_size >= 0 && used + size > record_size) return nullptr;
    if (!ReadValue(type, &p, at + used)) return nullptr;
    used += size;
  }
  return p;
}

const char* ScanValues(uint16_t flags, const char* text, const BoundedString& format,
                       void* record) {
  return ScanValues(flags, text, format, record, -1);
}

}  // namespace korvo
