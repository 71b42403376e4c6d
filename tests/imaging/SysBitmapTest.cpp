/*
 * Checks the system bitmap, which reaches its pixels through a table of row pointers, along with
 * its wrapper, crop and factory, and the alpha helpers that work on it. Small bitmaps with known
 * pixels go through creation, bounded reads, shared crops, converting copies and fills, and the
 * bytes are compared with hand-worked values or a plain reference formula. Failure cases compare
 * the entire assertion text, including the source line number it carries, so moving an assertion
 * in the tested code means updating the text here.
 */
#include "imaging/SysBitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/UString.h"
#include "foundation/zuExceptions.h"
#include "imaging/BitmapTestUtils.h"
#include "imaging/PixelReference.h"
#include "imaging/SysBitmapAlphaUtils.h"

namespace qel {
namespace {

// Pixel (x, y) holds x + 16 * y in blue and 0x80 in alpha.
Ref<TSysBitmap> Numbered32(int32_t w, int32_t h) {
  // Blue values stay distinct up to 16 x 16 pixels; beyond that the byte wraps or columns collide
  // with the next row.
  Ref<TSysBitmap> b = CreateSysBitmap(w, h, pfA8R8G8B8);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b->Row32(y)[x] = {uint8_t(x + 16 * y), 0, 0, 0x80};
  return b;
}

TEST(SysBitmap, CreationChecksWidthAndRowCount) {
  // One row pointer is supplied while the height varies: a negative width fails first, then a
  // height of 2 that does not match the single row. A bitmap of 0 x 0 with no rows is valid.
  uint8_t row[4];
  EXPECT_EQ(AssertionText([&] { TSysBitmap b(-1, 1, pfA8, {row}, 0); }), "Assertion failed (SysBitmap, line 189)");
  EXPECT_EQ(AssertionText([&] { TSysBitmap b(1, 2, pfA8, {row}, 0); }), "Assertion failed (SysBitmap, line 190)");
  TSysBitmap empty(0, 0, pfA8, {}, 0);
  EXPECT_EQ(empty.Width, 0);
}

TEST(SysBitmap, CreateSysBitmapGivesADirectWrapperWithoutPitch) {
  Ref<TSysBitmap> b = CreateSysBitmap(3, 2, pfR8G8B8);
  auto* wrapper = As<TSysDirectWrapper>(b.get());
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(b->Pitch, 0);
  EXPECT_EQ(b->ScanLines.size(), 2u);
  // The wrapper's row table points straight into the rows of the direct bitmap it wraps, so
  // writing through either changes the same pixels.
  EXPECT_EQ(b->ScanLines[1], wrapper->Source->RowBytes(1));
  EXPECT_TRUE(wrapper->Source.Holds());
  EXPECT_EQ(CreateSysBitmapOfSize({4, 5}, pfA8)->Height, 5);
}

// Asking for the base class, the system class or no class at all yields the wrapper. A direct
// bitmap is returned as such, and a crop, which needs a source and a rectangle, gives a null
// result instead of an assertion.
TEST(SysBitmap, TheFactoryChainServesEachClass) {
  auto make = [](const ClassInfo* cls) { return BitmapFactory(2, 2, pfA8R8G8B8, cls, nullptr, {}); };
  EXPECT_TRUE(As<TSysDirectWrapper>(make(&TBitmap::StaticClassInfo()).get()));
  EXPECT_TRUE(As<TSysDirectWrapper>(make(&TSysBitmap::StaticClassInfo()).get()));
  EXPECT_TRUE(As<TSysDirectWrapper>(make(nullptr).get()));
  Ref<TBitmap> direct = make(&TDirectBitmap::StaticClassInfo());
  EXPECT_TRUE(As<TDirectBitmap>(direct.get()));
  EXPECT_FALSE(make(&TCropBitmap::StaticClassInfo()));

  // A copy through the factory keeps the pixels and takes the progress method.
  auto source = Numbered32(2, 2);
  TProgressRecorder progress(true);
  Ref<TBitmap> copy = BitmapFactory(2, 2, pfA8R8G8B8, nullptr, source.get(), progress.Method());
  ASSERT_TRUE(As<TSysBitmap>(copy.get()));
  // Pixel (1, 1) holds 1 + 16 * 1 = 17, so the copy took both row and column correctly.
  EXPECT_EQ(static_cast<TSysBitmap*>(copy.get())->Row32(1)[1].B, 17);
  EXPECT_EQ(progress.Seen.back(), 1.0f);
}

TEST(SysBitmap, PixelAccessIsBoundsChecked) {
  auto b = Numbered32(4, 2);
  // The buffer has 10 bytes, so 8 remain after offset 2: two whole pixels, although four were
  // asked for.
  std::vector<uint8_t> bytes(10, 0);
  // The run is cut to what the buffer holds.
  EXPECT_EQ(b->GetPixels(bytes, 2, 1, 1, 4), 8);
  EXPECT_EQ(bytes[2], 17);
  EXPECT_EQ(bytes[6], 18);
  // An offset past the end of the buffer copies nothing and returns 0, while a negative offset
  // below is an assertion.
  EXPECT_EQ(b->GetPixels(bytes, 12, 0, 0, 1), 0);
  std::vector<TFColorA> pixels(4);
  std::vector<TFColor> colors(4);
  EXPECT_EQ(AssertionText([&] { b->GetPixels(bytes, 0, 4, 0, 1); }),
            "TSysDirectWrapper.GetPixels (X,Y) out of Bitmap.Size (kvBitmap, line 260)");
  EXPECT_EQ(AssertionText([&] { b->GetPixels(bytes, -4, 0, 0, 1); }),
            "TSysDirectWrapper.GetPixels - Offset out of Bounds (kvBitmap, line 261)");
  // The typed read is stricter than the byte read: four pixels from column 1 would end at column 5
  // of a row of 4, and this asserts instead of shortening the run. The next call overruns the
  // buffer instead, since offset 2 plus 3 pixels exceeds its 4 entries.
  EXPECT_EQ(AssertionText([&] { b->GetPixels32(pixels, 0, 1, 0, 4); }),
            "TSysDirectWrapper.GetPixels32 out of Bitmap.Size (kvBitmap, line 351)");
  EXPECT_EQ(AssertionText([&] { b->GetPixels32(pixels, 2, 0, 0, 3); }),
            "TSysDirectWrapper.GetPixels32 - Out of Pixel Buffer Bounds (kvBitmap, line 352)");
  // The 24-bit read refuses a 32-bit bitmap, even though the position and the buffer are in range.
  EXPECT_EQ(AssertionText([&] { b->GetPixels24(colors, 0, 0, 0, 1); }), "Assertion failed (SysBitmap, line 245)");
  // Columns 1 to 3 of row 1 land in entries 1 to 3, so the last one holds 3 + 16 = 19.
  b->GetPixels32(pixels, 1, 1, 1, 3);
  EXPECT_EQ(pixels[3].B, 19);
}

TEST(SysBitmap, CropSharesTheSourcesPixels) {
  Ref<TSysBitmap> source = CreateSysBitmap(15, 15, pfA8R8G8B8);
  source->Row32(10)[10] = {1, 2, 3, 4};
  // The rectangle reaches to 20 but the source ends at 15, so the crop shrinks to 5 x 5. Its pixel
  // (4, 4) is the source's (14, 14), and writes go through to it.
  auto crop = MakeRef<TCropBitmap>(TRect{10, 10, 20, 20}, source.get());
  EXPECT_EQ(crop->Width, 5);
  EXPECT_EQ(crop->Height, 5);
  EXPECT_EQ(crop->Row32(0)[0], (TFColorA{1, 2, 3, 4}));
  crop->Row32(4)[4] = {9, 9, 9, 9};
  EXPECT_EQ(source->Row32(14)[14], (TFColorA{9, 9, 9, 9}));

  EXPECT_EQ(AssertionText([&] { TCropBitmap outside({20, 0, 30, 5}, source.get()); }),
            "TCropBitmap.Create - Bitmap is Empty (SysBitmap, line 500)");
  // An owned source is released with the crop, and by a crop that fails.
  { auto owning = MakeRef<TCropBitmap>(TRect{0, 0, 2, 2}, source); }
  AssertionText([&] { TCropBitmap outside({20, 0, 30, 5}, source); });
  // Only the local reference remains. A higher count would mean that the finished crop, or the one
  // whose constructor failed, kept its hold on the source.
  EXPECT_EQ(source->RefCount(), 1);
}

TEST(SysBitmap, WrapperChecksItsBitmap) {
  EXPECT_EQ(AssertionText([] { TSysDirectWrapper w(nullptr); }),
            "TSysDirectWrapper.Create - Bitmap not Assigned (SysBitmap, line 529)");
}

TEST(SysBitmap, CopyRectPremultipliesWithEitherRounding) {
  auto source = MakeRef<TDirectBitmap>(1, 1, pfA8R8G8B8);
  source->ColorARows[0][0] = {0, 0, 255, 128};
  // The third argument picks the rounding for colour 255 at alpha 128: 256 shifts, 255 * 128 >> 8
  // = 127; 255 divides, 255 * 128 / 255 = 128; 0 leaves the colour alone. A target without alpha
  // keeps 255 whichever is asked for.
  auto copy = [&](TPixelFormat* format, int32_t premultiply) {
    Ref<TSysBitmap> b = CreateSysBitmap(1, 1, format);
    b->CopyRect({0, 0, 1, 1}, source.get(), {0, 0}, premultiply);
    return b;
  };
  EXPECT_EQ(copy(pfA8R8G8B8, 256)->Row32(0)[0].R, 127);
  EXPECT_EQ(copy(pfA8R8G8B8, 255)->Row32(0)[0].R, 128);
  EXPECT_EQ(copy(pfA8R8G8B8, 0)->Row32(0)[0].R, 255);
  EXPECT_EQ(copy(pfR8G8B8, 256)->Row24(0)[0].R, 255);
  EXPECT_EQ(AssertionText([&] { copy(pfA8R8G8B8, 1); }),
            "Invalid APremultiply parameter Value (SysBitmap, line 281)");
  Ref<TSysBitmap> sysSource = CreateSysBitmap(1, 1, pfA8R8G8B8);
  // Direct and system sources go through separate checks of this argument, as the differing line
  // numbers show, so a new permitted value has to be added to both.
  EXPECT_EQ(AssertionText([&] { copy(pfA8R8G8B8, 0)->CopyRect({0, 0, 1, 1}, sysSource.get(), {0, 0}, 128); }),
            "Invalid APremultiply parameter Value (SysBitmap, line 363)");
}

// Both roundings on random rows, from a direct and a system source, with and without a format
// change on the way, against the plain formula.
TEST(SysBitmap, PremultipliedCopiesMatchTheReference) {
  // A width of 97 is no multiple of 2, 4 or 8, so a loop that takes pixels in groups also has to
  // handle a remainder.
  constexpr int32_t kW = 97, kH = 3;
  const std::vector<uint8_t> bytes = pixref::RandomBytes(size_t(kW * kH * 4), 7);
  for (TPixelFormat* sourceFormat : {pfA8R8G8B8, pfA8B8G8R8})
    for (bool sysSource : {false, true})
      for (int32_t rounding : {255, 256}) {
        SCOPED_TRACE(UToUtf8(sourceFormat->Name.ToUnicode()) + (sysSource ? " system " : " direct ") +
                     std::to_string(rounding));
        Ref<TBitmap> source;
        if (sysSource)
          source = CreateSysBitmap(kW, kH, sourceFormat);
        else
          source = MakeRef<TDirectBitmap>(kW, kH, sourceFormat);
        for (int32_t y = 0; y < kH; ++y) {
          uint8_t* row = sysSource ? static_cast<TSysBitmap*>(source.get())->Row8(y)
                                   : static_cast<TDirectBitmap*>(source.get())->RowBytes(y);
          std::memcpy(row, &bytes[size_t(y * kW * 4)], size_t(kW * 4));
        }
        Ref<TSysBitmap> target = CreateSysBitmap(kW, kH, pfA8R8G8B8);
        target->CopyRect({0, 0, kW, kH}, source.get(), {0, 0}, rounding);
        for (int32_t y = 0; y < kH; ++y)
          for (int32_t x = 0; x < kW; ++x) {
            const uint8_t* in = &bytes[size_t((y * kW + x) * 4)];
            uint8_t straight[4];
            // The reference first brings the bytes into the target's channel order and then
            // multiplies, so a mistake in the swap or in the rounding shows up on its own channel.
            pixref::ConvertPixel("A8R8G8B8", UToUtf8(sourceFormat->Name.ToUnicode()), in, straight);
            const uint32_t a = straight[3];
            for (int c = 0; c < 3; ++c) {
              // Opaque pixels must pass unchanged under both roundings. Without this case the
              // shift would darken them: 255 * 255 >> 8 = 254.
              const uint32_t expected = a == 255        ? straight[c]
                                        : rounding == 255 ? straight[c] * a / 255
                                                          : straight[c] * a >> 8;
              ASSERT_EQ(target->Row8(y)[x * 4 + c], expected) << x << "," << y << " channel " << c;
            }
            // Alpha itself is never multiplied.
            ASSERT_EQ(target->Row8(y)[x * 4 + 3], a);
          }
      }
}

TEST(SysBitmap, AStoppedCopyStillReportsTheEnd) {
  auto source = Numbered32(3, 4);
  Ref<TSysBitmap> target = CreateSysBitmap(3, 4, pfA8R8G8B8);
  // The recorder answers false to the first report, which asks the copy to stop. One row of four
  // is done by then, hence 0.25, and the final 1.0 still follows so that a listener can finish its
  // display.
  TProgressRecorder stopAtOnce(false);
  target->OnProgress = stopAtOnce.Method();
  target->Assign(source.get());
  EXPECT_EQ(stopAtOnce.Seen, (std::vector<float>{0.25f, 1.0f}));
  EXPECT_EQ(target->Row32(0)[2].B, 2);
  // The source holds 16 here, so 0 proves that the second row was not copied.
  EXPECT_EQ(target->Row32(1)[0].B, 0);
}

TEST(SysBitmap, CopyRectConvertsFromEitherKindOfSource) {
  auto direct = MakeRef<TDirectBitmap>(2, 1, pfR8G8B8);
  direct->ColorRows[0] = {{1, 2, 3}, {4, 5, 6}};
  Ref<TSysBitmap> target = CreateSysBitmap(3, 1, pfA8B8G8R8);
  target->CopyRect({1, 0, 3, 1}, direct.get(), {0, 0}, 0);
  // The two formats keep red and blue in opposite places, so {1, 2, 3} arrives as {3, 2, 1}, and
  // the missing alpha is filled with 255. Copying back below swaps them again.
  EXPECT_EQ(target->Row32(0)[1], (TFColorA{3, 2, 1, 255}));
  Ref<TSysBitmap> sys = CreateSysBitmap(3, 1, pfR8G8B8);
  sys->CopyRect({0, 0, 3, 1}, target.get(), {0, 0}, 0);
  EXPECT_EQ(sys->Row24(0)[2], (TFColor{4, 5, 6}));
}

TEST(SysBitmap, FillRectConvertsTheColourAndCoversWideRows) {
  Ref<TSysBitmap> premultiplied = CreateSysBitmap(2, 1, pfA8r8g8b8);
  premultiplied->FillRect({0, 0, 2, 1}, 0x80C80000u);
  // The colour is given unmultiplied, with alpha 0x80 = 128 and red 0xC8 = 200. This format stores
  // multiplied colours, so red becomes 200 * 128 / 256 = 100.
  EXPECT_EQ(premultiplied->Row32(0)[1], (TFColorA{0, 0, 100, 128}));

  // Wider than the 3,072-byte pattern: filled in pieces, every pixel reached, nothing beyond.
  Ref<TSysBitmap> wide = CreateSysBitmap(1500, 2, pfR8G8B8);
  // The run is 1496 pixels or 4488 bytes, more than one pattern of 1024 pixels, so a second piece
  // must continue at the right pixel. The bottom edge of 9 is clipped to the height of 2.
  wide->FillRect({3, 1, 1499, 9}, 0xFF010203u);
  for (int32_t x = 0; x < 1500; ++x) {
    const TFColor expected = x >= 3 && x < 1499 ? TFColor{3, 2, 1} : TFColor{0, 0, 0};
    ASSERT_EQ(wide->Row24(1)[x], expected) << x;
    ASSERT_EQ(wide->Row24(0)[x], (TFColor{0, 0, 0}));
  }
}

TEST(SysBitmapAlphaUtils, UnpremultiplyRestoresColoursAndSetsTransparentPixels) {
  Ref<TSysBitmap> b = CreateSysBitmap(4, 1, pfA8R8G8B8);
  b->Row32(0)[0] = {5, 6, 7, 0};
  b->Row32(0)[1] = {0, 0, 100, 128};
  b->Row32(0)[2] = {0, 0, 200, 128};  // above its alpha: saturates
  b->Row32(0)[3] = {1, 2, 3, 255};
  // Colours are divided by alpha: 100 * 255 / 128 = 199. For 200 the result would be 398, which is
  // held at 255 instead of wrapping. Alpha 0 has no colour to restore, so such a pixel takes the
  // second argument.
  UnpremultiplyAlpha(b.get(), 0);
  EXPECT_EQ(b->Row32(0)[0], (TFColorA{0, 0, 0, 0}));
  EXPECT_EQ(b->Row32(0)[1], (TFColorA{0, 0, 199, 128}));
  EXPECT_EQ(b->Row32(0)[2], (TFColorA{0, 0, 255, 128}));
  EXPECT_EQ(b->Row32(0)[3], (TFColorA{1, 2, 3, 255}));
  b->Row32(0)[0] = {5, 6, 7, 0};
  // This call also runs over the pixels restored before and would brighten the half-transparent
  // ones again, so only the reset first pixel is compared.
  UnpremultiplyAlpha(b.get(), 0x11223344u);
  EXPECT_EQ(b->Row32(0)[0], (TFColorA{0x44, 0x33, 0x22, 0x11}));

  Ref<TSysBitmap> other = CreateSysBitmap(1, 1, pfA8r8g8b8);
  EXPECT_EQ(AssertionText([&] { UnpremultiplyAlpha(other.get(), 0); }),
            "Assertion failed (SysBitmapAlphaUtils, line 141)");
}

TEST(SysBitmapAlphaUtils, LerpBytesTruncatesTowardZero) {
  const uint8_t a[] = {0, 0, 0, 255, 10, 200, 7};
  const uint8_t b[] = {255, 255, 255, 0, 20, 100, 7};
  uint8_t out[7];
  struct Case {
    int32_t T;
    std::vector<uint8_t> Expected;
  };
  // The weight belongs to the first input: 256 gives a and 0 gives b. At 128, going from 255 to 0
  // adds -32640 / 256 = -127, leaving 128, while the opposite direction gives 127.
  const Case cases[] = {
      {0, {255, 255, 255, 0, 20, 100, 7}},
      {256, {0, 0, 0, 255, 10, 200, 7}},
      {1, {255, 255, 255, 0, 20, 100, 7}},  // -255 / 256 truncates to 0
      {128, {128, 128, 128, 127, 15, 150, 7}},
  };
  for (const Case& c : cases) {
    LerpBytes(out, a, b, 7, c.T);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 7), c.Expected) << "t " << c.T;
  }
}

}  // namespace
}  // namespace qel
