// qelplayer: plays the show its command line names in a window or full screen.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/winApplication.h"
#include "foundation/SanitizerOptions.h"
#include "foundation/SysObj.h"
#include "foundation/Units.h"
#include "player/kvQelMainForm.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  int code = 1;
  qel::InitAllUnits();
  // Objects the process ends with are not leaks worth a report.
  qel::LeakReportOff = true;
  try {
    qel::InstallWinApplication();
    code = qel::RunPlayer(args);
  } catch (const std::exception& e) {
    qel::ShowPlayerError(u"qelplayer Error", qel::Utf8ToU(e.what()));
    code = 1;
  }
  qel::DoneAllUnits();
  return code;
}
