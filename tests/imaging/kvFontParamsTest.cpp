/*
 * Checks how font parameters are compared and copied, and how text is split into clusters.
 * Comparing and copying share one idea of "different": a background colour counts just when it is
 * painted, and a size that is not a number differs even from itself. Copying takes a mask of parts
 * and reports whether something changed, which a caller can use to skip needless work. Cluster
 * lengths are counted in UTF-16 units within a one-based, inclusive range.
 */
#include "imaging/kvFontParams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "foundation/UString.h"

namespace qel {
namespace {

// The text colour is fixed to black and the background defaults to opaque white, so a test names
// just the parts it varies.
TFontParams Font(UStringView name, float size, uint8_t style = 0, bool transparent = false,
                 TFColor back = MakeFColor(255, 255, 255)) {
  TFontParams p;
  MakeFontParams(p, name, size, style, MakeFColor(0, 0, 0), back, transparent);
  return p;
}

TEST(FontParams, SameFontComparesNameExactlySizeAndStyleButNotColours) {
  TFontParams a = Font(u"Arial", 12, kFontBold);
  // The second font differs in transparency and background and still counts as the same, while the
  // next line shows that the letter case of the name matters.
  EXPECT_TRUE(SameFont(a, Font(u"Arial", 12, kFontBold, true, MakeFColor(1, 2, 3))));
  EXPECT_FALSE(SameFont(a, Font(u"arial", 12, kFontBold)));
  EXPECT_FALSE(SameFont(a, Font(u"Arial", 12.5f, kFontBold)));
  EXPECT_FALSE(SameFont(a, Font(u"Arial", 12, kFontBold | kFontItalic)));
  TFontParams nan = Font(u"Arial", NAN);
  // A NaN is unequal to itself, so such a font does not even match itself.
  EXPECT_FALSE(SameFontFace(nan, nan));
}

// The transparency flags must agree first. After that the background colours are compared just for
// opaque fonts, as a transparent one never shows its background.
TEST(FontParams, BackgroundMattersOnlyWhenPainted) {
  struct Case {
    bool TransparentA, TransparentB;
    TFColor BackB;
    bool Same;
  };
  const TFColor white = MakeFColor(255, 255, 255), red = MakeFColor(255, 0, 0);
  const Case cases[] = {
      {true, true, red, true},
      {false, false, white, true},
      {false, false, red, false},
      {true, false, white, false},
  };
  for (const Case& c : cases) {
    TFontParams a = Font(u"Arial", 12, 0, c.TransparentA, white);
    TFontParams b = Font(u"Arial", 12, 0, c.TransparentB, c.BackB);
    EXPECT_EQ(SameFontParamsColors(a, b), c.Same) << c.TransparentA << c.TransparentB;
  }
  // The text colour is drawn in either mode, so a difference counts even when both fonts are
  // transparent.
  TFontParams a = Font(u"Arial", 12, 0, true);
  TFontParams b = a;
  b.Colors.TextColor = red;
  EXPECT_FALSE(SameFontColors(a.Colors, b.Colors));
}

TEST(FontParams, CopyTakesOnlyMaskedPartsThatDiffer) {
  const TFontParams base = Font(u"Arial", 12, kFontBold);
  // Differs from the base in each of the four parts, so a masked part has to be copied and an
  // unmasked one that leaks through is noticed.
  TFontParams other = Font(u"Verdana", 14, kFontItalic, true, MakeFColor(9, 9, 9));
  other.Colors.TextColor = MakeFColor(200, 0, 0);
  struct Case {
    uint32_t Mask;
    bool Copied;
    UString Name;
    float Size;
    uint8_t Style;
    bool ColorsCopied;
  };
  const Case cases[] = {
      {0, false, u"Arial", 12, kFontBold, false},
      {kFontParamName, true, u"Verdana", 12, kFontBold, false},
      {kFontParamSize, true, u"Arial", 14, kFontBold, false},
      {kFontParamStyle, true, u"Arial", 12, kFontItalic, false},
      {kFontParamColors, true, u"Arial", 12, kFontBold, true},
      {15, true, u"Verdana", 14, kFontItalic, true},
  };
  for (const Case& c : cases) {
    // Starts from the base again, so one case cannot affect the next.
    TFontParams dest = base;
    EXPECT_EQ(CopyFontParams(dest, other, c.Mask), c.Copied) << c.Mask;
    EXPECT_EQ(dest.Name, c.Name) << c.Mask;
    EXPECT_EQ(dest.Size, c.Size) << c.Mask;
    EXPECT_EQ(dest.Style, c.Style) << c.Mask;
    EXPECT_EQ(SameFontColors(dest.Colors, other.Colors), c.ColorsCopied) << c.Mask;
  }
}

TEST(FontParams, CopyOfEqualPartsReportsNothing) {
  TFontParams dest = Font(u"Arial", 12);
  EXPECT_FALSE(CopyFontParams(dest, Font(u"Arial", 12), kFontParamSize));
  EXPECT_FALSE(CopyFontParams(dest, Font(u"Arial", 12), 15));
  // Both transparent: a different background is no change and is not taken over.
  dest = Font(u"Arial", 12, 0, true, MakeFColor(1, 1, 1));
  EXPECT_FALSE(CopyFontParams(dest, Font(u"Arial", 12, 0, true, MakeFColor(2, 2, 2)), kFontParamColors));
  EXPECT_TRUE(SameFColor(dest.Colors.BackColor, MakeFColor(1, 1, 1)));
}

// Because NaN never equals NaN, the copy reports a change even when both sizes are NaN. A caller
// that repeats such a copy is told of a change each time.
TEST(FontParams, SizeThatIsNotANumberAlwaysCopies) {
  TFontParams dest = Font(u"Arial", NAN);
  EXPECT_TRUE(CopyFontParams(dest, Font(u"Arial", NAN), kFontParamSize));
  EXPECT_TRUE(CopyFontParams(dest, Font(u"Arial", 10), kFontParamSize));
  EXPECT_EQ(dest.Size, 10.0f);
}

// Bold adds 1 and italic adds 2, so the index stays within 0..3 even with all four style bits set,
// as in 0x0F.
TEST(FontParams, StyleIndexIgnoresUnderlineAndStrikeOut) {
  const std::pair<uint8_t, int> cases[] = {
      {0, 0}, {kFontBold, 1}, {kFontItalic, 2}, {kFontBold | kFontItalic, 3},
      {kFontUnderline | kFontBold, 1}, {kFontUnderline | kFontStrikeOut, 0}, {0x0F, 3},
  };
  for (auto [style, index] : cases) EXPECT_EQ(FontStyleIndex(style), index) << int(style);
}

TEST(FontParams, MetricsCompareTheFirstThreeValuesOnly) {
  // A local type is enough because the comparison accepts any type that has these members. Extra
  // differs in the first check to show that it is ignored.
  struct Metrics {
    int32_t Ascent, Descent, Height, Extra;
  };
  EXPECT_TRUE(SameFontMetrics(Metrics{10, 3, 13, 0}, Metrics{10, 3, 13, 99}));
  EXPECT_FALSE(SameFontMetrics(Metrics{10, 3, 13, 0}, Metrics{10, 3, 14, 0}));
  EXPECT_FALSE(SameFontMetrics(Metrics{10, 3, 13, 0}, Metrics{10, 4, 13, 0}));
}

// A cluster is one character, which may be a surrogate pair, plus the combining marks after it. A
// range holding at least one position gives at least 1 for non-empty text, even when Pos lies
// outside the text, so a loop that advances by the result keeps moving. An empty range or empty
// text gives 0.
TEST(FontParams, ClusterTakesFollowingCombiningMarksWithinTheRange) {
  struct Case {
    UString Text;
    int32_t Pos, Last, Expected;
  };
  const Case cases[] = {
      {u"a\u0301\u0302b", 1, 4, 3},
      {u"xa\u0301", 2, 3, 2},
      {u"\U0001F600x", 1, 3, 2},
      {u"\U0001F600\u0301", 1, 3, 3},
      {u"a\u0301", 1, 1, 1},         // the mark lies outside the range
      {u"\U0001F600", 1, 1, 1},      // the pair is cut by the range
      {u"\xD800\u0301", 1, 2, 2},    // a lone high surrogate is one unit
      {u"ab", 2, 2, 1},
      {u"a\u0301", 1, 10, 2},        // a range past the end stops at the end
      {u"a", 1, 5, 1},
      {u"ab", 5, 9, 1},
      {u"ab", 0, 2, 1},
      {u"ab", 1, 0, 0},
      {u"ab", 1, -3, 0},
      {u"", 1, 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClusterLength(c.Text, c.Pos, c.Last), c.Expected) << c.Pos << " " << c.Last << " " << c.Text.size();
  // Marks stored after the end of the text handed in are not part of it.
  const UString marks = u"a\u0301\u0302";
  // The view ends before the second mark although the string behind it goes on. The length of the
  // view has to stop the scan, because a view has no terminator to rely on.
  EXPECT_EQ(ClusterLength(UStringView(marks).substr(0, 2), 1, 3), 2);
  EXPECT_EQ(ClusterLength(UStringView(marks).substr(0, 1), 1, 3), 1);
}

}  // namespace
}  // namespace qel
