// Every fuzz target starts the units once, as the player does, and never writes a leak report.
#pragma once

#include "foundation/SysObj.h"
#include "foundation/Units.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qel::InitAllUnits();
  qel::LeakReportOff = true;
  return 0;
}
