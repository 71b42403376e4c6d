#include "app/kvThreadTimer.h"
#include "app/winApplication.h"
#include "app/winHooks.h"
#include "foundation/Units.h"

namespace qel {

namespace {

TTimerFactory g_previousTimerFactory = nullptr;

void ApplicationUnitInit() {
  WinApplicationInit();
  g_previousTimerFactory = SetTimerFactory(&NewApplicationTimer);
}

void ApplicationUnitDone() {
  WinApplicationDone();
  SetTimerFactory(g_previousTimerFactory);
}

}  // namespace

std::span<const UnitSteps> AppUnits() {
  static const UnitSteps table[] = {
      {"winHooks", HooksInit, HooksDone},
      {"kvTimer2", nullptr, Timer2Done},
      {"winApplication", ApplicationUnitInit, ApplicationUnitDone},
  };
  return table;
}

}  // namespace qel
