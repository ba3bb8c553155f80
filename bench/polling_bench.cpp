// Polling threads against plain standard threads doing the same work.
//
// Wake latency: one round trip is a Wake of a polling that waits a long interval, its callback,
// and the callback's answer on an event the caller waits for; the reference is a ping-pong of
// two threads over a std::mutex and a std::condition_variable, two hand-overs per round trip
// as well.
//
// Idle cost: the CPU time the whole process uses while 100 enabled pollings with interval 1000
// and an empty callback sit for 5 s; the reference is 100 std::threads that each wait 1000 ms
// on a condition variable in a loop.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "korvo/polling/_Polling.h"
#include "korvo/time/_rtc.h"

namespace korvo {
namespace {

struct ModulesRunning {
  ModulesRunning() {
    RtcStart();
    PollingStart();
  }
  ~ModulesRunning() {
    PollingStop();
    RtcStop();
  }
};
const ModulesRunning g_modules;

PlatformEvent* g_answer = nullptr;

void Answer(TPolling*, bool&) { PlatformSetEvent(g_answer); }

void BM_PollingWakeRoundTrip(benchmark::State& state) {
  PlatformEvent answer(false, false);
  g_answer = &answer;
  TPolling* polling = NewPolling(Answer, 60000, kPriorityNormal, true, "bench");
  PlatformWaitForEvent(&answer, kPlatformInfinite);  // the first cycle runs unasked
  for (auto _ : state) {
    Wake(polling);
    PlatformWaitForEvent(&answer, kPlatformInfinite);
  }
  // The thread waits its minute: end it through a last cycle that sets stop.
  SetEnabled(polling, false);
  PlatformRequestTermination(polling->Thread);
  Wake(polling);
  FreePolling(&polling);
  g_answer = nullptr;
}
BENCHMARK(BM_PollingWakeRoundTrip)->UseRealTime();

void BM_ConditionVariablePingPong(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable changed;
  bool ping = false, pong = false, done = false;
  std::thread peer([&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return ping || done; });
      if (done) return;
      ping = false;
      pong = true;
      changed.notify_all();
    }
  });
  for (auto _ : state) {
    std::unique_lock<std::mutex> lock(mutex);
    ping = true;
    changed.notify_all();
    changed.wait(lock, [&] { return pong; });
    pong = false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  changed.notify_all();
  peer.join();
}
BENCHMARK(BM_ConditionVariablePingPong)->UseRealTime();

constexpr int kIdleThreads = 100;
constexpr auto kIdleSpan = std::chrono::seconds(5);

double ProcessCpuMilliseconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void Nothing(TPolling*, bool&) {}

void BM_IdlePollingsCpu(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<TPolling*> pollings;
    for (int i = 0; i < kIdleThreads; ++i)
      pollings.push_back(NewPolling(Nothing, 1000, kPriorityNormal, true, "idle"));
    const double before = ProcessCpuMilliseconds();
    std::this_thread::sleep_for(kIdleSpan);
    state.counters["cpu_ms"] = ProcessCpuMilliseconds() - before;
    state.PauseTiming();
    // Asked to end together, they end within one interval, not one interval each.
    for (TPolling* polling : pollings) PlatformRequestTermination(polling->Thread);
    for (TPolling*& polling : pollings) FreePolling(&polling);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_IdlePollingsCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IdleThreadsCpu(benchmark::State& state) {
  for (auto _ : state) {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < kIdleThreads; ++i) {
      threads.emplace_back([&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (!done) changed.wait_for(lock, std::chrono::milliseconds(1000));
      });
    }
    const double before = ProcessCpuMilliseconds();
    std::this_thread::sleep_for(kIdleSpan);
    state.counters["cpu_ms"] = ProcessCpuMilliseconds() - before;
    state.PauseTiming();
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    changed.notify_all();
    for (std::thread& thread : threads) thread.join();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_IdleThreadsCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace korvo
