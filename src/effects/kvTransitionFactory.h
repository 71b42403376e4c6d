// The transition factory's type switch: the filter class and its constructor arguments from a
// slide's effect record. Rendering thread only.
#pragma once

#include <cstdint>

#include "effects/kvQelEffect.h"
#include "foundation/kvIni.h"
#include "render3d/kvDrawFilter.h"

namespace qel {

// Makes the filter of a slide used as a transition (effect type 12) from the incoming slide and
// the copy of the effect's variant section. Set by the slide-effect unit's start step, before
// any transition runs; nil until then.
using TSlideTransitionHook = Ref<TDrawFilter> (*)(TRefObject* host, TIniList* section);
extern TSlideTransitionHook SlideTransitionHook;

// Sets the hook for its lifetime and restores the previous one (tests).
class TSlideTransitionHookGuard {
 public:
  explicit TSlideTransitionHookGuard(TSlideTransitionHook hook) : saved_(SlideTransitionHook) {
    SlideTransitionHook = hook;
  }
  ~TSlideTransitionHookGuard() { SlideTransitionHook = saved_; }
  TSlideTransitionHookGuard(const TSlideTransitionHookGuard&) = delete;
  TSlideTransitionHookGuard& operator=(const TSlideTransitionHookGuard&) = delete;

 private:
  TSlideTransitionHook saved_;
};

// The filter for the record, not yet initialised; nil when the record's choice lists select
// none of the variants its type offers. width and height are the slide rectangle's size; host
// is the incoming slide, handed to the type-12 hook.
Ref<TDrawFilter> CreateTransitionFilter(int32_t width, int32_t height, const TQelEffect& effect, float duration,
                                        TRefObject* host);
// As above for the rectangle's size, then Init (rect, duration, width * borderFraction).
Ref<TDrawFilter> CreateInitializedTransitionFilter(const TRect& rect, const TQelEffect& effect, float duration,
                                                   float borderFraction, TRefObject* host);

}  // namespace qel
