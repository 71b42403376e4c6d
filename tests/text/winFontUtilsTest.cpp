/*
 * Checks the font services against the font file's own tables and against the platform's text
 * calls. Font parameters become a logical font, which is selected into a screen context to give
 * metrics, widths and rendered images. Pixel sizes are rounded to whole numbers before metrics are
 * scaled, so expected values are computed in that same order. Text ranges are given as a start
 * counted from 1 and a length. The last test depends on a process-wide count of live DIB sections
 * and therefore works from the count it finds.
 */
#include "text/winFontUtils.h"

#include <gtest/gtest.h>

#include <cmath>

#include "TextTestSupport.h"
#include "imaging/FastDIB.h"
#include "imaging/kvBitmap.h"

namespace qel {
namespace {

using texttest::Font;

// The height is minus the pixel size rounded to a whole number: 10 points at 120 dpi is 16.67, so
// -17. A face name has room for 31 characters and a terminator; the name of 31 is kept, while the
// one of 40 is replaced by Arial instead of being cut.
TEST(FontServices, LogFontFromParams) {
  struct Case {
    UString Name;
    int32_t Dpi;
    float Size;
    uint8_t Style;
    int32_t Height, Weight;
    uint8_t Italic, Underline, StrikeOut;
    UString Face;
  } cases[] = {
      {u"Arial", 96, 12.0f, 0, -16, 0, 0, 0, 0, u"Arial"},
      {u"Arial", 96, 9.0f, kFontBold | kFontItalic, -12, 700, 1, 0, 0, u"Arial"},
      {u"Arial", 120, 10.0f, kFontUnderline | kFontStrikeOut, -17, 0, 0, 1, 1, u"Arial"},
      {u"Arial", 96, 8.25f, 0, -11, 0, 0, 0, 0, u"Arial"},
      {UString(40, u'x'), 96, 12.0f, kFontBold, -16, 700, 0, 0, 0, u"Arial"},
      {UString(31, u'y'), 96, 12.0f, 0, -16, 0, 0, 0, 0, UString(31, u'y')},
  };
  for (const Case& c : cases) {
    plat::LogFontW lf;
    EXPECT_TRUE(FontParamsToLogFont(lf, c.Dpi, c.Name, c.Size, c.Style));
    EXPECT_EQ(lf.Height, c.Height) << c.Size;
    EXPECT_EQ(lf.Weight, c.Weight);
    EXPECT_EQ(lf.Italic, c.Italic);
    EXPECT_EQ(lf.Underline, c.Underline);
    EXPECT_EQ(lf.StrikeOut, c.StrikeOut);
    EXPECT_EQ(UString(lf.FaceName), c.Face);
    TFontParams back{};
    LogFontToFontParams(lf, c.Dpi, back);
    EXPECT_EQ(back.Style, c.Style & 15);
    // The size comes back from whole pixels, so it can differ from the one asked: 10 points at 120
    // dpi became 17 pixels, which is 17 * 72 / 120 = 10.2 points.
    EXPECT_NEAR(back.Size, std::nearbyint(c.Dpi * c.Size / 72.0) * 72.0 / c.Dpi, 1e-4);
  }
}

// The face a name draws in: the asked family or its configured alias is found; anything else
// stands in as the default face, Liberation Sans.
TEST(FontServices, FacesResolveToFamilyAliasOrDefault) {
  struct Case {
    const char16_t* Name;
    uint8_t Style;
    const char16_t* Face;
    bool Found;
  } cases[] = {
      {u"Arial", 0, u"Liberation Sans", true},
      {u"Liberation Sans", kFontBold, u"Liberation Sans", true},
      {u"DejaVu Sans", kFontItalic, u"DejaVu Sans", true},
      {u"No Such Family 7", 0, u"Liberation Sans", false},
      {u"Wingdings", 0, u"Liberation Sans", false},
  };
  for (const Case& c : cases) {
    TScreenFont s(Font(c.Name, 10, c.Style));
    EXPECT_EQ(plat::GetTextFaceW(s.DC()), c.Face);
    EXPECT_EQ(plat::FontFaceFound(s.DC()), c.Found);
  }
}

TEST(FontServices, MetricsComeFromTheFontsWindowsTables) {
  const texttest::FontTables t = texttest::ReadFontTables(texttest::kLiberationSans);
  // The expected values below are divided by this number.
  ASSERT_GT(t.Upem, 0);
  for (float points : {8.0f, 9.0f, 12.0f, 30.0f, 72.0f}) {
    const TFontParams font = Font(u"Arial", points);
    // Rounding to whole pixels comes first: 8 points is 10.67, so the tables are scaled for 11.
    const int ppem = int(std::nearbyint(96 * points / 72.0));
    TFontMetrics m;
    GetFontUtils()->GetFontMetrics(m, font);
    // Ascent and descent are each rounded up and then added, so the height can exceed the
    // rounded-up sum of the two by a pixel.
    const int ascent = int(std::ceil(double(t.WinAscent) * ppem / t.Upem));
    const int descent = int(std::ceil(double(t.WinDescent) * ppem / t.Upem));
    EXPECT_EQ(m.Ascent, ascent) << points;
    EXPECT_EQ(m.Descent, descent) << points;
    EXPECT_EQ(m.Height, ascent + descent) << points;
    int32_t position, thickness;
    GetFontUtils()->GetUnderlineMetrics(font, position, thickness);
    EXPECT_EQ(position, int(std::nearbyint(double(t.UnderlinePosition) * ppem / t.Upem))) << points;
    // Thickness never falls below one pixel, which keeps the line visible at small sizes.
    EXPECT_EQ(thickness, std::max(1, int(std::nearbyint(double(t.UnderlineThickness) * ppem / t.Upem))));
    TScreenFont s(font);
    plat::OutlineTextMetric otm{};
    ASSERT_TRUE(plat::GetOutlineTextMetricsA(s.DC(), sizeof otm, &otm));
    EXPECT_EQ(otm.StrikeoutPosition, int(std::nearbyint(double(t.StrikeoutPosition) * ppem / t.Upem)));
  }
  // Bold and italic keep the face's metrics and widen only where the face says so.
  TFontMetrics regular, bold;
  GetFontUtils()->GetFontMetrics(regular, Font(u"Arial", 12));
  GetFontUtils()->GetFontMetrics(bold, Font(u"Arial", 12, kFontBold | kFontItalic));
  EXPECT_EQ(bold.Height, regular.Height);
  EXPECT_GT(GetFontUtils()->GetTextWidth(Font(u"Arial", 12, kFontBold), u"Wide words", 1, 10),
            GetFontUtils()->GetTextWidth(Font(u"Arial", 12), u"Wide words", 1, 10));
}

// The overhangs are the negative A width of the first and C width of the last character, and
// the width includes them.
TEST(FontServices, RangeWidthAddsTheOverhangs) {
  TScreenFont s(Font(u"Arial", 36));
  plat::Abc j, u;
  GetCharABC(j, s.DC(), u'j');
  GetCharABC(u, s.DC(), u'_');
  // Without a letter that reaches left of its origin, the cases below would not exercise the left
  // overhang.
  ASSERT_LT(j.A, 0);
  const UString text = u"xjab_x";
  struct Case {
    int32_t Start, Count, Left, Right;
  } cases[] = {{2, 3, j.A, 0}, {2, 4, j.A, std::min(u.C, 0)}, {3, 2, 0, 0}, {1, 6, 0, 0}, {5, 9, std::min(u.A, 0), 0}};
  for (const Case& c : cases) {
    // A count past the end is cut to what is left: start 5 and count 9 in six characters leave 2.
    const int32_t n = std::min<int32_t>(c.Count, int32_t(text.size()) - c.Start + 1);
    plat::TextSize size{};
    ASSERT_TRUE(plat::GetTextExtentPoint32W(s.DC(), text.data() + c.Start - 1, n, size));
    int32_t left, right;
    // Both overhangs are zero or negative, so subtracting them widens the result.
    EXPECT_EQ(GetTextRangeWidth(s.DC(), text, c.Start, c.Count, left, right), size.Cx - c.Left - c.Right) << c.Start;
    EXPECT_EQ(left, c.Left);
    EXPECT_EQ(right, c.Right);
  }
  // Starting from 7 shows that a rejected range writes zeros. Start 0 is rejected here, whereas
  // RenderText takes it as 1.
  int32_t left = 7, right = 7;
  EXPECT_EQ(GetTextRangeWidth(s.DC(), text, 0, 3, left, right), 0);
  EXPECT_EQ(left + right, 0);
  EXPECT_EQ(GetTextRangeWidth(s.DC(), text, 7, 1, left, right), 0);
}

// Reads one pixel in a common form for both kinds of rendering. A 24-bit bitmap has no alpha, so
// its pixels count as opaque.
TFColorA PixelOf(TBitmap* b, int32_t x, int32_t y) {
  if (b->PixelFormat->BitsPerPixel == 24) {
    TFColor c[1];
    b->GetPixels24(c, 0, x, y, 1);
    return {c[0].B, c[0].G, c[0].R, 255};
  }
  TFColorA c[1];
  b->GetPixels32(c, 0, x, y, 1);
  return c[0];
}

// A transparent rendering put back over its background gives the opaque rendering: the un-blend
// yields straight alpha, the text colour where ink is full and nothing where there is none.
TEST(FontServices, TransparentRenderingIsStraightAlphaOfTheOpaqueOne) {
  for (const TFColor& ink : {TFColor{0, 0, 0}, TFColor{40, 200, 90}}) {
    TFontParams opaque{}, clear{};
    // The two parameter sets differ in the last flag alone, so any difference between the images
    // comes from transparency.
    MakeFontParams(opaque, u"Arial", 20, 0, ink, TFColor{230, 240, 250}, false);
    MakeFontParams(clear, u"Arial", 20, 0, ink, TFColor{230, 240, 250}, true);
    TPoint o1, o2;
    Ref<TImage> a = GetFontUtils()->RenderText(opaque, u"Ink Wj", 1, 6, o1);
    Ref<TImage> b = GetFontUtils()->RenderText(clear, u"Ink Wj", 1, 6, o2);
    ASSERT_TRUE(a && b);
    TBitmap* pa = a->GetBitmap();
    TBitmap* pb = b->GetBitmap();
    EXPECT_EQ(pa->PixelFormat->BitsPerPixel, 24);
    EXPECT_EQ(pb->PixelFormat->BitsPerPixel, 32);
    // Each offset tells where its image starts relative to the text, so column x of the
    // transparent image is column x + dx of the opaque one. Columns that fall outside the opaque
    // image are skipped below, after they have been counted.
    const int32_t dx = o2.X - o1.X;
    int full = 0, none = 0;
    for (int32_t y = 0; y < pb->Height; ++y)
      for (int32_t x = 0; x < pb->Width; ++x) {
        const TFColorA p = PixelOf(pb, x, y);
        if (p.A == 0) ++none;
        if (p.A == 255) {
          ++full;
          EXPECT_EQ((TFColor{p.B, p.G, p.R}), ink);
        }
        if (x + dx < 0 || x + dx >= pa->Width) continue;
        const TFColorA q = PixelOf(pa, x + dx, y);
        const int back[3] = {230, 240, 250}, c[3] = {p.B, p.G, p.R}, want[3] = {q.B, q.G, q.R};
        // Puts the straight-alpha colour back over the background: black at alpha 51 over 230
        // gives 230 - 230 * 51 / 255 = 184. The tolerance absorbs the rounding to 8 bits.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k] + (c[k] - back[k]) * p.A / 255.0, want[k], 1.5);
      }
    // These counts keep the pixel checks from passing on an image without solid ink or without
    // empty space.
    EXPECT_GT(full, 10);
    EXPECT_GT(none, pb->Width * pb->Height / 2);
  }
  TPoint offset{5, 5};
  // A start past the end gives no image and resets the offset, which began at 5, 5.
  EXPECT_FALSE(GetFontUtils()->RenderText(Font(u"Arial", 9), u"abc", 4, 2, offset));
  EXPECT_EQ(offset.X + offset.Y, 0);
  // Start 0 counts as 1; a count past the end stops at it.
  Ref<TImage> whole = GetFontUtils()->RenderText(Font(u"Arial", 9), u"abc", 0, 99, offset);
  ASSERT_TRUE(whole);
  // The image has one column more than the measured width.
  EXPECT_EQ(whole->GetBitmap()->Width, GetFontUtils()->GetTextWidth(Font(u"Arial", 9), u"abc", 1, 3) + 1);
}

TEST(FontServices, UnderlinedRenderingReachesDownToTheLine) {
  const TFontParams font = Font(u"Arial", 30, kFontUnderline);
  TRect rect;
  GetTextRenderRect(GetFontUtils().get(), rect, font, u"ace", 1, 3);
  int32_t position, thickness;
  GetFontUtils()->GetUnderlineMetrics(font, position, thickness);
  TFontMetrics m;
  GetFontUtils()->GetFontMetrics(m, font);
  // The position is measured upwards from the baseline, so subtracting it from the ascent gives
  // the line's top row; the rectangle grows only if the line ends below the normal height.
  EXPECT_EQ(rect.Bottom, std::max(m.Height, m.Ascent - position + thickness));
  TPoint offset;
  Ref<TImage> image = GetFontUtils()->RenderText(font, u"ace", 1, 3, offset);
  TBitmap* b = image->GetBitmap();
  const int32_t lineRow = m.Ascent - position;
  // The letters of "ace" have no descenders, so solid ink on this row belongs to the underline.
  EXPECT_EQ(PixelOf(b, b->Width / 2, lineRow).A, 255);
}

// Cached text images hold DIB sections only up to the cap; the rest are plain memory.
TEST(FontServices, RenderedDibsAreCapped) {
  std::vector<Ref<TImage>> kept;
  // Sections that are already alive use up part of the cap. The loop fills the remaining places
  // and then renders five more images, all kept so that no place is freed meanwhile.
  const int32_t before = TCountDib::LiveCount();
  for (int i = 0; kept.size() < size_t(kMaxLiveTextDibs - before + 5); ++i) {
    TPoint offset;
    kept.push_back(GetFontUtils()->RenderText(Font(u"Arial", 8), u"cap", 1, 3, offset));
  }
  EXPECT_EQ(TCountDib::LiveCount(), kMaxLiveTextDibs);
  EXPECT_TRUE(As<TDibBitmap>(kept.front()->GetBitmap()));
  EXPECT_FALSE(As<TDibBitmap>(kept.back()->GetBitmap()));
  // The plain-memory image still has transparent pixels, so going over the cap changes the storage
  // and not the kind of result.
  EXPECT_EQ(PixelOf(kept.back()->GetBitmap(), 0, 0).A, 0);
  kept.clear();
  // Releasing the images has to return their places, or later renderings would stay in plain
  // memory.
  EXPECT_EQ(TCountDib::LiveCount(), before);
}

}  // namespace
}  // namespace qel
