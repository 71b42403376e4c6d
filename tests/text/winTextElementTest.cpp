#include "text/winTextElement.h"

#include <gtest/gtest.h>

#include <numeric>

#include "TextTestSupport.h"
#include "foundation/kvSysLocale.h"
#include "text/winFontUtils.h"

namespace qel {
namespace {

using texttest::Font;

Ref<TWinTextElement> Element(const UString& text, const TFontParams& font, int32_t direction = 0) {
  auto e = MakeRef<TWinTextElement>(font, direction);
  e->InsertText(1, text, 1, int32_t(text.size()));
  return e;
}

int32_t ExtentOf(const TFontParams& font, const UString& text) {
  TScreenFont s(font);
  plat::TextSize size{};
  plat::GetTextExtentPoint32W(s.DC(), text.data(), int(text.size()), size);
  return size.Cx;
}

const UString kHebrew = u"\u05E9\u05DC\u05D5\u05DD";
const UString kArabic = u"\u0633\u0644\u0627\u0645";

TEST(TextShaping, LeftToRightCaretsAreRunningAdvances) {
  auto e = Element(u"Caret AVA walk", Font(u"Arial", 14));
  ASSERT_EQ(e->Count, 14);
  int32_t sum = 0;
  for (int32_t k = 0; k < e->Count; ++k) {
    EXPECT_EQ(e->Carets[size_t(k)], sum) << k;
    sum += e->Advances[size_t(k)];
  }
  EXPECT_EQ(e->Carets[size_t(e->Count)], e->Advance);
  EXPECT_EQ(e->Advance, sum);
  EXPECT_EQ(e->Advances[size_t(e->Count)], -1);
  EXPECT_EQ(e->GetWidth(), ExtentOf(Font(u"Arial", 14), u"Caret AVA walk"));
  EXPECT_EQ(e->GetCaretPos(0).Before, 0);
  EXPECT_EQ(e->GetCaretPos(0).After, 0);
  EXPECT_EQ(e->GetCaretPos(99).After, e->Advance);
  EXPECT_EQ(e->GetCaretPos(3).Before, e->Carets[2]);
}

// Right-to-left clusters have their caret at their right edge: falling carets, and a final caret
// below the one before it.
TEST(TextShaping, RightToLeftCaretsStandAtClusterEdges) {
  struct Case {
    UString Text;
    int32_t Direction;
  } cases[] = {{kHebrew, 0}, {kArabic, 0}, {u"abc", 4}};
  for (const Case& c : cases) {
    auto e = Element(c.Text, Font(u"Arial", 16), c.Direction);
    ASSERT_EQ(e->Count, int32_t(c.Text.size()));
    EXPECT_EQ(e->Carets[0], e->Advance);
    for (int32_t k = 1; k <= e->Count; ++k) {
      // The lam-alef ligature's two letters share one caret.
      if (k < e->Count && e->IsClusterTail(k + 1)) {
        EXPECT_EQ(e->Carets[size_t(k)], e->Carets[size_t(k) - 1]) << k;
        continue;
      }
      EXPECT_LT(e->Carets[size_t(k)], e->Carets[size_t(k) - 1]) << k;
    }
    EXPECT_EQ(e->Carets[size_t(e->Count)], 0);
  }
}

TEST(TextShaping, ALigaturesCharactersShareAGlyph) {
  auto e = Element(u"fit", Font(u"DejaVu Sans", 20));
  EXPECT_EQ(e->GlyphCount, 2);
  EXPECT_EQ(e->CharToGlyph[0], e->CharToGlyph[1]);
  EXPECT_FALSE(e->IsClusterTail(1));
  EXPECT_TRUE(e->IsClusterTail(2));
  EXPECT_FALSE(e->IsClusterTail(3));
  EXPECT_EQ(e->Carets[1], e->Carets[0]);
  // A base with its combining mark is one cluster too.
  auto mark = Element(u"e\u0301x", Font(u"Arial", 20));
  EXPECT_TRUE(mark->IsClusterTail(2));
}

// A vowel sign that splits in two stands on both sides of its consonant: the shaper makes three
// glyphs of two characters, and the element keeps all three in visual order rather than one
// unshaped glyph per character.
TEST(TextShaping, SplitVowelSignsGiveMoreGlyphsThanCharacters) {
  struct Case {
    const char* Script;
    const char16_t* Font;
    UString Text;       // consonant, two-part vowel sign
    UString Parts;      // the vowel's first part, the consonant, the vowel's second part
  } cases[] = {
      {"Bengali", u"Noto Sans Bengali", u"\u0995\u09CB", u"\u09C7\u0995\u09BE"},
      {"Tamil", u"Noto Sans Tamil", u"\u0B95\u0BCA", u"\u0BC6\u0B95\u0BBE"},
      {"Malayalam", u"Noto Sans Malayalam", u"\u0D15\u0D4A", u"\u0D46\u0D15\u0D3E"},
  };
  for (const Case& c : cases) {
    const TFontParams font = Font(c.Font, 24);
    auto e = Element(c.Text + c.Text, font);
    ASSERT_EQ(e->Runs.size(), 1u) << c.Script;
    ASSERT_EQ(e->Runs[0].Font.Name, c.Font) << c.Script;
    ASSERT_EQ(e->GlyphCount, 6) << c.Script;
    TScreenFont s(font);
    std::vector<uint16_t> parts(3);
    plat::GetGlyphIndicesW(s.DC(), c.Parts.data(), 3, parts.data(), 0);
    // The first part may take a contextual form of its own; the consonant and the second part are
    // the plain glyphs.
    for (const int32_t g : {1, 2, 4, 5}) EXPECT_EQ(e->Glyphs[size_t(g)], parts[size_t(g % 3)]) << c.Script << " " << g;
    EXPECT_NE(e->Glyphs[0], 0) << c.Script;
    EXPECT_NE(e->Glyphs[3], 0) << c.Script;
    // Each syllable is one cluster, entered at its first glyph, and the second starts where the
    // first one's three glyphs end.
    EXPECT_EQ(e->CharToGlyph[0], 0) << c.Script;
    EXPECT_EQ(e->CharToGlyph[2], 3) << c.Script;
    EXPECT_TRUE(e->IsClusterTail(2)) << c.Script;
    EXPECT_GT(e->Carets[2], e->Carets[0]) << c.Script;
    TGlyphInfo info;
    e->GetGlyphInfo(5, info);
    EXPECT_GT(info.X, 0) << c.Script;
    EXPECT_GT(info.B, 0) << c.Script;
    // Asked of a face without the script, the syllable falls back to a face that writes it and
    // is shaped there.
    auto fallback = Element(c.Text, Font(u"Liberation Sans", 24));
    ASSERT_EQ(fallback->Runs.size(), 1u) << c.Script;
    EXPECT_TRUE(fallback->Runs[0].Found) << c.Script;
    EXPECT_EQ(fallback->GlyphCount, 3) << c.Script;
  }
}

// Hebrew then Arabic reads right to left as one stretch, so the Arabic run, second in the text,
// is drawn first, at the left; widths of ranges still follow the text.
TEST(TextShaping, ReversedRunsAreDrawnRightRunFirstAndMeasuredInTextOrder) {
  const UString text = kHebrew + u" " + kArabic;
  const TFontParams font = Font(u"Arial", 16);
  auto e = Element(text, font);
  ASSERT_EQ(e->Runs.size(), 2u);
  EXPECT_EQ(e->Runs[0].Start, 5);
  EXPECT_EQ(e->Runs[1].Start, 0);
  EXPECT_NE(e->Runs[0].Font.Name, u"Arial");
  EXPECT_LT(e->Carets[5], e->Carets[0]);
  EXPECT_EQ(e->MeasureRange(1, 5), e->Runs[1].Width);
  EXPECT_EQ(e->MeasureRange(6, 4), e->Runs[0].Width);
  EXPECT_EQ(e->MeasureRange(1, 9), e->Advance);
  EXPECT_EQ(e->RangeWidth(1, 5), e->Runs[1].Width);
}

// Each run's glyphs are copied by the shaper's count, so every character finds its own glyph
// after runs of other fonts.
TEST(TextShaping, GlyphsOfEveryRunLineUpWithTheirCharacters) {
  const UString text = u"ab\u4E2D\u4E2Dcd \U00010300 e";
  auto e = Element(text, Font(u"Arial", 12));
  ASSERT_GE(e->Runs.size(), 3u);
  int32_t total = 0;
  for (const TTextRun& r : e->Runs) total += r.GlyphCount;
  EXPECT_EQ(e->GlyphCount, total);
  EXPECT_EQ(int32_t(e->Glyphs.size()), total);
  for (const TTextRun& r : e->Runs) {
    TScreenFont s(r.Font);
    std::vector<uint16_t> ids(size_t(r.Length));
    plat::GetGlyphIndicesW(s.DC(), text.data() + r.Start, r.Length, ids.data(), 0);
    for (int32_t k = 0; k < r.Length; ++k) {
      const char16_t u = text[size_t(r.Start + k)];
      if (u >= 0xDC00 && u < 0xE000) continue;
      EXPECT_EQ(e->Glyphs[size_t(e->CharToGlyph[size_t(r.Start + k)])], ids[size_t(k)]) << r.Start + k;
    }
  }
  TGlyphInfo info;
  e->GetGlyphInfo(e->CharToGlyph[2], info);
  EXPECT_GT(info.Advance, 0);
  EXPECT_EQ(info.Height, info.Ascent + info.Descent);
  EXPECT_NE(info.ID.Key, u"Arial:");
}

// Glyph infos read a run's shaping once for all its glyphs: asked in any order, and after the text
// changes, they are what a fresh element answers.
TEST(TextShaping, GlyphInfosDoNotDependOnTheOrderAsked) {
  const TFontParams font = Font(u"Arial", 12);
  auto same = [](const TGlyphInfo& a, const TGlyphInfo& b) {
    return a.ID.Glyph == b.ID.Glyph && a.ID.Key == b.ID.Key && a.X == b.X && a.A == b.A && a.B == b.B &&
           a.C == b.C && a.Ascent == b.Ascent && a.Descent == b.Descent;
  };
  auto infos = [](TWinTextElement& e, bool reversed) {
    std::vector<TGlyphInfo> out(size_t(e.GlyphCount));
    for (int32_t k = 0; k < e.GlyphCount; ++k) {
      const int32_t g = reversed ? e.GlyphCount - 1 - k : k;
      e.GetGlyphInfo(g, out[size_t(g)]);
    }
    return out;
  };
  const UString text = u"ab\u4E2D\u4E2Dcd " + kHebrew + u" e";
  auto e = Element(text, font);
  ASSERT_GE(e->Runs.size(), 3u);
  const std::vector<TGlyphInfo> forward = infos(*e, false);
  const std::vector<TGlyphInfo> backward = infos(*Element(text, font), true);
  ASSERT_EQ(forward.size(), backward.size());
  for (size_t g = 0; g < forward.size(); ++g) EXPECT_TRUE(same(forward[g], backward[g])) << g;
  // Pens rise along each run.
  for (size_t g = 1; g < forward.size(); ++g)
    if (forward[g].ID.Key == forward[g - 1].ID.Key) EXPECT_GE(forward[g].X, forward[g - 1].X) << g;

  // The last glyph first: it lies past where the old text's last run began.
  e->InsertText(1, u"\u4E2Dxy", 1, 3);
  const std::vector<TGlyphInfo> changed = infos(*e, true);
  const std::vector<TGlyphInfo> fresh = infos(*Element(u"\u4E2Dxy" + text, font), false);
  ASSERT_EQ(changed.size(), fresh.size());
  for (size_t g = 0; g < changed.size(); ++g) EXPECT_TRUE(same(changed[g], fresh[g])) << g;
}

TEST(TextShaping, UncoveredRunsLayOutInTheMissingGlyphFace) {
  auto e = Element(u"a\U0010FFFDb", Font(u"Arial", 12, kFontBold));
  ASSERT_EQ(e->Runs.size(), 3u);
  EXPECT_FALSE(e->Runs[1].Found);
  EXPECT_EQ(e->Runs[1].Font.Name, u"Wingdings");
  TGlyphInfo info;
  e->GetGlyphInfo(e->CharToGlyph[1], info);
  EXPECT_EQ(info.ID.Key, u"Wingdings:Bold");
  EXPECT_GT(info.Advance, 0);
  EXPECT_EQ(info.X, e->Runs[0].Width);
}

TEST(TextElement, WidthCachesKeepPrefixesAndTrueSuffixes) {
  auto e = Element(u"cached widths", Font(u"Arial", 12));
  const int32_t n = e->Count;
  const int32_t w3 = e->RangeWidth(1, 3);
  EXPECT_EQ(w3, e->MeasureRange(1, 3));
  EXPECT_EQ(e->PrefixWidths[2], w3);
  EXPECT_EQ(e->RangeWidth(n - 2, 3), e->MeasureRange(n - 2, 3));
  EXPECT_EQ(e->SuffixWidths[2], e->MeasureRange(n - 2, 3));
  // The same count not ending at the last character leaves the suffix cache alone.
  auto other = Element(u"cached widths", Font(u"Arial", 12));
  other->RangeWidth(n - 3, 3);
  EXPECT_EQ(other->SuffixWidths[2], -1);
  EXPECT_EQ(other->PrefixWidths[2], -1);
  EXPECT_EQ(e->RangeWidth(1, n), e->GetWidth());
  EXPECT_EQ(e->RangeWidth(5, 0), 0);
}

TEST(TextElement, FitCountShrinksUntilTheRangeFits) {
  auto e = Element(u"one two three", Font(u"Arial", 12));
  int calls = 0;
  auto shrink = [&](TTextElement*, int32_t n, int32_t) { return ++calls, n - 1; };
  EXPECT_EQ(e->FitCount(1, e->GetWidth() + 10, shrink), e->Count);
  EXPECT_EQ(calls, 0);
  const int32_t limit = e->RangeWidth(1, 7);
  EXPECT_EQ(e->FitCount(0, limit, shrink), 7);
  EXPECT_EQ(calls, 6);
  EXPECT_EQ(e->FitCount(5, e->RangeWidth(5, 3), shrink), 3);
  EXPECT_EQ(e->FitCount(1, 0, shrink), 0);
  // A callback that does not shrink still ends.
  EXPECT_EQ(e->FitCount(1, limit, [](TTextElement*, int32_t n, int32_t) { return n; }), 7);
}

TEST(TextElement, InkAndLayoutRectangles) {
  TFontParams font = Font(u"Arial", 20);
  auto e = Element(u"jolly", font);
  TFontMetrics m;
  e->GetFontMetrics(m);
  TRect layout, ink;
  e->GetLayoutRect(layout, {10, 20});
  EXPECT_EQ(layout, (TRect{10, 20, 10 + e->Advance, 20 + m.Height}));
  e->GetInkRect(ink, {10, 20});
  EXPECT_LT(e->InkLeft, 0);  // the j hangs left
  const int32_t version = GetWindowsVersionClass();
  const int32_t wider = version >= 10 && version <= 13 ? 1 : 0;
  EXPECT_EQ(ink, (TRect{10 + e->InkLeft, 20, 10 + e->InkLeft + e->InkWidth + 1 + wider, 20 + m.Height}));

  font.Style = kFontUnderline;
  font.Colors.Transparent = false;
  auto u = Element(u"jolly", font);
  u->GetInkRect(ink, {0, 0});
  EXPECT_EQ(ink.Left, u->InkLeft);
  EXPECT_EQ(ink.Bottom, std::max(m.Height, m.Ascent - u->GetUnderlinePosition() + u->GetUnderlineSize()));
  EXPECT_GT(u->GetUnderlineSize(), 0);
  EXPECT_LT(u->GetUnderlinePosition(), 0);
}

TEST(TextElement, InsertTextClampsItsPositions) {
  auto e = Element(u"middle", Font(u"Arial", 12));
  e->InsertText(0, u"<<start", 3, 5);
  EXPECT_EQ(e->Text, u"startmiddle");
  e->InsertText(99, u"end", 1, 99);
  EXPECT_EQ(e->Text, u"startmiddleend");
  e->InsertText(6, u"", 1, 4);
  // A source start past the end takes the source's last character.
  e->InsertText(6, u"xyz", 9, 4);
  EXPECT_EQ(e->Text, u"startzmiddleend");
  EXPECT_EQ(e->Count, 15);
  EXPECT_EQ(e->GetCaretPos(15).After, e->Advance);
  auto copy = e->CopyRange(7, 6);
  EXPECT_EQ(static_cast<TWinTextElement*>(copy.get())->Text, u"middle");
  EXPECT_EQ(copy->GetWidth(), e->MeasureRange(7, 6));

  auto empty = Element(u"", Font(u"Arial", 12));
  TTextExtent extent{1, 1, 1, 1};
  empty->GetExtent(extent);
  EXPECT_EQ(extent.Width + extent.InnerWidth, 0);
  EXPECT_EQ(empty->MeasureRange(1, 3), 0);
  EXPECT_EQ(empty->GetCaretPos(1).After, 0);
  EXPECT_EQ(empty->GetGlyphCount(), 0);
}

TEST(TextElement, SizeZeroIsEightPoints) {
  auto zero = Element(u"size", Font(u"Arial", 0));
  auto eight = Element(u"size", Font(u"Arial", 8));
  EXPECT_EQ(zero->Font.Size, 8.0f);
  EXPECT_EQ(zero->GetWidth(), eight->GetWidth());
  TFontMetrics a, b;
  zero->GetFontMetrics(a);
  eight->GetFontMetrics(b);
  EXPECT_EQ(a.Height, b.Height);
}

TEST(TextElement, RunFilterSendsRefusedRunsToTheNextFont) {
  auto e = MakeRef<TWinTextElement>(Font(u"Arial", 12), 0);
  e->RunFilter = [](const UString&, int32_t, int32_t, const TFontParams& f, bool, bool& accept) {
    accept = f.Name != u"Arial";
  };
  e->InsertText(1, u"abc", 1, 3);
  ASSERT_FALSE(e->Runs.empty());
  for (const TTextRun& r : e->Runs) EXPECT_NE(r.Font.Name, u"Arial");
  EXPECT_GT(e->GetWidth(), 0);
}

}  // namespace
}  // namespace qel
