/*
 * Checks the string keys that pack a text image's parameters and lines, and the parsing that
 * restores them. An image key is built with its capitals marked, can be reduced to a vector-text
 * key, and goes through UnmarkCaseRuns before a parser reads it. The parsers write into parameters
 * the caller has already filled, so the starting values reveal which fields were really read.
 */
#include "text/kvTextParams.h"

#include <gtest/gtest.h>

#include "text/kvTextProducer.h"
#include "VectorTextSupport.h"

namespace qel {
namespace {

using texttest::Lines;

std::vector<UString> Strings(TStringList* l) {
  std::vector<UString> out;
  for (int32_t i = 0; i < l->GetCount(); ++i) out.push_back(l->GetString(i));
  return out;
}

// After the font come scale, two offsets, style, alignment, scale ratio, line spacing and the
// per-glyph flag, then the quoted text; no style leaves its field empty. The vector key keeps
// font, style and text.
TEST(TextKeys, DefaultsInFieldOrder) {
  const UString key = MakeTextImageKey(Lines({u"Hello", u"World"}).get(), DefaultTextParams, false);
  EXPECT_EQ(key, u"Text: Arial:1:0:0::1:1:0:0:\"<H>ello\r\n<W>orld\"");
  EXPECT_EQ(VectorTextKey(key), u"VectTxt2: Arial::\"<H>ello\r\n<W>orld\"");
}

TEST(TextKeys, RoundTripKeepsParamsAndTextsWithColons) {
  TTextParams p = DefaultTextParams;
  p.FontName = u"DejaVu Sans";
  p.Style = kFontBold | kFontStrikeOut;
  p.Alignment = 2;
  p.LineSpacing = -25;
  p.Scale = 2.5;
  p.ScaleRatio = 0.125;
  p.OffsetX = 0.25f;
  p.OffsetY = -1.5f;
  // The text is the last field, so its own colons must survive the split into fields, as must its
  // empty line and literal brackets.
  const UString key = MakeTextImageKey(Lines({u"Time: 12:30", u"", u"a<b>C"}).get(), p, true);
  TTextParams q = DefaultTextParams;
  bool perGlyph = false;
  auto lines = MakeRef<TStringList>();
  ParseTextImageKey(UnmarkCaseRuns(key), lines.get(), q, perGlyph);
  EXPECT_EQ(q.FontName, p.FontName);
  EXPECT_EQ(q.Style, p.Style);
  EXPECT_EQ(q.Alignment, 2);
  EXPECT_EQ(q.LineSpacing, -25);
  EXPECT_DOUBLE_EQ(q.Scale, 2.5);
  EXPECT_DOUBLE_EQ(q.ScaleRatio, 0.125);
  EXPECT_FLOAT_EQ(q.OffsetX, 0.25f);
  EXPECT_FLOAT_EQ(q.OffsetY, -1.5f);
  EXPECT_TRUE(perGlyph);
  EXPECT_EQ(Strings(lines.get()), (std::vector<UString>{u"Time: 12:30", u"", u"a<b>C"}));

  auto vlines = MakeRef<TStringList>();
  TTextParams v;
  ParseVectorTextKey(UnmarkCaseRuns(VectorTextKey(key)), vlines.get(), v);
  EXPECT_EQ(v.FontName, u"DejaVu Sans");
  EXPECT_EQ(v.Style, p.Style);
  EXPECT_EQ(Strings(vlines.get()), Strings(lines.get()));
}

TEST(TextKeys, BadNumbersAndShortKeysKeepDefaults) {
  TTextParams q = DefaultTextParams;
  // A value other than the default tells a field left alone from one reset, which would read 0.
  q.LineSpacing = 7;
  bool perGlyph = true;
  auto lines = MakeRef<TStringList>();
  ParseTextImageKey(u"Text: Arial:big:x:1e:Bold,bold:right:?", lines.get(), q, perGlyph);
  EXPECT_DOUBLE_EQ(q.Scale, 1.0);
  EXPECT_FLOAT_EQ(q.OffsetX, 0);
  EXPECT_FLOAT_EQ(q.OffsetY, 0);
  EXPECT_EQ(q.Style, kFontBold);
  EXPECT_EQ(q.Alignment, 1);
  EXPECT_DOUBLE_EQ(q.ScaleRatio, 1.0);
  EXPECT_EQ(q.LineSpacing, 7);  // missing from the short key: left as it was
  EXPECT_TRUE(perGlyph);
  EXPECT_EQ(lines->GetCount(), 0);
}

// In the marked form of AB> the first closing bracket ends the run and the remaining two stand for
// one literal bracket, so reading from the left stays unambiguous.
TEST(TextKeys, CaseRunsMarkAndUnmark) {
  struct Case {
    const char16_t *Plain, *Marked;
  } cases[] = {{u"a<b", u"a<<b"},        {u"AB<", u"<AB><<"},   {u"x>y", u"x>>y"},
               {u"AB>", u"<AB>>>"},      {u"aBc", u"a<B>c"},    {u"ÄÖü", u"<ÄÖ>ü"},
               {u"", u""},               {u"END", u"<END>"}};
  for (const Case& c : cases) {
    EXPECT_EQ(MarkUpperCaseRuns(UStringView(c.Plain)), c.Marked) << UToUtf8(c.Plain);
    EXPECT_EQ(UnmarkCaseRuns(c.Marked), c.Plain);
  }
  // Texts differing in case only stay apart when compared without regard to case.
  EXPECT_NE(MarkUpperCaseRuns(UStringView(u"Hello")), MarkUpperCaseRuns(UStringView(u"hello")));
}

// A lone quote is text, while a surrounding pair is dropped. CR LF and LF CR each make one break,
// but CR CR makes two with an empty line between.
TEST(TextKeys, SplittingLines) {
  struct Case {
    const char16_t* Text;
    std::vector<UString> Lines;
  } cases[] = {{u"\"", {u"\""}},
               {u"", {}},
               {u"\"\"", {}},
               {u"\"a\r\nb\rc\nd\n\re\"", {u"a", u"b", u"c", u"d", u"e"}},
               {u"a\r\rb", {u"a", u"", u"b"}}};
  for (const Case& c : cases) {
    auto l = MakeRef<TStringList>();
    SplitTextLines(c.Text, l.get());
    EXPECT_EQ(Strings(l.get()), c.Lines) << UToUtf8(c.Text);
  }
  EXPECT_EQ(JoinTextLines(Lines({u"a", u"b"}).get()), u"\"a\r\nb\"");
  // Each style is its own bit: 1 + 2 + 4 + 8 = 15.
  EXPECT_EQ(ParseStyleList(u"Bold,Italic,Underline,StrikeOut"), 15);
  EXPECT_EQ(ParseStyleList(u"Bold, Italic"), 1);  // no trimming
}

}  // namespace
}  // namespace qel
