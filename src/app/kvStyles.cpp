/*
 * Passes the start and end steps on to the control styles.
 */
#include "app/kvStyles.h"

namespace qel {

void StylesInit() { ControlStylesInit(); }

void StylesDone() {
  ControlStylesDone();
  ControlStylesUtilsDone();
}

}  // namespace qel
