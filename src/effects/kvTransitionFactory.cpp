/*
 * Turns a slide's effect record into the filter that draws its transition. The effect type picks a
 * builder, which reads the record's flags as choice lists where the lowest set flag wins, then
 * passes numbers from the record on to the filter. A listed type whose choices select nothing can
 * give nil, while a type with no case of its own gets the plain alpha filter, so callers have to
 * be ready for nil. CreateInitializedTransitionFilter goes one step further and runs Init on the
 * result.
 */
#include "effects/kvTransitionFactory.h"

#include <algorithm>

#include "effects/ArrowGenerator.h"
#include "effects/BroomGenerator.h"
#include "effects/RollTriangles3.h"
#include "effects/kvShapeFilter.h"
#include "imaging/kvColorUtils.h"
#include "render3d/kvDrawFilter2.h"

namespace qel {

TSlideTransitionHook SlideTransitionHook = nullptr;

namespace {

// The filter's direction for the first set of flags 0 to 3; 0 when none is.
int32_t MoveDirection(const TQelEffect& effect) {
  // Indexed by flag number: with flag 2 as the lowest one set, the answer is 1.
  static constexpr int32_t kDirections[4] = {2, 4, 1, 3};
  for (size_t i = 0; i < 4; i++)
    if (effect.Flag(i)) return kDirections[i];
  // Zero is not in the table, so callers can take it to mean that no direction was chosen.
  return 0;
}

// The first set flag among first .. first + count - 1, as 1 .. count; 0 when none is.
int32_t FirstSetFrom(const TQelEffect& effect, size_t first, int32_t count) {
  // Items count from 1 while flags count from first: with first 2, item 3 tests flag 4.
  for (int32_t item = 1; item <= count; item++)
    if (effect.Flag(first + size_t(item) - 1)) return item;
  return 0;
}

Ref<TDrawFilter> CreateShape(const TQelEffect& effect) {
  // Hundredths become a fraction, so 50 gives 0.5, the middle. Nothing is clamped here, and a
  // value outside 0 to 100 puts the centre outside the rectangle.
  const float cx = float(effect.Int(0, 50) * 0.01);
  const float cy = float(effect.Int(1, 50) * 0.01);
  const bool reverse = effect.Flag(0);
  Ref<TDrawFilter> filter;
  switch (FirstSetFrom(effect, 2, 3)) {
    // The circle takes reverse in its constructor and returns at once; the other two shapes have
    // no such argument and get the field set below the switch.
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
  // Items 1, 2, 5 and 6 are the straight gates, the first two reversed; the other four are
  // diagonal and differ in the direction number alone.
  switch (FirstSetFrom(effect, 0, 8)) {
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
  // A centre of 0 or 1 puts the starting line on an edge of the rectangle, so one of the two
  // strips has the whole way to cross and the other has none. That makes a one-way wipe out of the
  // same classes the gates use.
  switch (FirstSetFrom(effect, 0, 8)) {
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
  // At least one cell each way: a stored 0 becomes 1. The cast gives std::clamp three arguments of
  // one type.
  auto count = [](int32_t v) { return std::clamp(v, 1, int32_t(TRandomFilter::MaxCells)); };
  Ref<TRandomFilter> filter = MakeRef<TRandomFilter>(count(effect.Int(0, 1)), count(effect.Int(1, 1)), effect.Int(3, 0));
  // A negative appearence would leave cells unfinished at the end: it counts as 0.
  const int32_t appearence = std::max(effect.Int(2, 0), 0);
  // Values 0 to 99 pass through unchanged, and anything from 100 up jumps to 1000.
  filter->Smoothness = appearence < 100 ? float(appearence) : 1000.0f;
  return filter;
}

// Direction flags 2 .. 9 hold the curl's eight directions.
Ref<TDrawFilter> CreateRoll(const TQelEffect& effect, int32_t width) {
  const bool diagonal = effect.Flag(2) || effect.Flag(4) || effect.Flag(7) || effect.Flag(9);
  // Items 1, 3, 6 and 8 are the diagonal ones and map to 3, 4, 2, 1; items 2, 4, 5 and 7 are
  // straight and map to 4, 3, 1, 2. Each kind thus reaches all four directions, and the kind
  // number 14 or 15 tells them apart.
  static constexpr int32_t kDirections[8] = {3, 4, 4, 3, 1, 2, 2, 1};
  const int32_t item = FirstSetFrom(effect, 2, 8);
  // Without a direction flag the roll falls back to direction 1, so this builder does not answer
  // nil.
  int32_t direction = item >= 1 ? kDirections[item - 1] : 1;
  // Moves 1 to 4 up to 5 to 8; direction 3 becomes 7.
  if (effect.Flag(1)) direction += 4;
  Ref<TRollEffect2> roll = MakeRef<TRollEffect2>(diagonal ? 15 : 14, direction);
  roll->Pipe = effect.Int(0, 0) == 1;
  // Truncated toward zero and kept within the int range; the filter raises it to at least 2.
  roll->Radius = int32_t(std::clamp(double(width) * effect.Float(0, 0), -1e9, 1e9));
  roll->UseColor = effect.Flag(10);
  const TFColor back = ColorRefToFColor(TColorRef(effect.Int(1, 0)));
  roll->BackRed = back.R;
  roll->BackGreen = back.G;
  roll->BackBlue = back.B;
  roll->UseVolume = effect.Flag(11);
  roll->Volume = effect.Float(1, 0.125f);
  return roll;
}

// Direction flags 2 .. 10 are a 3 x 3 grid: its centre is the clock, the other cells pick a
// broom's pivot.
Ref<TDrawFilter> CreateSweep(const TQelEffect& effect, int32_t width, int32_t height) {
  // Tested before the list below, so the centre cell wins even when an earlier flag is set too.
  if (effect.Flag(6)) return MakeRef<TClockEffect>(0.5f, 0.5f, effect.Flag(1));
  // The fifth entry belongs to flag 6, which has already returned above, so its 0 is a filler that
  // keeps the later cells in place.
  static constexpr int32_t kBrooms[9] = {8, 1, 5, 4, 0, 2, 7, 3, 6};
  const int32_t item = FirstSetFrom(effect, 2, 9);
  if (item == 0) return nullptr;
  int32_t index = kBrooms[item - 1];
  // The second set of eight: flag 10 alone gives 6, and together with flag 1 it gives 14.
  if (effect.Flag(1)) index += 8;
  // A share of the mean of width and height: 1920 by 1080 with 0.1 gives 150.
  const double margin = (double(width) + double(height)) * 0.5 * effect.Float(0, 0);
  return MakeRef<TBroomEffect>(index, float(margin));
}

Ref<TDrawFilter> CreateOverturn(const TQelEffect& effect) {
  // The direction takes flags 0 to 3, which leaves 4 and 5 for the two switches passed on below.
  const int32_t direction = MoveDirection(effect);
  if (direction == 0) return nullptr;
  return MakeRef<TOverturnEffect>(direction, effect.Float(0, 0.5f), effect.Flag(4), effect.Flag(5));
}

Ref<TDrawFilter> CreateTwoSlides(const TQelEffect& effect) {
  const int32_t direction = MoveDirection(effect);
  if (direction == 0) return nullptr;
  return MakeRef<TTwoSlidesEffect>(direction, effect.Float(0, 4), effect.Float(1, 1), effect.Float(2, 60));
}

}  // namespace

Ref<TDrawFilter> CreateTransitionFilter(int32_t width, int32_t height, const TQelEffect& effect, float,
                                        TRefObject* host) {
  switch (effect.EffectType) {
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
      // The hook's answer goes back as it is, nil included. Without a hook the type falls through
      // to the alpha filter.
      if (SlideTransitionHook) return SlideTransitionHook(host, effect.CustomSection.get());
      break;
  }
  return MakeRef<TAlphaFilter>();
}

Ref<TDrawFilter> CreateInitializedTransitionFilter(const TRect& rect, const TQelEffect& effect, float duration,
                                                   float borderFraction, TRefObject* host) {
  const int32_t width = rect.Right - rect.Left;
  Ref<TDrawFilter> filter = CreateTransitionFilter(width, rect.Bottom - rect.Top, effect, duration, host);
  // The border is measured against the width alone, whatever the height: a width of 1000 and a
  // fraction of 0.05 give 50. A nil filter skips Init and is returned as nil.
  if (filter) filter->Init(rect, duration, float(width) * borderFraction);
  return filter;
}

}  // namespace qel
