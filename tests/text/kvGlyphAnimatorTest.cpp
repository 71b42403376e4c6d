/*
 * Checks how an animator turns progress into a glyph's place, axes, opacity and blur. Animators
 * come from description text, from built-in styles or from a style store set for the whole
 * program, and most tests then read one drawn state through Draw. Expected numbers follow one
 * pattern: progress is eased, values are interpolated between key times, and after the last key
 * they glide to neutral at progress 1.
 */
#include "text/kvGlyphAnimator.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/kvBaseUtils.h"
#include "foundation/kvStream.h"

namespace qel {
namespace {

Ref<TGlyphAnimator> FromText(UStringView text) {
  Ref<TJSONItem> root = ParseJSON(TByteString::FromUnicode(text));
  return MakeRef<TGlyphAnimator>(root.get());
}

// Passes reversed to the look-up and also sets it on the animator, because the flag affects
// drawing too: it mirrors pan offsets across and down.
Ref<TGlyphAnimator> FromStyle(UStringView name, bool reversed) {
  Ref<TJSONItem> style = GetGlyphStyle(name, reversed);
  EXPECT_TRUE(style) << UToUtf8(name);
  auto animator = MakeRef<TGlyphAnimator>(style.get());
  animator->Reverse = reversed;
  return animator;
}

// Progress must be set before the parameters are computed from it. The default 10 by 20 glyph has
// its middle at 5, 10, hence the 5 and 10 in the expected places.
TGlyphDrawParams Draw(TGlyphAnimator& a, double p, TPoint at = {0, 0}, TFloatPoint size = {10, 20}) {
  a.SetProgress(p);
  TGlyphDrawParams out;
  a.ComputeDrawParams(out, at, size);
  return out;
}

TEST(GlyphAnimator, DefaultAnimatorFadesAtRest) {
  auto a = MakeRef<TGlyphAnimator>();
  EXPECT_EQ(a->ParamCount, 1);
  TGlyphDrawParams p = Draw(*a, 0.25, {7, 9});
  EXPECT_FLOAT_EQ(p.Opacity, 0.25f);
  // Mid-way the glyph is placed by its middle, with the centre point there too.
  EXPECT_FLOAT_EQ(p.X, 7 + 5);
  EXPECT_FLOAT_EQ(p.Y, 9 + 10);
  EXPECT_FLOAT_EQ(p.CentreX, 5);
  EXPECT_FLOAT_EQ(p.XAxis.X, 1);
  EXPECT_FLOAT_EQ(p.YAxis.Y, 1);
  // At the ends: the rest place.
  TGlyphDrawParams end = Draw(*a, 1.5, {7, 9});
  EXPECT_EQ(end.Opacity, 1);
  EXPECT_EQ(end.X, 7);
  EXPECT_EQ(end.CentreX, 0);
}

TEST(GlyphAnimator, EasingCurves) {
  struct Case {
    int Sm;
    double P, Opacity;
  };
  // Curve 1 is p squared and curve 2 is 1 - (1 - p) squared. Curve 3 joins the two at the middle:
  // 2 * 0.25 * 0.25 = 0.125 and 1 - 2 * 0.25 * 0.25 = 0.875. The unknown 9 stays linear, like 0.
  const Case cases[] = {{0, 0.3, 0.3},  {1, 0.5, 0.25},   {2, 0.5, 0.75}, {3, 0.25, 0.125},
                        {3, 0.75, 0.875}, {9, 0.4, 0.4}};
  for (const Case& c : cases) {
    Ref<TGlyphAnimator> a = FromText(u"{sm:" + IntToText(c.Sm) + u"}");
    EXPECT_NEAR(Draw(*a, c.P).Opacity, c.Opacity, 1e-6) << c.Sm << " " << c.P;
  }
}

TEST(GlyphAnimator, BuiltInStyles) {
  // "SlideUp" at 0.5: eased 0.75, pan y 50 % of half the height.
  TGlyphDrawParams up = Draw(*FromStyle(u"SlideUp", false), 0.5, {3, 4});
  EXPECT_NEAR(up.Y, 50 * 20 / 200.0 + 4 + 10, 1e-5);
  EXPECT_NEAR(up.X, 3 + 5, 1e-5);
  EXPECT_NEAR(up.Opacity, 0.75, 1e-6);
  // "SlideLeft" measures across on the height: near progress 0 the offset nears 20 pixels.
  Ref<TGlyphAnimator> left = FromStyle(u"SlideLeft", false);
  // A tiny progress is used because at exactly 0 the glyph sits at its rest place with no opacity,
  // and the starting offset would not show.
  EXPECT_NEAR(Draw(*left, 1e-7).X - 5, 20, 1e-3);
  TGlyphDrawParams start = Draw(*left, 0);
  EXPECT_EQ(start.X, 0);
  EXPECT_EQ(start.Opacity, 0);
  // Reversed "ZoomIn" runs from 200 % down to 100 %.
  Ref<TGlyphAnimator> zoom = FromStyle(u"ZoomIn", true);
  EXPECT_NEAR(Draw(*zoom, 1e-7).XAxis.X, 2, 1e-5);
  EXPECT_NEAR(Draw(*zoom, 0.5).XAxis.X, 2 - 0.75, 1e-5);
  EXPECT_NEAR(Draw(*FromStyle(u"ZoomIn", false), 0.5).YAxis.Y, 0.75, 1e-5);
  // "RotateX" at eased 0.75: 22.5 degrees about the horizontal axis.
  TGlyphDrawParams turned = Draw(*FromStyle(u"RotateX", false), 0.5);
  const double a = 22.5 * 0.017453292519943295;
  EXPECT_NEAR(turned.YAxis.Y, std::cos(a), 1e-5);
  EXPECT_NEAR(turned.YAxis.Z, -std::sin(a), 1e-5);
  // "ZoomRotate" turns in the glyph's plane.
  TGlyphDrawParams spun = Draw(*FromStyle(u"ZoomRotate", false), 0.5);
  const double b = -90 * 0.017453292519943295;
  EXPECT_NEAR(spun.XAxis.X, 0.75 * std::cos(b), 1e-5);
  EXPECT_NEAR(spun.XAxis.Y, 0.75 * std::sin(b), 1e-5);
  EXPECT_FALSE(GetGlyphStyle(u"fade", false));  // names are exact
  EXPECT_FALSE(GetGlyphStyle(u"Sparkle", false));
}

TEST(GlyphAnimator, KeyTimesInterpolateThenGlideToNeutral) {
  Ref<TGlyphAnimator> a = FromText(u"{kf:[0.2,0.6],par:{blr0:{x:10},blr1:{x:30}}}");
  struct Case {
    double P, Blur;
  };
  // Before the first key time the blur holds 10, and midway between the keys it is 20. At 0.8,
  // halfway from the last key to the end, 30 has fallen to 15.
  for (const Case& c : {Case{0.1, 10}, Case{0.2, 10}, Case{0.4, 20}, Case{0.6, 30}, Case{0.8, 15}}) {
    EXPECT_NEAR(Draw(*a, c.P).Blur, c.Blur, 1e-4) << c.P;
  }
  // Only blur was keyed: opacity stays at its neutral 100 %.
  EXPECT_EQ(Draw(*a, 0.4).Opacity, 1);
}

TEST(GlyphAnimator, EqualKeyTimesKeepInsertionOrder) {
  auto a = MakeRef<TGlyphAnimator>();
  a->KeyTimes = {0, 0.5, 0.5};
  // Indices 2 and 1 both mean time 0.5, so these two keep the order they were added in, not the
  // order of their indices. Index 0 is added last but goes to the front, and second's ListIndex
  // has to follow to 2.
  TGlyphParam* first = a->AddParam(kGlyphOpBlur, 2);
  TGlyphParam* second = a->AddParam(kGlyphOpBlur, 1);
  TGlyphParam* early = a->AddParam(kGlyphOpBlur, 0);
  const TGlyphParamList& list = *a->Lists[kGlyphOpBlur - 1];
  ASSERT_EQ(list.Count, 3);
  EXPECT_EQ(list.Items[0].get(), early);
  EXPECT_EQ(list.Items[1].get(), first);
  EXPECT_EQ(list.Items[2].get(), second);
  EXPECT_EQ(second->ListIndex, 2);
}

TEST(GlyphAnimator, DescriptionMembersAndKeyIndices) {
  // A rotate key at index 2 (time 0.8); members that are no kind, or no object, are skipped; a
  // key index beyond "kf" reads as time 1.
  Ref<TGlyphAnimator> a = FromText(
      u"{kf:[0,0.5,0.8],par:{rot2:{z:45},opx:{x:1},op0:5,sz9:{x:50,y:50},ctr:[]}}");
  EXPECT_EQ(a->ParamCount, 3);
  ASSERT_TRUE(a->Lists[kGlyphOpRotate - 1]);
  EXPECT_EQ(a->Lists[kGlyphOpRotate - 1]->Items[0]->KeyIndex, 2);
  EXPECT_EQ(a->KeyTime(2), 0.8);
  EXPECT_EQ(a->KeyTime(9), 1.0);
  EXPECT_EQ(a->KeyTime(-1), 0.0);
  TGlyphDrawParams p = Draw(*a, 0.8);
  // The turn has reached its key and reads 45 degrees, while the zoom's key lies at time 1 and
  // already gives 50 %. Both parts of the Y axis are therefore about 0.354 in size.
  const double r = 45 * 0.017453292519943295;
  // Before their key times the zoom and the turn hold their first values.
  EXPECT_NEAR(p.YAxis.Y, 0.5 * std::cos(r), 1e-5);
  EXPECT_NEAR(p.YAxis.Z, -0.5 * std::sin(r), 1e-5);
  EXPECT_EQ(p.Opacity, 1);
  // Saved and loaded again, the description keeps its key values.
  Ref<TJSONItem> saved = TGlyphAnimator::SaveToJSON(a.get());
  auto again = MakeRef<TGlyphAnimator>(saved.get());
  EXPECT_EQ(again->ParamCount, 3);
  EXPECT_NEAR(Draw(*again, 0.8).YAxis.Z, p.YAxis.Z, 1e-5);
  EXPECT_FALSE(TGlyphAnimator::SaveToJSON(nullptr));
  EXPECT_FALSE(a->LoadFromText(u"{par:"));
}

TEST(GlyphAnimator, ReverseMirrorsOffsets) {
  Ref<TGlyphAnimator> a = FromText(u"{par:{pan0:{x:100,y:100,z:100},op0:{x:0}}}");
  TGlyphDrawParams forward = Draw(*a, 0.5);
  a->Reverse = true;
  TGlyphDrawParams back = Draw(*a, 0.5);
  // Half the pan is left at 0.5: 50 % of half the width is 2.5, and 50 % of half the height is 5.
  EXPECT_NEAR(forward.X - 5, 2.5, 1e-5);
  EXPECT_NEAR(back.X - 5, -2.5, 1e-5);
  EXPECT_NEAR(back.Y - 10, -5, 1e-5);
  EXPECT_NEAR(back.Z, forward.Z, 1e-6);  // depth is not mirrored
}

Ref<TIniFile> StyleDocument(const std::string& text) {
  auto file = MakeRef<TIniFile>();
  auto stream = MakeRef<TStringStream>("[TextGlyphStyle]\r\n" + text);
  EXPECT_TRUE(file->LoadFromStream(*stream));
  return file;
}

TEST(GlyphAnimator, StyleStoreAddsNamedStylesSecondDocumentFirst) {
  auto store = MakeRef<TGlyphStyleStore>();
  store->Documents[0] = StyleDocument(
      "object Drop\r\nname=Drop\r\ndata={sm:1,par:{pan0:{x:0,y:-100}}}\r\nend\r\n"
      "object Broken\r\nname=Broken\r\ndata={par:\r\nend\r\n"
      "object Nameless\r\ndata={sm:1}\r\nend\r\n");
  // This Drop has no name line, yet its data wins over the first document's: easing 3 and -50, not
  // 1 and -100. Nameless, named in neither document, is not found.
  store->Documents[1] = StyleDocument("object Drop\r\ndata={sm:3,par:{pan0:{x:0,y:-50}}}\r\nend\r\n");
  SetGlyphStyleStore(store);
  Ref<TJSONItem> drop = GetGlyphStyle(u"Drop", false);
  Ref<TJSONItem> broken = GetGlyphStyle(u"Broken", false);
  Ref<TJSONItem> nameless = GetGlyphStyle(u"Nameless", false);
  // Taken out before the ASSERT below, which could end the test early and leave these styles set
  // for later tests.
  SetGlyphStyleStore(nullptr);
  ASSERT_TRUE(drop);
  auto a = MakeRef<TGlyphAnimator>(drop.get());
  EXPECT_EQ(a->Easing, 3);
  EXPECT_EQ(a->Lists[kGlyphOpPan - 1]->Items[0]->Value[1], -50);
  EXPECT_FALSE(broken);
  EXPECT_FALSE(nameless);
  EXPECT_FALSE(GetGlyphStyle(u"Drop", false));
}

}  // namespace
}  // namespace qel
