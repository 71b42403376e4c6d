/*
 * Checks that an effect recipe leads to the right filter class, that the filter receives the right
 * arguments, and that it draws well-formed geometry. CreateTransitionFilter picks the class from
 * the type, the selected direction items and the actions; the tests then read the class name,
 * Reverse and the fields of the concrete filter. The initialising wrapper and the replaceable
 * slide hook have tests of their own. The last test draws a wide grid of recipes and compares two
 * filters built from the same recipe.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "EffectTestFilters.h"
#include "effects/ArrowGenerator.h"
#include "effects/BroomGenerator.h"
#include "effects/kvShapeFilter.h"
#include "render3d/kvDrawFilter2.h"
#include "slides/QelSlideEffect.h"

using namespace qel;
using namespace qel::test;

namespace {

// The size is 320 by 240, as in the direct factory calls, but the origin is not zero, so a right
// edge taken for a width would show.
const TRect kRect{10, 20, 330, 260};

struct FactoryCase {
  TEffectRecipe effect;
  const char* className;  // nullptr: no filter
  bool reverse = false;
};

// The first selected item in table order decides; lists that select nothing give no filter.
TEST(TransitionFactory, TypeAndFirstSelectedItemChooseTheFilter) {
  // The order in which a recipe lists its items does not matter: type 3 with 2 and 1 gives the
  // circle of item 1. For type 2, item 5 wins even over item 1. In type 4, items 1 to 4 close and
  // set Reverse while 5 to 8 open, so 6 and 2 together give closing vertical lines. Types outside
  // the known range become a cross-fade, but a known type whose items select nothing gives no
  // filter.
  const FactoryCase cases[] = {
      {Effect(1), "TAlphaFilter"},
      {Effect(0), "TAlphaFilter"},
      {Effect(13), "TAlphaFilter"},
      {Effect(-4), "TAlphaFilter"},
      {Effect(12), "TAlphaFilter"},
      {Effect(3, {1}), "TCircleFilter"},
      {Effect(3, {1}, {1}), "TCircleFilter", true},
      {Effect(3, {2, 1}), "TCircleFilter"},
      {Effect(3, {2}, {1}), "TRhombFilter", true},
      {Effect(3, {3}), "TSquareFilter"},
      {Effect(3, {4}), nullptr},
      {Effect(3), nullptr},
      {Effect(4, {1}), "THLines", true},
      {Effect(4, {6, 2}), "TVLines", true},
      {Effect(4, {3}), "TDiagLines", true},
      {Effect(4, {4}), "TDiagLines", true},
      {Effect(4, {5}), "THLines", false},
      {Effect(4, {6}), "TVLines", false},
      {Effect(4, {7}), "TDiagLines", false},
      {Effect(4, {8}), "TDiagLines", false},
      {Effect(4), nullptr},
      {Effect(5, {2}), "TVLines"},
      {Effect(5, {4}), "THLines"},
      {Effect(5, {8}), "TDiagLines"},
      {Effect(5, {9}), nullptr},
      {Effect(6), "TRandomFilter"},
      {Effect(7, {4, 1}), "TPushFilter"},
      {Effect(7), nullptr},
      {Effect(8, {2}), "TSlideFilter"},
      {Effect(8, {5}), nullptr},
      {Effect(2, {5}), "TClockEffect"},
      {Effect(2, {1, 5}), "TClockEffect"},
      {Effect(2, {2}), "TBroomEffect"},
      {Effect(2, {9}, {2}), "TBroomEffect", true},
      {Effect(2), nullptr},
      {Effect(10, {1}), "TOverturnEffect"},
      {Effect(10, {5}), nullptr},
      {Effect(11, {4}), "TTwoSlidesEffect"},
      {Effect(11), nullptr},
  };
  for (const FactoryCase& c : cases) {
    Ref<TDrawFilter> f = CreateTransitionFilter(320, 240, c.effect, kDuration, nullptr);
    const std::string label = "type " + std::to_string(c.effect.Type) + " item " +
                              std::to_string(c.effect.FirstDirection());
    if (!c.className) {
      EXPECT_FALSE(f) << label;
      continue;
    }
    ASSERT_TRUE(f) << label;
    EXPECT_STREQ(f->ClassName(), c.className) << label;
    EXPECT_EQ(f->Reverse, c.reverse) << label;
  }
}

TEST(TransitionFactory, ConstructorArgumentsFromTheRecord) {
  TEffectRecipe circle = Effect(3, {1});
  // The recipe holds the centre in percent and the filter holds it as a share of the slide, so 25
  // becomes 0.25.
  circle.Values = {{"centerx", 25}, {"centery", 80}};
  Ref<TDrawFilter> c = CreateTransitionFilter(320, 240, circle, kDuration, nullptr);
  EXPECT_FLOAT_EQ(As<TCommonFilter>(c.get())->CenterX, 0.25f);
  EXPECT_FLOAT_EQ(As<TCommonFilter>(c.get())->CenterY, 0.8f);

  // The centre decides where the lines start: for type 5 item 4 it is 1, 0, so the horizontal
  // reach is measured from the right edge. Type 4 item 1 uses the middle, 0.5, 0.5.
  struct Lines {
    TEffectRecipe effect;
    float cx, cy;
  } lines[] = {{Effect(4, {1}), 0.5f, 0.5f}, {Effect(5, {2}), 0, 1}, {Effect(5, {4}), 1, 0},
               {Effect(5, {5}), 0, 0},       {Effect(5, {7}), 0, 0}};
  for (const Lines& l : lines) {
    Ref<TDrawFilter> f = CreateTransitionFilter(320, 240, l.effect, kDuration, nullptr);
    EXPECT_EQ(As<TCommonFilter>(f.get())->CenterX, l.cx);
    EXPECT_EQ(As<TCommonFilter>(f.get())->CenterY, l.cy);
  }
  // The type 4 rows share mode 1, and type 5 uses 0 and 2. Items 3 and 7 of type 4 get equal mode
  // and flip; what separates them is Reverse, which the class table above checks.
  struct Diag {
    int32_t type, item;
    uint8_t mode;
    bool flip;
  } diags[] = {{4, 3, 1, false}, {4, 4, 1, true}, {4, 7, 1, false}, {4, 8, 1, true}, {5, 1, 2, false},
               {5, 3, 0, true},  {5, 6, 2, true}, {5, 8, 0, false}};
  for (const Diag& d : diags) {
    Ref<TDrawFilter> f = CreateTransitionFilter(320, 240, Effect(d.type, {d.item}), kDuration, nullptr);
    EXPECT_EQ(As<TDiagLines>(f.get())->Mode, d.mode) << d.type << "/" << d.item;
    EXPECT_EQ(As<TDiagLines>(f.get())->Flip, d.flip) << d.type << "/" << d.item;
  }
  for (int32_t item = 1; item <= 4; item++) {
    // Items are not direction numbers: item 1 becomes direction 2, item 2 becomes 4, item 3
    // becomes 1 and item 4 becomes 3. Slide and push use the same mapping.
    const int32_t expected[] = {2, 4, 1, 3};
    Ref<TDrawFilter> s = CreateTransitionFilter(320, 240, Effect(8, {item}), kDuration, nullptr);
    Ref<TDrawFilter> p = CreateTransitionFilter(320, 240, Effect(7, {item}), kDuration, nullptr);
    EXPECT_EQ(As<TSlideFilter>(s.get())->Direction, expected[item - 1]);
    EXPECT_EQ(As<TPushFilter>(p.get())->Direction, expected[item - 1]);
  }
}

TEST(TransitionFactory, SweepAndDepthFiltersTakeTheirArguments) {
  EXPECT_FALSE(As<TClockEffect>(CreateTransitionFilter(320, 240, Effect(2, {5}), kDuration, nullptr).get())
                   ->CounterClockwise);
  // For the clock the second action changes the turning sense and leaves Reverse false, whereas
  // the brooms below answer the same action with Reverse.
  Ref<TDrawFilter> clock = CreateTransitionFilter(320, 240, Effect(2, {5}, {2}), kDuration, nullptr);
  EXPECT_TRUE(As<TClockEffect>(clock.get())->CounterClockwise);
  EXPECT_FALSE(clock->Reverse);
  EXPECT_EQ(As<TClockEffect>(clock.get())->CenterX, 0.5f);

  // Indexed by item - 1. The fifth entry just fills its place, because item 5 is the clock and the
  // loop skips it.
  const int32_t brooms[9] = {8, 1, 5, 4, 0, 2, 7, 3, 6};
  for (int32_t item = 1; item <= 9; item++) {
    if (item == 5) continue;
    for (bool back : {false, true}) {
      TEffectRecipe e = back ? Effect(2, {item}, {2}) : Effect(2, {item});
      e.Values = {{"offset", 0.25}};
      Ref<TDrawFilter> f = CreateTransitionFilter(320, 240, e, kDuration, nullptr);
      EXPECT_EQ(As<TBroomEffect>(f.get())->BroomIndex, brooms[item - 1]) << item;
      EXPECT_EQ(f->Reverse, back) << item;
      // An offset of 0.25 gives 70, which equals a quarter of 280, the mean of 320 and 240.
      // Without an offset the margin is 0.
      EXPECT_EQ(As<TBroomEffect>(f.get())->BroomMargin, 70.0f) << item;
    }
  }
  EXPECT_EQ(As<TBroomEffect>(CreateTransitionFilter(320, 240, Effect(2, {2}), kDuration, nullptr).get())->BroomMargin,
            0.0f);

  const int32_t directions[4] = {2, 4, 1, 3};
  for (int32_t item = 1; item <= 4; item++) {
    Ref<TDrawFilter> flip = CreateTransitionFilter(320, 240, Effect(10, {item}), kDuration, nullptr);
    const auto* o = As<TOverturnEffect>(flip.get());
    EXPECT_EQ(o->FlipDirection, directions[item - 1]);
    EXPECT_EQ(o->Depth, 0.5f);
    EXPECT_FALSE(o->NonLinear);
    EXPECT_TRUE(flip->PadEdges);
    Ref<TDrawFilter> swap = CreateTransitionFilter(320, 240, Effect(11, {item}), kDuration, nullptr);
    const auto* t = As<TTwoSlidesEffect>(swap.get());
    EXPECT_EQ(t->SwapDirection, directions[item - 1]);
    EXPECT_EQ(t->Depth, 4.0f);
    EXPECT_EQ(t->Distance, 1.0f);
    // The recipe gives the angle in degrees and the filter keeps radians. With no angle set it is
    // 60 degrees, and the 90 set further down becomes pi / 2.
    EXPECT_FLOAT_EQ(t->TiltAngle, float(std::numbers::pi / 3));
    EXPECT_TRUE(swap->PadEdges);
  }
  TEffectRecipe flip = Effect(10, {2});
  flip.Values = {{"3dvolume", 0.8}, {"spin_center", 1}, {"nonlinear_speed", 1}};
  const Ref<TDrawFilter> o = CreateTransitionFilter(320, 240, flip, kDuration, nullptr);
  // Item 2 gave direction 4 in the loop above; spin_center turns it into 8, so the spin axis is
  // part of the direction number.
  EXPECT_EQ(As<TOverturnEffect>(o.get())->FlipDirection, 8);
  EXPECT_EQ(As<TOverturnEffect>(o.get())->Depth, 0.8f);
  EXPECT_TRUE(As<TOverturnEffect>(o.get())->NonLinear);
  TEffectRecipe swap = Effect(11, {1});
  swap.Values = {{"depth", 2}, {"distance", 0.5}, {"angle", 90}};
  const Ref<TDrawFilter> t = CreateTransitionFilter(320, 240, swap, kDuration, nullptr);
  EXPECT_EQ(As<TTwoSlidesEffect>(t.get())->Depth, 2.0f);
  EXPECT_EQ(As<TTwoSlidesEffect>(t.get())->Distance, 0.5f);
  EXPECT_FLOAT_EQ(As<TTwoSlidesEffect>(t.get())->TiltAngle, float(std::numbers::pi / 2));
}

TEST(TransitionFactory, WrapperInitialisesWithTheBorderShareOfTheWidth) {
  Ref<TDrawFilter> f = CreateInitializedTransitionFilter(kRect, Effect(3, {1}), 800.0f, 0.25f, nullptr);
  EXPECT_EQ(f->Rect, kRect);
  EXPECT_EQ(f->Duration, 800.0f);
  // A quarter of the width 330 - 10 = 320. Taking the right edge instead would give 82.5.
  EXPECT_EQ(f->Border, 80.0f);
  EXPECT_EQ(f->Time, 0.0f);
  // A recipe that selects no filter must pass through the wrapper as null, without being
  // initialised.
  EXPECT_FALSE(CreateInitializedTransitionFilter(kRect, Effect(3), 800.0f, 0.25f, nullptr));
}

// The hook is a plain function and cannot capture, so it leaves its arguments in globals for the
// test to compare.
TRefObject* seenHost = nullptr;
TIniList* seenSection = nullptr;
Ref<TDrawFilter> FakeSlideTransition(TRefObject* host, TIniList* section) {
  seenHost = host;
  seenSection = section;
  // Any class other than the cross-fade would do here: the name then shows that the filter came
  // from the hook.
  return MakeRef<TSlideFilter>(1);
}

TEST(TransitionFactory, SlideTypeGoesThroughTheHookWhenSet) {
  TEffectRecipe e = Effect(12);
  e.Section = MakeRef<TIniSection>();
  Ref<TAlphaFilter> host = MakeRef<TAlphaFilter>();
  {
    // The guard lives in an inner block so that the check after it sees the hook already restored.
    TSlideTransitionHookGuard guard(FakeSlideTransition);
    Ref<TDrawFilter> f = CreateTransitionFilter(320, 240, e, kDuration, host.get());
    EXPECT_STREQ(f->ClassName(), "TSlideFilter");
    EXPECT_EQ(seenHost, host.get());
    EXPECT_EQ(seenSection, e.Section.get());
  }
  // The guard gives back the hook the units installed; without any hook the type is a cross-fade.
  EXPECT_EQ(SlideTransitionHook, &CreateSlideTransition);
  TSlideTransitionHookGuard none(nullptr);
  EXPECT_STREQ(CreateTransitionFilter(320, 240, e, kDuration, host.get())->ClassName(), "TAlphaFilter");
}

// Every type, every single direction item with and without each action, at times across the
// transition: finite geometry, alphas and shades within 0..255 before the tile truncates them,
// batches closed, and a second run of a fresh filter identical.
TEST(TransitionFactory, EveryTypeVariantAndTimeDrawsFiniteRepeatableGeometry) {
  const double times[] = {0.0, 0.001, 0.1, 0.25, 0.3333, 0.5, 0.6667, 0.75, 0.9, 0.999};
  for (int32_t type = 0; type <= 13; type++) {
    for (int32_t item = 0; item <= 9; item++) {
      // Each value combines two choices: action % 3 picks no action, the first or the second, and
      // values from 3 up add the optional settings. So 5 means the second action with the settings
      // on. Item 0 stands for no direction, which makes 14 * 10 * 6 = 840 recipes.
      for (int32_t action = 0; action <= 5; action++) {
        TEffectRecipe e = item ? Effect(type, {item}) : Effect(type);
        if (action % 3) e.Action[size_t(action % 3 - 1)] = true;
        // The second half: the optional settings switched on.
        e.Values = {{"cols", 4}, {"rows", 3}, {"appearence", 40}, {"radius", 0.1}};
        if (action >= 3)
          e.Values.insert({{"usevolume", 1}, {"pipe", 1}, {"usecolor", 1}, {"color", 0x80C0FF}, {"spin_center", 1},
                           {"nonlinear_speed", 1}, {"offset", 0.2}, {"centerx", 130}, {"depth", 2},
                           {"distance", 0.5}, {"angle", 30}});
        // Both filters get the same seed; otherwise types that draw at random could differ between
        // the two runs.
        e.Seed = 99;
        Ref<TDrawFilter> first = Build(e, kRect, 0.35f);
        Ref<TDrawFilter> second = Build(e, kRect, 0.35f);
        // Many combinations select nothing, such as type 3 with item 4, and have nothing to draw.
        if (!first) continue;
        const std::string label = std::string(first->ClassName()) + " type " + std::to_string(type) + " item " +
                                  std::to_string(item) + " action " + std::to_string(action);
        for (double t : times) {
          Ref<TRecordingController> a = DrawAt(*first, t);
          Ref<TRecordingController> b = DrawAt(*second, t);
          // Drawing without a controller must be harmless. The second filter does not get this
          // extra call, so if it changed any state in the first, the comparison at a later time
          // could show it.
          first->Draw(nullptr);
          const TRecordedValues va = CollectValues(*a), vb = CollectValues(*b);
          for (float v : va.Positions) ASSERT_TRUE(std::isfinite(v)) << label << " @" << t;
          for (float v : va.Alphas) ASSERT_TRUE(v >= 0.0f && v <= 255.0f) << label << " @" << t << ": " << v;
          for (float v : va.Shades) ASSERT_TRUE(v >= 0.0f && v <= 255.0f) << label << " @" << t << ": " << v;
          for (const TRecordedBatch& batch : a->Batches) ASSERT_TRUE(batch.Ended) << label;
          ASSERT_EQ(va.Positions.size(), vb.Positions.size()) << label << " @" << t;
          // Compares the bytes, which is stricter than ==, since 0 and -0 would differ. The size
          // check before it keeps memcmp within both arrays, and empty ones are passed over
          // because their data pointer may be null.
          ASSERT_TRUE(va.Positions.empty() || std::memcmp(va.Positions.data(), vb.Positions.data(),
                                                          va.Positions.size() * sizeof(float)) == 0)
              << label << " @" << t;
          ASSERT_EQ(va.Alphas, vb.Alphas) << label << " @" << t;
          ASSERT_EQ(va.Shades, vb.Shades) << label << " @" << t;
        }
      }
    }
  }
}

}  // namespace
