// The record of the transition under way between two slides, owned by the show player and read
// by the drawing manager each frame.
#pragma once

#include "effects/kvDrawFilter.h"
#include "foundation/SysObj.h"
#include "slides/kvQelEffect.h"

namespace qel {

class TTransitionState : public TRefObject {
  QEL_CLASS(TTransitionState, TRefObject)
  // Never nil; a cross-fade until the player sets the slide's record.
  Ref<TQelEffect> Effect = MakeRef<TQelEffect>(kEffectDissolve);
  double Duration = 0.0;        // seconds
  float BorderFraction = 0.0f;  // soft-edge width as a fraction of the slide width
  double Time = 0.0;            // seconds from the transition's start
  // Built on the first frame for the slide rectangle of that frame; the drawing manager replaces
  // it when the rectangle changes.
  Ref<TDrawFilter> Filter;
};

}  // namespace qel
