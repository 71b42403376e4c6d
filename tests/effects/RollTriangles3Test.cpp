#include <gtest/gtest.h>

#include <cmath>

#include "EffectTestFilters.h"
#include "effects/RollTriangles3.h"

using namespace qel;
using namespace qel::test;

namespace {

const TRect kRect{0, 0, 200, 150};

// Flat cells leave their vertices in place; turned ones lie on the cylinder of the roll line
// (no farther from it than the radius while within the wrap); every shade within 50..255.
TEST(RollEffect, FlatPartsStayTurnedPartsWrapTheCylinder) {
  for (int32_t item : {2, 4, 5, 7}) {
    TEffectRecipe e = Effect(9, {item});
    e.Values = {{"radius", 0.1}};
    Ref<TDrawFilter> f = Build(e, kRect);
    auto* roll = As<TRollEffect2>(f.get());
    ASSERT_TRUE(roll);
    EXPECT_EQ(roll->Kind, 14);
    for (double p : {0.2, 0.5, 0.8}) {
      Ref<TRecordingController> rec = DrawAt(*f, p);
      const TRoller3& roller = *roll->Roller;
      int32_t flat = 0, turned = 0;
      for (const TRecordedBatch& b : rec->Batches) {
        for (const TRecordedTriangle& t : b.Triangles) {
          ASSERT_EQ(t.Kind, TriangleKind::Tex3D);
          for (int i = 0; i < 3; i++) {
            const float shade = t.Points[i].Value;
            ASSERT_TRUE(shade >= 50.0f - 1e-3f && shade <= 255.0f + 1e-3f) << shade;
            const bool alongX = roller.DirY == 0;
            const float along = alongX ? t.Points[i].X : t.Points[i].Y;
            const float mapped = alongX ? t.Dest3D[i].X : t.Dest3D[i].Y;
            const float dir = alongX ? roller.DirX : roller.DirY;
            const float past = (along - roller.Position) * dir;
            if (past <= 0) {
              EXPECT_EQ(t.Dest3D[i].X, t.Points[i].X);
              EXPECT_EQ(t.Dest3D[i].Y, t.Points[i].Y);
              flat++;
            } else if (past <= roller.Radius * roller.Angle) {
              EXPECT_LE(std::fabs(mapped - roller.Position), roller.Radius + 0.01f) << item << " @" << p;
              turned++;
            }
          }
        }
      }
      EXPECT_GT(flat, 0);
      EXPECT_GT(turned, 0);
    }
  }
}

TEST(RollEffect, RadiusStepAndRangeFromTheRecord) {
  struct Case {
    double radius;
    int32_t pixels, step;
  } cases[] = {{0.0, 2, 3}, {0.5, 100, 8}, {0.495, 99, 9}, {0.146, 29, 3}};
  for (const Case& c : cases) {
    TEffectRecipe e = Effect(9, {2});
    e.Values = {{"radius", c.radius}};
    Ref<TDrawFilter> f = Build(e, kRect);
    auto* roll = As<TRollEffect2>(f.get());
    DrawAt(*f, 0.5);
    EXPECT_EQ(roll->Radius, c.pixels) << c.radius;
    EXPECT_EQ(roll->Roller->Step, c.step) << c.radius;
  }
  // Upwards (direction 4, rolling along -y): the line starts a radius below the bottom edge.
  TEffectRecipe e = Effect(9, {2});
  e.Values = {{"radius", 0.1}};
  Ref<TDrawFilter> up = Build(e, kRect);
  DrawAt(*up, 0.0);
  EXPECT_EQ(As<TRollEffect2>(up.get())->RangeStart, 170.0f);
  EXPECT_EQ(As<TRollEffect2>(up.get())->RangeEnd, 0.0f);
  // Action 2 rolls the old slide up, along the opposite axis direction and with the range
  // exchanged: it ends a radius beyond the top edge.
  TEffectRecipe back = Effect(9, {2}, {2});
  back.Values = {{"radius", 0.1}};
  Ref<TDrawFilter> reversed = Build(back, kRect);
  DrawAt(*reversed, 0.0);
  EXPECT_TRUE(reversed->Reverse);
  EXPECT_EQ(As<TRollEffect2>(reversed.get())->RangeStart, 150.0f);
  EXPECT_EQ(As<TRollEffect2>(reversed.get())->RangeEnd, -20.0f);
  // Nothing of the incoming sheet is flat at the start.
  Ref<TRecordingController> start = DrawAt(*up, 0.0);
  for (const TRecordedBatch& b : start->Batches)
    for (const TRecordedTriangle& t : b.Triangles)
      for (int i = 0; i < 3; i++) EXPECT_NE(t.Dest3D[i].Y, t.Points[i].Y);
}

TEST(RollEffect, BackColourIsDarkenedByTheShade) {
  TEffectRecipe e = Effect(9, {2});
  e.Values = {{"radius", 0.2}, {"usecolor", 1}, {"color", 0x80FF40}};
  Ref<TDrawFilter> f = Build(e, kRect);
  Ref<TRecordingController> rec = DrawAt(*f, 0.5);
  int32_t colored = 0;
  for (const TRecordedBatch& b : rec->Batches) {
    for (const TRecordedTriangle& t : b.Triangles) {
      if (t.Kind != TriangleKind::Color3D) continue;
      EXPECT_FALSE(b.Textured || b.Modulate);
      for (TColor32 c : t.Colors) {
        const uint32_t red = (c >> 16) & 0xFF, green = (c >> 8) & 0xFF, blue = c & 0xFF;
        EXPECT_EQ(c >> 24, 0xFFu);
        EXPECT_LE(red, 0x80u * 255 / 256);
        EXPECT_GE(green, 255u * 50 / 256);
        EXPECT_EQ(blue * 2 / 0x40, green * 2 / 0xFF) << std::hex << c;
      }
      colored++;
    }
  }
  EXPECT_GT(colored, 0);
}

TEST(RollEffect, AtShade128TheBackColourIsHalfOfEachByte) {
  TEffectRecipe e = Effect(9, {2});
  // An odd blue byte shows that the halving truncates.
  e.Values = {{"radius", 0.2}, {"usecolor", 1}, {"color", 0x80FF41}};
  Ref<TDrawFilter> f = Build(e, kRect);
  DrawAt(*f, 0.5);  // the first frame makes the roller
  auto* roll = static_cast<TRollEffect2*>(f.get());
  ASSERT_TRUE(roll->Roller);
  roll->Roller->ShadeMin = roll->Roller->ShadeMax = 128;
  Ref<TRecordingController> rec = DrawAt(*f, 0.5);
  int32_t colored = 0;
  for (const TRecordedBatch& b : rec->Batches)
    for (const TRecordedTriangle& t : b.Triangles) {
      if (t.Kind != TriangleKind::Color3D) continue;
      for (TColor32 c : t.Colors) EXPECT_EQ(c, 0xFF407F20u) << std::hex << c;
      colored++;
    }
  EXPECT_GT(colored, 0);
}

}  // namespace
