/*
 * Checks the pixel routines for 24- and 32-bit system bitmaps: 2:1 reduction, half and quarter
 * turns, alpha and grey operations, tiling and alpha blending. The tests build small bitmaps from
 * known or seeded random pixels, run a routine, then compare the result with worked values or with
 * a direct formula for the same pixel. Colour literals are in B, G, R, A order while FillRect
 * takes 0xAARRGGBB, and rectangles are left, top, right, bottom with the last two exclusive.
 */
#include "imaging/SysBitmapUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/zuExceptions.h"
#include "imaging/BitmapTestUtils.h"
#include "imaging/PixelReference.h"

namespace qel {
namespace {

// ---- 2:1 reduction ----------------------------------------------------------------------------

TEST(HalveBitmap, OneBlackPixelOnWhiteGivesTheWorkedValue) {
  Ref<TSysBitmap> s = CreateSysBitmap(6, 6, pfA8R8G8B8);
  s->FillRect({0, 0, 6, 6}, 0xFFFFFFFFu);
  s->Row32(2)[2] = {0, 0, 0, 255};
  Ref<TSysBitmap> t = CreateSysBitmap(3, 3, pfA8R8G8B8);
  HalveBitmap32(s.get(), t.get());
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 3; ++x) {
      // Target (1, 1) is centred on source (2, 2), the black pixel, which has weight 4 of 16: 255
      // * 12 / 16 = 191.25, cut to 191. The other targets are centred at least two pixels away on
      // some axis, so their kernels miss it.
      const uint8_t c = x == 1 && y == 1 ? 191 : 255;
      EXPECT_EQ(t->Row32(y)[x], (TFColorA{c, c, c, 255})) << x << "," << y;
    }
}

// Every target pixel is the clamped 3 x 3 binomial kernel, whatever the sizes: inner block,
// border, and the margins of a target larger than half the source.
TEST(HalveBitmap, MatchesTheClampedKernelEverywhere) {
  struct Case {
    int32_t Sw, Sh, Tw, Th;
    int32_t Bytes;
  };
  // The sizes cover odd and even sources, sources one pixel wide or high, and targets both smaller
  // and larger than half the source. In 3x3 -> 6x6 the last column is centred on source x = 10, so
  // clamping makes it repeat the source's edge.
  const Case cases[] = {{8, 6, 4, 3, 4}, {7, 5, 4, 3, 4}, {9, 9, 5, 5, 3}, {4, 4, 3, 3, 3},
                        {1, 5, 1, 3, 4}, {6, 1, 3, 1, 3}, {10, 8, 3, 2, 4}, {3, 3, 6, 6, 4}};
  uint32_t seed = 40;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.Sw) + "x" + std::to_string(k.Sh) + " -> " + std::to_string(k.Tw) + "x" +
                 std::to_string(k.Th));
    TPixelFormat* f = k.Bytes == 4 ? pfA8R8G8B8 : pfR8G8B8;
    Ref<TSysBitmap> s = RandomBitmap(k.Sw, k.Sh, f, seed++);
    Ref<TSysBitmap> t = CreateSysBitmap(k.Tw, k.Th, f);
    if (k.Bytes == 4)
      HalveBitmap32(s.get(), t.get());
    else
      HalveBitmap24(s.get(), t.get());
    for (int32_t j = 0; j < k.Th; ++j)
      for (int32_t i = 0; i < k.Tw; ++i)
        for (int32_t c = 0; c < k.Bytes; ++c) {
          int32_t sum = 0;
          for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx) {
              const int32_t x = std::clamp(2 * i + dx, 0, k.Sw - 1), y = std::clamp(2 * j + dy, 0, k.Sh - 1);
              // Each axis weighs 1, 2, 1, so the nine products add up to 16. Clamped positions
              // count again with their own weight, which keeps the divisor at 16 on the border
              // too.
              sum += (dx == 0 ? 2 : 1) * (dy == 0 ? 2 : 1) * s->Row8(y)[x * k.Bytes + c];
            }
          // The division truncates; a routine that rounded to nearest would fail here on many of
          // the random pixels.
          ASSERT_EQ(t->Row8(j)[i * k.Bytes + c], sum / 16) << i << "," << j << " byte " << c;
        }
  }
}

TEST(HalveBitmap, AUniformBitmapHalvesToTheSameColour) {
  Ref<TSysBitmap> s = CreateSysBitmap(7, 5, pfA8R8G8B8);
  // 0x80402010 is alpha 0x80, red 0x40, green 0x20, blue 0x10. As the weights add up to 16, a
  // uniform channel c gives 16 * c / 16 = c exactly, with no drift at the borders or in alpha.
  s->FillRect({0, 0, 7, 5}, 0x80402010u);
  Ref<TSysBitmap> t = CreateSysBitmap(4, 3, pfA8R8G8B8);
  HalveBitmap32(s.get(), t.get());
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(t->Row32(y)[x], (TFColorA{0x10, 0x20, 0x40, 0x80}));
}

TEST(HalveBitmap, StoppedAtTheFirstProgressLeavesTheTargetAlone) {
  Ref<TSysBitmap> s = RandomBitmap(8, 4, pfA8R8G8B8, 2);
  Ref<TSysBitmap> t = CreateSysBitmap(4, 2, pfA8R8G8B8);
  // The recorder answers false to the first report, 0.0, which must come before any pixel is
  // written: the 4 x 2 target keeps its 32 zero bytes.
  TProgressRecorder stop(false);
  s->OnProgress = stop.Method();
  HalveBitmap32(s.get(), t.get());
  EXPECT_EQ(stop.Seen, std::vector<float>{0.0f});
  EXPECT_EQ(Pixels(t.get()), std::vector<uint8_t>(32, 0));

  // Uninterrupted: target height + half the source height steps, then 1.
  TProgressRecorder go(true);
  s->OnProgress = go.Method();
  HalveBitmap32(s.get(), t.get());
  // For 8 x 4 to 4 x 2 that is 2 + 4 / 2 = 4 steps, so the reports are expected at 0, 0.25, 0.5
  // and 0.75, followed by the closing 1.
  ASSERT_EQ(go.Seen.size(), 5u);
  EXPECT_FLOAT_EQ(go.Seen[1], 0.25f);
  EXPECT_EQ(go.Seen.back(), 1.0f);
  // The sizes fit, so it is the 32-bit format alone that the 24-bit routine must reject.
  EXPECT_THROW(HalveBitmap24(s.get(), t.get()), EAssertionFailed);
}

// ---- rotations --------------------------------------------------------------------------------

TEST(RotateBitmap, HalfTurnInPlaceForOddAndEvenSizes) {
  // An odd height has a middle row that must be reversed within itself, and a swap that runs past
  // the middle would undo its own work. 1 x 1 must come out unchanged.
  for (auto [w, h] : {std::pair{5, 3}, std::pair{4, 4}, std::pair{1, 1}, std::pair{3, 2}}) {
    for (TPixelFormat* f : {pfA8R8G8B8, pfR8G8B8}) {
      Ref<TSysBitmap> b = RandomBitmap(w, h, f, uint32_t(w * 10 + h));
      // The turn overwrites its own source, so the comparison needs a copy taken first. The copy
      // is indexed as tightly packed rows, whereas the bitmap is read through Row8.
      const std::vector<uint8_t> before = Pixels(b.get());
      if (f == pfA8R8G8B8)
        RotateBitmap180_32(b.get());
      else
        RotateBitmap180_24(b.get());
      const int32_t n = f->BytesPerPixel;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
          ASSERT_EQ(std::memcmp(b->Row8(y) + x * n, &before[size_t(((h - 1 - y) * w + (w - 1 - x)) * n)], size_t(n)),
                    0)
              << w << "x" << h << " at " << x << "," << y;
    }
  }
}

TEST(RotateBitmap, QuarterTurnsEachWay) {
  Ref<TSysBitmap> s = RandomBitmap(3, 2, pfR8G8B8, 8);
  Ref<TSysBitmap> right = CreateSysBitmap(2, 3, pfR8G8B8), left = CreateSysBitmap(2, 3, pfR8G8B8);
  RotateBitmapRight24(s.get(), right.get());
  RotateBitmapLeft24(s.get(), left.get());
  // The source's top-left pixel goes to the top right, resp. the bottom left.
  EXPECT_EQ(right->Row24(0)[1], s->Row24(0)[0]);
  EXPECT_EQ(left->Row24(2)[0], s->Row24(0)[0]);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 2; ++x) {
      // Both formulas read the source by row, then column. Turning right, target (0, 0) shows
      // source row 1, column 0, the bottom-left pixel; turning left, it shows row 0, column 2, the
      // top-right one.
      EXPECT_EQ(right->Row24(y)[x], s->Row24(1 - x)[y]);
      EXPECT_EQ(left->Row24(y)[x], s->Row24(x)[2 - y]);
    }
  // A right turn followed by a left turn must restore all bytes, alpha included, which ties the
  // two 32-bit routines together without a second formula.
  Ref<TSysBitmap> s32 = RandomBitmap(4, 3, pfA8R8G8B8, 9), back = CreateSysBitmap(4, 3, pfA8R8G8B8);
  Ref<TSysBitmap> turned = CreateSysBitmap(3, 4, pfA8R8G8B8);
  RotateBitmapRight32(s32.get(), turned.get());
  RotateBitmapLeft32(turned.get(), back.get());
  EXPECT_EQ(Pixels(back.get()), Pixels(s32.get()));
  // Here the target is 4 x 3 like the source instead of 3 x 4, so only the size is wrong; in the
  // next call the size is right and only the format is wrong.
  EXPECT_THROW(RotateBitmapRight32(s32.get(), back.get()), EAssertionFailed);
  EXPECT_THROW(RotateBitmapLeft24(s32.get(), turned.get()), EAssertionFailed);
}

// ---- colour operations ------------------------------------------------------------------------

TEST(BlackToAlpha, WorkedPixels) {
  Ref<TSysBitmap> b = CreateSysBitmap(5, 1, pfA8R8G8B8);
  TFColorA* row = b->Row32(0);
  row[0] = {0, 0, 0, 7};
  row[1] = {128, 128, 128, 7};
  row[2] = {0, 0, 255, 7};
  row[3] = {100, 50, 0, 7};
  row[4] = {255, 255, 255, 0};
  BlackToAlpha(b.get());
  // In these five pixels the new alpha equals the largest colour channel and the old alpha has no
  // influence: white with alpha 0 ends at 255. Black and mid grey both become white, at alpha 0
  // and 128.
  EXPECT_EQ(row[0], (TFColorA{255, 255, 255, 0}));
  EXPECT_EQ(row[1], (TFColorA{255, 255, 255, 128}));
  EXPECT_EQ(row[2], (TFColorA{0, 0, 255, 255}));
  EXPECT_EQ(row[3], (TFColorA{160, 130, 100, 100}));
  EXPECT_EQ(row[4], (TFColorA{255, 255, 255, 255}));
  Ref<TSysBitmap> rgb = CreateSysBitmap(1, 1, pfR8G8B8);
  EXPECT_THROW(BlackToAlpha(rgb.get()), EAssertionFailed);
}

TEST(BitmapUtils, OpaqueTestReadsAlphaWhereverTheFormatKeepsIt) {
  EXPECT_FALSE(IsBitmapOpaque(nullptr));
  Ref<TSysBitmap> rgb = CreateSysBitmap(2, 2, pfR8G8B8);
  EXPECT_TRUE(IsBitmapOpaque(rgb.get()));
  // The formats hold alpha as a byte beside colour, as the whole pixel, and as a single bit.
  // Clearing just the last pixel of the last row shows that the scan reaches the end of the
  // bitmap.
  for (TPixelFormat* f : {pfA8R8G8B8, pfA8, GetPixelFormat(u"A1R5G5B5")}) {
    Ref<TSysBitmap> b = CreateSysBitmap(3, 2, f);
    b->FillRect({0, 0, 3, 2}, 0xFF000000u);
    EXPECT_TRUE(IsBitmapOpaque(b.get()));
    b->FillRect({2, 1, 3, 2}, 0x00000000u);
    EXPECT_FALSE(IsBitmapOpaque(b.get()));
  }
}

TEST(BitmapUtils, AlphaRectGreyAndFade) {
  Ref<TSysBitmap> b = CreateSysBitmap(3, 2, pfA8R8G8B8);
  b->FillRect({0, 0, 3, 2}, 0xC8102030u);
  // The rectangle overhangs the top and right edges; cut to the 3 x 2 bitmap it leaves the single
  // pixel (2, 0).
  SetBitmapAlphaRect(b.get(), {2, -4, 9, 1}, 7);
  EXPECT_EQ(b->Row32(0)[2].A, 7);
  EXPECT_EQ(b->Row32(0)[1].A, 0xC8);
  EXPECT_EQ(b->Row32(1)[2].A, 0xC8);
  GrayscaleBitmap32(b.get());
  EXPECT_EQ(b->Row32(1)[0], (TFColorA{32, 32, 32, 0xC8}));  // (0x30 + 0x20 + 0x10) div 3
  GrayscaleFadeBitmap32(b.get());
  // The fade quarters alpha, 200 div 4 = 50 (0x32), and the already grey colour stays at 32.
  EXPECT_EQ(b->Row32(1)[0], (TFColorA{32, 32, 32, 0x32}));
  GrayscaleBitmap32(nullptr);
  Ref<TSysBitmap> rgb = CreateSysBitmap(1, 1, pfR8G8B8);
  // The mean of these channels would be 4, so an unchanged pixel proves that a bitmap without
  // 32-bit pixels is left alone.
  rgb->Row24(0)[0] = {1, 2, 9};
  GrayscaleBitmap32(rgb.get());
  EXPECT_EQ(rgb->Row24(0)[0], (TFColor{1, 2, 9}));
}

TEST(BitmapUtils, TilingStaysAnchoredAndCutsAtTheClip) {
  Ref<TSysBitmap> source = CreateSysBitmap(6, 6, pfA8R8G8B8);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 6; ++x) source->Row32(y)[x] = {uint8_t(x), uint8_t(y), 0, 255};
  Ref<TSysBitmap> target = CreateSysBitmap(12, 8, pfA8R8G8B8);
  // 3 x 2 tiles of the source's (1, 2) .. (4, 4), from (1, 1) on, clipped to x 3 .. 9, y 0 .. 4.
  TileBitmapClipped(target.get(), source.get(), {1, 1, 12, 8}, {1, 2, 4, 4}, {3, 0, 9, 4});
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 12; ++x) {
      TFColorA expected{0, 0, 0, 0};
      // The pattern counts from the destination corner (1, 1), not from the clip. At x = 3 the
      // source column is 1 + 2 % 3 = 3; restarting at the clip edge would give 1.
      if (x >= 3 && x < 9 && y >= 1 && y < 4)
        expected = {uint8_t(1 + (x - 1) % 3), uint8_t(2 + (y - 1) % 2), 0, 255};
      ASSERT_EQ(target->Row32(y)[x], expected) << x << "," << y;
    }
  // An empty source rectangle tiles nothing.
  TileBitmapClipped(target.get(), source.get(), {0, 0, 12, 8}, {2, 2, 2, 4}, {0, 0, 12, 8});
  EXPECT_EQ(target->Row32(0)[0], (TFColorA{0, 0, 0, 0}));
}

// ---- blend ------------------------------------------------------------------------------------

TEST(BlendBitmap, TableEntries) {
  const TBlendEntry* table = GetBlendTable();
  // The row is the target's alpha and the column the source's: 128 over an opaque target leaves it
  // a weight of 255 - 128 = 127.
  const TBlendEntry& opaque = table[255 * 256 + 128];
  EXPECT_EQ(opaque.OutAlpha, 255);
  EXPECT_EQ(opaque.DestWeight, 127);
  EXPECT_EQ(opaque.Multiplier, 4113);
  const TBlendEntry& mixed = table[200 * 256 + 100];
  // Source alpha 100 over target alpha 200: the target's share is 200 * 155 / 255 = 121.57, kept
  // as weight 121, while the alpha sum 221.57 becomes 222.
  EXPECT_EQ(mixed.OutAlpha, 222);
  EXPECT_EQ(mixed.DestWeight, 121);
  EXPECT_EQ(mixed.Multiplier, 4723);
  EXPECT_EQ(table[0].OutAlpha, 0);
}

TEST(BlendBitmap, WorkedPixels) {
  Ref<TSysBitmap> target = CreateSysBitmap(5, 1, pfA8R8G8B8);
  Ref<TSysBitmap> source = CreateSysBitmap(5, 1, pfA8R8G8B8);
  TFColorA* t = target->Row32(0);
  TFColorA* s = source->Row32(0);
  t[0] = {0, 0, 0, 255}, s[0] = {255, 255, 255, 128};  // over opaque: alpha stays 255
  t[1] = {9, 9, 9, 0}, s[1] = {1, 2, 3, 128};  // over transparent: the source pixel
  t[2] = {9, 9, 9, 50}, s[2] = {1, 2, 3, 0};  // a transparent source leaves the target
  t[3] = {10, 20, 30, 200}, s[3] = {200, 100, 50, 100};
  t[4] = {255, 255, 255, 255}, s[4] = {255, 255, 255, 1};  // white stays white
  EXPECT_TRUE(BlendBitmap32(target.get(), 0, 0, 5, 1, source.get(), 0, 0));
  EXPECT_EQ(t[0], (TFColorA{128, 128, 128, 255}));
  EXPECT_EQ(t[1], (TFColorA{1, 2, 3, 128}));
  EXPECT_EQ(t[2], (TFColorA{9, 9, 9, 50}));
  // Blue follows from the table entry for 200 and 100: (10 * 121 + 200 * 100) * 4723 div 2^20 =
  // 95. Green and red give 55 and 38 the same way, all truncated.
  EXPECT_EQ(t[3], (TFColorA{95, 55, 38, 222}));
  EXPECT_EQ(t[4], (TFColorA{255, 255, 255, 255}));
}

TEST(BlendBitmap, ClipsTheBlockAndAnswersFalseWhenNothingShows) {
  Ref<TSysBitmap> target = CreateSysBitmap(4, 4, pfA8R8G8B8);
  Ref<TSysBitmap> source = CreateSysBitmap(4, 4, pfA8R8G8B8);
  source->FillRect({0, 0, 4, 4}, 0xFF0000FFu);
  source->Row32(3)[3] = {0, 255, 0, 255};
  EXPECT_FALSE(BlendBitmap32(target.get(), 4, 0, 2, 2, source.get(), 0, 0));
  // Cutting two columns and rows off the block must move the source origin along, so target (1, 1)
  // shows source (3, 3), the green pixel. Target (2, 2) lies past the block and stays zero.
  EXPECT_TRUE(BlendBitmap32(target.get(), -2, -2, 4, 4, source.get(), 0, 0));
  EXPECT_EQ(target->Row32(0)[0], (TFColorA{255, 0, 0, 255}));
  EXPECT_EQ(target->Row32(1)[1], (TFColorA{0, 255, 0, 255}));
  EXPECT_EQ(target->Row32(2)[2], (TFColorA{0, 0, 0, 0}));
}

}  // namespace
}  // namespace qel
