// The strings module against its nearest standard-library equivalents, in the same run:
// ZFindTextNoCase against strstr over a case-folded copy (the fold is part of the reference's
// cost, as a caller without a no-case search would pay it), and SWord against splitting a
// std::string_view at the delimiters.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "strings/_str.h"

namespace {

using namespace korvo;

// A configuration-like text of about 4 KB whose key stands near the end.
std::string Haystack() {
  std::string text;
  for (int i = 0; text.size() < 4000; ++i)
    text += "Entry" + std::to_string(i) + " = some value, another; \r\n";
  text += "DebugOutPolling = 100\r\n";
  return text;
}

void BM_ZFindTextNoCase(benchmark::State& state) {
  std::string text = Haystack();
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.data());
    benchmark::ClobberMemory();
    const char* found = ZFindTextNoCase(text.c_str(), "DEBUGOUTPOLLING");
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ZFindTextNoCase);

void BM_StrstrAfterCaseFold(benchmark::State& state) {
  std::string text = Haystack();
  std::string folded;
  for (auto _ : state) {
    folded = text;
    for (char& c : folded) c = static_cast<char>(UpperTable[static_cast<uint8_t>(c)]);
    const char* found = std::strstr(folded.c_str(), "DEBUGOUTPOLLING");
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_StrstrAfterCaseFold);

// Reference only: strstr on text that is already folded (no case work at all).
void BM_StrstrPlain(benchmark::State& state) {
  std::string text = Haystack();
  for (char& c : text) c = static_cast<char>(UpperTable[static_cast<uint8_t>(c)]);
  for (auto _ : state) {
    // strstr is pure: without this the compiler may search once for the whole loop.
    benchmark::DoNotOptimize(text.data());
    benchmark::ClobberMemory();
    const char* found = std::strstr(text.c_str(), "DEBUGOUTPOLLING");
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_StrstrPlain);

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

// FloatToBounded against the C library's "%.14Lg" of the same extended value: the nearest
// standard form of a 14-digit text with trailing zeros dropped (its exponent form differs).
// The values mix the integer path, fixed texts and exponent texts.
const double kFloatValues[] = {0.5,       123.456,       0.001234, 12345.5,      123456.7,
                               95000.5,   3e9,           0.00009,  2147483648.0, -0.25,
                               1.0 / 3.0, 6.02214076e23, -1e-300,  42.0,         3.14159265358979,
                               1e15};

void BM_FloatToBounded(benchmark::State& state) {
  BoundedString text;
  for (auto _ : state) {
    for (double value : kFloatValues) {
      FloatToBounded(0, 14, &text, value);
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(std::size(kFloatValues)));
}
BENCHMARK(BM_FloatToBounded);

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

}  // namespace
