#include "text/kvTextTransformer.h"

#include <gtest/gtest.h>

#include <vector>

namespace qel {
namespace {

struct GlyphPlace {
  int32_t Line, Word;
};

// n glyphs of 10 x 20 pixels side by side; line and word of each from the table, or all in line
// 0, word 0.
Ref<TTextTransformer> Make(UStringView rule, int32_t n, std::vector<GlyphPlace> places = {},
                           double scale = 1) {
  Ref<TTextTransformer> t = CreateTextTransformer(rule, scale);
  for (int32_t i = 0; i < n; ++i) {
    const GlyphPlace p = places.empty() ? GlyphPlace{0, 0} : places[i];
    t->AddGlyph({10, 20}, {i * 10, 5}, p.Line, p.Word);
  }
  t->Relayout();
  return t;
}

// Times are single precision, so windows and opacities are compared to a few units of it.
void ExpectOpacities(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << "glyph " << i;
}

std::vector<float> Opacities(TTextTransformer& t, float time) {
  t.SetTime(time);
  std::vector<float> out;
  for (const auto& p : t.DrawParams) out.push_back(p.Opacity);
  return out;
}

TEST(TextTransformer, BuiltInRuleOnTenGlyphs) {
  Ref<TTextTransformer> t = Make(u"", 10);
  for (int32_t i = 0; i < 10; ++i) {
    const TGlyphTransform& g = *t->GlyphAt(i);
    EXPECT_NEAR(g.Windows[0].Start, 0.03 * i, 1e-6) << i;
    EXPECT_NEAR(g.Windows[0].End, 0.03 * (i + 1), 1e-6) << i;
    EXPECT_NEAR(g.Windows[1].Start, 0.7 + 0.03 * i, 1e-6) << i;
  }
  // Nothing shows before time advances.
  ExpectOpacities(Opacities(*t, 0), std::vector<float>(10, 0.0f));
  ExpectOpacities(Opacities(*t, 0.15f), (std::vector<float>{1, 1, 1, 1, 1, 0, 0, 0, 0, 0}));
  // Glyph 5 is half in, fading linearly.
  std::vector<float> mid = Opacities(*t, 0.165f);
  EXPECT_NEAR(mid[5], 0.5, 1e-5);
  EXPECT_EQ(mid[6], 0);
  ExpectOpacities(Opacities(*t, 0.5f), std::vector<float>(10, 1.0f));
  // They leave in the same order.
  std::vector<float> leaving = Opacities(*t, 0.745f);
  EXPECT_EQ(leaving[0], 0);
  EXPECT_NEAR(leaving[1], 0.5, 1e-4);
  EXPECT_EQ(leaving[2], 1);
  ExpectOpacities(Opacities(*t, 1.0f), std::vector<float>(10, 0.0f));
  // At rest, the glyph is at its own place.
  t->SetTime(0.5f);
  EXPECT_EQ(t->DrawParams[3].X, 30);
  EXPECT_EQ(t->DrawParams[3].Y, 5);
}

TEST(TextTransformer, OrderIndicesAndSteps) {
  struct Case {
    uint8_t Dir;
    int32_t N;
    std::vector<int32_t> Order;
    int32_t Steps;
  };
  const Case cases[] = {
      {0, 4, {0, 1, 2, 3}, 4},    {1, 4, {3, 2, 1, 0}, 4},    {2, 5, {2, 1, 0, 1, 2}, 3},
      {2, 4, {1, 0, 0, 1}, 2},    {3, 4, {0, 1, 1, 0}, 2},    {3, 5, {0, 1, 2, 1, 0}, 3},
      {4, 5, {0, 0, 0, 0, 0}, 1}, {4, 1, {0}, 1},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> order;
    for (int32_t i = 0; i < c.N; ++i) order.push_back(AnimateOrderIndex(c.Dir, i, c.N));
    EXPECT_EQ(order, c.Order) << int(c.Dir) << " " << c.N;
    EXPECT_EQ(AnimateSteps({c.Dir, 1}, c.N), c.Steps) << int(c.Dir) << " " << c.N;
  }
}

TEST(TextTransformer, DirectionModesShapeTheWindows) {
  // Middle outwards over 5 glyphs: the middle one first, its neighbours together, 3 steps.
  Ref<TTextTransformer> middle =
      Make(u"{mod:1,in:{ord:1,dur:90,gl:{g1:{dir:2,time:100}}}}", 5);
  const double starts[5] = {0.6, 0.3, 0, 0.3, 0.6};
  for (int32_t i = 0; i < 5; ++i) EXPECT_NEAR(middle->GlyphAt(i)->Windows[0].Start, starts[i], 1e-6);
  // All at once: one window for every glyph.
  Ref<TTextTransformer> together = Make(u"{mod:1,in:{ord:1,dur:50,gl:{g1:{dir:4,time:100}}}}", 4);
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(together->GlyphAt(i)->Windows[0].Start, 0);
    EXPECT_EQ(together->GlyphAt(i)->Windows[0].End, 0.5);
  }
  // Last first, and a "dir" out of range counts as all at once.
  Ref<TTextTransformer> last = Make(u"{mod:1,in:{ord:1,dur:40,gl:{g1:{dir:1,time:100}}}}", 4);
  EXPECT_NEAR(last->GlyphAt(3)->Windows[0].Start, 0, 1e-6);
  EXPECT_NEAR(last->GlyphAt(0)->Windows[0].Start, 0.3, 1e-6);
  Ref<TTextTransformer> odd = Make(u"{mod:1,in:{ord:1,dur:40,gl:{g1:{dir:-3,time:100}}}}", 3);
  EXPECT_EQ(odd->GlyphAt(2)->Windows[0].End, odd->GlyphAt(0)->Windows[0].End);
}

TEST(TextTransformer, LongUnitWindowsOverlap) {
  Ref<TTextTransformer> t = Make(u"{mod:1,in:{ord:1,dur:100,gl:{g1:{dir:0,time:200}}}}", 4);
  const double starts[4] = {0, 1.0 / 6, 2.0 / 6, 0.5};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(t->GlyphAt(i)->Windows[0].Start, starts[i], 1e-6) << i;
    EXPECT_NEAR(t->GlyphAt(i)->Windows[0].End, starts[i] + 0.5, 1e-6) << i;
  }
}

TEST(TextTransformer, InterleavedWordGroupsRunTogether) {
  // Six one-glyph words: even words follow group 1 (first first), odd ones group 2 (last first).
  std::vector<GlyphPlace> places;
  for (int32_t w = 0; w < 6; ++w) places.push_back({0, w});
  Ref<TTextTransformer> t = Make(
      u"{mod:1,in:{ord:2,dur:60,wd:{gcnt:2,g1:{dir:0,time:100},g2:{dir:1,time:100}}}}", 6, places);
  const double starts[6] = {0, 0.4, 0.2, 0.2, 0.4, 0};
  for (int32_t i = 0; i < 6; ++i) {
    EXPECT_NEAR(t->GlyphAt(i)->Windows[0].Start, starts[i], 1e-6) << i;
    EXPECT_NEAR(t->GlyphAt(i)->Windows[0].End, starts[i] + 0.2, 1e-6) << i;
  }
}

TEST(TextTransformer, SplitLinesAnimateSideBySide) {
  // Two lines of two words (one glyph each); words ordered per line, lines side by side with
  // alternating groups; a "split" beyond lines splits by lines.
  std::vector<GlyphPlace> places = {{0, 0}, {0, 1}, {1, 2}, {1, 3}};
  for (UStringView split : {u"2", u"9"}) {
    Ref<TTextTransformer> t = Make(u"{mod:1,in:{ord:2,dur:100,wd:{gcnt:2,split:" + UString(split) +
                                       u",g1:{dir:0,time:100},g2:{dir:1,time:100}}}}",
                                   4, places);
    const double starts[4] = {0, 0.5, 0.5, 0};
    for (int32_t i = 0; i < 4; ++i) EXPECT_NEAR(t->GlyphAt(i)->Windows[0].Start, starts[i], 1e-6) << i;
  }
}

TEST(TextTransformer, GroupCountBelowOneMeansNoRuleAndLargeCountsAreBounded) {
  // The word rule has no group: the glyph rule alone times the glyphs.
  Ref<TTextTransformer> none =
      Make(u"{mod:1,in:{ord:3,dur:40,wd:{gcnt:0},gl:{g1:{dir:0,time:100}}}}", 4);
  EXPECT_NEAR(none->GlyphAt(3)->Windows[0].Start, 0.3, 1e-6);
  Ref<TTextTransformer> huge = Make(u"{mod:1,in:{ord:1,dur:40,gl:{gcnt:2000000000}}}", 3);
  ASSERT_TRUE(huge->Phases[0].Rules);
  EXPECT_EQ(huge->Phases[0].Rules->GroupCount, kMaxAnimateGroups);
  // Three glyphs, three groups of "dir" 0 and "time" 0: each its own minimal window at the start.
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(huge->GlyphAt(i)->Windows[0].Start, 0);
}

TEST(TextTransformer, ReversedLeavingGoesLastFirst) {
  Ref<TTextTransformer> t = Make(
      u"{mod:3,in:{ord:1,dur:30,glstl:\"Fade\",gl:{g1:{dir:0,time:100}}},out:{effstl:\".rev\",dur:30}}",
      10);
  EXPECT_NEAR(t->GlyphAt(9)->Windows[1].Start, 0.7, 1e-6);
  EXPECT_NEAR(t->GlyphAt(0)->Windows[1].Start, 0.97, 1e-6);
  std::vector<float> leaving = Opacities(*t, 0.76f);
  EXPECT_EQ(leaving[9], 0);
  EXPECT_EQ(leaving[0], 1);
  // The reversed order keeps the in-phase's style as it is.
  EXPECT_FALSE(t->Phases[1].Animator->Reverse);
}

TEST(TextTransformer, DurationScaleStretchesBothPhases) {
  Ref<TTextTransformer> t = Make(u"", 10, {}, 2);
  EXPECT_NEAR(t->Phases[0].Duration, 0.6, 1e-6);
  EXPECT_NEAR(t->Phases[1].Duration, 0.6, 1e-6);
  EXPECT_NEAR(t->GlyphAt(9)->Windows[0].End, 0.6, 1e-6);
  EXPECT_NEAR(t->GlyphAt(0)->Windows[1].Start, 0.4, 1e-6);
}

TEST(TextTransformer, RulesThatEnableNothingLeaveGlyphsHidden) {
  for (UStringView rule : {u"{mod:0,in:{dur:30}}", u"{mod:3,in:{dur:0},out:{dur:0}}",
                           u"{mod:2,in:{dur:30},out:{effstl:\".eq\",dur:30}}"}) {
    Ref<TTextTransformer> t = Make(rule, 3);
    EXPECT_EQ(Opacities(*t, 0.5f), std::vector<float>(3, 0.0f)) << UToUtf8(rule);
  }
  // A rule of its own for the out-phase, with no in-phase: glyphs show until they leave.
  Ref<TTextTransformer> own = Make(u"{mod:2,out:{dur:50,ord:1,gl:{g1:{dir:0,time:100}}}}", 2);
  ExpectOpacities(Opacities(*own, 0.1f), std::vector<float>(2, 1.0f));
  std::vector<float> leaving = Opacities(*own, 0.6f);
  EXPECT_NEAR(leaving[0], 0.6, 1e-5);
  EXPECT_EQ(leaving[1], 1);
}

TEST(TextTransformer, MalformedRuleFallsBackToBuiltIn) {
  Ref<TTextTransformer> t = Make(u"{mod:", 10);
  EXPECT_EQ(t->Mode, 3);
  EXPECT_NEAR(t->GlyphAt(1)->Windows[0].Start, 0.03, 1e-6);
}

TEST(TextTransformer, LinesAndWordsCollectTheirGlyphs) {
  Ref<TTextTransformer> t = Make(u"", 5, {{0, 0}, {0, 0}, {0, 1}, {1, 2}, {1, 2}});
  EXPECT_EQ(t->Lines.Count, 2);
  EXPECT_EQ(t->Lines.Items[1].Start, 3);
  EXPECT_EQ(t->Lines.Items[1].Length, 2);
  EXPECT_EQ(t->Words.Count, 3);
  EXPECT_EQ(t->GlyphAt(1)->IndexInWord, 1);
  EXPECT_EQ(t->GlyphAt(2)->IndexInWord, 0);
  EXPECT_EQ(t->GlyphAt(2)->IndexInLine, 2);
  EXPECT_EQ(t->GlyphAt(3)->IndexInLine, 0);
  EXPECT_EQ(t->GlyphAt(5), nullptr);
}

}  // namespace
}  // namespace qel
