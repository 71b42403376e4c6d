/*
 * Turns a transition's elapsed time into the angle of a soft-edged wiper and draws it as a fan of
 * triangles round a pivot. Each broom's constructor gives Place the pivot and the directions of
 * the two slide corners that stand widest apart as seen from it. The effect builds its broom on
 * the first draw, reads the angles back and then calls Sweep on each draw. Place has to run before
 * Sweep, which uses the pivot and Spread.
 */
#include "effects/BroomGenerator.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.1415927f;
constexpr float kThreeHalfPi = 4.712389f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kFiveHalfPi = 7.8539815f;
// The fan's sample angles: 1001 steps over a full turn.
constexpr float kSampleStep = 0.0062831854f;
constexpr int32_t kSamples = 1000;

}  // namespace

// ---- TBroom ---------------------------------------------------------------------------------

TBroom::TBroom(float top, float height, float left, float width, float margin, float softWidth, TTriangleSink sink)
    : Top(top), Height(height), Left(left), Width(width), Margin(margin), SoftWidth(softWidth),
      sink_(std::move(sink)) {}

// Spread is the angle that SoftWidth fills at distance reach: 20 at 100 gives 2 * atan(0.1), about
// 0.199. The start is moved back by it, so at the first angle the soft band lies wholly before the
// slide's first corner and the slide is still fully covered.
void TBroom::Place(float pivotX, float pivotY, float reach, float start, float end) {
  PivotX = pivotX;
  PivotY = pivotY;
  Spread = 2.0f * std::atan((SoftWidth / 2.0f) / reach);
  StartAngle = start - Spread;
  EndAngle = end;
}

void TBroom::Sweep(float angle) {
  Angle = angle;
  float samples[kSamples + 1];
  float alphas[kSamples + 1];
  for (int32_t j = 0; j <= kSamples; j++) {
    float a = float(j) * kSampleStep;
    // A sweep through straight up compares angles beyond 2 pi, so the samples right of north are
    // lifted to follow those left of it. The jump this leaves falls at straight down, away from
    // the slide above TBroomDown's pivot.
    if (CrossesNorth && a < kPi) a += kTwoPi;
    samples[j] = a;
    // With a SoftWidth of 0 Spread is 0 and the first two cases take all samples, so the division
    // by Spread is not reached.
    if (a < angle)
      alphas[j] = 0.0f;
    else if (a >= angle + Spread)
      alphas[j] = 255.0f;
    else
      alphas[j] = SweepCurveAt(double(a - angle) * 255.0 / Spread);
  }
  // Long enough to pass the far corners from a pivot beside a side: at 800 by 600 with margin 100
  // the upward broom needs hypot(400, 700), about 806, and r is 1500.
  const float r = Width + Height + Margin;
  auto point = [&](int32_t j) {
    return TPointInfo{PivotX + r * std::sin(samples[j]), PivotY - r * std::cos(samples[j]), alphas[j]};
  };
  // Fine steps from a little before the edge to its end, coarse ones elsewhere.
  for (int32_t j = 0; j < kSamples;) {
    // Looking ten steps ahead keeps a coarse triangle from reaching across the edge's start, which
    // would smear the soft band.
    const bool nearEdge = samples[j] + 10.0f * kSampleStep >= angle && samples[j] <= angle + Spread;
    const int32_t k = std::min(j + (nearEdge ? 1 : 10), kSamples);
    // The pivot has no angle of its own, so it takes the mean of its triangle's two rim values.
    // Naming k before j gives the triangles one common winding.
    const TPointInfo t[3] = {{PivotX, PivotY, (alphas[j] + alphas[k]) * 0.5f}, point(k), point(j)};
    sink_(t);
    j = k;
  }
}

TBroomUp::TBroomUp(float top, float height, float left, float width, float m, float soft, TTriangleSink sink)
    : TBroom(top, height, left, width, m, soft, std::move(sink)) {
  // a is the angle between the level line through the pivot and the line to a top corner; width
  // 800 and m 100 give atan(0.25), about 0.245. The sweep runs from the top right corner to the
  // top left one.
  const float a = std::atan(2 * m / width);
  Place(left + width / 2, top - m, height / 2 + m, a + kHalfPi, kThreeHalfPi - a);
}

TBroomRight::TBroomRight(float top, float height, float left, float width, float m, float soft, TTriangleSink sink)
    : TBroom(top, height, left, width, m, soft, std::move(sink)) {
  const float a = std::atan(2 * m / height);
  Place(left + width + m, top + height / 2, width / 2 + m, a + kPi, kTwoPi - a);
}

TBroomDown::TBroomDown(float top, float height, float left, float width, float m, float soft, TTriangleSink sink)
    : TBroom(top, height, left, width, m, soft, std::move(sink)) {
  CrossesNorth = true;
  const float a = std::atan(2 * m / width);
  Place(left + width / 2, top + height + m, height / 2 + m, a + kThreeHalfPi, kFiveHalfPi - a);
}

TBroomLeft::TBroomLeft(float top, float height, float left, float width, float m, float soft, TTriangleSink sink)
    : TBroom(top, height, left, width, m, soft, std::move(sink)) {
  const float a = std::atan(2 * m / height);
  Place(left - m, top + height / 2, width / 2 + m, a, kPi - a);
}

namespace {
float CornerReach(float width, float height, float m) { return std::hypot(height / 2 + m, width / 2 + m); }
}  // namespace

TBroomUpRight::TBroomUpRight(float top, float height, float left, float width, float m, float soft,
                             TTriangleSink sink)
    : TBroom(top, height, left, width, m, soft, std::move(sink)) {
  // From beyond the top right corner the extremes are the bottom right and the top left corner;
  // each atan is the angle by which m tilts the line off the upright or the level.
  Place(left + width + m, top - m, CornerReach(width, height, m), std::atan(m / (height + m)) + kPi,
        kThreeHalfPi - std::atan(m / (width + m)));
}

TBroomDownRight::TBroomDownRight(float top, float height, float left, float width, float m, float soft,
                                 TTriangleSink sink)
    : TBroom(top, height, left, width, m, soft, std::move(sink)) {
  Place(left + width + m, top + height + m, CornerReach(width, height, m), std::atan(m / (width + m)) + kThreeHalfPi,
        kTwoPi - std::atan(m / (height + m)));
}

TBroomDownLeft::TBroomDownLeft(float top, float height, float left, float width, float m, float soft,
                               TTriangleSink sink)
    : TBroom(top, height, left, width, m, soft, std::move(sink)) {
  Place(left - m, top + height + m, CornerReach(width, height, m), std::atan(m / (height + m)),
        kHalfPi - std::atan(m / (width + m)));
}

TBroomUpLeft::TBroomUpLeft(float top, float height, float left, float width, float m, float soft, TTriangleSink sink)
    : TBroom(top, height, left, width, m, soft, std::move(sink)) {
  Place(left - m, top - m, CornerReach(width, height, m), std::atan(m / (width + m)) + kHalfPi,
        kPi - std::atan(m / (height + m)));
}

Ref<TBroom> CreateBroom(int32_t index, float top, float height, float left, float width, float margin,
                        float softWidth, TBroom::TTriangleSink sink) {
  switch (index) {
    case 2: return MakeRef<TBroomRight>(top, height, left, width, margin, softWidth, std::move(sink));
    case 3: return MakeRef<TBroomDown>(top, height, left, width, margin, softWidth, std::move(sink));
    case 4: return MakeRef<TBroomLeft>(top, height, left, width, margin, softWidth, std::move(sink));
    case 5: return MakeRef<TBroomUpRight>(top, height, left, width, margin, softWidth, std::move(sink));
    case 6: return MakeRef<TBroomDownRight>(top, height, left, width, margin, softWidth, std::move(sink));
    case 7: return MakeRef<TBroomDownLeft>(top, height, left, width, margin, softWidth, std::move(sink));
    case 8: return MakeRef<TBroomUpLeft>(top, height, left, width, margin, softWidth, std::move(sink));
  }
  return MakeRef<TBroomUp>(top, height, left, width, margin, softWidth, std::move(sink));
}

// ---- TBroomEffect ---------------------------------------------------------------------------

TBroomEffect::TBroomEffect(int32_t index, float margin) : BroomMargin(margin), BroomIndex(index) {
  // 11 becomes the downward broom, reversed. 17 becomes 9, for which CreateBroom gives the upward
  // one.
  if (BroomIndex > 8) {
    Reverse = true;
    BroomIndex -= 8;
  }
}

void TBroomEffect::Dispose() {
  Broom.reset();
  inherited::Dispose();
}

void TBroomEffect::Draw(TEffController* controller) {
  DrawSweep(controller, [this] {
    // Built once, at the first draw; a later change of Rect, Border or the margin does not reach
    // an existing broom.
    if (!Broom) {
      Broom = CreateBroom(BroomIndex, float(Rect.Top), float(Rect.Bottom - Rect.Top), float(Rect.Left),
                          float(Rect.Right - Rect.Left), BroomMargin, Border,
                          [this](const TPointInfo (&t)[3]) { EmitCovering(t, true); });
      float end;
      Broom->GetAngles(StartAngle, end);
      SweepAngle = end - StartAngle;
    }
    float p = float(double(Time) * InvDuration);
    if (Reverse) p = 1.0f - p;
    Broom->Sweep(StartAngle + SweepAngle * p);
  });
}

}  // namespace qel
