#include "foundation/Units.h"
#include "imaging/kvFloatColorUtils.h"

namespace qel {

std::span<const UnitSteps> ImagingUnits() {
  static const UnitSteps table[] = {
      {"kvFloatColorUtils", FloatColorUtilsInit, FloatColorUtilsDone},
  };
  return table;
}

}  // namespace qel
