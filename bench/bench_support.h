#pragma once
// Shared main for benchmarks that compare a measured case with a reference measured in the same
// run: runs the registered benchmarks, then prints each ratio of CPU time per iteration (the
// median when run with --benchmark_repetitions).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace benchsupport {

class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> FCpuTime;
  void ReportRuns(const std::vector<Run> &AReports) override {
    for (const Run &r : AReports) {
      const std::string &name = r.run_name.function_name;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        FCpuTime[name] = r.GetAdjustedCPUTime();
        FHasMedian[name] = true;
      } else if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !FHasMedian[name]) {
        FCpuTime[name] = r.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(AReports);
  }

 private:
  std::map<std::string, bool> FHasMedian;
};

struct TRatio {
  const char *What;       // printed label
  const char *Measured;   // benchmark function name
  const char *Reference;  // benchmark function name
};

inline int RunWithRatios(int argc, char **argv, std::initializer_list<TRatio> ARatios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const TRatio &r : ARatios) {
    const auto m = reporter.FCpuTime.find(r.Measured);
    const auto ref = reporter.FCpuTime.find(r.Reference);
    if (m != reporter.FCpuTime.end() && ref != reporter.FCpuTime.end() && ref->second > 0)
      std::printf("ratio %-46s %.3f\n", r.What, m->second / ref->second);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace benchsupport
