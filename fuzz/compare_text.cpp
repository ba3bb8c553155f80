// The compares, the case mapping and the bounded copies against their plain forms
// (korvo/strings/plain.h), on exact-size heap copies of the texts from each of their first 16
// positions, so that every alignment of the starts and ends to the blocks comes up and a read
// past a terminator leaves the block.
#include <memory>

#include "fuzz/fuzz_input.h"
#include "korvo/strings/_str.h"
#include "korvo/strings/plain.h"

namespace korvo {
namespace {

// A copy of the text and its terminator in a heap block of exactly that size.
std::unique_ptr<char[]> ExactCopy(const std::string& text) {
  std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

void CheckPair(const char* a, const char* b, int32_t n, const ByteSet& set) {
  FuzzCheckEqual(ZCompare(a, b), ZComparePlain(a, b), "ZCompare");
  FuzzCheckEqual(ZCompareMax(a, b, n), ZCompareMaxPlain(a, b, n), "ZCompareMax");
  FuzzCheckEqual(ZCompareMaxNoCase(a, b, n), ZCompareMaxNoCasePlain(a, b, n), "ZCompareMaxNoCase");
  const std::string sa(a), sb(b);
  FuzzCheck(BSameText(sa, sb) == BSameTextPlain(sa, sb), "BSameText");
  FuzzCheck(ZFindCharNoCase(a, *b) == ZFindCharNoCasePlain(a, *b), "ZFindCharNoCase");
  FuzzCheck(ZSkipSet(a, nullptr) == ZSkipSetPlain(a, nullptr), "ZSkipSet without a set");
  if (ZSkipSet(a, &set) != ZSkipSetPlain(a, &set))
    FuzzFail("ZSkipSet", std::to_string(ZSkipSet(a, &set) - a),
             std::to_string(ZSkipSetPlain(a, &set) - a));
}

void CheckOne(const char* s, int32_t n) {
  // The length and the copy within the limit.
  const int32_t length = static_cast<int32_t>(std::strlen(s));
  FuzzCheckEqual(ZLength(s), length, "ZLength");
  const int32_t want = n <= 0 ? 0 : (n < length ? n : length);
  FuzzCheckEqual(ZLengthMax(s, n), want, "ZLengthMax");
  std::unique_ptr<char[]> copy(new char[static_cast<size_t>(want) + 1]);
  FuzzCheck(ZCopyMax(copy.get(), s, n) == copy.get(), "ZCopyMax gives the destination");
  FuzzCheckEqual(std::string(copy.get()), std::string(s, static_cast<size_t>(want)), "ZCopyMax");
  // The case mapping, in place and of a bounded copy.
  std::string fast(s), plain(s);
  ZLowerCase(fast.data());
  ZLowerCasePlain(plain.data());
  FuzzCheckEqual(fast, plain, "ZLowerCase");
  const BoundedString bounded(s);
  FuzzCheckEqual(SUpperCase(bounded).Str(), SUpperCasePlain(bounded).Str(), "SUpperCase");
  FuzzCheckEqual(SLowerCase(bounded).Str(), SLowerCasePlain(bounded).Str(), "SLowerCase");
}

}  // namespace
}  // namespace korvo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvo;
  FuzzInput in(data, size);
  const int32_t n = static_cast<int32_t>(in.U32() % 600) - 4;
  // A set of the bytes of a few ranges (so that long runs of the texts are in it).
  ByteSet set;
  for (int k = in.Byte() % 4; k >= 0; --k) {
    const uint32_t first = in.Byte();
    const uint32_t last = first + in.Byte() % 64;
    set = set.WithRange(static_cast<uint8_t>(first), static_cast<uint8_t>(last < 255 ? last : 255));
  }
  // The second text is the first with some bytes changed or their case turned, or its own.
  const uint8_t shape = in.Byte();
  const std::string a = in.Text(2000);
  std::string b = shape & 1 ? a : in.Text(2000);
  for (size_t i = 0; i < b.size() && (shape & 2); i += 1 + in.Byte() % 64) {
    const uint8_t change = in.Byte();
    b[i] = static_cast<char>(change & 1 ? UpperChar(b[i]) : change & 2 ? LowerChar(b[i]) : change);
    if (b[i] == '\0') b[i] = 'x';
  }
  if (shape & 4) b.resize(b.size() / 2);
  const std::unique_ptr<char[]> ca = ExactCopy(a), cb = ExactCopy(b);
  const size_t la = std::strlen(ca.get()), lb = std::strlen(cb.get());
  for (size_t skip = 0; skip <= 15; ++skip) {
    const char* pa = ca.get() + (skip <= la ? skip : la);
    const char* pb = cb.get() + (skip <= lb ? skip : lb);
    CheckPair(pa, pb, n, set);
    CheckPair(pb, pa, n, set);
    CheckOne(pa, n);
  }
  return 0;
}
