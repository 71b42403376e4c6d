// Console output that ends with the time ratios of ours over the reference library's.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qel::bench {

// Prints as the console does, remembering each run's time (the median of repeated runs); at the
// end, for every run named ".../Qel/<arg>" that has a partner ".../<Reference>/<arg>", the ratio
// of the two times, and for every run that timed both sides itself (a counter "vs <Reference>"),
// that ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      // With --benchmark_repetitions the median stands for the runs, which a busy machine
      // scatters.
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      // A row timed by hand or by the wall clock is named so; its partner is found without that.
      std::string name = r.run_name.str();
      for (const char* timing : {"/manual_time", "/real_time"})
        if (const size_t at = name.rfind(timing); at != std::string::npos && at + std::strlen(timing) == name.size())
          name.erase(at);
      if (r.run_type == Run::RT_Iteration && !medians_.count(name))
        times_[name] = r.GetAdjustedRealTime();
      else if (median)
        times_[*medians_.insert(name).first] = r.GetAdjustedRealTime();
      else
        continue;
      for (const auto& [counter, value] : r.counters)
        if (counter.rfind("vs ", 0) == 0) paired_[{name, counter.substr(3)}] = value;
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
    for (const auto& [run, ratio] : paired_)
      std::printf("  %-28s vs %-10s %6.2f\n", run.first.c_str(), run.second.c_str(), double(ratio));
  }

 private:
  std::map<std::string, double> times_;
  std::set<std::string> medians_;
  std::map<std::pair<std::string, std::string>, benchmark::Counter> paired_;  // by run and reference
};

}  // namespace qel::bench
