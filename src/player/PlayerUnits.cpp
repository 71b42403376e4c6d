#include "foundation/Units.h"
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

}  // namespace qel
