// The millisecond clock against the calls it competes with: MSecNow(0), the calibrated tick
// clock, against the plain monotonic clock_gettime turned into milliseconds (the same work: a
// millisecond count) and against std::chrono::system_clock::now(). MSecNow with the system
// clock and the extended 32-bit tick count are shown beside them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

#include "korvo/time/_rtc.h"

namespace korvo {
namespace {

struct ClockRunning {
  ClockRunning() { RtcStart(); }
  ~ClockRunning() { RtcStop(); }
};
const ClockRunning g_clock;

void BM_MSecNow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(MSecNow(0));
}
BENCHMARK(BM_MSecNow);

void BM_ClockGettimeMonotonic(benchmark::State& state) {
  for (auto _ : state) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    benchmark::DoNotOptimize(static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
  }
}
BENCHMARK(BM_ClockGettimeMonotonic);

void BM_SystemClockNow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(std::chrono::system_clock::now());
}
BENCHMARK(BM_SystemClockNow);

void BM_MSecNowSystemClock(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(MSecNow(MSecSystemClock));
}
BENCHMARK(BM_MSecNowSystemClock);

void BM_ExtendedTickCount(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ExtendedTickCount());
}
BENCHMARK(BM_ExtendedTickCount);

}  // namespace
}  // namespace korvo
