#include "foundation/Units.h"

namespace qel {

// Nothing of the transitions starts or ends: the slide used as a transition installs its hook
// from the slides' table, since it is a slide.
std::span<const UnitSteps> EffectsUnits() { return {}; }

}  // namespace qel
