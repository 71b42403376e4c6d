/*
 * Lists the start and stop steps of the slide units in one fixed table: a name, an Init function
 * and a Done function per row. The function only hands out a view of the table and runs none of
 * the steps. A null pointer stands where a unit has no step on that side, so whoever walks the
 * rows has to allow for it: ColorGradeGenerator has no Init, kvQelBox no Done.
 */
#include "foundation/Units.h"
#include "slides/kvQelObjectProps.h"
#include "slides/ButtonGenerator2.h"
#include "slides/ColorGradeGenerator.h"
#include "slides/kvCalcUtils.h"
#include "slides/kvQelBox.h"
#include "slides/kvQelButton.h"
#include "slides/kvQelImage.h"
#include "slides/kvQelObjectFilters.h"
#include "slides/kvQelObjectMods.h"
#include "slides/kvQelObjects4.h"
#include "slides/kvQelText.h"
#include "slides/kvQelViewPort.h"
#include "slides/kvSlideOrder.h"
#include "slides/MaskGenerator.h"
#include "slides/QelSlideEffect.h"
#include "slides/ShadowGenerator2.h"

namespace qel {

std::span<const UnitSteps> SlidesUnits() {
  // Static storage, because the span returned below only points at the rows.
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
      {"kvQelText", QelTextInit, nullptr},
      {"kvQelButton", QelButtonInit, nullptr},
      {"kvQelViewPort", QelViewPortInit, QelViewPortDone},
      {"ShadowGenerator2", ShadowGeneratorInit, ShadowGeneratorDone},
      {"MaskGenerator", MaskGeneratorInit, MaskGeneratorDone},
      {"ButtonGenerator2", ButtonGeneratorInit, ButtonGeneratorDone},
      // Last, where it started when it stood with the transitions, whose table follows this one.
      {"QelSlideEffect", SlideEffectInit, SlideEffectDone},
  };
  return table;
}

}  // namespace qel
