/*
 * Checks a view that shows a source bitmap as a grid of tiles, each framed by one repeated pixel
 * on every side. The sources are numbered, so a pixel read through the view tells which source
 * position it came from. The typed readers, the raw byte reader and the pixel mapping are compared
 * on such sources, followed by the range checks and the ownership of the source. The last test
 * covers a tag object that can join an owning store.
 */
#include "imaging/TileBitmap.h"

#include <gtest/gtest.h>

#include <vector>

#include "imaging/BitmapTestUtils.h"
#include "imaging/kvImageTags.h"

namespace qel {
namespace {

// A source whose pixel (x, y) is blue x, green y, red 100 + x, alpha 10 * (x + 1).
Ref<TSysBitmap> Numbered(int32_t w, int32_t h, TPixelFormat* format) {
  Ref<TSysBitmap> b = CreateSysBitmap(w, h, format);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t px[4] = {uint8_t(x), uint8_t(y), uint8_t(100 + x), uint8_t(10 * (x + 1))};
      // Only the first BytesPerPixel bytes are stored: a 24-bit pixel loses its alpha, pfR5G6B5
      // holds the raw pair x, y and pfY8 just x.
      std::memcpy(b->Row8(y) + x * format->BytesPerPixel, px, size_t(format->BytesPerPixel));
    }
  return b;
}

std::vector<TFColor> Row24(const TTileBitmap& t, int32_t x, int32_t y, int32_t count) {
  std::vector<TFColor> row(static_cast<size_t>(count));
  t.GetPixels24(row, 0, x, y, count);
  return row;
}

TEST(TileBitmap, TwoTilesSideBySide) {
  Ref<TSysBitmap> source = Numbered(4, 2, pfR8G8B8);
  auto t = MakeRef<TTileBitmap>(source.get(), 2, 1);
  // Each tile gains a column on both sides and a row above and below: 4 + 2 * 2 = 8 wide, 2 + 2 *
  // 1 = 4 high.
  EXPECT_EQ(t->Width, 8);
  EXPECT_EQ(t->Height, 4);
  EXPECT_EQ(t->PixelFormat, pfR8G8B8);
  EXPECT_EQ(t->BorderColumns, (std::vector<uint8_t>{1, 0, 0, 1, 1, 0, 0, 1}));
  // Source columns 0, 0, 1, 1, 2, 2, 3, 3; rows 0, 0, 1, 1.
  for (int32_t y = 0; y < 4; ++y) {
    std::vector<TFColor> expected;
    for (int32_t sx : {0, 0, 1, 1, 2, 2, 3, 3}) expected.push_back({uint8_t(sx), uint8_t(y / 2), uint8_t(100 + sx)});
    EXPECT_EQ(Row24(*t, 0, y, 8), expected) << "row " << y;
  }
}

TEST(TileBitmap, RunsMatchThePixelMapping) {
  // Sizes that are not multiples of the grid leave pixels past the last cell.
  struct Case {
    int32_t W, H, Columns, Rows;
  };
  for (const Case& c : {Case{6, 4, 3, 2}, Case{7, 5, 2, 2}, Case{9, 3, 5, 1}, Case{3, 3, 3, 3}}) {
    SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " / " << c.Columns << "x" << c.Rows);
    Ref<TSysBitmap> source = Numbered(c.W, c.H, pfR8G8B8);
    auto t = MakeRef<TTileBitmap>(source.get(), c.Columns, c.Rows);
    for (int32_t y = 0; y < t->Height; ++y) {
      const std::vector<TFColor> whole = Row24(*t, 0, y, t->Width);
      for (int32_t x = 0; x < t->Width; ++x) {
        int32_t dx, dy;
        t->MapTilePixel(x, y, dx, dy);
        // MapTilePixel yields the shift from view to source. A shifted position beyond the source
        // is expected to read the last column or row: 7 in a source 7 wide reads column 6.
        const int32_t sx = std::min(x - dx, c.W - 1), sy = std::min(y - dy, c.H - 1);
        ASSERT_GE(x - dx, 0);
        EXPECT_EQ(whole[size_t(x)], (TFColor{uint8_t(sx), uint8_t(sy), uint8_t(100 + sx)})) << x << "," << y;
        // A run starting anywhere reads what the whole row holds.
        const std::vector<TFColor> tail = Row24(*t, x, y, t->Width - x);
        EXPECT_TRUE(std::equal(tail.begin(), tail.end(), whole.begin() + x)) << x << "," << y;
      }
    }
  }
}

TEST(TileBitmap, BordersOf32BitPixelsAreTransparent) {
  Ref<TSysBitmap> source = Numbered(4, 2, pfA8R8G8B8);
  auto t = MakeRef<TTileBitmap>(source.get(), 2, 1);
  std::vector<TFColorA> row(8);
  t->GetPixels32(row, 0, 0, 0, 8);
  // View row 0 is all border, so even the inner columns are transparent, though the colour is
  // still that of the source.
  for (const TFColorA& p : row) EXPECT_EQ(p.A, 0);
  EXPECT_EQ(row[1].R, 100);
  t->GetPixels32(row, 0, 0, 1, 8);
  // Row 1 shows source row 0: columns 1, 2, 5 and 6 keep their alpha, the border columns 0, 3, 4
  // and 7 get 0.
  const uint8_t alphas[8] = {0, 10, 20, 0, 0, 30, 40, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(row[size_t(i)].A, alphas[i]) << i;
  EXPECT_EQ(row[0].R, 100);
}

TEST(TileBitmap, RawPixelsAreCutToTheRow) {
  for (TPixelFormat* format : {pfY8, pfR5G6B5, pfR8G8B8, pfA8R8G8B8}) {
    SCOPED_TRACE(format->Name.View());
    Ref<TSysBitmap> source = Numbered(4, 2, format);
    auto t = MakeRef<TTileBitmap>(source.get(), 2, 1);
    const int32_t bpp = format->BytesPerPixel;
    std::vector<uint8_t> buffer(size_t(bpp) * 6, 0xEE);
    // Five pixels are asked for from x = 7, but only one is left in the row, so the result is the
    // byte count of one pixel. It lands at byte 1, and the 0xEE bytes around it must survive.
    EXPECT_EQ(t->GetPixels(buffer, 1, t->Width - 1, 2, 5), bpp);
    // The last column repeats source pixel (3, 1); a 4-byte border pixel has alpha 0.
    std::vector<uint8_t> expected(static_cast<size_t>(bpp));
    std::memcpy(expected.data(), source->Row8(1) + 3 * bpp, size_t(bpp));
    if (bpp == 4) expected[3] = 0;
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 1, buffer.begin() + 1 + bpp), expected);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(buffer[size_t(1 + bpp)], 0xEE);
  }
}

TEST(TileBitmap, ChecksRaiseBeforeCopying) {
  Ref<TSysBitmap> source = Numbered(4, 2, pfR8G8B8);
  auto t = MakeRef<TTileBitmap>(source.get(), 2, 1);
  std::vector<TFColor> small(3);
  // Start 1 plus 3 pixels needs 4 entries and the buffer has 3.
  EXPECT_EQ(AssertionText([&] { t->GetPixels24(small, 1, 0, 0, 3); }), "Assertion failed (TileBitmap, line 145)");
  std::vector<TFColor> big(20);
  // Columns 6 to 8 are wanted and the last one is 7.
  EXPECT_EQ(AssertionText([&] { t->GetPixels24(big, 0, 6, 0, 3); }),
            "TTileBitmap.GetPixels out of Bitmap.Size (TileBitmap, line 145)");
  std::vector<TFColorA> quads(8);
  // Buffer and run both fit here; the 24-bit format is what a 32-bit read rejects.
  EXPECT_NE(AssertionText([&] { t->GetPixels32(quads, 0, 0, 0, 8); }), "no assertion");
  std::vector<uint8_t> bytes(3);
  EXPECT_EQ(AssertionText([&] { t->GetPixels(bytes, 0, 8, 0, 1); }),
            "TTileBitmap.GetPixels (X,Y) out of Bitmap.Size (TileBitmap, line 85)");
  EXPECT_EQ(AssertionText([&] { t->GetPixels(bytes, 1, 0, 0, 1); }),
            "TTileBitmap.GetPixels - Not Enought Pixel Buffer Space (TileBitmap, line 91)");
}

TEST(TileBitmap, GridMustFitTheSourceAndOwnedSourcesGoWithTheView) {
  // Taken before the first source exists, so the final count also shows that constructors which
  // raised let go of the source moved into them.
  const size_t live = LiveObjectCount();
  EXPECT_NE(AssertionText([] { MakeRef<TTileBitmap>(std::move(Numbered(4, 2, pfR8G8B8)), 5, 1); }),
            "no assertion");
  EXPECT_NE(AssertionText([] { MakeRef<TTileBitmap>(std::move(Numbered(4, 2, pfR8G8B8)), 1, 0); }),
            "no assertion");
  MakeRef<TTileBitmap>(std::move(Numbered(4, 2, pfR8G8B8)), 2, 2);
  EXPECT_EQ(LiveObjectCount(), live);
}

// Holds tags as an image store does: the list owns them.
struct TTagHolder {
  // Adopt takes over the reference the new object starts with instead of adding one, hence the
  // count of 1 after attaching.
  void AddTag(TRefObject* tag) { Tags.push_back(Ref<TRefObject>::Adopt(tag)); }
  std::vector<Ref<TRefObject>> Tags;
};

TEST(TilesTag, AttachesToAStoreOnlyWhenOneIsGiven) {
  TTagHolder holder;
  auto* tag = new TTilesTag(&holder);
  ASSERT_EQ(holder.Tags.size(), 1u);
  EXPECT_EQ(holder.Tags[0].get(), tag);
  tag->TileCount = 3;
  EXPECT_EQ(tag->RefCount(), 1);

  // Without a store nobody else owns the tag, so the caller adopts it.
  TTagHolder* none = nullptr;
  auto loose = Ref<TTilesTag>::Adopt(new TTilesTag(none));
  EXPECT_EQ(loose->RefCount(), 1);
  EXPECT_TRUE(holder.Tags.size() == 1u);
}

}  // namespace
}  // namespace qel
