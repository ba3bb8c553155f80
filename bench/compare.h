// Side-by-side figures for the benchmark programs. A program names pairs of its benchmarks, a
// korvo one and its reference, which run in the same process over the same data; after the
// ordinary report it prints one line per pair with both times, their ratio and their spread.
//
// With --benchmark_repetitions=N each figure is the median of the N repetitions followed by its
// spread, +- half the range from the fastest to the slowest repetition relative to the median;
// with one repetition no spread is shown. The ratio is reference time / korvo time: above 1
// korvo is the faster.
#pragma once

namespace korvo {

class BenchComparison {
 public:
  // Registers the pair; `korvo` and `reference` are benchmark names as the report shows them
  // ("BM_Crc32/1048576"), without the repetition suffixes and the time kind, with the thread
  // count where the benchmark runs with several ("BM_DebugOutLine/threads:4"). Meant for
  // namespace-scope objects.
  BenchComparison(const char* work, const char* korvo, const char* reference);
};

}  // namespace korvo
