// The benchmark programs' main: the library's own run and report, with a reporter wrapped
// around the chosen display reporter that keeps every repetition's time for the comparison
// lines printed at the end.
#include "bench/compare.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace korvo {
namespace {

struct Pair {
  std::string work;
  std::string korvo;
  std::string reference;
};

std::vector<Pair>& Pairs() {
  static std::vector<Pair> pairs;
  return pairs;
}

// The time of one iteration in nanoseconds, whatever unit the benchmark reports in: its CPU time
// (on a shared machine the real time also counts the moments the thread was not running), or
// its real or manual time where the benchmark asks for that (UseRealTime, UseManualTime).
double Nanoseconds(const benchmark::BenchmarkReporter::Run& run) {
  double factor = 1;
  switch (run.time_unit) {
    case benchmark::kNanosecond:
      factor = 1;
      break;
    case benchmark::kMicrosecond:
      factor = 1e3;
      break;
    case benchmark::kMillisecond:
      factor = 1e6;
      break;
    case benchmark::kSecond:
      factor = 1e9;
      break;
  }
  const bool cpu = run.run_name.time_type.empty();
  return (cpu ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime()) * factor;
}

struct Figure {
  bool present = false;
  double median = 0;
  double spread = 0;  // (max - min) / median; 0 for a single repetition
  int repetitions = 0;
};

Figure FigureOf(std::vector<double> times) {
  Figure f;
  if (times.empty()) return f;
  std::sort(times.begin(), times.end());
  const size_t n = times.size();
  f.present = true;
  f.repetitions = static_cast<int>(n);
  f.median = n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  f.spread = f.median > 0 ? (times.back() - times.front()) / f.median : 0;
  return f;
}

std::string Time(double ns) {
  char text[32];
  if (ns < 1e3)
    std::snprintf(text, sizeof text, "%.1f ns", ns);
  else if (ns < 1e6)
    std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
  else
    std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
  return text;
}

std::string Cell(const Figure& f) {
  if (!f.present) return "(not run)";
  std::string cell = Time(f.median);
  if (f.repetitions > 1) {
    char spread[32];
    std::snprintf(spread, sizeof spread, " +-%.1f%%", f.spread * 50);
    cell += spread;
  }
  return cell;
}

class ComparingReporter : public benchmark::BenchmarkReporter {
 public:
  explicit ComparingReporter(benchmark::BenchmarkReporter* display) : display_(display) {}

  bool ReportContext(const Context& context) override { return display_->ReportContext(context); }

  void ReportRuns(const std::vector<Run>& report) override {
    for (const Run& run : report) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      // One benchmark run with several thread counts gives several figures.
      if (!run.run_name.threads.empty()) name += "/" + run.run_name.threads;
      times_[name].push_back(Nanoseconds(run));
    }
    display_->ReportRuns(report);
  }

  void Finalize() override {
    display_->Finalize();
    if (Pairs().empty()) return;
    // The table goes with the console report; beside a machine-readable one it goes to the
    // error stream, so that the report stays parseable.
    const bool console = dynamic_cast<benchmark::ConsoleReporter*>(display_) != nullptr;
    std::ostream& out = console ? display_->GetOutputStream() : display_->GetErrorStream();
    size_t width = 4;
    for (const Pair& p : Pairs()) width = std::max(width, p.work.size());
    bool any = false;
    char line[512];
    for (const Pair& p : Pairs()) {
      const Figure k = FigureOf(times_[p.korvo]);
      const Figure r = FigureOf(times_[p.reference]);
      if (!k.present && !r.present) continue;
      if (!any) {
        std::snprintf(line, sizeof line, "\n%-*s  %-20s  %-20s  %s\n", static_cast<int>(width),
                      "korvo beside its reference", "korvo", "reference", "reference/korvo");
        out << line;
        any = true;
      }
      std::string ratio = "-";
      if (k.present && r.present && k.median > 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2fx", r.median / k.median);
        ratio = text;
      }
      std::snprintf(line, sizeof line, "%-*s  %-20s  %-20s  %s\n", static_cast<int>(width),
                    p.work.c_str(), Cell(k).c_str(), Cell(r).c_str(), ratio.c_str());
      out << line;
    }
    if (any) {
      int repetitions = 0;
      for (const auto& entry : times_)
        repetitions = std::max(repetitions, static_cast<int>(entry.second.size()));
      std::snprintf(line, sizeof line,
                    "(median of %d repetition%s; +- is half the range between the fastest and "
                    "the slowest)\n",
                    repetitions, repetitions == 1 ? "" : "s");
      out << line;
    }
  }

 private:
  benchmark::BenchmarkReporter* display_;
  std::map<std::string, std::vector<double>> times_;
};

}  // namespace

BenchComparison::BenchComparison(const char* work, const char* korvo, const char* reference) {
  Pairs().push_back({work, korvo, reference});
}

}  // namespace korvo

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The library keeps the display reporter it makes for the whole process.
  korvo::ComparingReporter reporter(benchmark::CreateDefaultDisplayReporter());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
