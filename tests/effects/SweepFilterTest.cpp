#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "EffectTestFilters.h"
#include "effects/ArrowGenerator.h"
#include "effects/BroomGenerator.h"

using namespace qel;
using namespace qel::test;

namespace {

const TRect kRect{0, 0, 320, 240};
constexpr double kTwoPi = 2 * std::numbers::pi;

// The angle of a point about a centre, clockwise from straight up, in [0, 2 pi).
double ClockAngle(double x, double y, double cx, double cy) {
  const double a = std::atan2(x - cx, cy - y);
  return a < 0 ? a + kTwoPi : a;
}

// Distance from a point to the ray from the centre at a clock angle.
double RayDistance(double x, double y, double cx, double cy, double angle) {
  const double dx = std::sin(angle), dy = -std::cos(angle);
  const double along = (x - cx) * dx + (y - cy) * dy;
  if (along <= 0) return std::hypot(x - cx, y - cy);
  return std::fabs((x - cx) * dy - (y - cy) * dx);
}

TEST(SweepFilter, CurveIsTheSymmetricQuadraticAndClampsItsIndex) {
  const auto& c = SweepCurve();
  for (int i = 0; i <= 11; i++) EXPECT_EQ(c[size_t(i)], 0) << i;
  const std::pair<int, int> values[] = {{12, 1}, {64, 32}, {127, 126}, {128, 129}, {191, 223}, {255, 255}};
  for (auto [i, v] : values) EXPECT_EQ(c[size_t(i)], v) << i;
  for (int i = 0; i < 256; i++) EXPECT_EQ(c[size_t(i)] + c[size_t(255 - i)], 255) << i;
  // Rounded half to even; out of range and NaN stay inside the table.
  const std::pair<double, float> at[] = {{-1e30, 0},   {-0.6, 0},   {63.5, 32},  {64.4, 32},     {127.5, 129},
                                         {255.4, 255}, {300, 255}, {1e30, 255}, {std::nan(""), 0}};
  for (auto [index, v] : at) EXPECT_EQ(SweepCurveAt(index), v) << index;
}

// The new slide's share of every pixel follows the wedge from twelve o'clock to the hand: whole
// away from both soft bands, and in total the wedge's share of the rectangle, the level hand at a
// quarter and three quarters of the turn included. Counter-clockwise is the mirror image.
TEST(SweepFilter, ClockCoversTheWedgeAndMirrorsCounterClockwise) {
  const double progresses[] = {0.0, 0.05, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 0.95, 1.0};
  const float border = 16.0f;
  Ref<TDrawFilter> cw = Build(Effect(2, {5}), kRect, border / 320.0f);
  Ref<TDrawFilter> ccw = Build(Effect(2, {5}, {2}), kRect, border / 320.0f);
  ASSERT_STREQ(cw->ClassName(), "TClockEffect");
  ASSERT_TRUE(As<TClockEffect>(ccw.get())->CounterClockwise);
  for (double p : progresses) {
    const std::string label = "progress " + std::to_string(p);
    Ref<TRecordingController> rec = DrawAt(*cw, p);
    for (float v : CollectValues(*rec).Positions) ASSERT_LT(std::fabs(v), 20000.0f) << label;
    const TCanvas a = CoverageOf(*rec, 320, 240);
    const TCanvas b = CoverageOf(*DrawAt(*ccw, p), 320, 240);
    const double theta = p * kTwoPi;
    double sum = 0, wedge = 0, mirrorError = 0;
    int32_t wrong = 0;
    for (int32_t y = 0; y < 240; y++) {
      for (int32_t x = 0; x < 320; x++) {
        const double px = x + 0.5, py = y + 0.5, cover = a.At(x, y).R;
        sum += cover;
        const bool inside = ClockAngle(px, py, 160, 120) < theta;
        wedge += inside;
        mirrorError += std::fabs(b.At(319 - x, y).R - cover);
        const bool farFromEdges =
            RayDistance(px, py, 160, 120, 0) > border && RayDistance(px, py, 160, 120, theta) > border;
        if (farFromEdges && std::fabs(cover - (inside ? 1.0 : 0.0)) > 0.01) wrong++;
      }
    }
    const double n = 320.0 * 240.0;
    EXPECT_NEAR(sum / n, wedge / n, 0.01) << label;
    EXPECT_EQ(wrong, 0) << label;
    EXPECT_LT(mirrorError / n, 0.002) << label;
  }
}

// At the level hand the band across runs from the unswept edge (old slide, covering 255) to the
// swept one (new slide, 0) without leaving the table or folding back.
TEST(SweepFilter, LevelHandBandRunsFromOldToNew) {
  for (double angle : {kTwoPi / 4, kTwoPi * 3 / 4}) {
    for (float a : {float(angle), std::nextafter(float(angle), 0.0f), std::nextafter(float(angle), 10.0f)}) {
      TArrow arrow(0, 240, 0, 320, 160, 120, 20, [](const TPointInfo (&)[3]) {});
      arrow.Draw(a);
      // Along the hand, well clear of the twelve-o'clock band, across from d = +10 to -10.
      const double hx = 160 + 100 * std::sin(a), hy = 120 - 100 * std::cos(a);
      float last = 256;
      for (int32_t k = 0; k <= 20; k++) {
        const double d = 10.0 - k;
        const float v = arrow.VertexAlpha(float(hx + d * std::cos(a)), float(hy + d * std::sin(a)));
        ASSERT_TRUE(v >= 0 && v <= 255) << a << " " << d;
        EXPECT_LE(v, last) << a << " " << d;
        last = v;
        if (k == 0) EXPECT_EQ(v, 255) << a;
        if (k == 20) EXPECT_EQ(v, 0) << a;
      }
    }
  }
}

// The broom's soft edge is a straight line through its pivot: every pixel whose direction from
// the pivot lies at the edge's middle angle shows the new slide by half, whatever its distance;
// pixels in swept directions show it whole and those beyond the edge not at all.
TEST(SweepFilter, BroomEdgeRunsThroughItsPivot) {
  for (int32_t index = 1; index <= 8; index++) {
    for (float margin : {0.0f, 28.0f}) {
      Ref<TBroomEffect> f = MakeRef<TBroomEffect>(index, margin);
      f->Init(kRect, kDuration, 24.0f);
      f->DrawRect = kRect;
      for (double p : {0.3, 0.5, 0.7}) {
        const TCanvas c = CoverageOf(*DrawAt(*f, p), 320, 240);
        const TBroom& broom = *f->Broom;
        const std::string label = std::string(broom.ClassName()) + " margin " + std::to_string(margin) + " @" +
                                  std::to_string(p);
        const double angle = f->StartAngle + f->SweepAngle * p, mid = angle + broom.Spread / 2;
        int32_t onEdge = 0, swept = 0, ahead = 0;
        double nearest = 1e9, farthest = 0;
        for (int32_t y = 0; y < 240; y++) {
          for (int32_t x = 0; x < 320; x++) {
            double a = ClockAngle(x + 0.5, y + 0.5, broom.PivotX, broom.PivotY);
            if (broom.CrossesNorth && a < std::numbers::pi) a += kTwoPi;
            const double cover = c.At(x, y).R;
            // Within the edge the share depends on the direction alone, along the S-curve; the
            // fan samples it every 0.36 degrees, which a narrow edge shows as steps.
            const double t = (a - angle) / broom.Spread;
            if (t > 0.25 && t < 0.75) {
              onEdge++;
              const double r = std::hypot(x + 0.5 - broom.PivotX, y + 0.5 - broom.PivotY);
              nearest = std::min(nearest, r);
              farthest = std::max(farthest, r);
              const double i = t * 255, curve = i < 127.5 ? i * i / 128 : 255 - (255 - i) * (255 - i) / 128;
              EXPECT_NEAR(cover, 1 - curve / 255, 0.13) << label << " at " << x << "," << y;
            } else if (a < angle - 0.01) {
              swept++;
              EXPECT_GT(cover, 0.98) << label << " at " << x << "," << y;
            } else if (a > angle + broom.Spread + 0.01) {
              ahead++;
              EXPECT_LT(cover, 0.02) << label << " at " << x << "," << y;
            }
          }
        }
        EXPECT_GT(onEdge, 200) << label;
        EXPECT_GT(farthest - nearest, 100) << label;
        EXPECT_GT(swept, 1000) << label;
        EXPECT_GT(ahead, 1000) << label;
      }
    }
  }
}

// The sweep starts with its soft edge just outside the rectangle and ends just past it; reversed,
// it runs backwards over the old slide.
TEST(SweepFilter, BroomStartsAndEndsOutsideTheRectangle) {
  for (int32_t index = 1; index <= 16; index++) {
    Ref<TBroomEffect> f = MakeRef<TBroomEffect>(index, 20.0f);
    f->Init(kRect, kDuration, 24.0f);
    f->DrawRect = kRect;
    EXPECT_EQ(f->Reverse, index > 8);
    EXPECT_EQ(f->BroomIndex, (index - 1) % 8 + 1);
    for (double p : {0.0, 1.0}) {
      const TCanvas c = CoverageOf(*DrawAt(*f, p), 320, 240);
      double sum = 0;
      for (const TRGB& px : c.Pixels) sum += px.R;
      const double expected = (p == 1.0) != f->Reverse ? 1.0 : 0.0;
      EXPECT_NEAR(sum / double(c.Pixels.size()), expected, 0.002) << index << " @" << p;
    }
  }
  Ref<TBroomEffect> down = MakeRef<TBroomEffect>(3, 0.0f);
  down->Init(kRect, kDuration, 0.0f);
  down->DrawRect = kRect;
  DrawAt(*down, 0.5);
  EXPECT_TRUE(down->Broom->CrossesNorth);
  EXPECT_EQ(down->Broom->Spread, 0.0f);
  EXPECT_NEAR(down->StartAngle, 3 * std::numbers::pi / 2, 1e-6);
  EXPECT_NEAR(down->StartAngle + down->SweepAngle, 5 * std::numbers::pi / 2, 1e-6);
}

}  // namespace
