#include "foundation/Units.h"
#include "slides/kvQelObjectProps.h"
#include "slides/ColorGradeGenerator.h"
#include "slides/kvCalcUtils.h"
#include "slides/kvQelBox.h"
#include "slides/kvQelImage.h"
#include "slides/kvQelObjectFilters.h"
#include "slides/kvQelObjectMods.h"
#include "slides/kvQelObjects4.h"
#include "slides/kvQelViewPort.h"
#include "slides/kvSlideOrder.h"
#include "slides/MaskGenerator.h"
#include "slides/ShadowGenerator2.h"

namespace qel {

std::span<const UnitSteps> SlidesUnits() {
  static const UnitSteps table[] = {
      {"kvSlideOrder", SlideOrderInit, SlideOrderDone},
      {"kvQelObjectProps", ObjectPropsInit, nullptr},
      {"kvCalcUtils", CalcUtilsInit, CalcUtilsDone},
      {"kvQelObjectFilters", ObjectFiltersInit, ObjectFiltersDone},
      {"kvQelObjectMods", ObjectModsInit, ObjectModsDone},
      {"ColorGradeGenerator", nullptr, ColorGradeDone},
      {"kvQelObjects4", QelObjectsInit, nullptr},
      {"kvQelBox", QelBoxInit, nullptr},
      {"kvQelImage", QelImageInit, nullptr},
      {"kvQelViewPort", QelViewPortInit, QelViewPortDone},
      {"ShadowGenerator2", ShadowGeneratorInit, ShadowGeneratorDone},
      {"MaskGenerator", MaskGeneratorInit, MaskGeneratorDone},
  };
  return table;
}

}  // namespace qel
