// Console output that ends with the time ratios of ours over the reference library's.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qel::bench {

// Prints as the console does, remembering each run's time (the median of repeated runs); at the
// end, for every run named ".../Qel/<arg>" that has a partner ".../<Reference>/<arg>", the ratio
// of the two times.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      // With --benchmark_repetitions the median stands for the runs, which a busy machine
      // scatters.
      if (r.run_type == Run::RT_Iteration && !medians_.count(r.run_name.str()))
        times_[r.run_name.str()] = r.GetAdjustedRealTime();
      else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        times_[*medians_.insert(r.run_name.str()).first] = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nours / theirs (time ratio, below 1 is faster):\n");
    for (const auto& [name, time] : times_) {
      const size_t at = name.find("/Qel/");
      if (at == std::string::npos) continue;
      for (const auto& [other, otherTime] : times_) {
        if (other == name || other.compare(0, at + 1, name, 0, at + 1) != 0) continue;
        const size_t slash = other.find('/', at + 1);
        if (slash == std::string::npos || other.substr(slash) != name.substr(at + 4)) continue;
        std::printf("  %-28s vs %-10s %6.2f\n", name.c_str(), other.substr(at + 1, slash - at - 1).c_str(),
                    time / otherTime);
      }
    }
  }

 private:
  std::map<std::string, double> times_;
  std::set<std::string> medians_;
};

}  // namespace qel::bench
