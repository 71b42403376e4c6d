// Glyphs of a real font painted by the raster helper against FreeType's grey rasterizer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "imaging/FreeTypeGlyphs.h"
#include "imaging/kvRasterizerUtils.h"

namespace qel {
namespace {

// Over the pixels that either side inks.
struct GlyphDifference {
  int Inked = 0;
  int Max = 0;
  int Over16 = 0;
  long Sum = 0;
  double Ours = 0, Theirs = 0;
};

GlyphDifference Compare(TRasterHelper& helper, const TFreeTypeGlyphs& font) {
  std::vector<uint8_t> theirs;
  font.RenderGrey(theirs);
  helper.Color = 0xFFFFFFFFu;
  helper.BeginPaint(font.Width, font.Height);
  EXPECT_TRUE(helper.FillPath(font.ToPath(), false));
  Ref<TBitmap> ours = helper.EndPaint();
  GlyphDifference d;
  std::vector<TFColorA> row(size_t(font.Width));
  for (int y = 0; y < font.Height; ++y) {
    ours->GetPixels32(row, 0, 0, y, font.Width);
    for (int x = 0; x < font.Width; ++x) {
      const int a = row[size_t(x)].A, b = theirs[size_t(y) * size_t(font.Width) + size_t(x)];
      if (a == 0 && b == 0) continue;
      ++d.Inked;
      d.Max = std::max(d.Max, std::abs(a - b));
      d.Over16 += std::abs(a - b) > 16;
      d.Sum += std::abs(a - b);
      d.Ours += a;
      d.Theirs += b;
    }
  }
  return d;
}

// Unhinted outlines with quadratic curves, at text and display sizes. Neither side is exact:
// FreeType flattens curves to within 1/16 pixel; we flatten to within a tenth of a pixel and
// sample 16 sub-scanlines on a 1/16 pixel grid (against a 16 times finer rendering each stays
// within about 16 levels of the true coverage). So a pixel may differ by up to 1/8 of full
// coverage, while on average they differ by a few levels, nearly all pixels stay within 16, and
// neither side is lighter or darker overall.
TEST(RasterizerGlyphs, DejaVuGlyphsMatchFreeTypesGreyRasterizer) {
  TFreeTypeGlyphs font(kDejaVuSansFile);
  ASSERT_TRUE(font.IsOpen()) << kDejaVuSansFile << " (package fonts-dejavu-core)";
  auto helper = MakeRef<TRasterHelper>();
  const char32_t glyphs[] = {U'a', U'g', U'Q', U'@', U'&', U'8', U'S', U'W', U'%', U'\u00DF', U'\u03A9', U'e'};
  long inked = 0, over16 = 0;
  double ours = 0, theirs = 0;
  for (int pixels : {9, 13, 24, 48, 120}) {
    for (char32_t ch : glyphs) {
      ASSERT_TRUE(font.Load(ch, pixels)) << int(ch);
      const GlyphDifference d = Compare(*helper, font);
      const std::string where = "character " + std::to_string(int(ch)) + " at " + std::to_string(pixels) + " px";
      ASSERT_GT(d.Inked, 0) << where;
      EXPECT_LE(d.Max, 32) << where;
      EXPECT_LE(double(d.Sum) / d.Inked, 5.0) << where;
      inked += d.Inked;
      ours += d.Ours;
      theirs += d.Theirs;
      over16 += d.Over16;
    }
  }
  EXPECT_LE(double(over16), 0.01 * double(inked));
  EXPECT_NEAR(ours, theirs, 0.005 * theirs);
}

}  // namespace
}  // namespace qel
