#include "foundation/Units.h"
#include "slides/kvSlideOrder.h"

namespace qel {

std::span<const UnitSteps> SlidesUnits() {
  static const UnitSteps table[] = {
      {"kvSlideOrder", SlideOrderInit, SlideOrderDone},
  };
  return table;
}

}  // namespace qel
