// qelmix: writes what the mixer makes of a sound file or a composite description (see
// QelMixTool.h).
#include <iostream>
#include <string>
#include <vector>

#include "foundation/SanitizerOptions.h"
#include "foundation/SysObj.h"
#include "foundation/Units.h"
#include "qelmix/QelMixTool.h"

int main(int argc, char** argv) {
  // Every unit's start step, so that the whole source factory chain is there.
  qel::InitAllUnits();
  qel::LeakReportOff = true;
  int rc = qelmix::QelMixMain(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
  std::cout.flush();
  qel::DoneAllUnits();
  return rc;
}
