// The main of a benchmark: the program's units started where it needs them, and the ratio report.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>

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
