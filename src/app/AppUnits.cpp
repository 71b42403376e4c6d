#include "foundation/Units.h"

namespace qel {

std::span<const UnitSteps> AppUnits() { return {}; }

}  // namespace qel
