// Text pictures made from outlines, whole and glyph by glyph, at scales 1, 4 and 16, written as
// PNGs for a person to look at (under the test run's temporary folder, "text_pictures/").
#include <gtest/gtest.h>

#include "common/ReviewFolder.h"
#include "TextTestSupport.h"
#include "qelfx/PngFile.h"
#include "package/kvImageCache.h"
#include "text/kvGlyphCache.h"
#include "text/kvTextProducer.h"

namespace qel {
namespace {

// Flattens a straight-alpha bitmap onto an opaque paper colour given as 0xRRGGBB, whose top byte
// is ignored. The result is tightly packed RGB, three bytes a pixel, as the PNG writer is told to
// expect.
std::string ToRgb(TBitmap* b, uint32_t paper) {
  std::string rgb(size_t(b->Width) * size_t(b->Height) * 3, '\0');
  std::vector<TFColorA> row(size_t(b->Width));
  for (int32_t y = 0; y < b->Height; ++y) {
    b->GetPixels32(row, 0, 0, y, b->Width);
    for (int32_t x = 0; x < b->Width; ++x) {
      const TFColorA c = row[size_t(x)];
      const uint8_t p[3] = {uint8_t(paper >> 16), uint8_t(paper >> 8), uint8_t(paper)};
      const uint8_t s[3] = {c.R, c.G, c.B};
      for (int k = 0; k < 3; ++k)
        rgb[(size_t(y) * size_t(b->Width) + size_t(x)) * 3 + size_t(k)] = char((s[k] * c.A + p[k] * (255 - c.A) + 127) / 255);
    }
  }
  return rgb;
}

// The counts and the word and glyph numbers expected below depend on these two lines, so changing
// the text means changing them too.
Ref<TVectorText> SampleText(float size) {
  auto lines = MakeRef<TStringList>();
  lines->Add(u"Quick Brown");
  lines->Add(u"fox jumps, ok?");
  return CreateVectorText(texttest::Font(u"DejaVu Sans", size), lines.get());
}

TEST(TextPictures, WholeTextAtThreeScales) {
  const std::string dir = qeltest::ReviewFolder("text_pictures");
  for (double scale : {1.0, 4.0, 16.0}) {
    auto producer = MakeRef<TTextProducer>();
    producer->SetVectorText(SampleText(12));
    producer->Alignment = 1;
    Ref<TImage> image =
        producer->RenderTextGlyphs(0xFF202060u, 0xFFF0F0E0u, scale, true, true, {0, 0}, u"whole");
    ASSERT_NE(image, nullptr);
    TBitmap* b = image->GetBitmap();
    const TFloatPoint size = MeasureText(producer->VectorText.get(), scale, 0);
    // The picture is as large as the measured text with the fraction dropped, so 100.7 would give
    // 100; measuring has to use the same scale as drawing.
    EXPECT_EQ(b->Width, int32_t(size.X));
    EXPECT_EQ(b->Height, int32_t(size.Y));
    EXPECT_EQ(producer->LineRects.Count, 2);
    EXPECT_TRUE(qelfx::WritePngFile(dir + "whole_x" + std::to_string(int(scale)) + ".png", b->Width, b->Height, 3,
                                    ToRgb(b, 0xFFFFFF)));
  }
}

TEST(TextPictures, GlyphByGlyphAtThreeScales) {
  const std::string dir = qeltest::ReviewFolder("text_pictures");
  for (double scale : {1.0, 4.0, 16.0}) {
    auto producer = MakeRef<TTextProducer>();
    producer->SetVectorText(SampleText(12));
    const TFloatPoint size = MeasureText(producer->VectorText.get(), scale, 0);
    TTxtBmpList list;
    // Black ink on a fully transparent ground leaves the shape of each glyph in the alpha channel,
    // which is what the rebuilding loop reads.
    producer->RenderGlyphBitmaps(0xFF000000u, 0x00000000u, scale, false, false, {0, 0}, list);
    // Inked glyphs only: "QuickBrown" and "foxjumps,ok?".
    EXPECT_EQ(TxtBmpListCount(list), 22);
    // The glyphs put back at their positions, each on its own, rebuild the text.
    auto sheet = MakeRef<TDirectBitmap>(int32_t(size.X), int32_t(size.Y), pfA8R8G8B8);
    // The sheet has to start white, because the loop below can only darken it.
    sheet->FillRect({0, 0, sheet->Width, sheet->Height}, 0xFFFFFFFFu);
    for (int32_t i = 0; i < TxtBmpListCount(list); ++i) {
      TTxtBmpItem* item = TxtBmpListItem(list, i);
      for (int32_t y = 0; y < item->Bitmap->Height; ++y)
        for (int32_t x = 0; x < item->Bitmap->Width; ++x) {
          // Rows are indexed without clipping, so each glyph's box must lie within the measured
          // size of the text.
          TFColorA& d = sheet->ColorARows[size_t(item->Position.Y + y)][size_t(item->Position.X + x)];
          const TFColorA s = item->Bitmap->ColorARows[size_t(y)][size_t(x)];
          // Keeps the darker of the two values, so the clear part of one box does not erase a
          // neighbour it overlaps. Alpha 200 gives 55 on white, and alpha 0 changes nothing.
          d.R = d.G = d.B = uint8_t(std::min<int>(d.R, 255 - s.A));
        }
      // Glyph boxes are framed in grey (cells) so the numbering can be seen.
      const int32_t x0 = item->Position.X, y0 = item->Position.Y;
      // Just the blue byte of the box's top row is replaced, after the glyph is drawn. Words 0 to
      // 4 get 0, 60, 120, 180 and 240, so neighbouring words differ in tint.
      for (int32_t x = x0; x < x0 + item->Bitmap->Width; ++x)
        sheet->ColorARows[size_t(y0)][size_t(x)].B = uint8_t(item->Word * 60 % 256);
    }
    TTxtBmpItem* last = TxtBmpListItem(list, TxtBmpListCount(list) - 1);
    EXPECT_EQ(last->Line, 1);
    EXPECT_EQ(last->Word, 4);  // "Quick" 0, "Brown" 1, then line two: "fox" 2, "jumps," 3, "ok?" 4
    // Glyph numbers start at 0 on each line and count the blanks, though blanks have no bitmap:
    // "fox jumps, ok?" has 14 characters, so its question mark is number 13.
    EXPECT_EQ(last->Glyph, 13);
    EXPECT_TRUE(qelfx::WritePngFile(dir + "glyphs_x" + std::to_string(int(scale)) + ".png", sheet->Width,
                                    sheet->Height, 3, ToRgb(sheet.get(), 0xFFFFFF)));
    // Comes after the last use of the item pointers taken from the list.
    TxtBmpListClear(list);
  }
}

// A missing picture's placeholder: its two lines written in light grey, centred on the dark panel.
TEST(TextPictures, PlaceholderCarriesItsText) {
  Ref<TImage> image = CreatePlaceholderImage(u"C:\\show\\holiday.jpg", false, false);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Params.Name, u"C:\\show\\holiday.jpg");
  TBitmap* b = image->GetBitmap();
  EXPECT_GT(b->Width, 100);
  EXPECT_GT(b->Height, 50);
  std::vector<TFColorA> row(size_t(b->Width));
  int light = 0, panel = 0;
  for (int32_t y = 0; y < b->Height; ++y) {
    b->GetPixels32(row, 0, 0, y, b->Width);
    for (const TFColorA& c : row) {
      // With the whole picture opaque, the paper colour passed to ToRgb below has no effect.
      EXPECT_EQ(c.A, 255);
      // Lettering is taken as red above 0xC0 and the panel as exactly 0x64, so the blended edges
      // of letters count as neither.
      light += c.R > 0xC0;
      panel += c.R == 0x64;
    }
  }
  // Over a twentieth of the pixels must be lettering and over half bare panel: for 200 by 100
  // pixels, more than 1000 and more than 10000. A blank panel fails the first check, and a picture
  // flooded with light fails the second.
  EXPECT_GT(light, b->Width * b->Height / 20);
  EXPECT_GT(panel, b->Width * b->Height / 2);
  EXPECT_TRUE(qelfx::WritePngFile(qeltest::ReviewFolder("text_pictures") + "placeholder.png", b->Width, b->Height,
                                  3, ToRgb(b, 0)));
}

}  // namespace
}  // namespace qel
