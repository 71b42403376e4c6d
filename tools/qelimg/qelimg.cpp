// qelimg: decodes a picture through the image loaders into a PAM file (see QelImgTool.h).
#include <iostream>
#include <string>
#include <vector>

#include "foundation/SanitizerOptions.h"
#include "foundation/SysObj.h"
#include "foundation/Units.h"
#include "qelimg/QelImgTool.h"

int main(int argc, char** argv) {
  // Every unit's start step, so that every registered loader is there.
  qel::InitAllUnits();
  qel::LeakReportOff = true;
  int rc = qelimg::QelImgMain(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
  std::cout.flush();
  qel::DoneAllUnits();
  return rc;
}
