#include "slides/kvQelText.h"

#include <gtest/gtest.h>

#include <vector>

#include "SlideTestSupport.h"
#include "common/ScopedHook.h"
#include "foundation/IniTestSupport.h"
#include "slides/kvQelActions.h"
#include "slides/kvQelInputMapping.h"
#include "slides/kvQelObjectProps.h"
#include "slides/kvQelSlideHost.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvPixelFormat.h"

namespace qel {
namespace {

std::vector<UString> Lines(UStringView raw, bool caption) {
  auto lines = MakeRef<TStringList>();
  lines->Add(u"left over");
  ReadTextLines(raw, caption, lines.get());
  std::vector<UString> out;
  for (int32_t i = 0; i < lines->GetCount(); ++i) out.push_back(lines->GetString(i));
  return out;
}

TEST(TextObjectLines, NodeValuesBecomeLines) {
  struct Case {
    UStringView Raw;
    bool Caption;
    std::vector<UString> Want;
  };
  const std::vector<Case> cases = {
      {u"", false, {u" "}},
      {u"\"\"", false, {u" "}},
      {u"\"Hello\\nWorld\"", false, {u"Hello", u"World"}},
      {u"One\\nTwo\\nThree", true, {u"One"}},
      {u"C:\\\\Photos", false, {u"C:\\Photos"}},
      // A stray backslash is not an escape: the value stays as written.
      {u"50\\% off", false, {u"50\\% off"}},
      {u"\\n\\n", false, {u"", u"", u"", u" "}},
  };
  for (const Case& c : cases) EXPECT_EQ(Lines(c.Raw, c.Caption), c.Want) << UToUtf8(c.Raw);
}

TEST(TextObjectRaster, FactorFollowsScaleAndKeepsTheLimits) {
  // 50 % of a 1080-pixel parent for a text 40 high.
  EXPECT_FLOAT_EQ(TextRasterFactor(50, 1080, 200, 40), 13.5f);
  // Never scaled by its key frames: factor 1, not 0; a broken measure gives 1 as well.
  EXPECT_EQ(TextRasterFactor(0, 1080, 200, 40), 1);
  EXPECT_EQ(TextRasterFactor(50, 1080, 200, 0), 1);
  // 1000 % on a 4320-pixel screen: 1080 would make the text 43,200 pixels high, so halved to 540
  // (21,600 high but 54,000 wide), and on until the picture fits 30,000 a side and 10 Mpx in all.
  const float f = TextRasterFactor(1000, 4320, 100, 40);
  EXPECT_LE(f * 100, kMaxTextPictureSide);
  EXPECT_LE(double(f) * f * 100 * 40, kMaxTextPicturePixels);
  EXPECT_GT(double(f) * 2 * f * 2 * 100 * 40, kMaxTextPicturePixels);
  EXPECT_EQ(f, 1080.0f / 4 / 4 / 2);
  // A very wide line is bounded by its width.
  EXPECT_LE(TextRasterFactor(100, 1000, 2000000, 10) * 2000000, kMaxTextPictureSide);
}

TEST(TextObjectRaster, LargestScaleComesFromScaleKeyFramesOnly) {
  Ref<TIniFile> doc = qeltest::ParseIni(
      "[S]\nobject t: Text\n"
      "  object kp: KeyPoint\n    Time=0\n    grps=4\n    ScaleX=-1000\n    ScaleY=300\n  end\n"
      "  object kp: KeyPoint\n    Time=500\n    grps=1\n    ScaleX=5000\n    Opacity=50\n  end\n"
      "end\n");
  auto props = MakeRef<TQelObjectProps>();
  props->Read(*TIniList::FirstObject(TIniList::FindSection(doc.get(), u"S")), TSlideTiming{3000, 0, 0});
  EXPECT_EQ(LargestKeyFrameScale(*props), 1000);
  ScaleKeyFrameScales(*props, 0.5);
  EXPECT_EQ(props->KeyFrames[0]->Value(4), -500);
  EXPECT_EQ(props->KeyFrames[0]->Value(5), 150);
  EXPECT_EQ(props->KeyFrames[1]->Value(4), 100);  // not a scale key frame: the default stays
  EXPECT_EQ(TIniList::ReadString(props->KeyFrames[0]->Node.get(), u"ScaleY", u""), u"150");
  EXPECT_EQ(LargestKeyFrameScale(*props), 500);
  // Without scale key frames the largest scale is 0 (and the raster factor then 1).
  auto bare = MakeRef<TQelObjectProps>();
  EXPECT_EQ(LargestKeyFrameScale(*bare), 0);
}

TEST(TextObjectColors, OnlyUniformColourChangesNeedAPicture) {
  TTextColors c;
  EXPECT_FALSE(c.Set(0, 0xFFFFFF));  // unchanged
  EXPECT_TRUE(c.Set(0, 0x0000FF));   // uniform before: the picture carried the colour
  EXPECT_FALSE(c.Set(2, 0x0000FF));  // uniform again after a non-uniform state
  c = TTextColors{};
  c.Set(1, 0x00FF00);                // hover differs: white picture, tinted when drawn
  EXPECT_FALSE(c.Set(0, 0x123456));  // a text colour change among non-uniform colours
  EXPECT_FALSE(c.Set(1, 0x123456));
  EXPECT_TRUE(c.Set(2, 0x123456));  // the colours become uniform: rasterised in that colour
  EXPECT_TRUE(c.Uniform());
}

// ---- the object ---------------------------------------------------------------------------------

// A text block with its keys and one key frame at 0 scaling it to scale percent (none for 0).
std::string TextBlock(const std::string& keys, int scale = 50, const std::string& frame = "") {
  std::string block = "  object t: Text\n" + keys;
  if (scale != 0)
    block += "    object k0: KeyPoint\n      Time=0\n      grps=4\n      ScaleX=" + std::to_string(scale) +
             "\n      ScaleY=" + std::to_string(scale) + "\n" + frame + "    end\n";
  return block + "  end\n";
}

class TextObjectTest : public testing::Test {
 protected:
  // A 1920 x 1080 slide whose root holds the blocks, laid out at show time.
  TQelSlide* Build(const std::string& children, double time = 0) {
    doc = qeltest::ParseIni(qeltest::OneSlideShow(children));
    slide = qeltest::LoadSlide(host.get(), doc.get(), 1920, 1080, time);
    return slide.get();
  }
  TQelText* Text(int32_t i = 0) { return As<TQelText>(slide->GetChild(i)); }
  // The point of the slide that a text's local point (fractions of its rectangle) lands on.
  TFloatPoint At(TQelText* t, float fx, float fy) {
    const T3DPoint p = t->Transform.Point({t->AnchorOffset.X + fx * t->Size.X, t->AnchorOffset.Y + fy * t->Size.Y, 0});
    return {p.X, p.Y};
  }

  Ref<TQelSlideHost> host = MakeRef<TQelSlideHost>(
      DefaultFileAccessor(), u"", [] { return TPoint{1920, 1080}; }, [](UStringView) { return nullptr; }, nullptr);
  Ref<TIniFile> doc;
  Ref<TQelSlide> slide;
};

TEST_F(TextObjectTest, NodeWithoutTextAndButtonCaptions) {
  Build(TextBlock("", 0) + "  object b: Button\n" + TextBlock("    Text=One\\nTwo\\nThree\n") +
        TextBlock("    Text=One\\nTwo\\nThree\n") + "  end\n");
  TQelText* bare = Text(0);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->Lines->GetCount(), 1);
  EXPECT_EQ(bare->Lines->GetString(0), u" ");
  EXPECT_TRUE(bare->ShadowEnabled);
  // Never scaled by a key frame: rasterised at factor 1, still with a picture.
  EXPECT_EQ(bare->RasterFactor, 1);
  EXPECT_NE(bare->Image, nullptr);
  EXPECT_EQ(bare->Transformer, nullptr);

  TQelObject* button = slide->GetChild(1);
  auto* caption = As<TQelText>(button->GetChild(0));
  auto* second = As<TQelText>(button->GetChild(1));
  ASSERT_TRUE(caption && second);
  EXPECT_TRUE(caption->IsButtonCaption());
  ASSERT_TRUE(As<TQelButton>(button));
  EXPECT_EQ(As<TQelButton>(button)->Caption, caption) << "the button knows its caption";
  EXPECT_EQ(caption->Lines->GetCount(), 1);
  EXPECT_TRUE(caption->TranspForClick);
  EXPECT_FALSE(caption->ShadowEnabled);
  EXPECT_FALSE(second->IsButtonCaption());
  EXPECT_EQ(second->Lines->GetCount(), 3);
}

TEST_F(TextObjectTest, HoverColoursDefaultToTheTextColourAndTintWithoutANewPicture) {
  Build(TextBlock("    Text=Hi\n    TextColor=#FF0000\n") +
        TextBlock("    Text=Hi\n    TextColor=#FF0000\n    TextColorClick=#0000FF\n"));
  TQelText* plain = Text(0);
  TQelText* clicky = Text(1);
  const TFColor red{0, 0, 255}, blue{255, 0, 0}, green{0, 255, 0};
  EXPECT_EQ(plain->Colors[1], red);
  EXPECT_EQ(plain->Colors[2], red);
  EXPECT_EQ(plain->DrawColors[1], plain->DrawColors[0]);
  EXPECT_EQ(clicky->Colors[1], red);
  EXPECT_EQ(clicky->Colors[2], blue);
  EXPECT_EQ(plain->TextDirty, 0);

  // Uniform colours are the picture's: any change asks for a new one.
  plain->SetHoverColor(green);
  EXPECT_EQ(plain->TextDirty, 1);
  // Among non-uniform colours the drawer tints a white picture: no new picture.
  clicky->SetTextColor(green);
  EXPECT_EQ(clicky->TextDirty, 0);
  EXPECT_GT(clicky->DrawColors[0].G, 200);  // the drawing's colour follows
  EXPECT_LT(clicky->DrawColors[0].R, 50);
  clicky->SetButtonState(tbs_Pressed);
  EXPECT_TRUE(clicky->NeedsRedraw());
  TBitmapDrawParams params;
  clicky->GetDrawParams(params);
  EXPECT_TRUE(params.UseColor);
  EXPECT_EQ(params.Color, clicky->DrawColors[2]);
}

TEST_F(TextObjectTest, RasterFactorFollowsTheLargestScaleAndHalvesUnderTheCaps) {
  Build(TextBlock("    Text=Text\n", 50) + TextBlock("    Text=Text\n", 1000));
  TQelText* half = Text(0);
  const TFloatPoint m = half->MeasuredSize;
  ASSERT_GT(m.Y, 0);
  // Half of the slide's 1080 pixels for the text's height at scale 1.
  EXPECT_FLOAT_EQ(half->RasterFactor, float(50.0 * 1080 / 100 / m.Y));
  EXPECT_EQ(half->TextParams.Scale, half->RasterFactor);

  TQelText* huge = Text(1);
  const double f = huge->RasterFactor, w = huge->MeasuredSize.X, h = huge->MeasuredSize.Y;
  EXPECT_LE(f * f * w * h, kMaxTextPicturePixels);
  EXPECT_LE(f * h, kMaxTextPictureSide);
  EXPECT_LE(f * w, kMaxTextPictureSide);
  EXPECT_GT(4 * f * f * w * h, kMaxTextPicturePixels);  // halved no further than needed
  EXPECT_EQ(f, TextRasterFactor(1000, 1080, w, h));
  ASSERT_NE(huge->Image, nullptr);
  EXPECT_LE(int64_t(huge->Image->Params.Size.X) * huge->Image->Params.Size.Y, int64_t(kMaxTextPicturePixels * 1.1));
}

// A text whose lines change without a new load (a macro's value) is measured again.
TEST_F(TextObjectTest, AReMeasuredTextKeepsItsLinesOnScreenSize) {
  Build(TextBlock("    Text=One\n", 20));
  TQelText* t = Text(0);
  const double lineHeight = t->Size.Y * t->EffScaleY;
  EXPECT_NEAR(lineHeight, 0.2 * 1080, 0.5);
  t->Lines->Add(u"Two");
  t->InvalidateText();
  slide->UpdateAll(10, true);
  EXPECT_EQ(t->Lines->GetCount(), 2);
  // Twice the height at scale 1: the key frames' scale doubles, each line stays as high.
  EXPECT_NEAR(t->Props->KeyFrames[0]->Value(5), 40, 0.01);
  EXPECT_NEAR(t->Props->KeyFrames[0]->Value(4), 40, 0.01);
  EXPECT_NEAR(t->Size.Y * t->EffScaleY / 2, lineHeight, 0.5);
}

TEST_F(TextObjectTest, OnlyTheGlyphBoxesAreHit) {
  Build(TextBlock("    Text=A wide first line\\nx\n"));
  TQelText* t = Text(0);
  float x = 0, y = 0;
  const struct {
    float Fx, Fy;
    bool Hit;
  } cases[] = {{0.5f, 0.25f, true}, {0.05f, 0.25f, true}, {0.5f, 0.75f, true}, {0.05f, 0.75f, false},
               {0.95f, 0.75f, false}};
  for (const auto& c : cases) EXPECT_EQ(t->HitTest(At(t, c.Fx, c.Fy), x, y), c.Hit) << c.Fx << "," << c.Fy;
  // Without a picture nothing of the text is there to hit.
  t->Image.reset();
  EXPECT_FALSE(t->HitTest(At(t, 0.5f, 0.25f), x, y));
}

// "raster.png": the 200 x 50 picture a show stored for a rasterised text.
Ref<TImage> RasterPicture(void*, TFileSource*, const UString& name) {
  if (name != u"raster.png") return nullptr;
  return ImageFromBitmap(Ref<TBitmap>(CreateSysBitmap(200, 50, pfA8R8G8B8)), name);
}

TEST_F(TextObjectTest, ARasterisedTextShowsItsStoredPicture) {
  Ref<TCallbackHandle> pictures = DefaultFileAccessor()->Source()->AddGenerator(&RasterPicture, nullptr);
  Build(TextBlock("    Text=One\\nTwo\n    Rasterize=1\n    ImageName=raster.png\n    TextColor=#FF0000\n"));
  TQelText* t = Text(0);
  ASSERT_NE(t->Image, nullptr);
  EXPECT_EQ(t->Image->Params.Size, (TPoint{200, 50}));
  EXPECT_EQ(t->Size, (TFloatPoint{200, 50}));
  EXPECT_FLOAT_EQ(t->TextHeight, 25);
  EXPECT_TRUE(t->PictureKey().empty());
  TBitmapDrawParams params;
  t->GetDrawParams(params);
  EXPECT_FALSE(params.UseColor);
  float x = 0, y = 0;
  EXPECT_TRUE(t->HitTest(At(t, 0.05f, 0.9f), x, y));
}

TEST_F(TextObjectTest, MacrosExpandBeforeThePictureIsMade) {
  host->SlideCount = 7;
  Build(TextBlock("    Text=<%slideindex%> of <%SlidesCount%>\n"));
  EXPECT_EQ(Text(0)->ExpandedLines->GetString(0), u"1 of 7");
  EXPECT_NE(Text(0)->PictureKey().find(u"1 of 7"), UString::npos);
}

// A text with an action answers the pointer with hover and pressed states and tints itself with
// their colours; the states go back to normal when the pointer leaves.
TEST_F(TextObjectTest, TextsWithActionsHoverAndPress) {
  Build(TextBlock("    Text=Next\n    Action=nextslide\n    TextColorHover=#00FF00\n    TextColorClick=#0000FF\n"));
  TQelText* t = Text(0);
  const TFloatPoint on = At(t, 0.5f, 0.5f);
  TQelActionInfo action, next;
  ParseAction(next, u"nextslide");
  EXPECT_EQ(SlideMouseEvent(slide.get(), 0, on.X, on.Y, 1, smk_Move, action, true), t);
  EXPECT_EQ(t->ButtonState, tbs_Hover);
  EXPECT_EQ(t->DrawColor(), t->DrawColors[1]);
  SlideMouseEvent(slide.get(), kSlideMouseHeld, on.X, on.Y, 1, smk_Move, action, true);
  EXPECT_EQ(t->ButtonState, tbs_Pressed);
  SlideMouseEvent(slide.get(), 0, on.X, on.Y, 1, smk_Down, action, true);
  EXPECT_EQ(t->ButtonState, tbs_Pressed);
  EXPECT_EQ(action.Code, kActNone);
  SlideMouseEvent(slide.get(), 0, on.X, on.Y, 1, smk_Up, action, true);
  EXPECT_EQ(t->ButtonState, tbs_Hover);
  EXPECT_EQ(action, next);
  EXPECT_EQ(SlideMouseEvent(slide.get(), 0, 5, 5, 1, smk_Move, action, true), nullptr);
  EXPECT_EQ(t->ButtonState, tbs_Normal);
  // A release without a press gives nothing.
  SlideMouseEvent(slide.get(), 0, on.X, on.Y, 1, smk_Up, action, true);
  EXPECT_EQ(action.Code, kActNone);
}

}  // namespace
}  // namespace qel
