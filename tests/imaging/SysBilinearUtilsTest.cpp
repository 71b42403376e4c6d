/*
 * Checks the bilinear resize and stretch routines on small bitmaps, and the helpers that describe
 * a bitmap or one of its rectangles as a set of row pointers. Resizing is compared byte by byte
 * with a slow per-pixel formula over several sizes and depths, then pinned with hand-worked values
 * for shapes one pixel wide or high. The stretch is a separate routine with finer weights, a
 * target rectangle that may reach outside the bitmap, and a background colour. Each test builds
 * its own bitmaps, so the tests share no state and run in any order.
 */
#include "imaging/SysBilinearUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/UString.h"
#include "foundation/zuExceptions.h"
#include "imaging/BitmapTestUtils.h"
#include "imaging/PixelReference.h"
#include "imaging/SysBitmapResize.h"

namespace qel {
namespace {

// The resize written out per destination pixel: rows blended with a truncating division, then
// columns with a flooring one; weights are fractions of 256 rounded to nearest.
uint8_t ReferenceResizeByte(const TSysBitmap* s, int32_t dw, int32_t dh, int32_t x, int32_t y, int32_t c) {
  const int32_t n = s->BytesPerPixel();
  // The first and last source rows map onto the first and last destination rows. A single
  // destination row gets step 0 and so reads source row 0.
  const double t = dh <= 1 ? 0.0 : double(s->Height - 1) / (dh - 1);
  // The position is never negative, so the cast rounds down. The weight can round up to 256, which
  // selects the lower row entirely.
  const int32_t i0 = int32_t(y * t), g = int32_t(std::nearbyint((y * t - i0) * 256));
  // On the last destination row i0 can already be the last source row, so the row below it is
  // clamped to stay inside the bitmap.
  const int32_t i1 = std::min(i0 + 1, s->Height - 1);
  // Integer division drops the fraction toward zero: from 10 to 5 with g = 128 the step is -640 /
  // 256 = -2, giving 8, where flooring would give 7.
  auto blended = [&](int32_t col) {
    const int32_t upper = s->Row8(i0)[col * n + c], lower = s->Row8(i1)[col * n + c];
    return upper + g * (lower - upper) / 256;
  };
  const double step = dw <= 1 ? 0.0 : double(s->Width - 1) / (dw - 1);
  int32_t i = int32_t(x * step), w = int32_t(std::nearbyint((x * step - i) * 256));
  // The last column is set by hand: its position would be Width - 1, and blending would then read
  // one column past the row. Starting one column earlier with the full weight 256 yields exactly
  // the last source column. This needs a source at least two pixels wide. With dw = 1 the only
  // column is also the last, so it takes the last source column, not the first.
  if (x == dw - 1) i = s->Width - 2, w = 256;
  const int32_t c0 = blended(i), c1 = blended(i + 1);
  // Here the division rounds down, unlike the row step: from 10 to 5 with w = 128 gives 10 +
  // floor(-2.5) = 7. Swapping the two roundings would make falling gradients differ by one.
  return uint8_t(c0 + int32_t(std::floor(w * (c1 - c0) / 256.0)));
}

TEST(ResizeBilinear, MatchesTheReferenceForEachDepth) {
  struct Case {
    TPixelFormat** Format;
    int32_t Sw, Sh, Dw, Dh;
  };
  // The sizes cover growing, shrinking, and growing in one direction while shrinking in the other,
  // at 8, 24 and 32 bits. Any case added here needs a source width of at least 2, because the
  // reference reads column Width - 2.
  const Case cases[] = {{&pfA8R8G8B8, 7, 5, 12, 9},  {&pfA8R8G8B8, 13, 11, 4, 3}, {&pfR8G8B8, 9, 9, 5, 14},
                        {&pfY8, 6, 7, 17, 2},         {&pfA8r8g8b8, 3, 2, 8, 8},    {&pfR8G8B8, 40, 30, 19, 10}};
  uint32_t seed = 11;
  for (const Case& k : cases) {
    SCOPED_TRACE(UToUtf8((*k.Format)->Name.ToUnicode()) + " " + std::to_string(k.Sw) + "x" + std::to_string(k.Sh) +
                 " -> " + std::to_string(k.Dw) + "x" + std::to_string(k.Dh));
    Ref<TSysBitmap> s = RandomBitmap(k.Sw, k.Sh, *k.Format, seed++);
    Ref<TSysBitmap> d = CreateSysBitmap(k.Dw, k.Dh, *k.Format);
    ASSERT_TRUE(ResizeBilinear(d.get(), s.get()));
    const int32_t n = d->BytesPerPixel();
    for (int32_t y = 0; y < k.Dh; ++y)
      for (int32_t x = 0; x < k.Dw; ++x)
        for (int32_t c = 0; c < n; ++c)
          ASSERT_EQ(d->Row8(y)[x * n + c], ReferenceResizeByte(s.get(), k.Dw, k.Dh, x, y, c))
              << x << "," << y << " byte " << c;
  }
}

// With equal sizes both steps are 1, so every position falls on a source pixel and no blending may
// alter a byte.
TEST(ResizeBilinear, TheSameSizeCopiesExactly) {
  for (TPixelFormat* f : {pfY8, pfR8G8B8, pfA8R8G8B8}) {
    Ref<TSysBitmap> s = RandomBitmap(9, 6, f, 3);
    Ref<TSysBitmap> d = CreateSysBitmap(9, 6, f);
    ASSERT_TRUE(ResizeBilinear(d.get(), s.get()));
    EXPECT_EQ(Pixels(d.get()), Pixels(s.get()));
  }
}

// Sizes of one pixel make the usual step (source - 1) / (destination - 1) divide by zero or leave
// no neighbour to blend with. The results are not symmetric: a destination one pixel wide takes
// the last source column, while one a single row high takes the first source row.
TEST(ResizeBilinear, OnePixelAndOneLineShapes) {
  Ref<TSysBitmap> dot = CreateSysBitmap(1, 1, pfA8R8G8B8);
  dot->Row32(0)[0] = {1, 2, 3, 4};
  Ref<TSysBitmap> filled = CreateSysBitmap(5, 3, pfA8R8G8B8);
  ASSERT_TRUE(ResizeBilinear(filled.get(), dot.get()));
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(filled->Row32(y)[x], (TFColorA{1, 2, 3, 4}));

  Ref<TSysBitmap> s = RandomBitmap(6, 4, pfR8G8B8, 5);
  Ref<TSysBitmap> column = CreateSysBitmap(1, 4, pfR8G8B8);
  ASSERT_TRUE(ResizeBilinear(column.get(), s.get()));
  for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(column->Row24(y)[0], s->Row24(y)[5]) << "the last source column";
  Ref<TSysBitmap> line = CreateSysBitmap(6, 1, pfR8G8B8);
  ASSERT_TRUE(ResizeBilinear(line.get(), s.get()));
  for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(line->Row24(0)[x], s->Row24(0)[x]) << "the first source row";

  // A one-pixel-wide source stretched sideways repeats each row's pixel.
  Ref<TSysBitmap> narrow = RandomBitmap(1, 3, pfY8, 9);
  Ref<TSysBitmap> wide = CreateSysBitmap(4, 3, pfY8);
  ASSERT_TRUE(ResizeBilinear(wide.get(), narrow.get()));
  for (int32_t y = 0; y < 3; ++y) EXPECT_EQ(std::vector<uint8_t>(wide->Row8(y), wide->Row8(y) + 4),
                                            std::vector<uint8_t>(4, narrow->Row8(y)[0]));
}

// The step is 1/3. Column 1 has weight round(85.33) = 85, giving 85 * 255 / 256 = 84; column 2 has
// weight 171, giving 170. The single source row serves all three destination rows.
TEST(ResizeBilinear, AOneRowRampInterpolatesToTheWorkedValues) {
  Ref<TSysBitmap> ramp = CreateSysBitmap(2, 1, pfY8);
  ramp->Row8(0)[0] = 0;
  ramp->Row8(0)[1] = 255;
  Ref<TSysBitmap> d = CreateSysBitmap(4, 3, pfY8);
  ASSERT_TRUE(ResizeBilinear(d.get(), ramp.get()));
  for (int32_t y = 0; y < 3; ++y)
    EXPECT_EQ(std::vector<uint8_t>(d->Row8(y), d->Row8(y) + 4), (std::vector<uint8_t>{0, 84, 170, 255})) << y;
}

// Both formats in the first pair have 32 bits, so equal depth is not enough: the formats
// themselves must match. A refusal returns false and leaves the destination as it was. Two 16-bit
// bitmaps of the same format are refused for their depth.
TEST(ResizeBilinear, RefusesDifferentFormatsAndOtherDepths) {
  Ref<TSysBitmap> s = RandomBitmap(4, 4, pfA8R8G8B8, 1);
  Ref<TSysBitmap> d = CreateSysBitmap(2, 2, pfA8B8G8R8);
  d->FillRect({0, 0, 2, 2}, 0x12345678u);
  const std::vector<uint8_t> before = Pixels(d.get());
  EXPECT_FALSE(ResizeBilinear(d.get(), s.get()));
  EXPECT_EQ(Pixels(d.get()), before);
  Ref<TSysBitmap> s16 = CreateSysBitmap(4, 4, pfR5G6B5), d16 = CreateSysBitmap(2, 2, pfR5G6B5);
  EXPECT_FALSE(ResizeBilinear(d16.get(), s16.get()));
  EXPECT_FALSE(ResizeBilinear(nullptr, s.get()));
}

TEST(ResizeBilinear, DirectBitmapsAndRectangleParameters) {
  auto direct = MakeRef<TDirectBitmap>(4, 4, pfY8);
  // Tens give the column and units the row, so a sampled value tells where it came from: 23 is
  // column 2, row 3.
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) direct->ByteRows[size_t(y)][size_t(x)] = uint8_t(x * 10 + y);
  Ref<TSysBitmap> sys = CreateSysBitmap(4, 4, pfY8);
  ASSERT_TRUE(ResizeBilinear(sys.get(), direct.get()));
  EXPECT_EQ(sys->Row8(3)[2], 23);

  TBitmapParams p;
  // The rectangle is clipped to the 4 x 4 bitmap, leaving columns 2 to 3 and rows 0 to 1. Row
  // pointers start at the clipped left edge, so the first byte of the second row is 21.
  GetBitmapParamsRect(p, direct.get(), {2, -1, 9, 2});
  EXPECT_EQ((std::vector<int32_t>{p.Width, p.Height, p.BitsPerPixel}), (std::vector<int32_t>{2, 2, 8}));
  EXPECT_EQ(p.ScanLines[1][0], 21);
  // Wholly to the right of the bitmap, the rectangle clips to width 0 and no row pointers are
  // left.
  GetBitmapParamsRect(p, direct.get(), {5, 0, 9, 2});
  EXPECT_EQ(p.Width, 0);
  EXPECT_TRUE(p.ScanLines.empty());

  std::vector<uint8_t> buffer;
  // A negative height becomes 0 and a depth of 0 becomes 1.
  AllocBitmapParams(p, 3, -2, 0, buffer);
  EXPECT_EQ((std::vector<int32_t>{p.Width, p.Height, p.BitsPerPixel}), (std::vector<int32_t>{3, 0, 1}));
  // Rows are packed without padding: 3 pixels of 3 bytes make 9 bytes a row, 18 in all. The row
  // pointers point into the caller's buffer, so it must outlive their use.
  AllocBitmapParams(p, 3, 2, 24, buffer);
  EXPECT_EQ(buffer.size(), 18u);
  EXPECT_EQ(p.ScanLines[1], buffer.data() + 9);
  // The parameters now describe 24-bit rows, which the 8-bit resize rejects by assertion, where
  // ResizeBilinear reports a wrong format by returning false.
  EXPECT_THROW(ResizeBilinear8(p, p), EAssertionFailed);
}

// ---- stretch ----------------------------------------------------------------------------------

TEST(StretchBilinear32, InterpolatesWithSixteenBitWeights) {
  Ref<TSysBitmap> s = CreateSysBitmap(2, 1, pfA8R8G8B8);
  s->Row32(0)[0] = {0, 0, 0, 255};
  s->Row32(0)[1] = {255, 100, 10, 255};
  Ref<TSysBitmap> d = CreateSysBitmap(3, 2, pfA8R8G8B8);
  // The halves are cut off, not rounded: 255 * 32768 / 65536 = 127.5 is stored as 127. Both
  // destination rows come from the one source row.
  StretchBilinear32(d.get(), s.get(), {0, 0, 3, 2}, {0, 0, 2, 1}, 0);
  // The middle column sits halfway: weight round(0.5 * 65536 - 0.5) = 32768.
  EXPECT_EQ(d->Row32(0)[1], (TFColorA{127, 50, 5, 255}));
  EXPECT_EQ(d->Row32(1)[0], (TFColorA{0, 0, 0, 255}));
  EXPECT_EQ(d->Row32(1)[2], (TFColorA{255, 100, 10, 255}));
}

TEST(StretchBilinear32, APartlyHiddenTargetIsSampledAsIfWhole) {
  // Opaque pixels keep the background rule for transparent results out of this comparison.
  Ref<TSysBitmap> s = RandomBitmap(5, 4, pfA8R8G8B8, 21);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x) s->Row32(y)[x].A = 255;
  Ref<TSysBitmap> whole = CreateSysBitmap(11, 9, pfA8R8G8B8);
  StretchBilinear32(whole.get(), s.get(), {0, 0, 11, 9}, {0, 0, 5, 4}, 0);
  Ref<TSysBitmap> part = CreateSysBitmap(6, 6, pfA8R8G8B8);
  part->FillRect({0, 0, 6, 6}, 0x01020304u);
  // The target rectangle is still 11 x 9 but begins 4 columns left of the bitmap and 3 rows above
  // it. Steps must come from the full rectangle, not its visible part, so that pixel (x, y) here
  // equals pixel (x + 4, y + 3) of the whole picture.
  StretchBilinear32(part.get(), s.get(), {-4, -3, 7, 6}, {0, 0, 5, 4}, 0);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      const TFColorA expected = x < 7 && y < 6 ? whole->Row32(y + 3)[x + 4] : TFColorA{4, 3, 2, 1};
      ASSERT_EQ(part->Row32(y)[x], expected) << x << "," << y;
    }
}

TEST(StretchBilinear32, TransparentResultsTakeTheBackground) {
  Ref<TSysBitmap> s = CreateSysBitmap(3, 3, pfA8R8G8B8);
  s->FillRect({0, 0, 3, 3}, 0x00FFFFFFu);
  Ref<TSysBitmap> d = CreateSysBitmap(4, 4, pfA8R8G8B8);
  // The source is white with alpha 0. Its colour must not show through: the background replaces
  // the whole pixel, alpha included.
  StretchBilinear32(d.get(), s.get(), {0, 0, 4, 4}, {0, 0, 3, 3}, 0xFF102030u);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(d->Row32(y)[x], (TFColorA{0x30, 0x20, 0x10, 0xFF}));
}

TEST(StretchBilinear32, RefusesOtherFormatsAndIgnoresEmptySources) {
  Ref<TSysBitmap> s = CreateSysBitmap(3, 3, pfA8B8G8R8);
  Ref<TSysBitmap> d = CreateSysBitmap(3, 3, pfA8R8G8B8);
  EXPECT_THROW(StretchBilinear32(d.get(), s.get(), {0, 0, 3, 3}, {0, 0, 3, 3}, 0), EAssertionFailed);
  Ref<TSysBitmap> ok = CreateSysBitmap(3, 3, pfA8R8G8B8);
  d->FillRect({0, 0, 3, 3}, 0xFFFFFFFFu);
  // One source rectangle has no width and the other lies entirely left of the bitmap. Both calls
  // return without an assertion and leave the white target alone.
  StretchBilinear32(d.get(), ok.get(), {0, 0, 3, 3}, {2, 2, 2, 5}, 0);
  StretchBilinear32(d.get(), ok.get(), {0, 0, 3, 3}, {-9, 0, -3, 3}, 0);
  EXPECT_EQ(d->Row32(1)[1], (TFColorA{255, 255, 255, 255}));
}

}  // namespace
}  // namespace qel
