// qelpack: builds, lists and reads show packages for tests and the demo (see QelPackTool.h).
#include <iostream>
#include <string>
#include <vector>

#include "foundation/SanitizerOptions.h"
#include "foundation/SysObj.h"
#include "foundation/Units.h"
#include "qelpack/QelPackTool.h"

int main(int argc, char** argv) {
  qel::InitAllUnits();
  qel::LeakReportOff = true;
  std::ios::sync_with_stdio(false);
  int rc = qelpack::QelPackMain(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
  std::cout.flush();
  qel::DoneAllUnits();
  return rc;
}
