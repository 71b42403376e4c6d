#include "text/winFontSubstitute.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "TextTestSupport.h"
#include "platform/os/environment.h"
#include "text/winFontUtils.h"

namespace qel {
namespace {

using texttest::Font;
using texttest::SplitRuns;

bool Covers(const UString& face, uint32_t cp) {
  TFontUnicodeChars set;
  return FontCoverage(Font(face.c_str(), 10), set) && set.Contains(cp);
}

TEST(FontCoverageSets, RangesFillPagesAndShareFullOnes) {
  TFontUnicodeChars set;
  set.AddRange(0x41, 0x5A);
  set.AddRange(0x300, 0x4FF);
  set.AddRange(0x10400, 0x10400);
  EXPECT_TRUE(set.Contains(0x41) && set.Contains(0x5A) && set.Contains(0x10400));
  EXPECT_FALSE(set.Contains(0x40) || set.Contains(0x5B) || set.Contains(0x2FF) || set.Contains(0x10401));
  EXPECT_EQ(set.Pages[3].get(), SharedFullBitSet().get());
  EXPECT_EQ(set.Pages[4].get(), SharedFullBitSet().get());
  EXPECT_EQ(set.Capacity(), 0x200);  // 4, doubled until page 0x104 fits
  EXPECT_FALSE(set.Contains(0x7FFFFFFF));
}

TEST(FontFallback, TextWhollyInTheFontIsOneRunPerVisualStretch) {
  const TFontParams font = Font(u"Arial", 12);
  auto runs = SplitRuns(u"Plain words, 42.", font);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].Face, u"Arial");
  EXPECT_EQ(runs[0].Size, 12.0f);
  EXPECT_TRUE(runs[0].Found);
  EXPECT_EQ(runs[0].Count, 16);

  // A right-to-left word inside a left-to-right line is a stretch of its own.
  runs = SplitRuns(u"abc \u05E9\u05DC\u05D5\u05DD def", font);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1].Position, 5);
  EXPECT_EQ(runs[1].Count, 4);
  for (const auto& r : runs) EXPECT_EQ(r.Face, u"Arial");
}

TEST(FontFallback, UncoveredCharactersGoToTheFirstFallbackThatCoversThem) {
  const TFontParams font = Font(u"Arial", 12);
  struct Case {
    UString Text;
    int32_t Position, Count;  // of the run in a fallback face
    uint32_t CodePoint;
  } cases[] = {
      {u"ab\u4E2Dcd", 3, 1, 0x4E2D},
      // The supplementary character is looked up by its whole code point.
      {u"ab\U00010300cd", 3, 2, 0x10300},
      // The combining mark stays with its base in the base's font.
      {u"ab\u4E2D\u0301cd", 3, 2, 0x4E2D},
  };
  for (const Case& c : cases) {
    auto runs = SplitRuns(c.Text, font);
    ASSERT_EQ(runs.size(), 3u) << c.CodePoint;
    EXPECT_EQ(runs[0].Face, u"Arial");
    EXPECT_EQ(runs[2].Face, u"Arial");
    EXPECT_EQ(runs[1].Position, c.Position);
    EXPECT_EQ(runs[1].Count, c.Count);
    EXPECT_TRUE(runs[1].Found);
    EXPECT_NE(runs[1].Face, u"Arial");
    EXPECT_TRUE(Covers(runs[1].Face, c.CodePoint)) << c.CodePoint;
    // The fallback face gets the size whose ascent matches the asked font's.
    EXPECT_GT(runs[1].Size, 6.0f);
    EXPECT_LT(runs[1].Size, 24.0f);
  }
}

// A stretch of units the asked face lacks goes down the fallback faces together, and each unit stays
// with the first face that covers it, though a face before it covers a later unit of the stretch
// and none of its first: the faces that cover nothing of a stretch are passed over without losing
// a later unit to a face further down. Marks stay with their base, pairs go whole, and units no face
// covers are reported as such.
TEST(FontFallback, EachUncoveredUnitGoesToTheFirstFaceThatCoversIt) {
  struct Run {
    int32_t Position, Count;
    UString Face;
    bool Found;
  };
  const struct Case {
    UString Text;
    std::vector<Run> Runs;
  } cases[] = {
      {u"a\u4E2D\u1200b",
       {{1, 1, u"Arial", true}, {2, 1, u"WenQuanYi Micro Hei", true}, {3, 1, u"Noto Sans Ethiopic", true},
        {4, 1, u"Arial", true}}},
      {u"x\u0E01\u4E2D y",
       {{1, 1, u"Arial", true}, {2, 1, u"Noto Sans Thai", true}, {3, 1, u"WenQuanYi Micro Hei", true},
        {4, 2, u"Arial", true}}},
      {u"a\u4E2D\u0301\u1200b",
       {{1, 1, u"Arial", true}, {2, 2, u"WenQuanYi Micro Hei", true}, {4, 1, u"Noto Sans Ethiopic", true},
        {5, 1, u"Arial", true}}},
      {u"a\U0001F600\u4E2Db",
       {{1, 1, u"Arial", true}, {2, 2, u"DejaVu Sans", true}, {4, 1, u"WenQuanYi Micro Hei", true},
        {5, 1, u"Arial", true}}},
      {u"\u1200\u4E2D\u0E01\u0915",
       {{1, 1, u"Noto Sans Ethiopic", true}, {2, 1, u"WenQuanYi Micro Hei", true}, {3, 1, u"Noto Sans Thai", true},
        {4, 1, u"Noto Sans Devanagari", true}}},
      {u"a\u4E2D\U0010FFFD\u13A0b",
       {{1, 1, u"Arial", true}, {2, 1, u"WenQuanYi Micro Hei", true}, {3, 2, u"Arial", false},
        {5, 1, u"Noto Sans Cherokee", true}, {6, 1, u"Arial", true}}},
      {u"\u4E2D\u2603\u1200",
       {{1, 1, u"WenQuanYi Micro Hei", true}, {2, 1, u"DejaVu Sans", true}, {3, 1, u"Noto Sans Ethiopic", true}}},
  };
  for (const Case& c : cases) {
    const auto runs = SplitRuns(c.Text, Font(u"Arial", 12));
    std::vector<Run> got;
    for (const auto& r : runs) got.push_back({r.Position, r.Count, r.Face, r.Found});
    ASSERT_EQ(got.size(), c.Runs.size()) << c.Text.size();
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Position, c.Runs[i].Position) << c.Text.size() << " run " << i;
      EXPECT_EQ(got[i].Count, c.Runs[i].Count) << c.Text.size() << " run " << i;
      EXPECT_EQ(got[i].Face, c.Runs[i].Face) << c.Text.size() << " run " << i;
      EXPECT_EQ(got[i].Found, c.Runs[i].Found) << c.Text.size() << " run " << i;
    }
  }
}

// The fallback face's size follows the asked size alone, whatever sizes and styles were matched
// before it: asked up and then down again, each size gets the same answer both times.
TEST(FontFallback, FallbackSizeDependsOnTheAskedSizeAlone) {
  const float sizes[] = {9, 12, 20, 30, 72};
  std::map<std::pair<float, uint8_t>, std::vector<float>> answers;
  auto ask = [&](float size, uint8_t style) {
    TFontParams font = Font(u"Arial", size);
    font.Style = style;
    auto runs = SplitRuns(u"ab\u4E2Dcd", font);
    ASSERT_EQ(runs.size(), 3u);
    answers[{size, style}].push_back(runs[1].Size);
  };
  for (float size : sizes)
    for (uint8_t style : {0, 1}) ask(size, style);
  for (auto it = std::rbegin(sizes); it != std::rend(sizes); ++it)
    for (uint8_t style : {1, 0}) ask(*it, style);
  float last[2] = {0, 0};
  for (const auto& [key, found] : answers) {
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], found[1]) << key.first << " style " << int(key.second);
    EXPECT_GT(found[0], last[key.second]) << key.first << " style " << int(key.second);
    last[key.second] = found[0];
  }
}

TEST(FontFallback, CharactersNoFontCoversAreReportedNotFound) {
  auto runs = SplitRuns(u"a\U0010FFFDb", Font(u"Arial", 12));
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_FALSE(runs[1].Found);
  EXPECT_EQ(runs[1].Face, u"Arial");
  EXPECT_EQ(runs[1].Count, 2);
}

TEST(FontFallback, ARefusedRunGoesToTheNextFallbackFont) {
  const TFontParams font = Font(u"Arial", 12);
  auto first = SplitRuns(u"x\u4E2Dx", font);
  ASSERT_EQ(first.size(), 3u);
  // Refusing every face that covers the character leaves it uncovered.
  UString refused = first[1].Face;
  for (int i = 0; i < 8; ++i) {
    auto next = SplitRuns(u"x\u4E2Dx", font, refused);
    ASSERT_EQ(next.size(), 3u);
    EXPECT_NE(next[1].Face, refused);
    if (!next[1].Found) return;
    EXPECT_TRUE(Covers(next[1].Face, 0x4E2D));
    refused = next[1].Face;
  }
  ADD_FAILURE() << "the refused runs never ran out of fonts";
}

TEST(FontFallback, FallbackListHoldsInstalledFamiliesOnce) {
  Ref<TFontReplacer> replacer = GetFontReplacer();
  const auto& list = replacer->FallbackList();
  ASSERT_GE(list.size(), 6u);
  EXPECT_EQ(list[0]->Font.Name, u"Liberation Sans");
  for (size_t i = 0; i < list.size(); ++i)
    for (size_t k = i + 1; k < list.size(); ++k) EXPECT_NE(list[i]->Font.Name, list[k]->Font.Name);
}

// Under a Chinese, Japanese or Korean user interface, the first script face of the fallback list
// is one that writes that language.
TEST(FontFallback, UserLanguageFaceLeadsTheScriptFaces) {
  struct Case {
    const char* Locale;
    uint32_t Letter;  // one the language cannot do without
  } cases[] = {{"ja_JP.UTF-8", 0x3042}, {"ko_KR.UTF-8", 0xD55C}, {"zh_CN.UTF-8", 0x4E2D}, {"zh_TW.UTF-8", 0x570B}};
  std::string saved;
  const bool had = plat::GetEnv("LC_ALL", saved);
  const std::vector<UString> english = BuildFallbackList();
  const size_t leading = size_t(std::find(english.begin(), english.end(), u"Noto Sans Cherokee") - english.begin()) + 1;
  for (const Case& c : cases) {
    plat::SetEnv("LC_ALL", c.Locale);
    const std::vector<UString> names = BuildFallbackList();
    ASSERT_GT(names.size(), leading) << c.Locale;
    EXPECT_TRUE(Covers(names[leading], c.Letter)) << c.Locale << ": " << UToUtf8(names[leading]);
  }
  if (had) {
    plat::SetEnv("LC_ALL", saved);
  } else {
    plat::UnsetEnv("LC_ALL");
  }
}

}  // namespace
}  // namespace qel
