#include "slides/kvQelButton.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "ButtonTestSupport.h"
#include "SlideTestSupport.h"
#include "common/ScopedHook.h"
#include "foundation/IniTestSupport.h"
#include "slides/kvQelActions.h"
#include "slides/kvQelSlideHost.h"

using namespace qel;

namespace {

// A caption of the tests: its block's "W" and "H" are its measured size; it links itself to a
// button parent as the text object does, and records the colours and states it is given.
class TTestCaption : public TQelImage, public TButtonCaption {
  QEL_CLASS(TTestCaption, TQelImage)

 public:
  using TQelImage::TQelImage;
  void InitDefaults() override {
    inherited::InitDefaults();
    TranspForClick = 1;
    if (auto* b = As<TQelButton>(Parent); b && !b->Caption) b->Caption = this;
  }
  TQelObject& CaptionObject() override { return *this; }
  TFloatPoint CaptionSize() override {
    return {float(TIniItem::GetFloat(Props->FindKey(u"W"), 0)), float(TIniItem::GetFloat(Props->FindKey(u"H"), 0))};
  }
  void SetCaptionColors(const TFColor& color) override { Color = color; }
  void SetButtonState(uint8_t state) override { ButtonState = state; }

  TFColor Color{1, 2, 3};
  uint8_t ButtonState = 0;
};

TQelObject* MakeTestCaption(TQelObject* parent, TQelObjectProps& props) {
  return TQelObject::Create<TTestCaption>(parent, props);
}

std::string KeyPoint(const std::string& keys) { return "    object kp: KeyPoint\n      Time=0\n" + keys + "    end\n"; }

class ButtonTest : public testing::Test {
 protected:
  ButtonTest() { qeltest::AddTinySkin(files, "Tiny", "Color=255,255,0\nBtnOffset=20\nBtnMinWidth=0\n"); }

  // A 1920 x 1080 slide whose root holds one button with the keys and children.
  TQelButton* BuildButton(const std::string& keys, const std::string& children = "") {
    doc = qeltest::ParseIni(qeltest::OneSlideShow("  object b: Button\n" + keys + children + "  end\n"));
    slide = qeltest::LoadSlide(files.Host.get(), doc.get(), 1920, 1080);
    return As<TQelButton>(slide->GetChild(0));
  }
  static std::string Caption(const std::string& size, const std::string& keyPoints) {
    return "    object t: Text\n      TranspForClick=1\n" + size + keyPoints + "    end\n";
  }
  TTestCaption* CaptionOf(TQelButton* b) { return static_cast<TTestCaption*>(b->Caption); }
  size_t Opened(const UString& name) {
    return size_t(std::count(files.Source->Opened.begin(), files.Source->Opened.end(), name));
  }

  qeltest::ButtonTestHost files;
  Ref<TIniFile> doc;
  Ref<TQelSlide> slide;
  qeltest::ScopedHook<TObjectMaker> texts_{ObjectMakers[qot_Text], &MakeTestCaption};
};

TEST_F(ButtonTest, ASkinGivesTheFaceItsSizeAndAMissingThemeFallsBackToAqua) {
  TQelButton* b = BuildButton("    Theme=Tiny\n    Hue=30\n");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->FaceWidth, 300) << "no caption: the skin's width";
  EXPECT_EQ(b->FaceHeight, 60);
  ASSERT_TRUE(b->Image);
  EXPECT_EQ(b->Image->Params.Name, BuildButtonImageName(0, 300, 30, 0, 0, u"Tiny"));
  EXPECT_EQ(b->Size, (TFloatPoint{300, 60}));
  EXPECT_EQ(b->MipLodBias, 0);
  // At Scale 100 the face is as high as its parent and keeps its ratio.
  EXPECT_NEAR(b->EffScaleY * b->Size.Y, 1080, 1e-3);
  EXPECT_NEAR(b->EffScaleX * b->Size.X, 1080 * 5, 1e-2);

  // "Other" is missing: "Aqua" is tried; missing too, the button has no face and asks for none.
  b = BuildButton("    Theme=Other\n");
  EXPECT_EQ(Opened(u"/skins/Other/btn.ini"), 1u);
  EXPECT_EQ(Opened(u"/skins/Aqua/btn.ini"), 1u);
  EXPECT_EQ(b->Theme, u"Aqua");
  EXPECT_FALSE(b->Image);
  EXPECT_EQ(files.FacesAsked(), 1);
  // With an "Aqua" skin the fallback draws it.
  qeltest::AddTinySkin(files, "Aqua");
  b = BuildButton("    Theme=Other\n");
  ASSERT_TRUE(b->Image);
  EXPECT_EQ(b->Image->Params.Name, BuildButtonImageName(0, 300, 0, 0, 0, u"Aqua"));
}

TEST_F(ButtonTest, AWizardThemeOpensNoSkinFile) {
  const std::string json = "{None:{Border:{Radius:0.1,Width:0.05,Color:\"FF0000FF\"},FillColor:{Color1:\"FF00FF00\"}}}";
  TQelButton* b = BuildButton("    Theme=CustomBtn:" + json + "\n");
  ASSERT_TRUE(b->Image);
  EXPECT_EQ(b->FaceHeight, 402);
  EXPECT_EQ(b->BtnMinWidth, 100) << "the skin's minimum width is the key's default";
  for (const UString& name : files.Source->Opened) EXPECT_FALSE(UStringView(name).ends_with(u"btn.ini"));
}

// faceWidth = max(h, minimum width, h x offset / 100 + (h - round(h x inset / 100)) x ratio).
TEST_F(ButtonTest, TheCaptionDecidesTheWidth) {
  TQelButton* b = BuildButton("    Theme=Tiny\n", Caption("      W=400\n      H=100\n", KeyPoint("      grps=4\n      ScaleX=80\n      ScaleY=80\n")));
  ASSERT_NE(b->Caption, nullptr);
  // The caption is read after the skin: the button's own faces follow its 4 : 1 ratio.
  // h 60, inset 20: round(60 + (60 - 12) x 4) = 252.
  EXPECT_EQ(b->FaceWidth, 252);
  EXPECT_EQ(b->Image->Params.Size, (TPoint{252, 60}));
  const struct {
    int32_t Height;
    float Offset, MinWidth;
    double Ratio;
    int32_t Width;
  } cases[] = {
      {40, 100, 0, 4, 168}, {40, 100, 0, 0.1, 43},  {40, 100, 1000, 4, 400},
      {40, 0, 0, 0.1, 40},  {40, 50, 0, 2.5, 100},   {40, 100, 0, 1e12, 2147483647},
  };
  for (const auto& c : cases) {
    b->FaceHeight = c.Height;
    b->BtnOffsetX = c.Offset;
    b->BtnMinWidth = c.MinWidth;
    b->UpdateFaceWidth(c.Ratio);
    EXPECT_EQ(b->FaceWidth, c.Width) << c.Ratio << " " << c.MinWidth;
  }
}

// The inset goes to the caption's first key frame however many it has; none takes none.
TEST_F(ButtonTest, ACaptionWithOtherThanOneKeyFrameTakesTheInsetOnItsFirst) {
  const std::string one = KeyPoint("      grps=4\n      ScaleX=100\n      ScaleY=100\n");
  const struct {
    std::string KeyPoints;
    float Scale;
  } cases[] = {{"", 0}, {one, 80}, {one + one, 80}, {one + one + one, 80}};
  for (const auto& c : cases) {
    TQelButton* b = BuildButton("    Theme=Aqua\n", Caption("      W=100\n      H=100\n", c.KeyPoints));
    qeltest::AddTinySkin(files, "Inset", "BtnOffset=20\nColor=0,0,255\n");
    ASSERT_NE(b->Caption, nullptr);
    b->Image.reset();
    EXPECT_NO_THROW(b->SetTheme(u"Inset"));
    const TQelObjectProps& props = *b->Caption->CaptionObject().Props;
    if (props.KeyFrames.empty()) {
      EXPECT_EQ(CaptionInset(props), 0);
    } else {
      EXPECT_EQ(props.KeyFrames[0]->Value(4), c.Scale);
      EXPECT_EQ(props.KeyFrames[0]->Value(5), c.Scale);
      for (size_t k = 1; k < props.KeyFrames.size(); k++) EXPECT_EQ(props.KeyFrames[k]->Value(4), 100);
    }
    EXPECT_EQ(CaptionOf(b)->Color, MakeFColor(0, 0, 255));
    EXPECT_EQ(b->ThemeTextColor(), MakeFColor(0, 0, 255));
  }
}

// The three faces are made once, ahead; the pointer then only swaps them. A press and a release
// on the button give its action.
// A button measures its shadow by its height: the blur grows by height / 400 x 1.1 and the
// distance is a percentage of three heights. The silhouette is cut from the face, and swapping
// to a prepared face of another state keeps the shadow.
TEST_F(ButtonTest, AButtonsShadowIsMeasuredByItsHeightAndCutFromItsFace) {
  TQelButton* b = BuildButton("    Theme=Tiny\n    ShadowEnable=1\n    ShadowSize=20\n" + KeyPoint(""));
  ASSERT_TRUE(b && b->Image && b->Shadow && b->Shadow->Image);
  EXPECT_EQ(b->Shadow->Params.Source, b->Image->Params.Name);
  // 20 x 60 / 400 x 1.1 = 3.3 in the picture's name; the object's own blur size is kept.
  EXPECT_NE(b->Shadow->Image->Params.Name.find(u":0:0:255:3.3:"), UString::npos) << UToUtf8(b->Shadow->Image->Params.Name);
  EXPECT_EQ(b->Shadow->Params.Size, 20);
  EXPECT_EQ(b->ShadowDistanceBase(), 180);
  b->PreloadTextures(nullptr);
  slide->UpdateLayout(true);
  TShadow* shadow = b->Shadow.get();
  b->SetState(bs_Hover);
  slide->UpdateLayout(true);
  EXPECT_EQ(b->Image, b->HoverFace);
  EXPECT_EQ(b->Shadow.get(), shadow);
}

TEST_F(ButtonTest, HoverAndPressSwapPreparedFacesWithoutRenderingAgain) {
  TQelButton* b = BuildButton("    Theme=Tiny\n    Action=nextslide\n    BtnOpacity=50\n" +
                                  KeyPoint("      grps=4\n      ScaleX=20\n      ScaleY=20\n"),
                              Caption("      W=300\n      H=60\n", KeyPoint("      grps=4\n      ScaleX=80\n      ScaleY=80\n")));
  b->PreloadTextures(nullptr);
  ASSERT_TRUE(b->NormalFace && b->HoverFace && b->PressedFace);
  EXPECT_EQ(b->Image, b->NormalFace);
  EXPECT_EQ(b->HoverFace->Params.Name, BuildButtonImageName(1, b->FaceWidth, 0, 0, 0, u"Tiny"));
  EXPECT_EQ(b->GetDrawOpacity(), 50);
  const int32_t asked = files.FacesAsked();
  TQelActionInfo action, next;
  ParseAction(next, u"nextslide");
  const struct {
    uint32_t Buttons;
    int32_t Kind;
    float X;
    uint8_t State;
    bool Acts;
  } steps[] = {
      {0, smk_Move, 960, bs_Hover, false},
      {kSlideMouseHeld, smk_Down, 960, bs_Pressed, false},
      {kSlideMouseHeld, smk_Move, 960, bs_Pressed, false},
      {0, smk_Up, 960, bs_Hover, true},
      {0, smk_Move, 10, bs_Normal, false},
      {0, smk_Up, 960, bs_Hover, false},  // a release without a press
  };
  for (const auto& s : steps) {
    const TQelObject* hit = SlideMouseEvent(slide.get(), s.Buttons, s.X, 540, 1, s.Kind, action, true);
    EXPECT_EQ(hit, s.X == 960 ? b : nullptr);
    EXPECT_EQ(b->State, s.State) << s.Kind;
    EXPECT_EQ(CaptionOf(b)->ButtonState, s.State) << s.Kind;
    EXPECT_EQ(b->Image, s.State == bs_Hover ? b->HoverFace : s.State == bs_Pressed ? b->PressedFace : b->NormalFace);
    EXPECT_EQ(action == next, s.Acts) << s.Kind;
  }
  EXPECT_EQ(files.FacesAsked(), asked) << "no face was produced again";
  // A new hue needs new faces, also for the states prepared before.
  b->SetHue(40);
  b->LoadPicture();
  EXPECT_EQ(b->Image->Params.Name, BuildButtonImageName(1, b->FaceWidth, 40, 0, 0, u"Tiny"));
  b->SetState(bs_Normal);
  EXPECT_EQ(b->Image->Params.Name, BuildButtonImageName(0, b->FaceWidth, 40, 0, 0, u"Tiny"));
}

}  // namespace

namespace {

// The user-interface thread switches a button's faces while the loader builds slides with
// buttons of the same skins, loading the shared producers again: every face comes out named for
// what the button asked.
TEST(ButtonThreaded, FacesAreMadeWhileTheLoaderLoadsTheSameSkins) {
  qeltest::ButtonTestHost files;
  qeltest::AddTinySkin(files, "Both");
  const std::string json = "{None:{Border:{Radius:0.2,Width:0.05,Color:\"FF0000FF\"},FillColor:{Color1:\"FF00FF00\"}}}";
  const std::string show = qeltest::OneSlideShow("  object b: Button\n    Theme=Both\n    Action=nextslide\n  end\n"
                                                 "  object c: Button\n    Theme=CustomBtn:" + json + "\n  end\n");
  Ref<TIniFile> uiDoc = qeltest::ParseIni(show);
  Ref<TQelSlide> ui = qeltest::LoadSlide(files.Host.get(), uiDoc.get(), 1920, 1080);
  std::atomic<bool> done{false};
  std::thread loader([&] {
    for (int32_t i = 0; i < 6; i++) {
      Ref<TIniFile> doc = qeltest::ParseIni(show);
      Ref<TQelSlide> slide = qeltest::LoadSlide(files.Host.get(), doc.get(), 1920, 1080);
      EXPECT_TRUE(As<TQelButton>(slide->GetChild(0))->Image);
    }
    done = true;
  });
  int32_t wrong = 0;
  for (int32_t i = 0; !done || i < 6; i++) {
    for (int32_t k = 0; k < 2; k++) {
      auto* b = As<TQelButton>(ui->GetChild(k));
      b->SetHue(i % 7);
      b->SetState(uint8_t(i % 3));
      if (!b->Image || b->Image->Params.Name != BuildButtonImageName(uint8_t(i % 3), b->FaceWidth, i % 7, 0, 0, b->Theme))
        wrong++;
    }
  }
  loader.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
