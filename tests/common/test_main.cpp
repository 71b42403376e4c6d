// Every test binary runs the units' start steps first, as the player does.
#include <gtest/gtest.h>

#include "foundation/SysObj.h"
#include "foundation/Units.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  qel::InitAllUnits();
  // Tests leave objects behind on purpose (a failed release keeps its memory).
  qel::LeakReportOff = true;
  int rc = RUN_ALL_TESTS();
  qel::DoneAllUnits();
  return rc;
}
