/*
 * Checks the layout step that turns glyph advances and ink boxes into line origins, line boxes and
 * a total size. Per-line metrics stay in unscaled whole units, while the layout applies scale and
 * spacing and keeps fractions in its sizes. Fake texts make the inputs exact, from no lines at all
 * to values near the integer limits.
 */
#include "text/kvVectorText.h"

#include <gtest/gtest.h>

#include "VectorTextSupport.h"

namespace qel {
namespace {

using texttest::FakeGlyph;
using texttest::FakeLine;
using texttest::TFakeVectorText;

TEST(LineLayout, NoLinesAndEmptyLines) {
  TFakeVectorText none({});
  TTextLayout l;
  LayoutTextLines(none, 2.0, 0, l);
  EXPECT_EQ(l.Size, (TFloatPoint{0, 0}));
  EXPECT_FLOAT_EQ(l.MaxAscent, 32);
  EXPECT_FLOAT_EQ(l.MaxDescent, 8);
  TFloatRect r;
  MeasureTextRect(none, r, 2.0, 0);
  EXPECT_FLOAT_EQ(r.Right - r.Left, 1);
  EXPECT_FLOAT_EQ(r.Bottom - r.Top, 1);

  TFakeVectorText empty({{}}, 15, 4);
  LayoutTextLines(empty, 1.5, 0, l);
  EXPECT_EQ(l.LineBoxes[0], (TRect{0, -23, 0, 6}));  // Floor(-22.5), Ceil(6)
  EXPECT_FLOAT_EQ(l.Size.Y, 28.5f);
  const TLineMetrics m = empty.GetLineMetrics(0);
  EXPECT_EQ(m.Ascent, 15);
  EXPECT_EQ(m.Height, 19);
}

// At scale 1 a tenth of the spacing goes between lines and none after the last: 100 puts the
// second line at 20 + 10 = 30 and ends the text at 50.
TEST(LineLayout, SpacingPutsLinesApart) {
  struct Case {
    float Spacing;
    float SecondY, SizeY;
  } cases[] = {{100, 30, 50}, {0, 20, 40}, {-50, 15, 35}};
  for (const Case& c : cases) {
    TFakeVectorText t({FakeLine("ab"), FakeLine("c")});
    TTextLayout l;
    LayoutTextLines(t, 1.0, c.Spacing, l);
    EXPECT_FLOAT_EQ(l.LineOrigins[0].Y, 0);
    EXPECT_FLOAT_EQ(l.LineOrigins[1].Y, c.SecondY) << c.Spacing;
    EXPECT_FLOAT_EQ(l.Size.Y, c.SizeY);
    EXPECT_FLOAT_EQ(l.Size.X, 20);
  }
}

// Metrics give ink beyond the advance as negative; the layout turns the sign and scales it, so -3
// at scale 2 becomes 6.
TEST(LineLayout, InkOffsetsBecomeOverhangs) {
  FakeGlyph g;
  g.Advance = 10;
  g.Ink = {-3, -10, 12, 0};  // 3 units left of the pen, 2 beyond the advance
  TFakeVectorText t({{g}});
  const TLineMetrics m = t.GetLineMetrics(0);
  EXPECT_EQ(m.LeftOverhang, -3);
  EXPECT_EQ(m.RightOverhang, -2);
  EXPECT_EQ(m.Width, 10);
  EXPECT_EQ(m.InkWidth, 15);
  TTextLayout l;
  LayoutTextLines(t, 2.0, 0, l);
  EXPECT_FLOAT_EQ(l.LeftOverhang, 6);
  EXPECT_FLOAT_EQ(l.RightOverhang, 4);

  // The ink box truncates toward zero: an outline from x = -2.5 has A = -2.
  g.Ink = {-2.5f, -30, 4, 6};
  TFakeVectorText u({{g}});
  // The three widths add up to the advance: -2 + 6 + 6 = 10.
  const TGlyphInfoEx* info = u.GetGlyph(0, 0);
  EXPECT_EQ(info->A, -2);
  EXPECT_EQ(info->B, 6);
  EXPECT_EQ(info->C, 6);
  EXPECT_EQ(info->Ascent, 30);  // taller than its element said
  EXPECT_EQ(info->Descent, 6);
  EXPECT_EQ(u.GetGlyph(0, 1), nullptr);
  EXPECT_EQ(u.GetGlyph(1, 0), nullptr);
}

TEST(LineLayout, GlyphValuesFromAShowNeverOverflow) {
  FakeGlyph g;
  g.Advance = 10;
  g.Ink = {-3e30f, -1e30f, 3e30f, 1e30f};
  TFakeVectorText t({{g}}, 2000000000, 2000000000);
  TTextLayout l;
  LayoutTextLines(t, 1e6, 100, l);
  EXPECT_GT(l.MaxAscent, 1e9f);
  // The clamp stops one short of the lowest int32, so the value can still be negated.
  EXPECT_EQ(t.GetGlyph(0, 0)->A, -2147483647);
}

}  // namespace
}  // namespace qel
