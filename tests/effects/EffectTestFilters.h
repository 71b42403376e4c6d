// Building and drawing filters from effect records in tests.
#pragma once

#include <initializer_list>
#include <string>

#include "EffectTestSupport.h"
#include "effects/kvTransitionFactory.h"
#include "qelfx/EffectRecipe.h"

namespace qel::test {

using qelfx::TEffectRecipe;

constexpr float kDuration = 1000.0f;

inline TEffectRecipe Effect(int32_t type, std::initializer_list<int32_t> directions = {},
                         std::initializer_list<int32_t> actions = {}) {
  TEffectRecipe e;
  e.Type = type;
  e.Direction.assign(9, false);
  e.Action.assign(2, false);
  for (int32_t d : directions) e.Direction[size_t(d - 1)] = true;
  for (int32_t a : actions) e.Action[size_t(a - 1)] = true;
  return e;
}

// Created and initialised as the drawing manager does, with DrawRect = rect.
inline Ref<TDrawFilter> Build(const TEffectRecipe& effect, const TRect& rect, float borderFraction = 0.1f) {
  Ref<TDrawFilter> f = CreateInitializedTransitionFilter(rect, effect, kDuration, borderFraction, nullptr);
  if (f) f->DrawRect = rect;
  return f;
}

// One frame at the progress into a fresh recorder over the rectangle with a 3 x 2 grid.
inline Ref<TRecordingController> DrawAt(TDrawFilter& filter, double progress, int32_t columns = 3,
                                        int32_t rows = 2) {
  Ref<TRecordingController> recorder = MakeRef<TRecordingController>(filter.DrawRect, columns, rows);
  filter.SetTime(float(progress * kDuration));
  filter.Draw(recorder.get());
  return recorder;
}

// One frame at the filter's current time.
inline Ref<TRecordingController> DrawNow(TDrawFilter& filter, int32_t columns = 3, int32_t rows = 2) {
  Ref<TRecordingController> recorder = MakeRef<TRecordingController>(filter.DrawRect, columns, rows);
  filter.Draw(recorder.get());
  return recorder;
}

}  // namespace qel::test
