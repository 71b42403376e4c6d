// qelplayer: plays the show its command line names in a window or full screen.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/winApplication.h"
#include "foundation/SanitizerOptions.h"
#include "foundation/SysObj.h"
#include "foundation/Units.h"
#include "player/kvQelCommandLine.h"
#include "player/kvQelMainForm.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // Asked for its usage, the player answers before anything of a window system or a show is
  // touched: it works where neither is there.
  std::vector<qel::UString> wide;
  for (const std::string& a : args) wide.push_back(qel::Utf8ToU(a));
  if (qel::AsksForHelp(wide)) {
    std::cout << qel::UToUtf8(qel::PlayerUsage());
    return 0;
  }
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
