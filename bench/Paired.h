// Ours and the plain path timed in one row, a batch of each in turn.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>

namespace qel::bench {

// Rows of a few microseconds, one side's run and the other's seconds apart, compared the host's
// moments as much as the two paths: the same binaries read 1.1 in one run and 1.9 in the next,
// in turns or not. Here the plain path runs a batch after every `batch` operations of ours, so
// that both meet the host as it is within a fraction of a millisecond, each still in a loop of its
// own. The row's time is ours (it needs `UseManualTime`); its counters hold the plain path's time
// in microseconds and the ratio, which the report lists with the ratios of partner rows.
// `enterTheirs` and `leaveTheirs`, untimed, run around each of the plain path's batches (a context
// of its own made current and let go).
template <class Ours, class Theirs>
void RunPaired(benchmark::State& state, const std::string& reference, Ours&& ours, Theirs&& theirs,
               int batch = 8, const std::function<void()>& enterTheirs = {},
               const std::function<void()>& leaveTheirs = {}) {
  using Clock = std::chrono::steady_clock;
  Clock::duration oursTime{}, theirsTime{};
  int64_t oursCount = 0, theirsCount = 0;
  auto runTheirs = [&](int n) {
    if (enterTheirs) enterTheirs();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < n; ++i) theirs();
    theirsTime += Clock::now() - start;
    theirsCount += n;
    if (leaveTheirs) leaveTheirs();
  };
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    ours();
    const Clock::duration took = Clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    oursTime += took;
    // A row that gave up (SkipWithError, either side) ends at the loop's next test; its timing can't
    // be paused or resumed after that.
    if (state.error_occurred()) continue;
    if (++oursCount % batch == 0) {
      state.PauseTiming();
      runTheirs(batch);
      if (!state.error_occurred()) state.ResumeTiming();
    }
  }
  if (oursCount == 0 || state.error_occurred()) return;
  if (oursCount > theirsCount) runTheirs(int(oursCount - theirsCount));
  const double oursEach = std::chrono::duration<double>(oursTime).count() / double(oursCount);
  const double theirsEach = std::chrono::duration<double>(theirsTime).count() / double(theirsCount);
  state.counters[reference + " us"] = theirsEach * 1e6;
  state.counters["vs " + reference] = theirsEach > 0 ? oursEach / theirsEach : 0;
}

}  // namespace qel::bench
