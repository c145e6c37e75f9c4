// velmar_bench_ratio_reporter: the console table of a benchmark program, which
// also keeps each run's real time per iteration (in the unit the benchmark
// reports, milliseconds here) by its name, so that the program can print its
// ratio to the floor measured in the same run once the table is done.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace velmar_bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0 || run.error_occurred) continue;
      milliseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> milliseconds;
};

}  // namespace velmar_bench
