/*
 * Exercises the in-memory bitmap class and the rectangle clipping beneath its copies. Numbered32
 * supplies bitmaps whose blue value encodes the position, so after a copy or a cut a pixel shows
 * where it came from. Refused calls are run through AssertionText and compared with the message
 * expected, in many cases including the unit name and line number, so those numbers are part of
 * what the bitmap code must report. Reads, copies, fills, the factory and cloning are each checked
 * at their edges: past the row end, outside the buffer, or between different pixel formats.
 */
#include "imaging/kvBitmap.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/UString.h"
#include "foundation/zuExceptions.h"
#include "imaging/BitmapTestUtils.h"
#include "imaging/SysBitmap.h"

namespace qel {
namespace {

// Pixel (x, y) of a 32-bit bitmap holds x + 16 * y in blue and 0x80 in alpha.
Ref<TDirectBitmap> Numbered32(int32_t w, int32_t h) {
  // The blue value identifies a pixel uniquely up to 16 x 16; beyond that the sum repeats or wraps
  // in its byte. Colours are written in the order blue, green, red, alpha.
  auto b = MakeRef<TDirectBitmap>(w, h, pfA8R8G8B8);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b->ColorARows[size_t(y)][size_t(x)] = {uint8_t(x + 16 * y), 0, 0, 0x80};
  return b;
}

TEST(ClipCopyRect, ABlockStartingOutsideMovesTheSourceAndShrinks) {
  int32_t x = -2, y = -3, w = 10, h = 10, sx = 0, sy = 0;
  // The block starts 2 columns left of and 3 rows above the destination, so the source start moves
  // to (2, 3) and the size shrinks to 8 x 7.
  ASSERT_TRUE(ClipCopyRect(x, y, w, h, sx, sy, {20, 20}, {20, 20}));
  EXPECT_EQ((std::vector<int32_t>{x, y, w, h, sx, sy}), (std::vector<int32_t>{0, 0, 8, 7, 2, 3}));

  // Against the source: the destination start moves instead.
  x = 5, y = 5, w = 10, h = 10, sx = -4, sy = 18;
  // Four source columns are missing on the left, so x moves from 5 to 9 and the width drops to 6.
  // Row 18 of 20 leaves just 2 rows, so the height becomes 2.
  ASSERT_TRUE(ClipCopyRect(x, y, w, h, sx, sy, {100, 100}, {20, 20}));
  EXPECT_EQ((std::vector<int32_t>{x, y, w, h, sx, sy}), (std::vector<int32_t>{9, 5, 6, 2, 0, 18}));
}

TEST(ClipCopyRect, ABlockThatMissesLeavesEverythingUnchanged) {
  // Column 20 is one past the last column of a 20-wide destination. The arguments are passed by
  // reference, and a false result must not leave them half clipped.
  int32_t x = 20, y = 0, w = 5, h = 5, sx = 1, sy = 2;
  EXPECT_FALSE(ClipCopyRect(x, y, w, h, sx, sy, {20, 20}, {20, 20}));
  EXPECT_EQ((std::vector<int32_t>{x, y, w, h, sx, sy}), (std::vector<int32_t>{20, 0, 5, 5, 1, 2}));
  // At x = 0 the block lies inside again, so the zero width alone makes the call return false.
  x = 0, w = 0;
  EXPECT_FALSE(ClipCopyRect(x, y, w, h, sx, sy, {20, 20}, {20, 20}));
}

TEST(DirectBitmap, CreationChecksItsArguments) {
  // A zero width, a zero height and a null format each have their own assertion text.
  EXPECT_EQ(AssertionText([] { TDirectBitmap b(0, 1, pfA8); }), "Assertion failed (kvBitmap, line 237)");
  EXPECT_EQ(AssertionText([] { TDirectBitmap b(1, 0, pfA8); }), "Assertion failed (kvBitmap, line 238)");
  EXPECT_EQ(AssertionText([] { TDirectBitmap b(1, 1, nullptr); }), "Assertion failed (kvBitmap, line 239)");
  // Too large to allocate is refused before any memory is taken.
  EXPECT_NE(AssertionText([] { TDirectBitmap b(1 << 30, 2, pfA8R8G8B8); })
                .find("TDirectBitmap.Create - Bitmap too large"),
            std::string::npos);
  // The same 2^31 pixels as in the case above, but with neither side extreme. At 4 bytes each they
  // need 2^33 bytes, a product that would wrap to 0 in 32 bits.
  EXPECT_NE(AssertionText([] { TDirectBitmap b(1 << 16, 1 << 15, pfA8R8G8B8); }).find("too large"), std::string::npos);
}

TEST(DirectBitmap, RowsMatchTheBytesPerPixel) {
  // The numbers are the row counts expected in the four row arrays. Exactly one array is filled,
  // picked by bytes per pixel: 1 gives ByteRows, 2 WordRows, 3 ColorRows and 4 ColorARows, while
  // the 8-byte format falls back to ByteRows.
  struct Case {
    TPixelFormat** Format;
    size_t Bytes, Words, Colors, ColorAs;
  };
  const Case cases[] = {{&pfY8, 3, 0, 0, 0}, {&pfR5G6B5, 0, 3, 0, 0}, {&pfR8G8B8, 0, 0, 3, 0},
                        {&pfA8R8G8B8, 0, 0, 0, 3}, {&pfA16R16G16B16, 3, 0, 0, 0}};
  for (const Case& c : cases) {
    TDirectBitmap b(5, 3, *c.Format);
    EXPECT_EQ(b.ByteRows.size(), c.Bytes);
    EXPECT_EQ(b.WordRows.size(), c.Words);
    EXPECT_EQ(b.ColorRows.size(), c.Colors);
    EXPECT_EQ(b.ColorARows.size(), c.ColorAs);
  }
  TDirectBitmap wide(5, 1, pfA16R16G16B16);
  // Byte rows are measured in bytes, not pixels: 5 pixels of 8 bytes make 40.
  EXPECT_EQ(wide.ByteRows[0].size(), 40u);
}

TEST(DirectBitmap, GetPixelsCutsTheRunAtTheRowEnd) {
  auto b = Numbered32(8, 2);
  std::vector<uint8_t> buffer(64, 0);
  // Ten pixels are asked for from column 6 of 8, so two are copied and the result is their size in
  // bytes, 8. The offset 4 counts bytes too: the pixels land at 4 and 8, and byte 12 stays 0.
  EXPECT_EQ(b->GetPixels(buffer, 4, 6, 1, 10), 8);
  EXPECT_EQ(buffer[4], 6 + 16);
  EXPECT_EQ(buffer[8], 7 + 16);
  EXPECT_EQ(buffer[12], 0);
  EXPECT_EQ(b->GetPixels(buffer, 0, 6, 1, 0), 0);
}

TEST(DirectBitmap, PixelAccessOutsideTheBitmapOrBufferIsRefused) {
  auto b = Numbered32(8, 2);
  std::vector<uint8_t> bytes(64, 0);
  std::vector<TFColorA> pixels(8);
  std::vector<uint16_t> words(8);
  struct Case {
    // The call is stored, not made, so that AssertionText can run it and catch what it raises.
    std::function<void()> Call;
    const char* Text;
  };
  // GetPixels cuts a run that is too long for the row, while GetPixels32 refuses it: 8 pixels from
  // column 1 pass the width of 8. Offsets count bytes in the first, so 40 + 32 exceeds 64, and
  // pixels in the second, so 1 + 8 exceeds 8. GetPixels16 and GetPixels8 assert on a 32-bit bitmap
  // even when position and buffer would fit.
  const Case cases[] = {
      {[&] { b->GetPixels(bytes, 0, 8, 0, 1); },
       "TDirectBitmap.GetPixels (X,Y) out of Bitmap.Size (kvBitmap, line 260)"},
      {[&] { b->GetPixels(bytes, 0, 0, -1, 1); },
       "TDirectBitmap.GetPixels (X,Y) out of Bitmap.Size (kvBitmap, line 260)"},
      {[&] { b->GetPixels(bytes, -1, 0, 0, 1); },
       "TDirectBitmap.GetPixels - Offset out of Bounds (kvBitmap, line 261)"},
      {[&] { b->GetPixels(bytes, 40, 0, 0, 8); },
       "TDirectBitmap.GetPixels - Not Enought Pixel Buffer Space (kvBitmap, line 268)"},
      {[&] { b->GetPixels32(pixels, 0, 1, 0, 8); },
       "TDirectBitmap.GetPixels32 out of Bitmap.Size (kvBitmap, line 351)"},
      {[&] { b->GetPixels32(pixels, 0, 0, 2, 1); },
       "TDirectBitmap.GetPixels32 out of Bitmap.Size (kvBitmap, line 351)"},
      {[&] { b->GetPixels32(pixels, 1, 0, 0, 8); },
       "TDirectBitmap.GetPixels32 - Out of Pixel Buffer Bounds (kvBitmap, line 352)"},
      {[&] { b->GetPixels32(pixels, -1, 0, 0, 1); },
       "TDirectBitmap.GetPixels32 - Out of Pixel Buffer Bounds (kvBitmap, line 352)"},
      {[&] { b->GetPixels16(words, 0, 0, 0, 1); }, "Assertion failed (kvBitmap, line 318)"},
      {[&] { b->GetPixels8(bytes, 0, 0, 0, 1); }, "Assertion failed (kvBitmap, line 305)"},
  };
  for (const Case& c : cases) EXPECT_EQ(AssertionText(c.Call), c.Text);
  // Nothing was copied by the failed calls.
  EXPECT_EQ(pixels[0], (TFColorA{0, 0, 0, 0}));

  TDirectBitmap grey(4, 1, pfY8);
  // 62 + 4 exceeds the 64-byte buffer; in the next check columns 2 to 4 exceed the width of 4.
  EXPECT_EQ(AssertionText([&] { grey.GetPixels8(bytes, 62, 0, 0, 4); }),
            "TDirectBitmap.GetPixels8 - Out of Pixel Buffer Bounds (kvBitmap, line 307)");
  EXPECT_EQ(AssertionText([&] { grey.GetPixels8(bytes, 0, 2, 0, 3); }),
            "TDirectBitmap.GetPixels8 out of Bitmap.Size (kvBitmap, line 306)");
}

TEST(DirectBitmap, AssignCopiesTheCommonPart) {
  auto big = Numbered32(6, 5);
  TDirectBitmap small(3, 2, pfA8R8G8B8);
  // Assign keeps the target's own size: the 3 x 2 bitmap takes the top left corner of the 6 x 5
  // one.
  small.Assign(big.get());
  EXPECT_EQ(small.ColorARows[1][2].B, 2 + 16);

  auto target = Numbered32(6, 5);
  TDirectBitmap patch(2, 2, pfA8R8G8B8);
  patch.FillRect({0, 0, 2, 2}, 0xFFFFFFFFu);
  target->Assign(&patch);
  EXPECT_EQ(target->ColorARows[1][1], (TFColorA{255, 255, 255, 255}));
  // The pixels just right of the patch and just below it must keep their numbers, 18 and 32.
  EXPECT_EQ(target->ColorARows[1][2].B, 2 + 16);
  EXPECT_EQ(target->ColorARows[2][0].B, 32);
}

TEST(DirectBitmap, CopyRectConvertsAndPlacesPixelsOfEverySize) {
  TDirectBitmap rgb(3, 1, pfR8G8B8);
  rgb.ColorRows[0] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  TDirectBitmap rgba(4, 2, pfA8B8G8R8);
  // The rectangle is left, top, right, bottom with the last two exclusive: three columns of row 1.
  // Starting at source column 1 leaves two pixels to copy, so column 3 stays zero.
  rgba.CopyRect({1, 1, 4, 2}, &rgb, {1, 0});
  // This format stores red first, so the field called B holds red here. The source has no alpha,
  // and 255 is filled in.
  EXPECT_EQ(rgba.ColorARows[1][1], (TFColorA{6, 5, 4, 255}));  // red, green, blue, alpha in memory
  EXPECT_EQ(rgba.ColorARows[1][2], (TFColorA{9, 8, 7, 255}));
  EXPECT_EQ(rgba.ColorARows[1][3], (TFColorA{0, 0, 0, 0}));

  // Wide pixels live in byte rows; the destination column counts whole pixels.
  TDirectBitmap wide(3, 1, pfA16R16G16B16);
  // Column 2 of 8-byte pixels starts at byte 16. Widening to 16 bits repeats the byte, so 1
  // becomes 0x0101.
  wide.CopyRect({2, 0, 3, 1}, &rgb, {0, 0});
  const std::vector<uint8_t> expected = {1, 1, 2, 2, 3, 3, 255, 255};
  EXPECT_EQ(std::vector<uint8_t>(wide.ByteRows[0].begin() + 16, wide.ByteRows[0].end()), expected);
  EXPECT_EQ(wide.ByteRows[0][15], 0);
}

TEST(DirectBitmap, CopyWithinOneBitmapMovesRowsDownIntact) {
  auto b = Numbered32(4, 4);
  // Source and destination overlap, shifted by one row. Copying from the top down would spread row
  // 0 over the whole bitmap, so rows 1 to 3 must show what the row above held before the call.
  b->CopyRect({0, 1, 4, 4}, b.get(), {0, 0});
  for (int32_t y = 1; y < 4; ++y) EXPECT_EQ(b->ColorARows[size_t(y)][0].B, 16 * (y - 1)) << y;
}

TEST(DirectBitmap, FillRectWritesTheColourInTheBitmapsFormat) {
  const uint32_t color = 0xFF112233u;  // alpha 255, red 0x11, green 0x22, blue 0x33
  struct Case {
    TPixelFormat** Format;
    std::vector<uint8_t> Pixel;
  };
  // For 5-6-5, red 0x11 >> 3 = 2, green 0x22 >> 2 = 8 and blue 0x33 >> 3 = 6, giving 2 << 11 | 8
  // << 5 | 6 = 0x1106, stored low byte first. Swapping red and blue gives 0x3102. With 5-bit
  // green, 0x22 >> 3 = 4 and the word is 0x0886, its top bit clear.
  const Case cases[] = {
      {&pfR5G6B5, {0x06, 0x11}},  // 0x1106: the Windows 5-6-5 word
      {&pfB5G6R5, {0x02, 0x31}},  // blue in the high bits, as the name says
      {&pfX1R5G5B5, {0x86, 0x08}},
      {&pfR8G8B8, {0x33, 0x22, 0x11}},
      {&pfA8R8G8B8, {0x33, 0x22, 0x11, 0xFF}},
      {&pfA8B8G8R8, {0x11, 0x22, 0x33, 0xFF}},
      {&pfA8, {0xFF}},  // the alpha-kind channel takes the colour's alpha
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(UToUtf8((*c.Format)->Name.ToUnicode()));
    TDirectBitmap b(3, 2, *c.Format);
    // The rectangle reaches past the bitmap on three sides and is clipped to columns 1 and 2 of
    // row 0. The checks below expect the first pixel and the whole of row 1 to stay zero.
    b.FillRect({1, -5, 9, 1}, color);
    std::vector<uint8_t> row(size_t(3 * b.BytesPerPixel()));
    b.GetPixels(row, 0, 0, 0, 3);
    const size_t n = c.Pixel.size();
    EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + ptrdiff_t(n)), std::vector<uint8_t>(n, 0));
    EXPECT_EQ(std::vector<uint8_t>(row.begin() + ptrdiff_t(n), row.begin() + ptrdiff_t(2 * n)), c.Pixel);
    EXPECT_EQ(std::vector<uint8_t>(row.begin() + ptrdiff_t(2 * n), row.end()), c.Pixel);
    b.GetPixels(row, 0, 0, 1, 3);
    EXPECT_EQ(row, std::vector<uint8_t>(row.size(), 0));
  }
  TDirectBitmap premultiplied(1, 1, pfA8r8g8b8);
  // The colour has alpha 128 and red 200; this format stores red multiplied by alpha, 200 * 128 /
  // 255, which gives 100.
  premultiplied.FillRect({0, 0, 1, 1}, 0x80C80000u);
  EXPECT_EQ(premultiplied.ColorARows[0][0], (TFColorA{0, 0, 100, 128}));
}

TEST(DirectBitmap, FactoryServesTheDirectClassAndItsAncestors) {
  EXPECT_TRUE(As<TDirectBitmap>(DirectBitmapFactory(2, 2, pfA8, &TBitmap::StaticClassInfo(), nullptr, {}).get()));
  EXPECT_TRUE(As<TDirectBitmap>(DirectBitmapFactory(2, 2, pfA8, &TDirectBitmap::StaticClassInfo(), nullptr, {}).get()));
  // Without a class, or with one that is neither the direct class nor an ancestor of it, the
  // factory returns null and does not raise an error.
  EXPECT_FALSE(DirectBitmapFactory(2, 2, pfA8, nullptr, nullptr, {}));
  EXPECT_FALSE(DirectBitmapFactory(2, 2, pfA8, &TSysBitmap::StaticClassInfo(), nullptr, {}));

  auto source = Numbered32(3, 2);
  // When a source is passed, its pixels are converted into the new bitmap: pixel (2, 1) keeps its
  // blue of 18 and loses its alpha.
  auto copy = DirectBitmapFactory(3, 2, pfR8G8B8, &TDirectBitmap::StaticClassInfo(), source.get(), {});
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->PixelFormat, pfR8G8B8);
  EXPECT_EQ(static_cast<TDirectBitmap*>(copy.get())->ColorRows[1][2], (TFColor{2 + 16, 0, 0}));
}

TEST(DirectBitmap, CloneAndCompatibility) {
  auto b = Numbered32(3, 2);
  Ref<TBitmap> clone = b->Clone();
  ASSERT_TRUE(As<TDirectBitmap>(clone.get()));
  EXPECT_EQ(static_cast<TDirectBitmap*>(clone.get())->ColorARows, b->ColorARows);
  // A null argument means that this property does not matter. A class matches if it is the
  // bitmap's own or an ancestor, as in the factory.
  EXPECT_TRUE(b->IsCompatible(nullptr, nullptr));
  EXPECT_TRUE(b->IsCompatible(pfA8R8G8B8, &TBitmap::StaticClassInfo()));
  EXPECT_FALSE(b->IsCompatible(pfR8G8B8, nullptr));
  EXPECT_FALSE(b->IsCompatible(nullptr, &TSysBitmap::StaticClassInfo()));
  EXPECT_EQ(AssertionText([] { TBitmap::CreateCopy(nullptr, nullptr, nullptr, {}); }),
            "Assertion failed (kvBitmap, line 162)");
}

TEST(DirectBitmap, ProgressAnswersTrueWithoutAMethod) {
  TDirectBitmap b(1, 1, pfA8);
  EXPECT_TRUE(b.Progress(0.5f));
  TProgressRecorder stop(false);
  // Once a handler is set, its answer becomes the result of Progress. 0.25 is exact in binary, so
  // the recorded float can be compared for equality.
  b.OnProgress = stop.Method();
  EXPECT_FALSE(b.Progress(0.25f));
  EXPECT_EQ(stop.Seen, std::vector<float>{0.25f});
}

}  // namespace
}  // namespace qel
