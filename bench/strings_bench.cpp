// The strings module against its nearest standard-library equivalents, in the same run over the
// same bytes: the zero-terminated primitives against the C library's routine of the same job
// (strlen, strcmp, strchr, strstr, strnlen, strncmp, strspn, strcasestr) or, where none exists,
// against a plain loop; ZFindTextNoCase against std::search with a case-blind comparison through
// the same table (no copy, no fold: both walk the text once); SWord against finding the n-th
// word of a std::string_view; the number readers against std::from_chars; FloatToBounded
// against snprintf and std::to_chars.
#include <benchmark/benchmark.h>
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/compare.h"
#include "korvo/strings/_str.h"
#include "korvo/strings/plain.h"

namespace {

using namespace korvo;

// A configuration-like text of the given size whose key stands at its very end.
std::string Haystack(size_t size) {
  const std::string key = "DebugOutPolling = 100";
  std::string text;
  for (int i = 0; text.size() + key.size() < size; ++i)
    text += "Entry" + std::to_string(i) + " = some value, another; \r\n";
  text.resize(size - key.size());
  return text + key;
}

const char kKey[] = "DEBUGOUTPOLLING";

void BM_ZFindTextNoCase(benchmark::State& state) {
  const std::string text = Haystack(static_cast<size_t>(state.range(0)));
  if (ZFindTextNoCase(text.c_str(), kKey) != text.c_str() + text.size() - 21) {
    state.SkipWithError("the key was not found at its place");
    return;
  }
  for (auto _ : state) {
    // Neither side may keep its result from one iteration to the next.
    benchmark::DoNotOptimize(text.data());
    benchmark::ClobberMemory();
    benchmark::DoNotOptimize(ZFindTextNoCase(text.c_str(), kKey));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ZFindTextNoCase)->Arg(64)->Arg(4096)->Arg(1 << 20);

// The reference knows where the text ends (ZFindTextNoCase has to find the terminator as well);
// like ZFindTextNoCase it learns the key only at run time, so the compiler cannot unroll the
// comparison for it.
void BM_StdSearchNoCase(benchmark::State& state) {
  const std::string text = Haystack(static_cast<size_t>(state.range(0)));
  const char* key = kKey;
  const auto same = [](char a, char b) {
    return UpperTable[static_cast<uint8_t>(a)] == UpperTable[static_cast<uint8_t>(b)];
  };
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.data());
    benchmark::DoNotOptimize(key);
    benchmark::ClobberMemory();
    const std::string_view k(key);
    benchmark::DoNotOptimize(std::search(text.begin(), text.end(), k.begin(), k.end(), same));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_StdSearchNoCase)->Arg(64)->Arg(4096)->Arg(1 << 20);

const BenchComparison kSearch[] = {
    {"ZFindTextNoCase, 64 B, std::search", "BM_ZFindTextNoCase/64", "BM_StdSearchNoCase/64"},
    {"ZFindTextNoCase, 4 KB, std::search", "BM_ZFindTextNoCase/4096", "BM_StdSearchNoCase/4096"},
    {"ZFindTextNoCase, 1 MB, std::search", "BM_ZFindTextNoCase/1048576",
     "BM_StdSearchNoCase/1048576"},
};

// ---------------------------------------------------------------------------------------------
// Zero-terminated strings against the C library. Every iteration hides the text's address from
// the compiler, so that neither side keeps a result from one iteration to the next, and consumes
// the result.

// Letters and digits, no terminator inside, `size` bytes: a text of that length.
std::string Letters(size_t size, size_t seed = 0) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string text(size, 'a');
  for (size_t i = 0; i < size; ++i) text[i] = kAlphabet[(i * 7 + seed + i / 64) % 62];
  return text;
}

template <class F>
void RunOverText(benchmark::State& state, F f) {
  const std::string text = Letters(static_cast<size_t>(state.range(0)));
  const char* p = text.c_str();
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(f(p));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

#define KORVO_TEXT_SIZES ->Arg(16)->Arg(64)->Arg(4096)->Arg(1 << 20)

void BM_ZLength(benchmark::State& state) {
  RunOverText(state, [](const char* p) { return ZLength(p); });
}
BENCHMARK(BM_ZLength) KORVO_TEXT_SIZES;
void BM_Strlen(benchmark::State& state) {
  RunOverText(state, [](const char* p) { return std::strlen(p); });
}
BENCHMARK(BM_Strlen) KORVO_TEXT_SIZES;

// The limit is the text's length: the whole text is walked, as by ZLength.
void BM_ZLengthMax(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  RunOverText(state, [n](const char* p) { return ZLengthMax(p, n); });
}
BENCHMARK(BM_ZLengthMax) KORVO_TEXT_SIZES;
void BM_Strnlen(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  RunOverText(state, [n](const char* p) { return strnlen(p, n); });
}
BENCHMARK(BM_Strnlen) KORVO_TEXT_SIZES;

// Two equal texts at different addresses: the whole of both is compared.
template <class F>
void RunOverPair(benchmark::State& state, F f, size_t differ_at = ~size_t{0}) {
  const std::string a = Letters(static_cast<size_t>(state.range(0)));
  std::string b = a;
  if (differ_at < b.size()) b[differ_at] = '_';
  const char* pa = a.c_str();
  const char* pb = b.c_str();
  for (auto _ : state) {
    benchmark::DoNotOptimize(pa);
    benchmark::DoNotOptimize(pb);
    benchmark::DoNotOptimize(f(pa, pb));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}

void BM_ZCompare(benchmark::State& state) {
  RunOverPair(state, [](const char* a, const char* b) { return ZCompare(a, b); });
}
BENCHMARK(BM_ZCompare) KORVO_TEXT_SIZES;
void BM_Strcmp(benchmark::State& state) {
  RunOverPair(state, [](const char* a, const char* b) { return std::strcmp(a, b); });
}
BENCHMARK(BM_Strcmp) KORVO_TEXT_SIZES;
// The same pair differing in its last byte: the exact difference is found there.
void BM_ZCompareLastDiffers(benchmark::State& state) {
  RunOverPair(
      state, [](const char* a, const char* b) { return ZCompare(a, b); },
      static_cast<size_t>(state.range(0)) - 1);
}
BENCHMARK(BM_ZCompareLastDiffers) KORVO_TEXT_SIZES;
void BM_StrcmpLastDiffers(benchmark::State& state) {
  RunOverPair(
      state, [](const char* a, const char* b) { return std::strcmp(a, b); },
      static_cast<size_t>(state.range(0)) - 1);
}
BENCHMARK(BM_StrcmpLastDiffers) KORVO_TEXT_SIZES;

void BM_ZCompareMax(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  RunOverPair(state, [n](const char* a, const char* b) { return ZCompareMax(a, b, n); });
}
BENCHMARK(BM_ZCompareMax) KORVO_TEXT_SIZES;
void BM_Strncmp(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  RunOverPair(state, [n](const char* a, const char* b) { return std::strncmp(a, b, n); });
}
BENCHMARK(BM_Strncmp) KORVO_TEXT_SIZES;

// Case-blind compares of a text and its upper-case form. strncasecmp knows ASCII alone (the C
// locale), a lighter job than the code page 1251 tables; the plain loop does the same job.
template <class F>
void RunOverCasePair(benchmark::State& state, F f) {
  const std::string a = Letters(static_cast<size_t>(state.range(0)));
  std::string b = a;
  for (char& c : b) c = UpperChar(c);
  const int32_t n = static_cast<int32_t>(a.size());
  const char* pa = a.c_str();
  const char* pb = b.c_str();
  for (auto _ : state) {
    benchmark::DoNotOptimize(pa);
    benchmark::DoNotOptimize(pb);
    benchmark::DoNotOptimize(f(pa, pb, n));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}
void BM_ZCompareMaxNoCase(benchmark::State& state) { RunOverCasePair(state, ZCompareMaxNoCase); }
BENCHMARK(BM_ZCompareMaxNoCase) KORVO_TEXT_SIZES;
void BM_Strncasecmp(benchmark::State& state) {
  RunOverCasePair(state, [](const char* a, const char* b, int32_t n) {
    return strncasecmp(a, b, static_cast<size_t>(n));
  });
}
BENCHMARK(BM_Strncasecmp) KORVO_TEXT_SIZES;
void BM_ZCompareMaxNoCasePlain(benchmark::State& state) {
  RunOverCasePair(state, ZCompareMaxNoCasePlain);
}
BENCHMARK(BM_ZCompareMaxNoCasePlain) KORVO_TEXT_SIZES;

// Copies of a whole text into a buffer of its size.
template <class F>
void RunCopy(benchmark::State& state, F f) {
  const std::string text = Letters(static_cast<size_t>(state.range(0)));
  std::vector<char> out(text.size() + 1);
  const char* p = text.c_str();
  const int32_t n = static_cast<int32_t>(text.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(f(out.data(), p, n));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
void BM_ZCopyMax(benchmark::State& state) { RunCopy(state, ZCopyMax); }
BENCHMARK(BM_ZCopyMax)->Arg(16)->Arg(64)->Arg(255)->Arg(4096);
// The C library's bounded copy with a terminator (what strlcpy does): strnlen, then memcpy.
void BM_StrnlenMemcpy(benchmark::State& state) {
  RunCopy(state, [](char* d, const char* s, int32_t n) {
    const size_t count = strnlen(s, static_cast<size_t>(n));
    std::memcpy(d, s, count);
    d[count] = '\0';
    return d;
  });
}
BENCHMARK(BM_StrnlenMemcpy)->Arg(16)->Arg(64)->Arg(255)->Arg(4096);

// Searches for a byte or a text that stands only at the very end of the text.
void BM_ZFindChar(benchmark::State& state) {
  RunOverText(state, [](const char* p) { return ZFindChar(p, '!'); });
}
BENCHMARK(BM_ZFindChar) KORVO_TEXT_SIZES;
void BM_Strchr(benchmark::State& state) {
  RunOverText(state, [](const char* p) { return std::strchr(p, '!'); });
}
BENCHMARK(BM_Strchr) KORVO_TEXT_SIZES;
// No C library routine finds either case of a byte: the plain loop does the same job.
void BM_ZFindCharNoCase(benchmark::State& state) {
  RunOverText(state, [](const char* p) { return ZFindCharNoCase(p, '\xE9'); });
}
BENCHMARK(BM_ZFindCharNoCase) KORVO_TEXT_SIZES;
void BM_ZFindCharNoCasePlain(benchmark::State& state) {
  RunOverText(state, [](const char* p) { return ZFindCharNoCasePlain(p, '\xE9'); });
}
BENCHMARK(BM_ZFindCharNoCasePlain) KORVO_TEXT_SIZES;

const char kExactKey[] = "DebugOutPolling";

void BM_ZFindText(benchmark::State& state) {
  const std::string text = Haystack(static_cast<size_t>(state.range(0)));
  const char* key = kExactKey;
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.data());
    benchmark::DoNotOptimize(key);
    benchmark::DoNotOptimize(ZFindText(text.c_str(), key));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ZFindText)->Arg(64)->Arg(4096)->Arg(1 << 20);
void BM_Strstr(benchmark::State& state) {
  const std::string text = Haystack(static_cast<size_t>(state.range(0)));
  const char* key = kExactKey;
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.data());
    benchmark::DoNotOptimize(key);
    benchmark::DoNotOptimize(std::strstr(text.c_str(), key));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Strstr)->Arg(64)->Arg(4096)->Arg(1 << 20);
// The C library's case-blind search knows ASCII alone; the plain loop does the same job.
void BM_Strcasestr(benchmark::State& state) {
  const std::string text = Haystack(static_cast<size_t>(state.range(0)));
  const char* key = kKey;
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.data());
    benchmark::DoNotOptimize(key);
    benchmark::DoNotOptimize(strcasestr(text.c_str(), key));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Strcasestr)->Arg(64)->Arg(4096)->Arg(1 << 20);
void BM_ZFindTextNoCasePlain(benchmark::State& state) {
  const std::string text = Haystack(static_cast<size_t>(state.range(0)));
  const char* key = kKey;
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.data());
    benchmark::DoNotOptimize(key);
    benchmark::DoNotOptimize(ZFindTextNoCasePlain(text.c_str(), key));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ZFindTextNoCasePlain)->Arg(64)->Arg(4096)->Arg(1 << 20);

// A run of blanks and tabs before a word, skipped by the set of the two; strspn takes the set
// as a text of its bytes.
void RunSkip(benchmark::State& state, const char* (*f)(const char*, const ByteSet*)) {
  std::string text(static_cast<size_t>(state.range(0)), ' ');
  for (size_t i = 0; i < text.size(); i += 5) text[i] = '\t';
  text += "word";
  static constexpr ByteSet kBlanks = ByteSet().WithBytes(" \t");
  const char* p = text.c_str();
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(f(p, &kBlanks));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
void BM_ZSkipSet(benchmark::State& state) { RunSkip(state, ZSkipSet); }
BENCHMARK(BM_ZSkipSet)->Arg(16)->Arg(64)->Arg(4096);
void BM_Strspn(benchmark::State& state) {
  RunSkip(state, [](const char* p, const ByteSet*) { return p + std::strspn(p, " \t"); });
}
BENCHMARK(BM_Strspn)->Arg(16)->Arg(64)->Arg(4096);
void BM_ZSkipSetPlain(benchmark::State& state) { RunSkip(state, ZSkipSetPlain); }
BENCHMARK(BM_ZSkipSetPlain)->Arg(16)->Arg(64)->Arg(4096);

// Case mapping in place, over a text of Latin and Cyrillic letters in either case; each
// iteration maps the same text again (the result is the same from the second on).
std::string MixedCase(size_t size) {
  static const char kAlphabet[] = "Config\xCA\xEE\xED\xF4\xE8\xE3 Value\xB8\xA8_12;";
  std::string text(size, 'a');
  for (size_t i = 0; i < size; ++i) text[i] = kAlphabet[i % (sizeof kAlphabet - 1)];
  return text;
}
//
// The iterations take their copies of the text in turn: one buffer mapped by every iteration
// would make each call wait for the last one's stores to reach its loads, a chain through memory
// that no caller mapping a text once has, and that holds back a walk in 16-byte blocks (each of
// its few loads waits for a whole block) far more than a byte loop, whose sixteen short chains
// overlap. Both sides take the same copies in the same order.
void RunLower(benchmark::State& state, char* (*f)(char*)) {
  const size_t size = static_cast<size_t>(state.range(0));
  std::vector<std::string> texts(std::clamp<size_t>(16384 / size, 1, 16), MixedCase(size));
  size_t k = 0;
  for (auto _ : state) {
    char* p = texts[k].data();
    k = k + 1 == texts.size() ? 0 : k + 1;
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(f(p));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
void BM_ZLowerCase(benchmark::State& state) { RunLower(state, ZLowerCase); }
BENCHMARK(BM_ZLowerCase)->Arg(16)->Arg(64)->Arg(4096);
void BM_ZLowerCasePlain(benchmark::State& state) { RunLower(state, ZLowerCasePlain); }
BENCHMARK(BM_ZLowerCasePlain)->Arg(16)->Arg(64)->Arg(4096);

void RunUpper(benchmark::State& state, BoundedString (*f)(const BoundedString&)) {
  const BoundedString text(MixedCase(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    benchmark::DoNotOptimize(&text);
    BoundedString r = f(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.length));
}
void BM_SUpperCase(benchmark::State& state) { RunUpper(state, SUpperCase); }
BENCHMARK(BM_SUpperCase)->Arg(16)->Arg(64)->Arg(255);
void BM_SUpperCasePlain(benchmark::State& state) { RunUpper(state, SUpperCasePlain); }
BENCHMARK(BM_SUpperCasePlain)->Arg(16)->Arg(64)->Arg(255);

void RunSameText(benchmark::State& state, bool (*f)(const std::string&, const std::string&)) {
  const std::string a = MixedCase(static_cast<size_t>(state.range(0)));
  std::string b = a;
  for (char& c : b) c = UpperChar(c);
  for (auto _ : state) {
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(b.data());
    benchmark::DoNotOptimize(f(a, b));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}
void BM_BSameText(benchmark::State& state) { RunSameText(state, BSameText); }
BENCHMARK(BM_BSameText)->Arg(16)->Arg(64)->Arg(4096);
void BM_BSameTextPlain(benchmark::State& state) { RunSameText(state, BSameTextPlain); }
BENCHMARK(BM_BSameTextPlain)->Arg(16)->Arg(64)->Arg(4096);

const BenchComparison kZeroTerminated[] = {
    {"ZLength, 16 B, strlen", "BM_ZLength/16", "BM_Strlen/16"},
    {"ZLength, 64 B, strlen", "BM_ZLength/64", "BM_Strlen/64"},
    {"ZLength, 4 KB, strlen", "BM_ZLength/4096", "BM_Strlen/4096"},
    {"ZLength, 1 MB, strlen", "BM_ZLength/1048576", "BM_Strlen/1048576"},
    {"ZLengthMax, 16 B, strnlen", "BM_ZLengthMax/16", "BM_Strnlen/16"},
    {"ZLengthMax, 64 B, strnlen", "BM_ZLengthMax/64", "BM_Strnlen/64"},
    {"ZLengthMax, 4 KB, strnlen", "BM_ZLengthMax/4096", "BM_Strnlen/4096"},
    {"ZLengthMax, 1 MB, strnlen", "BM_ZLengthMax/1048576", "BM_Strnlen/1048576"},
    {"ZCompare equal, 16 B, strcmp", "BM_ZCompare/16", "BM_Strcmp/16"},
    {"ZCompare equal, 64 B, strcmp", "BM_ZCompare/64", "BM_Strcmp/64"},
    {"ZCompare equal, 4 KB, strcmp", "BM_ZCompare/4096", "BM_Strcmp/4096"},
    {"ZCompare equal, 1 MB, strcmp", "BM_ZCompare/1048576", "BM_Strcmp/1048576"},
    {"ZCompare last differs, 16 B, strcmp", "BM_ZCompareLastDiffers/16", "BM_StrcmpLastDiffers/16"},
    {"ZCompare last differs, 64 B, strcmp", "BM_ZCompareLastDiffers/64", "BM_StrcmpLastDiffers/64"},
    {"ZCompare last differs, 4 KB, strcmp", "BM_ZCompareLastDiffers/4096",
     "BM_StrcmpLastDiffers/4096"},
    {"ZCompare last differs, 1 MB, strcmp", "BM_ZCompareLastDiffers/1048576",
     "BM_StrcmpLastDiffers/1048576"},
    {"ZCompareMax equal, 16 B, strncmp", "BM_ZCompareMax/16", "BM_Strncmp/16"},
    {"ZCompareMax equal, 64 B, strncmp", "BM_ZCompareMax/64", "BM_Strncmp/64"},
    {"ZCompareMax equal, 4 KB, strncmp", "BM_ZCompareMax/4096", "BM_Strncmp/4096"},
    {"ZCompareMax equal, 1 MB, strncmp", "BM_ZCompareMax/1048576", "BM_Strncmp/1048576"},
    {"ZCompareMaxNoCase, 16 B, strncasecmp", "BM_ZCompareMaxNoCase/16", "BM_Strncasecmp/16"},
    {"ZCompareMaxNoCase, 64 B, strncasecmp", "BM_ZCompareMaxNoCase/64", "BM_Strncasecmp/64"},
    {"ZCompareMaxNoCase, 4 KB, strncasecmp", "BM_ZCompareMaxNoCase/4096", "BM_Strncasecmp/4096"},
    {"ZCompareMaxNoCase, 1 MB, strncasecmp", "BM_ZCompareMaxNoCase/1048576",
     "BM_Strncasecmp/1048576"},
    {"ZCompareMaxNoCase, 16 B, plain loop", "BM_ZCompareMaxNoCase/16",
     "BM_ZCompareMaxNoCasePlain/16"},
    {"ZCompareMaxNoCase, 64 B, plain loop", "BM_ZCompareMaxNoCase/64",
     "BM_ZCompareMaxNoCasePlain/64"},
    {"ZCompareMaxNoCase, 4 KB, plain loop", "BM_ZCompareMaxNoCase/4096",
     "BM_ZCompareMaxNoCasePlain/4096"},
    {"ZCompareMaxNoCase, 1 MB, plain loop", "BM_ZCompareMaxNoCase/1048576",
     "BM_ZCompareMaxNoCasePlain/1048576"},
    {"ZCopyMax, 16 B, strnlen + memcpy", "BM_ZCopyMax/16", "BM_StrnlenMemcpy/16"},
    {"ZCopyMax, 64 B, strnlen + memcpy", "BM_ZCopyMax/64", "BM_StrnlenMemcpy/64"},
    {"ZCopyMax, 255 B, strnlen + memcpy", "BM_ZCopyMax/255", "BM_StrnlenMemcpy/255"},
    {"ZCopyMax, 4 KB, strnlen + memcpy", "BM_ZCopyMax/4096", "BM_StrnlenMemcpy/4096"},
    {"ZFindChar, 16 B, strchr", "BM_ZFindChar/16", "BM_Strchr/16"},
    {"ZFindChar, 64 B, strchr", "BM_ZFindChar/64", "BM_Strchr/64"},
    {"ZFindChar, 4 KB, strchr", "BM_ZFindChar/4096", "BM_Strchr/4096"},
    {"ZFindChar, 1 MB, strchr", "BM_ZFindChar/1048576", "BM_Strchr/1048576"},
    {"ZFindCharNoCase, 16 B, plain loop", "BM_ZFindCharNoCase/16", "BM_ZFindCharNoCasePlain/16"},
    {"ZFindCharNoCase, 64 B, plain loop", "BM_ZFindCharNoCase/64", "BM_ZFindCharNoCasePlain/64"},
    {"ZFindCharNoCase, 4 KB, plain loop", "BM_ZFindCharNoCase/4096",
     "BM_ZFindCharNoCasePlain/4096"},
    {"ZFindCharNoCase, 1 MB, plain loop", "BM_ZFindCharNoCase/1048576",
     "BM_ZFindCharNoCasePlain/1048576"},
    {"ZFindText, 64 B, strstr", "BM_ZFindText/64", "BM_Strstr/64"},
    {"ZFindText, 4 KB, strstr", "BM_ZFindText/4096", "BM_Strstr/4096"},
    {"ZFindText, 1 MB, strstr", "BM_ZFindText/1048576", "BM_Strstr/1048576"},
    {"ZFindTextNoCase, 64 B, strcasestr", "BM_ZFindTextNoCase/64", "BM_Strcasestr/64"},
    {"ZFindTextNoCase, 4 KB, strcasestr", "BM_ZFindTextNoCase/4096", "BM_Strcasestr/4096"},
    {"ZFindTextNoCase, 1 MB, strcasestr", "BM_ZFindTextNoCase/1048576", "BM_Strcasestr/1048576"},
    {"ZFindTextNoCase, 64 B, plain loop", "BM_ZFindTextNoCase/64", "BM_ZFindTextNoCasePlain/64"},
    {"ZFindTextNoCase, 4 KB, plain loop", "BM_ZFindTextNoCase/4096",
     "BM_ZFindTextNoCasePlain/4096"},
    {"ZFindTextNoCase, 1 MB, plain loop", "BM_ZFindTextNoCase/1048576",
     "BM_ZFindTextNoCasePlain/1048576"},
    {"ZSkipSet, 16 B, strspn", "BM_ZSkipSet/16", "BM_Strspn/16"},
    {"ZSkipSet, 64 B, strspn", "BM_ZSkipSet/64", "BM_Strspn/64"},
    {"ZSkipSet, 4 KB, strspn", "BM_ZSkipSet/4096", "BM_Strspn/4096"},
    {"ZSkipSet, 16 B, plain loop", "BM_ZSkipSet/16", "BM_ZSkipSetPlain/16"},
    {"ZSkipSet, 64 B, plain loop", "BM_ZSkipSet/64", "BM_ZSkipSetPlain/64"},
    {"ZSkipSet, 4 KB, plain loop", "BM_ZSkipSet/4096", "BM_ZSkipSetPlain/4096"},
    {"ZLowerCase, 16 B, plain loop", "BM_ZLowerCase/16", "BM_ZLowerCasePlain/16"},
    {"ZLowerCase, 64 B, plain loop", "BM_ZLowerCase/64", "BM_ZLowerCasePlain/64"},
    {"ZLowerCase, 4 KB, plain loop", "BM_ZLowerCase/4096", "BM_ZLowerCasePlain/4096"},
    {"SUpperCase, 16 B, plain loop", "BM_SUpperCase/16", "BM_SUpperCasePlain/16"},
    {"SUpperCase, 64 B, plain loop", "BM_SUpperCase/64", "BM_SUpperCasePlain/64"},
    {"SUpperCase, 255 B, plain loop", "BM_SUpperCase/255", "BM_SUpperCasePlain/255"},
    {"BSameText, 16 B, plain loop", "BM_BSameText/16", "BM_BSameTextPlain/16"},
    {"BSameText, 64 B, plain loop", "BM_BSameText/64", "BM_BSameTextPlain/64"},
    {"BSameText, 4 KB, plain loop", "BM_BSameText/4096", "BM_BSameTextPlain/4096"},
};

// ---------------------------------------------------------------------------------------------
// Number readers against std::from_chars over the same texts: configuration-like values, short
// and long, with and without a fraction and an exponent. ParseFloat and ParseDecimal trim the
// text first, which from_chars does not; the texts have no blanks, so the work is the same.

const char* const kFloatTexts[] = {"0.5",      "100",      "1.5e3",         "-0.25",
                                   "3.14159",  "12345.5",  "2.5E-3",        "1e10",
                                   "42",       "0.001234", "6.02214076e23", "-1.75",
                                   "123456.7", "95000.5",  "1e-5",          "3.3333333333333335"};

void BM_ParseFloat(benchmark::State& state) {
  std::vector<BoundedString> texts(std::begin(kFloatTexts), std::end(kFloatTexts));
  for (auto _ : state) {
    for (const BoundedString& text : texts) {
      double value = 0;
      benchmark::DoNotOptimize(ParseFloat(text, &value));
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(texts.size()));
}
BENCHMARK(BM_ParseFloat);

void BM_FromCharsDouble(benchmark::State& state) {
  std::vector<BoundedString> texts(std::begin(kFloatTexts), std::end(kFloatTexts));
  for (auto _ : state) {
    for (const BoundedString& text : texts) {
      double value = 0;
      const std::from_chars_result r = std::from_chars(text.bytes, text.bytes + text.length, value);
      benchmark::DoNotOptimize(r.ptr);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(texts.size()));
}
BENCHMARK(BM_FromCharsDouble);

const char* const kDecimalTexts[] = {
    "0",    "100", "-42", "2147483647", "50",    "65535", "-123456789",  "7",
    "1000", "-1",  "31",  "86400",      "12345", "255",   "-2147483648", "999999"};

void BM_ParseDecimal(benchmark::State& state) {
  std::vector<std::string_view> texts(std::begin(kDecimalTexts), std::end(kDecimalTexts));
  for (auto _ : state) {
    for (std::string_view text : texts) {
      int32_t value = 0;
      benchmark::DoNotOptimize(text.data());
      benchmark::DoNotOptimize(ParseDecimal(text, &value));
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(texts.size()));
}
BENCHMARK(BM_ParseDecimal);

void BM_FromCharsInt(benchmark::State& state) {
  std::vector<std::string_view> texts(std::begin(kDecimalTexts), std::end(kDecimalTexts));
  for (auto _ : state) {
    for (std::string_view text : texts) {
      int32_t value = 0;
      benchmark::DoNotOptimize(text.data());
      const std::from_chars_result r =
          std::from_chars(text.data(), text.data() + text.size(), value);
      benchmark::DoNotOptimize(r.ptr);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(texts.size()));
}
BENCHMARK(BM_FromCharsInt);

const BenchComparison kReaders[] = {
    {"ParseFloat, 16 texts, from_chars", "BM_ParseFloat", "BM_FromCharsDouble"},
    {"ParseDecimal, 16 texts, from_chars", "BM_ParseDecimal", "BM_FromCharsInt"},
};

const char kLine[] = "alpha, beta,,gamma ;delta,epsilon, zeta ,eta;theta,,iota,kappa";
constexpr ByteSet kDelims = ByteSet().WithBytes(",; ");

// Every word of the line in turn, as a caller walking fields does.
void BM_SWord(benchmark::State& state) {
  BoundedString line(kLine);
  int32_t count = SWordCount(line, &kDelims);
  for (auto _ : state) {
    for (int32_t n = 1; n <= count; ++n) {
      BoundedString word = SWord(n, line, &kDelims);
      benchmark::DoNotOptimize(word);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * count);
}
BENCHMARK(BM_SWord);

// The same n-th-word access with string_view: each word found by rescanning from the start.
void BM_StringViewNthWord(benchmark::State& state) {
  std::string_view line(kLine);
  constexpr std::string_view delims(",; ");
  int32_t count = SWordCount(BoundedString(kLine), &kDelims);
  for (auto _ : state) {
    for (int32_t n = 1; n <= count; ++n) {
      std::string_view rest = line;
      std::string_view word;
      for (int32_t k = 0; k < n; ++k) {
        size_t start = rest.find_first_not_of(delims);
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        size_t end = rest.find_first_of(delims);
        word = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
      }
      benchmark::DoNotOptimize(word);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * count);
}
BENCHMARK(BM_StringViewNthWord);

// One pass splitting the whole line with string_view (the cheapest standard form).
void BM_StringViewSplitOnce(benchmark::State& state) {
  std::string_view line(kLine);
  constexpr std::string_view delims(",; ");
  int64_t words = 0;
  for (auto _ : state) {
    std::string_view rest = line;
    for (;;) {
      size_t start = rest.find_first_not_of(delims);
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      size_t end = rest.find_first_of(delims);
      std::string_view word = rest.substr(0, end);
      benchmark::DoNotOptimize(word);
      ++words;
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
  }
  state.SetItemsProcessed(words);
}
BENCHMARK(BM_StringViewSplitOnce);

const BenchComparison kWords[] = {
    {"SWord, every word of a line, string_view", "BM_SWord", "BM_StringViewNthWord"},
};

// FloatToBounded against the C library's "%.14Lg" of the same extended value: the nearest
// standard form of a 14-digit text with trailing zeros dropped (its exponent form differs).
// The values mix the integer path, fixed texts and exponent texts.
const double kFloatValues[] = {0.5,       123.456,       0.001234, 12345.5,      123456.7,
                               95000.5,   3e9,           0.00009,  2147483648.0, -0.25,
                               1.0 / 3.0, 6.02214076e23, -1e-300,  42.0,         3.14159265358979,
                               1e15};

// With the default 14 decimals (15 significant digits in the exponent form) and with 15.
void BM_FloatToBounded(benchmark::State& state) {
  BoundedString text;
  const int32_t digits = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    for (double value : kFloatValues) {
      FloatToBounded(0, digits, &text, value);
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(std::size(kFloatValues)));
}
BENCHMARK(BM_FloatToBounded)->Arg(14)->Arg(15);

void BM_SnprintfLg14(benchmark::State& state) {
  char text[64];
  for (auto _ : state) {
    for (double value : kFloatValues) {
      int n = std::snprintf(text, sizeof text, "%.14Lg", static_cast<long double>(value));
      benchmark::DoNotOptimize(n);
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(std::size(kFloatValues)));
}
BENCHMARK(BM_SnprintfLg14);

// The C library's "%.15g" of the double itself: the shortest-looking general form most callers
// would reach for, with its own 15 significant digits.
void BM_SnprintfG15(benchmark::State& state) {
  char text[64];
  for (auto _ : state) {
    for (double value : kFloatValues) {
      int n = std::snprintf(text, sizeof text, "%.15g", value);
      benchmark::DoNotOptimize(n);
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(std::size(kFloatValues)));
}
BENCHMARK(BM_SnprintfG15);

// std::to_chars in general form with 15 digits: the standard library's fastest exact decimal
// conversion with a precision, shown for scale.
void BM_ToCharsG15(benchmark::State& state) {
  char text[64];
  for (auto _ : state) {
    for (double value : kFloatValues) {
      std::to_chars_result r =
          std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
      benchmark::DoNotOptimize(r.ptr);
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(std::size(kFloatValues)));
}
BENCHMARK(BM_ToCharsG15);

// The plain computation FloatToBounded reproduces: the extended logarithm and exponential.
void BM_FloatToBoundedPlain(benchmark::State& state) {
  BoundedString text;
  for (auto _ : state) {
    for (double value : kFloatValues) {
      FloatToBoundedPlain(0, 14, &text, value);
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(std::size(kFloatValues)));
}
BENCHMARK(BM_FloatToBoundedPlain);

const BenchComparison kFloat[] = {
    {"FloatToBounded, 16 values, snprintf %.14Lg", "BM_FloatToBounded/14", "BM_SnprintfLg14"},
    {"FloatToBounded, 16 values, snprintf %.15g", "BM_FloatToBounded/14", "BM_SnprintfG15"},
    {"FloatToBounded, 16 values, to_chars general 15", "BM_FloatToBounded/14", "BM_ToCharsG15"},
    {"FloatToBounded 15 digits, 16 values, to_chars general 15", "BM_FloatToBounded/15",
     "BM_ToCharsG15"},
    {"FloatToBounded, 16 values, its plain computation", "BM_FloatToBounded/14",
     "BM_FloatToBoundedPlain"},
};

}  // namespace
