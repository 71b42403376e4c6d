// The main of a benchmark: the program's units started where it needs them, and the ratio report.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <vector>

#include "RatioReporter.h"
#include "foundation/SysObj.h"
#include "foundation/Units.h"

namespace qel::bench {

// Runs what is registered, printing the ratios of ours over the plain paths at the end.
inline int RunReporting(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

// The command line with `flags` before its own: a flag it gives again wins, as the last one does.
inline std::vector<char*> WithDefaultFlags(int argc, char** argv, std::initializer_list<const char*> flags) {
  std::vector<char*> args(argv, argv + argc);
  args.insert(args.begin() + (argc > 0 ? 1 : 0), flags.size(), nullptr);
  size_t i = argc > 0 ? 1 : 0;
  for (const char* f : flags) args[i++] = const_cast<char*>(f);
  args.push_back(nullptr);
  return args;
}

// For a benchmark whose two sides must meet the host as it is at the time, on a shared host whose
// speed moves between runs a few seconds apart: `repetitions` (a "--benchmark_repetitions=N"
// flag) of each side in turns, in a random order, their medians compared; `more` flags after.
inline std::vector<char*> InTurns(int argc, char** argv, const char* repetitions, const char* more = nullptr) {
  std::vector<char*> args = WithDefaultFlags(
      argc, argv, {repetitions, "--benchmark_enable_random_interleaving=true", "--benchmark_report_aggregates_only=true"});
  if (more) args.insert(args.begin() + (argc > 0 ? 1 : 0), const_cast<char*>(more));
  return args;
}

// Whether the units are stopped after the runs. A benchmark whose static stage holds GPU objects
// leaves them to the exit: stopping the window system first would pull the device from under them.
enum class TUnitsAtEnd { Stopped, LeftToExit };

// The runs registered by `registerRuns`, after the units start (some runs read fonts or screens as
// they are registered). Without a display the window system runs off-screen: a benchmark measures
// the drawing, not a window, and must run on a machine without X too.
inline int RunWithUnits(int argc, char** argv, const std::function<void()>& registerRuns = {},
                        TUnitsAtEnd atEnd = TUnitsAtEnd::Stopped) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) setenv("SDL_VIDEODRIVER", "offscreen", 0);
  InitAllUnits();
  // Objects a benchmark leaves alive at the end are its own business, not leaks to report.
  LeakReportOff = true;
  if (registerRuns) registerRuns();
  RunReporting(argc, argv);
  if (atEnd == TUnitsAtEnd::Stopped) DoneAllUnits();
  return 0;
}

}  // namespace qel::bench
