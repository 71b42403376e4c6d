#include "effects/QelSlideEffect.h"
#include "foundation/Units.h"

namespace qel {

std::span<const UnitSteps> EffectsUnits() {
  static const UnitSteps table[] = {
      {"QelSlideEffect", SlideEffectInit, SlideEffectDone},
  };
  return table;
}

}  // namespace qel
