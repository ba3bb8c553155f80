// The code-page and case tables: BTranslate against a byte-by-byte lookup, the round trips the
// tables promise, and the case operations against the tables.
#include "fuzz/fuzz_input.h"
#include "korvo/strings/_str.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvo;
  FuzzStartOnce<StrStart>();
  FuzzInput in(data, size);
  const std::string text = in.Rest();
  const ByteTable* tables[] = {&Win1251To866,  &Cp866ToWin1251, &Win1251ToKoi8,
                               &Koi8ToWin1251, &UpperTable,     &LowerTable};
  for (const ByteTable* table : tables) {
    std::string plain = text;
    // The cast to uint8_t keeps bytes from 0x80 up from becoming negative indexes where char is
    // signed.
    for (char& c : plain) c = static_cast<char>((*table)[static_cast<uint8_t>(c)]);
    FuzzCheckEqual(BTranslate(text, table), plain, "BTranslate");
  }
  FuzzCheckEqual(BTranslate(text, nullptr), text, "BTranslate without a table");
  FuzzCheckEqual(BTranslate(BTranslate(text, &Win1251To866), &Cp866ToWin1251), text,
                 "866 round trip");
  const std::string koi8 = BTranslate(text, &Win1251ToKoi8);
  const std::string back = BTranslate(koi8, &Koi8ToWin1251);
  for (size_t i = 0; i < text.size(); ++i) {
    // A '?' that was not in the input marks a byte KOI8-R cannot hold, so its round trip is
    // excused; a genuine '?' must still come back.
    const bool lost = koi8[i] == '?' && text[i] != '?';
    FuzzCheck(lost || back[i] == text[i], "KOI8-R round trip of a byte it has");
    FuzzCheck(static_cast<uint8_t>(text[i]) >= 0x80 || koi8[i] == text[i],
              "KOI8-R keeps the lower half");
  }
  // Case: the bounded operations are the tables, BSameText is equality of the upper forms.
  const BoundedString bounded(text);
  const BoundedString upper = SUpperCase(bounded), lower = SLowerCase(bounded);
  // The reference is bounded.Str(), not text, because a bounded string holds at most 255 bytes and
  // the input may be longer.
  FuzzCheckEqual(upper.Str(), BTranslate(bounded.Str(), &UpperTable), "SUpperCase");
  FuzzCheckEqual(lower.Str(), BTranslate(bounded.Str(), &LowerTable), "SLowerCase");
  // The low bit of the first input byte picks the table: 'a' (0x61) lowers, 'b' (0x62) uppers, and
  // empty input takes the upper table without reading data.
  const std::string other =
      BTranslate(text, (data != nullptr && size > 0 && (data[0] & 1)) ? &LowerTable : &UpperTable);
  FuzzCheck(
      BSameText(text, other) == (BTranslate(text, &UpperTable) == BTranslate(other, &UpperTable)),
      "BSameText");
  // ZLowerCase gets only a pointer and stops at the terminating zero, so the text is cut at its
  // first NUL; without one, find returns npos and substr keeps everything.
  std::string z = text.substr(0, text.find('\0'));
  std::string lowered = z;
  ZLowerCase(lowered.data());
  FuzzCheckEqual(lowered, BTranslate(z, &LowerTable), "ZLowerCase");
  return 0;
}
