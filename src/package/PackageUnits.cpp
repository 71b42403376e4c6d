#include "foundation/Units.h"
#include "package/kvInflate.h"
#include "package/kvPackMethods.h"

namespace qel {

std::span<const UnitSteps> PackageUnits() {
  static const UnitSteps table[] = {
      {"kvPackMethods", PackMethodsInit, PackMethodsDone},
      {"kvInflate", kvInflateInit, nullptr},
  };
  return table;
}

}  // namespace qel
