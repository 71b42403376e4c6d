// qelfx: renders a transition between two pictures into a PNG file (see QelFxTool.h).
#include <iostream>
#include <string>
#include <vector>

#include "foundation/SanitizerOptions.h"
#include "foundation/SysObj.h"
#include "foundation/Units.h"
#include "qelfx/QelFxTool.h"

int main(int argc, char** argv) {
  // Every unit's start step: the image loaders, the GPU engine hooks and the shader tables.
  qel::InitAllUnits();
  qel::LeakReportOff = true;
  int rc = qelfx::QelFxMain(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
  std::cout.flush();
  qel::DoneAllUnits();
  return rc;
}
