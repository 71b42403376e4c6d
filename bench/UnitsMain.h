// The main of a benchmark that needs the program's units started, with the ratio report.
#pragma once

#include <benchmark/benchmark.h>

#include "RatioReporter.h"
#include "foundation/SysObj.h"
#include "foundation/Units.h"

namespace qel::bench {

// Objects a benchmark leaves alive at the end are its own business, not leaks to report.
inline int RunWithUnits(int argc, char** argv) {
  InitAllUnits();
  LeakReportOff = true;
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  DoneAllUnits();
  return 0;
}

}  // namespace qel::bench
