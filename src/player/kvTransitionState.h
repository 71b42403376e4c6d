// The record of the transition under way between two slides, owned by the show player and read
// by the drawing manager each frame.
#pragma once

#include "effects/kvQelEffect.h"
#include "effects/kvTransitionFactory.h"
#include "foundation/SysObj.h"
#include "render3d/DrawManager3D3.h"
#include "render3d/kvDrawFilter.h"

namespace qel {

class TTransitionState : public TTransitionRecord {
  QEL_CLASS(TTransitionState, TTransitionRecord)
  // Never nil; a cross-fade until the player sets the slide's record.
  Ref<TQelEffect> Effect = MakeRef<TQelEffect>(kEffectDissolve);

  Ref<TDrawFilter> MakeFilter(const TRect& rect, TRefObject* host) override {
    return CreateInitializedTransitionFilter(rect, *Effect, float(Duration), BorderFraction, host);
  }
};

}  // namespace qel
