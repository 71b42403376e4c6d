/*
 * Checks how a picture is fitted into a box and turned into a DIB of 24 or 32 bits. FitSize is
 * tested alone for its arithmetic; ImageToFastDib is then tested for the resulting size, the
 * reduced level it draws from, full coverage when enlarging, and the handling of alpha. Pixels are
 * read back through PictureRow, so the checks do not depend on the order in which the DIB stores
 * its rows.
 */
#include "imaging/winImageUtils.h"

#include <gtest/gtest.h>

#include "imaging/BitmapTestUtils.h"
#include "imaging/SysImage.h"

namespace qel {
namespace {

// The three channels differ, so swapped channels would show.
constexpr TFColor kBackground{30, 60, 90};

Ref<TImage> Picture(int32_t w, int32_t h, TPixelFormat* format, uint32_t seed = 4) {
  Ref<TSysBitmap> b = RandomBitmap(w, h, format, seed);
  return ImageFromBitmap(std::move(b), u"picture");
}

// Valid only for a 24-bit DIB, since the row is indexed in three-byte pixels; a 32-bit one needs
// Pixel32.
TFColor Pixel24(const TFastDIB& dib, int32_t x, int32_t y) {
  return reinterpret_cast<const TFColor*>(dib.PictureRow(y))[x];
}
TFColorA Pixel32(const TFastDIB& dib, int32_t x, int32_t y) {
  return reinterpret_cast<const TFColorA*>(dib.PictureRow(y))[x];
}

TEST(FitSize, TheFullSideTakesTheBoxAndTheOtherItsRoundedShare) {
  struct Case {
    int32_t W, H, Width, Height;
    TPoint Want;
  };
  // The side that reaches the box first decides: 40 x 20 into 100 x 30 is bound by height, so the
  // width is 30 * 40 / 20 = 60. For 3 x 2 into 10 x 10 the width is full and the height is 10 * 2
  // / 3 = 6.67, rounded to 7.
  for (const Case& c : {Case{400, 200, 100, 100, {100, 50}}, Case{200, 400, 100, 100, {50, 100}},
                        Case{100, 100, 100, 100, {100, 100}}, Case{3, 2, 10, 10, {10, 7}},
                        Case{40, 20, 100, 30, {60, 30}},
                        // A share that rounds to nothing still gets a pixel.
                        Case{1000, 1, 100, 100, {100, 1}}, Case{1, 1000, 100, 100, {1, 100}}})
    EXPECT_EQ(FitSize(c.W, c.H, c.Width, c.Height), c.Want) << c.W << "x" << c.H;
}

TEST(ImageToFastDib, FitsTheBoxFromTheLevelNearestAboveIt) {
  struct Case {
    int32_t W, H, Box;
    bool NoUpscale;
    int32_t WantW, WantH;
  };
  for (const Case& c : {Case{400, 200, 100, false, 100, 50}, Case{40, 20, 100, true, 40, 20},
                        Case{40, 20, 100, false, 100, 50}, Case{400, 200, 50, false, 50, 25}}) {
    Ref<TImage> image = Picture(c.W, c.H, pfR8G8B8);
    Ref<TFastDIB> dib = ImageToFastDib(image.get(), c.Box, c.Box, kBackground, c.NoUpscale, false);
    ASSERT_TRUE(dib);
    EXPECT_EQ(dib->Width(), c.WantW) << c.W << " into " << c.Box;
    // The sign of a DIB header's height tells the row order, so only its size is compared.
    EXPECT_EQ(std::abs(dib->HeaderHeight()), c.WantH);
    EXPECT_EQ(dib->BitCount(), 24);
  }
  // 400 x 200 into 50 x 50: level 1 (200 x 100) is the last whose sides both exceed the box.
  Ref<TImage> image = Picture(400, 200, pfR8G8B8);
  ImageToFastDib(image.get(), 50, 50, kBackground, false, false);
  // The call above is made only for the levels it leaves in the store. Level 2 would be 100 x 50,
  // whose height equals the box instead of exceeding it, so it must not be built.
  EXPECT_GT(image->Store->LevelBitmapCount(1), 0);
  EXPECT_EQ(image->Store->LevelBitmapCount(2), 0);
}

// Enlarged, every pixel of the new DIB is drawn, the first row and column included; the corners
// take the source's corner pixels.
TEST(ImageToFastDib, EnlargedPictureFillsTheWholeDib) {
  Ref<TSysBitmap> source = CreateSysBitmap(2, 2, pfR8G8B8);
  // The first channel is at least 10 in every corner, so no blend of them falls below 10 and a
  // pixel left undrawn stands out.
  const TFColor corners[2][2] = {{{10, 20, 30}, {110, 120, 130}}, {{50, 60, 70}, {210, 220, 230}}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) source->Row24(y)[x] = corners[y][x];
  Ref<TImage> image = ImageFromBitmap(source.get(), u"small");
  Ref<TFastDIB> dib = ImageToFastDib(image.get(), 9, 9, kBackground, false, false);
  ASSERT_TRUE(dib);
  ASSERT_EQ(dib->Width(), 9);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) {
      const TFColor p = Pixel24(*dib, x, y);
      EXPECT_GE(p.B, 10) << x << "," << y;  // the DIB starts out black
    }
  EXPECT_EQ(Pixel24(*dib, 0, 0), corners[0][0]);
  EXPECT_EQ(Pixel24(*dib, 8, 0), corners[0][1]);
  EXPECT_EQ(Pixel24(*dib, 0, 8), corners[1][0]);
  EXPECT_EQ(Pixel24(*dib, 8, 8), corners[1][1]);
}

// Left half transparent, right half opaque: over the background into 24 bits when forced
// opaque, else into 32 bits with the background at alpha 0 where nothing shows.
TEST(ImageToFastDib, AlphaIsComposedOrKept) {
  Ref<TSysBitmap> source = CreateSysBitmap(4, 2, pfA8R8G8B8);
  // The transparent pixels carry a visible grey, so colour leaking through alpha 0 would be
  // noticed.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) source->Row32(y)[x] = x < 2 ? TFColorA{200, 200, 200, 0} : TFColorA{0, 0, 255, 255};
  Ref<TImage> image = ImageFromBitmap(source.get(), u"half");

  Ref<TFastDIB> opaque = ImageToFastDib(image.get(), 8, 8, kBackground, false, true);
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->BitCount(), 24);
  EXPECT_EQ(opaque->Width(), 8);
  EXPECT_EQ(std::abs(opaque->HeaderHeight()), 4);
  // Only the outermost columns are compared, away from the middle, where enlarging may blend the
  // two halves.
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(Pixel24(*opaque, 0, y), kBackground);
    EXPECT_EQ(Pixel24(*opaque, 7, y), (TFColor{0, 0, 255}));
  }

  Ref<TFastDIB> kept = ImageToFastDib(image.get(), 8, 8, kBackground, false, false);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->BitCount(), 32);
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(Pixel32(*kept, 0, y), (TFColorA{30, 60, 90, 0}));
    EXPECT_EQ(Pixel32(*kept, 7, y), (TFColorA{0, 0, 255, 255}));
  }
}

TEST(ImageToFastDib, NoImageAndEmptyBoxes) {
  EXPECT_FALSE(ImageToFastDib(nullptr, 10, 10, kBackground, false, false));
  Ref<TImage> image = Picture(4, 4, pfR8G8B8);
  // A missing image just gives a null result, but a box side of zero or less must raise an
  // assertion.
  EXPECT_NE(AssertionText([&] { ImageToFastDib(image.get(), 0, 10, kBackground, false, false); }), "no assertion");
  EXPECT_NE(AssertionText([&] { ImageToFastDib(image.get(), 10, -1, kBackground, false, false); }), "no assertion");
}

}  // namespace
}  // namespace qel
