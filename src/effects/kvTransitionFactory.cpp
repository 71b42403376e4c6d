#include "effects/kvTransitionFactory.h"

#include <algorithm>

#include "effects/ArrowGenerator.h"
#include "effects/BroomGenerator.h"
#include "effects/RollTriangles3.h"
#include "effects/kvDrawFilter2.h"
#include "effects/kvShapeFilter.h"

namespace qel {

TSlideTransitionHook SlideTransitionHook = nullptr;

namespace {

// The filter's direction for the first selected of items 1 to 4; 0 when none is.
int32_t MoveDirection(const TQelEffect& effect) {
  static constexpr int32_t kDirections[4] = {2, 4, 1, 3};
  for (int32_t item = 1; item <= 4; item++)
    if (effect.DirectionSelected(item)) return kDirections[item - 1];
  return 0;
}

// The first selected direction item among 1..count; 0 when none is.
int32_t FirstDirectionUpTo(const TQelEffect& effect, int32_t count) {
  for (int32_t item = 1; item <= count; item++)
    if (effect.DirectionSelected(item)) return item;
  return 0;
}

Ref<TDrawFilter> CreateShape(const TQelEffect& effect) {
  const float cx = float(effect.Value("centerx", 50) * 0.01);
  const float cy = float(effect.Value("centery", 50) * 0.01);
  const bool reverse = effect.ActionSelected(1);
  Ref<TDrawFilter> filter;
  switch (FirstDirectionUpTo(effect, 3)) {
    case 1: return MakeRef<TCircleFilter>(cx, cy, reverse);
    case 2: filter = MakeRef<TRhombFilter>(cx, cy); break;
    case 3: filter = MakeRef<TSquareFilter>(cx, cy); break;
    default: return nullptr;
  }
  filter->Reverse = reverse;
  return filter;
}

Ref<TDrawFilter> Lines(bool vertical, float cx, float cy, bool reverse) {
  Ref<TDrawFilter> filter;
  if (vertical)
    filter = MakeRef<TVLines>(cx, cy);
  else
    filter = MakeRef<THLines>(cx, cy);
  filter->Reverse = reverse;
  return filter;
}

Ref<TDrawFilter> CreateGates(const TQelEffect& effect) {
  switch (FirstDirectionUpTo(effect, 8)) {
    case 1: return Lines(false, 0.5f, 0.5f, true);
    case 2: return Lines(true, 0.5f, 0.5f, true);
    case 3: return MakeRef<TDiagLines>(8, 1);
    case 4: return MakeRef<TDiagLines>(8, 3);
    case 5: return Lines(false, 0.5f, 0.5f, false);
    case 6: return Lines(true, 0.5f, 0.5f, false);
    case 7: return MakeRef<TDiagLines>(8, 2);
    case 8: return MakeRef<TDiagLines>(8, 4);
  }
  return nullptr;
}

Ref<TDrawFilter> CreatePage(const TQelEffect& effect) {
  switch (FirstDirectionUpTo(effect, 8)) {
    case 1: return MakeRef<TDiagLines>(10, 2);
    case 2: return Lines(true, 0.0f, 1.0f, false);
    case 3: return MakeRef<TDiagLines>(10, 3);
    case 4: return Lines(false, 1.0f, 0.0f, false);
    case 5: return Lines(false, 0.0f, 0.0f, false);
    case 6: return MakeRef<TDiagLines>(10, 4);
    case 7: return Lines(true, 0.0f, 0.0f, false);
    case 8: return MakeRef<TDiagLines>(10, 1);
  }
  return nullptr;
}

Ref<TDrawFilter> CreateMosaic(const TQelEffect& effect) {
  const double cols = effect.Value("cols", 1), rows = effect.Value("rows", 1);
  auto count = [](double v) { return int32_t(std::clamp(v, 1.0, double(TRandomFilter::MaxCells))); };
  Ref<TRandomFilter> filter = MakeRef<TRandomFilter>(count(cols), count(rows), effect.Seed);
  // A negative appearence would leave cells unfinished at the end: it counts as 0.
  const double appearence = std::max(effect.Value("appearence", 0), 0.0);
  filter->Smoothness = appearence < 100 ? float(appearence) : 1000.0f;
  return filter;
}

Ref<TDrawFilter> CreateRoll(const TQelEffect& effect, int32_t width) {
  const bool diagonal = effect.DirectionSelected(1) || effect.DirectionSelected(3) || effect.DirectionSelected(6) ||
                        effect.DirectionSelected(8);
  static constexpr int32_t kDirections[8] = {3, 4, 4, 3, 1, 2, 2, 1};
  const int32_t item = effect.FirstDirection();
  int32_t direction = item >= 1 && item <= 8 ? kDirections[item - 1] : 1;
  if (effect.ActionSelected(2)) direction += 4;
  Ref<TRollEffect2> roll = MakeRef<TRollEffect2>(diagonal ? 15 : 14, direction);
  roll->Pipe = effect.Value("pipe", 0) == 1;
  // Truncated toward zero and kept within the int range; the filter raises it to at least 2.
  roll->Radius = int32_t(std::clamp(double(width) * effect.Value("radius", 0), -1e9, 1e9));
  roll->UseColor = effect.Value("usecolor", 0) != 0;
  const uint32_t color = uint32_t(int64_t(effect.Value("color", 0)));
  roll->BackRed = uint8_t(color >> 16);
  roll->BackGreen = uint8_t(color >> 8);
  roll->BackBlue = uint8_t(color);
  roll->UseVolume = effect.Value("usevolume", 0) != 0;
  roll->Volume = float(effect.Value("3dvolume", 0.125));
  return roll;
}

// Direction item 5 is the clock; the others pick a broom's pivot.
Ref<TDrawFilter> CreateSweep(const TQelEffect& effect, int32_t width, int32_t height) {
  if (effect.DirectionSelected(5)) return MakeRef<TClockEffect>(0.5f, 0.5f, effect.ActionSelected(2));
  static constexpr int32_t kBrooms[9] = {8, 1, 5, 4, 0, 2, 7, 3, 6};
  const int32_t item = FirstDirectionUpTo(effect, 9);
  if (item == 0) return nullptr;
  int32_t index = kBrooms[item - 1];
  if (effect.ActionSelected(2)) index += 8;
  const double margin = (double(width) + double(height)) * 0.5 * effect.Value("offset", 0);
  return MakeRef<TBroomEffect>(index, float(margin));
}

Ref<TDrawFilter> CreateOverturn(const TQelEffect& effect) {
  const int32_t direction = MoveDirection(effect);
  if (direction == 0) return nullptr;
  return MakeRef<TOverturnEffect>(direction, float(effect.Value("3dvolume", 0.5)),
                                  effect.Value("spin_center", 0) != 0, effect.Value("nonlinear_speed", 0) != 0);
}

Ref<TDrawFilter> CreateTwoSlides(const TQelEffect& effect) {
  const int32_t direction = MoveDirection(effect);
  if (direction == 0) return nullptr;
  return MakeRef<TTwoSlidesEffect>(direction, float(effect.Value("depth", 4)), float(effect.Value("distance", 1)),
                                   float(effect.Value("angle", 60)));
}

}  // namespace

Ref<TDrawFilter> CreateTransitionFilter(int32_t width, int32_t height, const TQelEffect& effect, float,
                                        TRefObject* host) {
  switch (effect.Type) {
    case 2: return CreateSweep(effect, width, height);
    case 3: return CreateShape(effect);
    case 4: return CreateGates(effect);
    case 5: return CreatePage(effect);
    case 6: return CreateMosaic(effect);
    case 7: {
      const int32_t direction = MoveDirection(effect);
      if (direction == 0) return nullptr;
      return MakeRef<TPushFilter>(direction);
    }
    case 8: {
      const int32_t direction = MoveDirection(effect);
      if (direction == 0) return nullptr;
      return MakeRef<TSlideFilter>(direction);
    }
    case 9: return CreateRoll(effect, width);
    case 10: return CreateOverturn(effect);
    case 11: return CreateTwoSlides(effect);
    case 12:
      if (SlideTransitionHook) return SlideTransitionHook(host, effect.Section.get());
      break;
  }
  return MakeRef<TAlphaFilter>();
}

Ref<TDrawFilter> CreateInitializedTransitionFilter(const TRect& rect, const TQelEffect& effect, float duration,
                                                   float borderFraction, TRefObject* host) {
  const int32_t width = rect.Right - rect.Left;
  Ref<TDrawFilter> filter = CreateTransitionFilter(width, rect.Bottom - rect.Top, effect, duration, host);
  if (filter) filter->Init(rect, duration, float(width) * borderFraction);
  return filter;
}

}  // namespace qel
