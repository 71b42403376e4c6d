// Lines in several scripts drawn run by run through the text element, written as a PNG for a
// person to look at (QEL_TEXT_PNG names the file; the test's temporary folder otherwise).
#include <gtest/gtest.h>

#include <cstdlib>

#include "TextTestSupport.h"
#include "qelfx/PngFile.h"
#include "text/winFontUtils.h"
#include "text/winTextElement.h"

namespace qel {
namespace {

// An RGB picture of three bytes a pixel, rows from the top without padding. Rgb must be sized to
// Width * Height * 3 before Put or InkIn is called, as neither allocates it.
struct Canvas {
  int32_t Width, Height;
  std::string Rgb;
  // Puts a straight-alpha image over the canvas.
  void Put(TBitmap* b, int32_t x0, int32_t y0) {
    std::vector<TFColorA> row(size_t(b->Width));
    for (int32_t y = 0; y < b->Height; ++y) {
      b->GetPixels32(row, 0, 0, y, b->Width);
      for (int32_t x = 0; x < b->Width; ++x) {
        const int32_t px = x0 + x, py = y0 + y;
        // Pixels outside the canvas are skipped, so an image may hang over an edge.
        if (px < 0 || py < 0 || px >= Width || py >= Height) continue;
        const TFColorA c = row[size_t(x)];
        const uint8_t src[3] = {c.R, c.G, c.B};
        for (int k = 0; k < 3; ++k) {
          auto& d = reinterpret_cast<uint8_t&>(Rgb[(size_t(py) * size_t(Width) + size_t(px)) * 3 + size_t(k)]);
          // Adding 127 rounds the division to nearest. Ink 30 at alpha 128 over white gives (3840
          // + 32385 + 127) / 255 = 142.
          d = uint8_t((src[k] * c.A + d * (255 - c.A) + 127) / 255);
        }
      }
    }
  }
  // Counts dark pixels in a rectangle whose right and bottom edges are excluded, after clipping it
  // to the canvas. Testing red alone is enough because the ink is grey on white.
  int InkIn(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
    int n = 0;
    for (int32_t y = std::max(y0, 0); y < std::min(y1, Height); ++y)
      for (int32_t x = std::max(x0, 0); x < std::min(x1, Width); ++x)
        if (uint8_t(Rgb[(size_t(y) * size_t(Width) + size_t(x)) * 3]) < 128) ++n;
    return n;
  }
};

TEST(TextPicture, ScriptsDrawnThroughTheTextElement) {
  const UString lines[] = {
      u"Latin: The quick brown fox, fi fl \u00E9\u00E8 AVA.",
      u"Hebrew: \u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD 123",
      u"Arabic: \u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645",
      u"CJK: \u4E2D\u6587\u5B57\u4F53 \u65E5\u672C\u8A9E \uD55C\uAD6D\uC5B4",
  };
  TFontParams font{};
  MakeFontParams(font, u"Arial", 20, 0, TFColor{30, 30, 30}, TFColor{255, 255, 255}, true);
  const int32_t lineHeight = 40, margin = 10;
  Canvas canvas{640, margin * 2 + lineHeight * int32_t(std::size(lines)), {}};
  canvas.Rgb.assign(size_t(canvas.Width) * size_t(canvas.Height) * 3, char(255));
  int32_t top = margin;
  for (const UString& line : lines) {
    auto e = MakeRef<TWinTextElement>(font, 0);
    e->InsertText(1, line, 1, int32_t(line.size()));
    TFontMetrics m;
    e->GetFontMetrics(m);
    int32_t x = margin;
    for (const TTextRun& run : e->Runs) {
      TFontParams runFont = run.Font;
      // A run may carry a fallback font, so it takes its colours from the line's font.
      runFont.Colors = font.Colors;
      TFontMetrics rm;
      GetFontUtils()->GetFontMetrics(rm, runFont);
      TPoint offset;
      // Runs count characters from 0 while RenderText counts from 1, hence the added one.
      Ref<TImage> image = GetFontUtils()->RenderText(runFont, e->Text, run.Start + 1, run.Length, offset);
      // Lines up the baselines of differing faces: with a line ascent of 19 and a run ascent of
      // 22, the run's image starts 3 pixels higher.
      if (image) canvas.Put(image->GetBitmap(), x + offset.X, top + m.Ascent - rm.Ascent + offset.Y);
      // Every run of letters inks its own stretch of the line, fallback faces included.
      if (run.Length > 1) EXPECT_GT(canvas.InkIn(x, top, x + run.Width, top + lineHeight), 0) << run.Start;
      x += run.Width;
    }
    // The run widths must add up exactly to the element's advance, or the pen would drift from the
    // layout.
    EXPECT_EQ(x - margin, e->Advance);
    // Two pixels are allowed for ink that overhangs the last advance; beyond them the line must be
    // blank.
    EXPECT_EQ(canvas.InkIn(x + 2, top, canvas.Width, top + lineHeight), 0);
    top += lineHeight;
  }
  const char* env = std::getenv("QEL_TEXT_PNG");
  // A variable that is set but empty counts as not set.
  const std::string path = env && *env ? env : testing::TempDir() + "text_scripts.png";
  EXPECT_TRUE(qelfx::WritePngFile(path, canvas.Width, canvas.Height, 3, canvas.Rgb));
}

}  // namespace
}  // namespace qel
