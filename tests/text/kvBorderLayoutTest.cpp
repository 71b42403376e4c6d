/*
 * Checks which part of a 200 by 100 picture the aspect, zoom, offset and crop settings select, and
 * what border width comes back with it. Ordinary settings run from a table, followed by numbers
 * that are not finite and an empty picture. A last test pins which fields count when two settings
 * are compared.
 */
#include "text/kvBorderLayout.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qel;

namespace {

TEST(BorderLayout, SourceRectangles) {
  auto aspect = [](float a, float zoom, TFloatPoint offset) {
    TBorderParams p;
    p.EnableAspect = 1;
    p.Aspect = a;
    p.Zoom = zoom;
    p.Offset = offset;
    return p;
  };
  TBorderParams crop;
  crop.EnableCrop = 1;
  crop.CropRect[0] = 10, crop.CropRect[2] = 10;
  TBorderParams bordered = aspect(1, 100, {0, 0});
  bordered.EnableBorder = 1;
  bordered.BorderWidth = 10;
  // Zoom 50 shrinks the 100 by 100 square to 50 by 50, which centred starts at 75, 25. That leaves
  // 75 pixels on each side, so offset 100 moves it the whole way to 150, and -300 acts as -100 and
  // moves it to 0.
  const struct {
    TBorderParams params;
    float scaleX;
    TFloatRect rect;
    float border;
  } cases[] = {
      {aspect(1, 100, {0, 0}), 1, {50, 0, 150, 100}, 0},
      {aspect(1, 50, {100, 0}), 1, {150, 25, 200, 75}, 0},
      {aspect(1, 50, {-300, 300}), 1, {0, 50, 50, 100}, 0},  // offsets clamp to 100
      {aspect(1, 0, {0, 0}), 1, {50, 0, 150, 100}, 0},       // zoom 0 is 100
      {aspect(1, 100, {0, 0}), 2, {75, 0, 125, 100}, 0},     // columns stretched twice
      {aspect(1, 100, {0, 0}), 0, {50, 0, 150, 100}, 0},     // no stretch given: 1
      {crop, 1, {20, 0, 180, 100}, 0},
      {bordered, 1, {50, 0, 150, 100}, 10},
  };
  for (const auto& c : cases) {
    TFloatRect r;
    // Starts at -1 so that an expected 0 proves the call wrote the border.
    float b = -1;
    ComputeBorderLayout(r, c.params, 200, 100, c.scaleX, b);
    EXPECT_TRUE(FloatRectsEqual(r, c.rect)) << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom;
    EXPECT_FLOAT_EQ(b, c.border);
  }
  // Values no show writes but formulas may make: the picture's own ratio, no zoom, no offset.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (const TBorderParams& p : {aspect(nan, 100, {0, 0}), aspect(1, nan, {nan, 0}), aspect(inf, 100, {0, 0})}) {
    TFloatRect r;
    float b = -1;
    ComputeBorderLayout(r, p, 200, 100, 1, b);
    EXPECT_TRUE(FloatRectsEqual(r, TFloatRect{0, 0, 200, 100}) || FloatRectsEqual(r, TFloatRect{50, 0, 150, 100}))
        << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom;
    EXPECT_EQ(b, 0);
  }
  TBorderParams wide = bordered;
  wide.BorderWidth = inf;
  TFloatRect r;
  float b;
  ComputeBorderLayout(r, wide, 200, 100, 1, b);
  EXPECT_EQ(b, 0);
  // An empty picture answers itself.
  ComputeBorderLayout(r, crop, 0, 0, 1, b);
  EXPECT_TRUE(FloatRectsEqual(r, TFloatRect{0, 0, 0, 0}));
}

TEST(BorderLayout, EqualityIgnoresTheText) {
  TBorderParams a, b;
  b.Text = u"other";
  EXPECT_TRUE(BorderParamsEqual(a, b));
  b.CropRect[3] = 1;
  EXPECT_FALSE(BorderParamsEqual(a, b));
  // Copied afresh so that the colour is the only difference left.
  b = a;
  b.BorderColor = 0x00FFFFFF;
  EXPECT_FALSE(BorderParamsEqual(a, b));
}

}  // namespace
