/*
 * Checks the growing and shrinking shape filters by drawing them into a recording controller and
 * turning the result into a coverage image. For each shape a metric written independently of the
 * filter says how far the shape must reach to touch a point, and coverage is compared with it
 * pixel by pixel. Further tests check the soft band's ease table, both ends of the transition, the
 * reach and offset computed from the centre, and a border of zero.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>

#include "EffectTestFilters.h"
#include "effects/kvShapeFilter.h"

using namespace qel;
using namespace qel::test;

namespace {

const TRect kRect{0, 0, 200, 150};

TEST(ShapeFilter, EaseTablesFollowTheSCurveInSinglePrecision) {
  // The values mirror about the middle, so entries 1 and 13 add up to 255 (2.5919 + 252.4081). The
  // middle one is 127.0019 rather than 127.5, in line with its position lying just under the half.
  const float expected[15] = {0,        2.5919f,  10.3675f, 23.3269f, 41.47f,    64.7969f,  93.3075f, 127.0019f,
                              161.6924f, 190.2031f, 213.53f, 231.6731f, 244.6325f, 252.4081f, 255.0f};
  for (int i = 0; i < 15; i++) EXPECT_NEAR(BandEase()[size_t(i)], expected[i], 1e-3f) << i;
  EXPECT_LT(BandPositions()[7], 127.5f);
}

using Metric = std::function<float(float x, float y)>;

struct ShapeCase {
  std::string name;
  TEffectRecipe effect;
  Metric metric;  // the shape's reach at a point, in Rect pixels
};

std::vector<ShapeCase> ShapeCases() {
  auto centred = [](float (*m)(float, float)) { return [m](float x, float y) { return m(x - 100, y - 75); }; };
  // The centre is at 150 percent of the width, x = 300, which is 100 beyond the right edge. The
  // metric subtracts those 100, so reach starts at 0 where the circle first touches the slide.
  TEffectRecipe outside = Effect(3, {1});
  outside.Values = {{"centerx", 150}, {"centery", 50}};
  return {
      {"circle", Effect(3, {1}), centred([](float dx, float dy) { return std::hypot(dx, dy); })},
      {"shrinking circle", Effect(3, {1}, {1}), centred([](float dx, float dy) { return std::hypot(dx, dy); })},
      {"circle from outside", outside, [](float x, float y) { return std::hypot(x - 300, y - 75) - 100; }},
      {"diamond", Effect(3, {2}), centred([](float dx, float dy) { return std::fabs(dx) + std::fabs(dy); })},
      {"rectangle", Effect(3, {3}),
       centred([](float dx, float dy) { return std::max(std::fabs(dx), std::fabs(dy) * 200 / 150); })},
      {"shrinking rectangle", Effect(3, {3}, {1}),
       centred([](float dx, float dy) { return std::max(std::fabs(dx), std::fabs(dy) * 200 / 150); })},
      {"horizontal strips", Effect(4, {5}), centred([](float dx, float) { return std::fabs(dx); })},
      {"closing horizontal strips", Effect(4, {1}), centred([](float dx, float) { return std::fabs(dx); })},
      {"vertical strips", Effect(4, {6}), centred([](float, float dy) { return std::fabs(dy); })},
      {"wipe from the right", Effect(5, {4}), [](float x, float) { return 200 - x; }},
      {"diagonal from the top left", Effect(5, {8}), [](float x, float y) { return x + y; }},
      {"diagonal from the middle", Effect(4, {7}), [](float x, float y) { return std::fabs(x + y - 175); }},
  };
}

// Coverage of the shape: full inside the core, nothing beyond the outer reach, and between them
// a band that falls monotonically along the metric and passes one half near its middle.
TEST(ShapeFilter, ShapesCoverByTheirMetricWithAMonotonicSoftBand) {
  for (const ShapeCase& c : ShapeCases()) {
    Ref<TDrawFilter> f = Build(c.effect, kRect, 0.1f);
    auto* shape = As<TCommonFilter>(f.get());
    ASSERT_TRUE(shape) << c.name;
    for (double p : {0.3, 0.6}) {
      const TCanvas cover = CoverageOf(*DrawAt(*f, p), 200, 150);
      // Progress goes through a float time first, so that r carries the same rounding as a drawn
      // time. The circle has MaxRadius 145, so at 0.3 r is 43.5; with a border of 20 the full core
      // ends at 23.5. A reversed shape counts back from MaxRadius.
      float r = float(double(shape->MaxRadius) * (double(float(p * kDuration)) / kDuration));
      if (shape->Reverse) r = shape->MaxRadius - r;
      const float inner = r - shape->Border;
      // Bins are one pixel of metric wide, and the map's key order makes the loop below walk from
      // the core outwards.
      std::map<int, std::pair<double, int>> bins;  // metric bin -> (sum, count)
      for (int32_t y = 0; y < 150; y++) {
        for (int32_t x = 0; x < 200; x++) {
          const float m = c.metric(x + 0.5f, y + 0.5f);
          const float share = cover.At(x, y).R;
          if (m < inner - 1.5f) {
            ASSERT_EQ(share, 1.0f) << c.name << " @" << p << " " << x << "," << y;
          }
          if (m > r + 1.5f) {
            ASSERT_EQ(share, 0.0f) << c.name << " @" << p << " " << x << "," << y;
          }
          if (m >= inner && m <= r) {
            auto& bin = bins[int(std::floor(m - inner))];
            bin.first += share;
            bin.second++;
          }
        }
      }
      ASSERT_FALSE(bins.empty()) << c.name;
      // Starts above the largest possible share, so the first bin passes whatever its mean is.
      double last = 2.0;
      for (const auto& [k, bin] : bins) {
        const double mean = bin.first / bin.second;
        EXPECT_LE(mean, last + 0.03) << c.name << " @" << p << " bin " << k;
        last = mean;
        // With a border of 20 this is bin 10, the middle of the band. If no pixel falls into that
        // bin, the check does not run.
        if (k == int(shape->Border / 2)) {
          EXPECT_NEAR(mean, 0.5, 0.1) << c.name << " @" << p;
        }
      }
    }
  }
}

TEST(ShapeFilter, ProgressEndsShowOneSlideOnly) {
  for (const ShapeCase& c : ShapeCases()) {
    Ref<TDrawFilter> f = Build(c.effect, kRect, 0.1f);
    const bool reverse = f->Reverse;
    const TCanvas start = CoverageOf(*DrawAt(*f, 0.0), 200, 150);
    const TCanvas end = CoverageOf(*DrawAt(*f, 1.0), 200, 150);
    for (size_t i = 0; i < start.Pixels.size(); i++) {
      ASSERT_EQ(start.Pixels[i].R, reverse ? 1.0f : 0.0f) << c.name;
      ASSERT_EQ(end.Pixels[i].R, reverse ? 0.0f : 1.0f) << c.name;
    }
  }
}

TEST(ShapeFilter, ReachAndOffsetsFollowTheCentre) {
  struct Case {
    const char* name;
    TEffectRecipe effect;
    float maxRadius;
  };
  TEffectRecipe corner = Effect(3, {2});
  corner.Values = {{"centerx", 0}, {"centery", 0}};
  TEffectRecipe outside = Effect(3, {3});
  outside.Values = {{"centerx", -50}, {"centery", 50}};
  // Each reach is the distance to the farthest point plus the border of 20, so the soft band has
  // left the slide at the end. The circle needs hypot(100, 75) = 125. The rectangle centred at x =
  // -100 spans 300 to the right edge, less the offset of 100 to the left edge, which leaves 200.
  const Case cases[] = {
      {"circle", Effect(3, {1}), 125.0f + 20.0f},
      {"diamond from a corner", corner, 350.0f + 20.0f},
      {"rectangle beside the slide", outside, 200.0f + 20.0f},
      {"middle diagonal", Effect(4, {3}), 175.0f + 20.0f},
      {"corner diagonal", Effect(5, {1}), 350.0f + 20.0f},
  };
  for (const Case& c : cases) {
    Ref<TDrawFilter> f = Build(c.effect, kRect, 0.1f);
    EXPECT_FLOAT_EQ(As<TCommonFilter>(f.get())->MaxRadius, c.maxRadius) << c.name;
  }
  Ref<TDrawFilter> beside = Build(outside, kRect, 0.1f);
  EXPECT_FLOAT_EQ(As<TSquareFilter>(beside.get())->Offset, 100.0f);
  // Odd width plus height: the middle diagonal starts from the truncated half.
  Ref<TDrawFilter> odd = Build(Effect(4, {3}), TRect{0, 0, 201, 150}, 0.1f);
  EXPECT_EQ(As<TDiagLines>(odd.get())->TopOffset, 175.0f);
  TEffectRecipe far = Effect(3, {1});
  far.Values = {{"centerx", 150}};
  Ref<TDrawFilter> ring = Build(far, kRect, 0.1f);
  EXPECT_EQ(As<TCircleFilter>(ring.get())->Segments, 256);
  EXPECT_FLOAT_EQ(As<TCircleFilter>(ring.get())->Offset, 100.0f);
}

TEST(ShapeFilter, ZeroBorderDrawsTheCoreAndOneBandOfNoWidth) {
  Ref<TDrawFilter> f = Build(Effect(4, {5}), kRect, 0.0f);
  Ref<TRecordingController> rec = DrawAt(*f, 0.5);
  const TCanvas cover = CoverageOf(*rec, 200, 150);
  // Without a border the reach is 100, so at half time it is 50 and pixels 50 to 149 are covered.
  // Pixel centres lie at halves and cannot fall exactly on the edge. One row is enough, as the
  // strips do not depend on y.
  for (int32_t x = 0; x < 200; x++) EXPECT_EQ(cover.At(x, 70).R, std::fabs(x + 0.5f - 100) < 50 ? 1.0f : 0.0f) << x;
}

}  // namespace
