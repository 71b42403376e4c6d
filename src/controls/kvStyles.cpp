/*
 * Defines the menu services hook and passes the start and end steps on to the control styles.
 */
#include "controls/kvStyles.h"

namespace qel {

TMenuServicesFactory MenuServicesFactoryHook = nullptr;

void StylesInit() { ControlStylesInit(); }

void StylesDone() {
  ControlStylesDone();
  ControlStylesUtilsDone();
}

}  // namespace qel
