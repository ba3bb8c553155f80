// The strings module against its nearest standard-library equivalents, in the same run over the
// same bytes: ZFindTextNoCase against std::search with a case-blind comparison through the same
// table (no copy, no fold: both walk the text once), SWord against finding the n-th word of a
// std::string_view, FloatToBounded against snprintf.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "bench/compare.h"
#include "korvo/strings/_str.h"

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
    {"FloatToBounded, 16 values, snprintf %.14Lg", "BM_FloatToBounded", "BM_SnprintfLg14"},
    {"FloatToBounded, 16 values, snprintf %.15g", "BM_FloatToBounded", "BM_SnprintfG15"},
    {"FloatToBounded, 16 values, to_chars general 15", "BM_FloatToBounded", "BM_ToCharsG15"},
    {"FloatToBounded, 16 values, its plain computation", "BM_FloatToBounded",
     "BM_FloatToBoundedPlain"},
};

}  // namespace
