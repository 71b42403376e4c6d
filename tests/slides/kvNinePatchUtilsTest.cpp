#include "slides/kvNinePatchUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "common/ReviewFolder.h"
#include "foundation/zuExceptions.h"
#include "imaging/kvPixelFormat.h"
#include "qelfx/PngFile.h"

using namespace qel;

namespace {

TFColorA& At(TDirectBitmap* b, int32_t x, int32_t y) { return reinterpret_cast<TFColorA*>(b->RowBytes(y))[x]; }

// A w x h skin whose cells differ: each pixel's red is its column, green its row, blue the
// cell's number (1..9), opaque; the centre cell optionally one colour.
Ref<TDirectBitmap> Skin(int32_t w, int32_t h, int32_t margin, bool uniformCentre, uint8_t centreAlpha = 255) {
  Ref<TDirectBitmap> b = MakeRef<TDirectBitmap>(w, h, pfA8R8G8B8);
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) {
      const int32_t col = x < margin ? 0 : x < w - margin ? 1 : 2, row = y < margin ? 0 : y < h - margin ? 1 : 2;
      At(b.get(), x, y) = {uint8_t(1 + row * 3 + col), uint8_t(y), uint8_t(x), 255};
      if (uniformCentre && row == 1 && col == 1) At(b.get(), x, y) = {50, 60, 70, centreAlpha};
    }
  return b;
}

Ref<TDirectBitmap> Target(int32_t w, int32_t h, uint32_t fill = 0) {
  Ref<TDirectBitmap> t = MakeRef<TDirectBitmap>(w, h, pfA8R8G8B8);
  t->FillRect(t->BoundsRect(), fill);
  return t;
}

TEST(NinePatch, GridLines) {
  struct Case {
    int32_t Lo, Hi, M1, M2;
    int32_t Lines[4];
  } cases[] = {
      {0, 100, 10, 10, {0, 10, 90, 100}},
      {0, 30, 20, 20, {0, 15, 15, 30}},  // margins wider than the area meet at the middle
      {5, 45, 0, 0, {5, 5, 45, 45}},
      {0, 10, 30, 0, {0, 10, 10, 10}},
      {0, 7, 5, 5, {0, 3, 3, 7}},        // (0 + 5 + 7 - 5) div 2
      // Margins of a broken skin stay inside the area.
      {0, 50, -2147483647 - 1, 2147483647, {0, 0, 0, 50}},
      {-10, 50, 2147483647, -5, {-10, 50, 50, 50}},
  };
  for (const Case& c : cases)
    for (int32_t k = 0; k < 4; k++)
      EXPECT_EQ(PatchCoord(k, c.Lo, c.Hi, c.M1, c.M2), c.Lines[k]) << c.Hi << "," << c.M1 << " line " << k;
  EXPECT_EQ(PatchCoord(7, 0, 100, 10, 10), 100);
  TRect r;
  CellRect(r, 2, 1, {0, 0, 100, 40}, {10, 10, 10, 10});
  EXPECT_EQ(r, (TRect{90, 10, 100, 30}));
}

TEST(NinePatch, CornersCopyEdgesStretch) {
  // A 30 x 30 patch with margins 10 into 100 x 40.
  T9Patch patch;
  Ref<TDirectBitmap> skin = Skin(30, 30, 10, false);
  SetNinePatchFull(patch, skin.get(), 10, 10, 10, 10);
  EXPECT_EQ(patch.Flags, 0);
  Ref<TDirectBitmap> t = Target(100, 40);
  Draw9PatchToBitmap(t.get(), patch);
  // Corners are copied pixel for pixel.
  for (int32_t y = 0; y < 10; y++)
    for (int32_t x = 0; x < 10; x++) {
      EXPECT_EQ(At(t.get(), x, y), At(skin.get(), x, y));
      EXPECT_EQ(At(t.get(), 90 + x, 30 + y), At(skin.get(), 20 + x, 20 + y));
    }
  // The top edge stretches source columns 10..19 over 80 columns: ends exact, middle between.
  EXPECT_EQ(At(t.get(), 10, 3).R, 10);
  EXPECT_EQ(At(t.get(), 89, 3).R, 19);
  EXPECT_EQ(At(t.get(), 50, 3).B, 2);
  EXPECT_EQ(At(t.get(), 50, 3).G, 3);  // rows are not stretched in the top edge
  for (int32_t x = 11; x < 90; x++) EXPECT_LE(At(t.get(), x - 1, 3).R, At(t.get(), x, 3).R) << x;
  // The centre cell stretches both ways: 10 rows over 20, 10 columns over 80.
  EXPECT_EQ(At(t.get(), 10, 10), At(skin.get(), 10, 10));
  EXPECT_EQ(At(t.get(), 89, 29), At(skin.get(), 19, 19));
  EXPECT_EQ(At(t.get(), 50, 20).B, 5);
}

TEST(NinePatch, MarginsWiderThanTheDestination) {
  // Margins 20 and 20 on 30 pixels: no centre column, side cells 15 wide (stretched from 20).
  T9Patch patch;
  Ref<TDirectBitmap> skin = Skin(40, 40, 20, false);
  SetNinePatchFull(patch, skin.get(), 20, 0, 20, 0);
  Ref<TDirectBitmap> t = Target(30, 40);
  Draw9PatchToBitmap(t.get(), patch);
  EXPECT_EQ(At(t.get(), 14, 5).B % 3, 1);  // left column of cells
  EXPECT_EQ(At(t.get(), 15, 5).B % 3, 0);  // right column of cells
  EXPECT_EQ(At(t.get(), 0, 5).R, 0);
  EXPECT_EQ(At(t.get(), 14, 5).R, 19);
  EXPECT_EQ(At(t.get(), 15, 5).R, 20);
  EXPECT_EQ(At(t.get(), 29, 5).R, 39);
}

TEST(NinePatch, UniformCentres) {
  // One colour in the centre is drawn as a fill; with alpha 0 nothing is drawn there, with alpha
  // between it blends.
  Ref<TDirectBitmap> skin = Skin(30, 30, 10, true);
  T9Patch patch;
  SetNinePatchFull(patch, skin.get(), 10, 10, 10, 10);
  EXPECT_EQ(patch.Flags, kNinePatchUniformCentre);
  Ref<TDirectBitmap> t = Target(60, 60, 0xFF0000FF);
  Draw9PatchToBitmap(t.get(), patch);
  EXPECT_EQ(At(t.get(), 30, 30), (TFColorA{50, 60, 70, 255}));
  for (uint8_t alpha : {uint8_t(0), uint8_t(128)}) {
    Ref<TDirectBitmap> clear = Skin(30, 30, 10, true, alpha);
    SetNinePatchFull(patch, clear.get(), 10, 10, 10, 10);
    EXPECT_EQ(patch.Flags, kNinePatchUniformCentre);
    Ref<TDirectBitmap> u = Target(60, 60, 0xFF0000FF);
    Draw9PatchToBitmap(u.get(), patch);
    const TFColorA c = At(u.get(), 30, 30);
    if (alpha == 0) {
      EXPECT_EQ(c, (TFColorA{255, 0, 0, 255}));
    } else {
      EXPECT_EQ(c.A, 255);
      EXPECT_GT(c.B, 50);
      EXPECT_LT(c.B, 255);
    }
  }
}

TEST(NinePatch, DestinationsOutsideTheTargetAndClipping) {
  Ref<TDirectBitmap> skin = Skin(30, 30, 10, false);
  T9Patch patch;
  SetNinePatchFull(patch, skin.get(), 10, 10, 10, 10);
  // Starting 20 columns left of the target: the visible columns are those of the whole drawing.
  Ref<TDirectBitmap> whole = Target(100, 40), shifted = Target(80, 40);
  Draw9PatchToBitmap(whole.get(), patch);
  DrawNinePatch(shifted.get(), {-20, 0, 80, 40}, {-20, 0, 80, 40}, patch);
  for (int32_t y = 0; y < 40; y++)
    for (int32_t x = 0; x < 80; x++) ASSERT_EQ(At(shifted.get(), x, y), At(whole.get(), x + 20, y)) << x << "," << y;
  // A destination running past the right and bottom edges stays inside the target.
  Ref<TDirectBitmap> small = Target(20, 20);
  DrawNinePatch(small.get(), {5, 5, 300, 300}, {0, 0, 1000, 1000}, patch);
  EXPECT_EQ(At(small.get(), 5, 5), At(skin.get(), 0, 0));
  // The clip keeps everything else as it was.
  Ref<TDirectBitmap> clipped = Target(100, 40, 0xFF00FF00);
  DrawNinePatch(clipped.get(), {0, 0, 100, 40}, {40, 0, 60, 40}, patch);
  EXPECT_EQ(At(clipped.get(), 39, 20), (TFColorA{0, 255, 0, 255}));
  EXPECT_EQ(At(clipped.get(), 40, 20), At(whole.get(), 40, 20));
  EXPECT_EQ(At(clipped.get(), 60, 20), (TFColorA{0, 255, 0, 255}));
}

TEST(NinePatch, EmptyPatchesAndWrongFormats) {
  T9Patch patch;
  Clear9Patch(patch);
  Clear9Patch(patch);
  EXPECT_EQ(patch.Bitmap, nullptr);
  Ref<TDirectBitmap> t = Target(10, 10, 0xFF123456);
  Draw9PatchToBitmap(t.get(), patch);
  EXPECT_EQ(At(t.get(), 5, 5), (TFColorA{0x56, 0x34, 0x12, 255}));
  Ref<TDirectBitmap> skin = Skin(30, 30, 10, false);
  SetNinePatch(patch, skin.get(), {5, 5, 5, 20}, 1, 1, 1, 1);  // an empty rectangle
  EXPECT_EQ(patch.Bitmap, nullptr);
  // A part of a picture becomes the patch; the caller's picture is not kept.
  SetNinePatch(patch, skin.get(), {10, 0, 30, 30}, 2, 2, 2, 2);
  EXPECT_EQ(patch.Source, (TRect{0, 0, 20, 30}));
  EXPECT_EQ(At(patch.Bitmap.get(), 0, 0), At(skin.get(), 10, 0));
  Ref<TDirectBitmap> rgb = MakeRef<TDirectBitmap>(10, 10, pfR8G8B8);
  try {
    Draw9PatchToBitmap(rgb.get(), patch);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "Assertion failed (kvNinePatchUtils, line 319)");
  }
}

// A picture to look at: a rounded skin stretched to a wide button.
TEST(NinePatch, WritesReviewPicture) {
  Ref<TDirectBitmap> skin = MakeRef<TDirectBitmap>(24, 24, pfA8R8G8B8);
  for (int32_t y = 0; y < 24; y++)
    for (int32_t x = 0; x < 24; x++) {
      const float dx = std::max({8.0f - float(x) - 0.5f, float(x) + 0.5f - 16.0f, 0.0f});
      const float dy = std::max({8.0f - float(y) - 0.5f, float(y) + 0.5f - 16.0f, 0.0f});
      const float d = std::sqrt(dx * dx + dy * dy);
      const uint8_t a = uint8_t(std::clamp((8.0f - d) * 255.0f, 0.0f, 255.0f));
      const uint8_t edge = d > 6 ? 40 : uint8_t(120 + 5 * y);
      At(skin.get(), x, y) = {edge, uint8_t(edge / 2), 30, a};
    }
  T9Patch patch;
  SetNinePatchFull(patch, skin.get(), 8, 8, 8, 8);
  Ref<TDirectBitmap> t = Target(240, 60, 0xFFFFFFFF);
  DrawNinePatch(t.get(), {10, 10, 230, 50}, t->BoundsRect(), patch);
  std::string rgb;
  for (int32_t y = 0; y < 60; y++)
    for (int32_t x = 0; x < 240; x++) {
      const TFColorA c = At(t.get(), x, y);
      rgb += {char(c.R), char(c.G), char(c.B)};
    }
  EXPECT_TRUE(qelfx::WritePngFile(qeltest::ReviewFolder("qel-ninepatch") + "button.png", 240, 60, 3, rgb));
}

}  // namespace
