#include "foundation/Units.h"
#include "foundation/kvMonitors.h"
#include "player/NavBarSkin.h"

namespace qel {

std::span<const UnitSteps> PlayerUnits() {
  static const UnitSteps table[] = {
      // The video bar keeps the skinned bar's factory, so it starts after it.
      {"NavBar2", NavBarInit, NavBarDone},
      {"VideoNavBar", VideoNavBarInit, VideoNavBarDone},
  };
  return table;
}

// Only the top room knows every room's table; the process's end reaches the end steps through
// the hook foundation owns.
static bool g_unitsRunning = false;

void InitAllUnits() {
  if (g_unitsRunning) return;
  g_unitsRunning = true;
  SetUnitsEnd(DoneAllUnits);
  // The controls start right after app, before text, as they did while app's table ran their steps.
  for (auto table : {FoundationUnits(), ImagingUnits(), PackageUnits(), AppUnits(), ControlsUnits(), TextUnits(),
                     Render3DUnits(), SlidesUnits(), EffectsUnits(), MediaUnits(), PlayerUnits()})
    for (const UnitSteps& u : table)
      if (u.Init) u.Init();
}

void DoneAllUnits() {
  if (!g_unitsRunning) return;
  g_unitsRunning = false;
  WaitForStoppedWorkers(kWorkersEndMs);
  for (auto table : {PlayerUnits(), MediaUnits(), EffectsUnits(), SlidesUnits(), Render3DUnits(), TextUnits(),
                     ControlsUnits(), AppUnits(), PackageUnits(), ImagingUnits(), FoundationUnits()})
    for (auto it = table.rbegin(); it != table.rend(); ++it)
      if (it->Done) it->Done();
}

}  // namespace qel
