// qelshot: writes the frames of a show at exact show times as PNG files (see QelShotTool.h).
#include <iostream>
#include <string>
#include <vector>

#include "foundation/SanitizerOptions.h"
#include "foundation/SysObj.h"
#include "foundation/Units.h"
#include "qelshot/QelShotTool.h"

int main(int argc, char** argv) {
  // Every unit's start step: the object classes, the image loaders, the GPU engine hooks.
  qel::InitAllUnits();
  qel::LeakReportOff = true;
  int rc = qelshot::QelShotMain(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
  std::cout.flush();
  qel::DoneAllUnits();
  return rc;
}
