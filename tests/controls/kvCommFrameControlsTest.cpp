#include "controls/kvCommFrameControls.h"

#include <gtest/gtest.h>

#include "ControlTestSupport.h"
#include "controls/kvFrameCaption.h"
#include "imaging/kvBitmap.h"
#include "imaging/kvPixelFormat.h"

using namespace qel;
using qeltest::RouteMouse;

namespace {

// A w x h image whose pixels are opaque where opaque() says so, else transparent.
Ref<TImage> MakeImage(int32_t w, int32_t h, std::function<bool(int32_t, int32_t)> opaque) {
  auto b = MakeRef<TDirectBitmap>(w, h, GetPixelFormat(u"A8R8G8B8"));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b->FillRect({x, y, x + 1, y + 1}, opaque(x, y) ? 0xFF2040C0u : 0x00000000u);
  return ImageFromBitmap(Ref<TBitmap>(std::move(b)), u"test");
}

using FramePanel = qeltest::ControlFixture;
using FrameImage = qeltest::ControlFixture;

}  // namespace

TEST_F(FramePanel, MouseModesDecideHitsAndClicks) {
  TFramePanel* p = CreatePanel(root->AddChildFrame(), u"p");
  p->SetSize(50, 50);
  EXPECT_TRUE(p->HitTest(10, 10));
  p->MouseMode = kPanelMouseTransparent;
  EXPECT_FALSE(p->HitTest(10, 10));
  auto clicks = MakeRef<qeltest::TEventCounter>(p, kCtrlEvClick);
  p->MouseMode = kPanelMouseHit;
  RouteMouse(p, 1, 10, 10, false);
  EXPECT_EQ(clicks->Count, 0);
  p->MouseMode = kPanelMouseClick;
  RouteMouse(p, 1, 10, 10, false);
  EXPECT_EQ(clicks->Count, 1);
}

TEST_F(FramePanel, AnOpaqueColourBecomesItsChildrensTextBackgroundAndAnImageIgnoresColours) {
  TFramePanel* p = CreatePanel(root->AddChildFrame(), u"p");
  p->SetSize(100, 40);
  auto* caption = CreateCaption(p->AddChildFrame(), u"c");
  caption->SetText(u"Hi");
  ASSERT_TRUE(caption->Font.Colors.Transparent);
  p->SetColor(0xFF336699u);
  // What the child reads from its parent now carries the panel colour as the text background.
  TFontParams f{};
  caption->TFrameControl::GetFontParams(f);
  EXPECT_TRUE(f.Colors.Transparent);
  EXPECT_EQ(FColorToColor32(f.Colors.BackColor, 255), 0xFF336699u);
  auto surface = MakeRef<qeltest::TLogSurface>();
  p->Paint(surface.get());
  EXPECT_EQ(surface->Log, (std::vector<std::string>{"fill 0,0,100,40"}));
  p->SetBackgroundImage(MakeImage(4, 4, [](int32_t, int32_t) { return true; }));
  p->SetColor(0xFF000000u);
  EXPECT_EQ(p->PanelColor, 0xFF336699u) << "a panel with a background image ignores SetColor";
  p->SetClipChildren(true);
  EXPECT_TRUE(p->Frame()->IsClipping());
  EXPECT_EQ(p->Frame()->ClipRect, (TRect{0, 0, 100, 40}));
}

// No panel of the player has text yet; a panel given one lays it out itself (8 pixels a character,
// 16 high, ascent 12 on the test device).
TEST_F(FramePanel, ItsOwnTextIsPlacedByItsAlignmentAndFollowsSizeAndEnabledState) {
  TFramePanel* p = CreatePanel(root->AddChildFrame(), u"p");
  p->SetSize(100, 40);
  p->SetText(u"Hello");
  ASSERT_TRUE(p->TextElement);
  EXPECT_EQ(p->GetWidth(), 40);
  EXPECT_EQ(p->GetHeightFor(0), 16);
  struct Case {
    uint8_t alignment;
    int32_t w, h;
    int32_t x, y;
  } cases[] = {
      {0, 120, 40, 40, 12}, {1, 100, 30, 0, 7}, {2, 90, 50, 50, 17}, {0, 30, 20, 0, 2}, {2, 31, 20, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("alignment " + std::to_string(c.alignment) + " in " + std::to_string(c.w));
    p->TextAlignment = c.alignment;
    p->SetSize(c.w, c.h);
    EXPECT_EQ(p->TextX, c.x);
    EXPECT_EQ(p->TextY, c.y);
    EXPECT_EQ(p->Baseline, c.y + 12);
    auto surface = MakeRef<qeltest::TLogSurface>();
    p->Paint(surface.get());
    EXPECT_EQ(surface->Log, (std::vector<std::string>{"text " + std::to_string(c.x) + "," + std::to_string(c.y)}));
    TRect bounds{};
    p->GetPaintBounds(bounds);
    EXPECT_EQ(bounds.Left, c.x);
    EXPECT_GE(bounds.Right, c.x + 40) << "the ink covers the whole text";
  }
  // An opaque panel colour is the background the text is laid out on.
  p->SetColor(0xFF336699u);
  p->SetText(u"Hi");
  EXPECT_EQ(p->GetWidth(), 16);
  EXPECT_EQ(FColorToColor32(p->TextElement->Font.Colors.BackColor, 255), 0xFF336699u);
  // Disabled, the text takes the styles' shadow colour at once, without new text.
  TTextElement* element = p->TextElement.get();
  p->SetEnabled(false);
  ASSERT_EQ(p->TextElement.get(), element);
  EXPECT_EQ(FColorToColor32(element->Font.Colors.TextColor, 255), p->GetStyles()->Shadow3D | 0xFF000000u);
  // No text, no element: the panel measures by its own size again.
  p->SetText(u"");
  EXPECT_FALSE(p->TextElement);
  EXPECT_EQ(p->GetWidth(), 31);
  EXPECT_EQ(p->GetHeightFor(0), 20);
}

TEST_F(FrameImage, HitsFollowTheAlphaAndTheTransform) {
  TFrameImage* img = CreateImageControl(root->AddChildFrame());
  EXPECT_FALSE(img->HitTest(0, 0)) << "never takes the mouse after construction";
  img->SetImage(static_cast<TImage*>(nullptr), kImageSizeToImage);
  EXPECT_EQ(img->Width, 0);
  EXPECT_EQ(img->Height, 0);
  // Opaque only at pixel (2, 3).
  img->SetImage(MakeImage(8, 8, [](int32_t x, int32_t y) { return x == 2 && y == 3; }), kImageSizeToImage);
  EXPECT_EQ(img->Width, 8);
  img->HitAlpha = 128;
  EXPECT_TRUE(img->HitTest(2, 3));
  EXPECT_FALSE(img->HitTest(3, 3));
  img->SetSize(40, 40);
  img->SetTransform({10, 10}, {0, 0}, {2, 0}, {0, 2});
  const TFloatPoint p = img->ControlToImage(14, 16);
  EXPECT_FLOAT_EQ(p.X, 2);
  EXPECT_FLOAT_EQ(p.Y, 3);
  EXPECT_TRUE(img->HitTest(14, 16));
  EXPECT_FALSE(img->HitTest(2, 3));
  EXPECT_EQ(img->GetImageBounds(), (TRect{10, 10, 26, 26}));
  // Collinear axes: nothing is drawn and nothing hits.
  img->SetTransform({10, 10}, {0, 0}, {1, 1}, {2, 2});
  EXPECT_FALSE(img->HitTest(14, 16));
  EXPECT_EQ(img->GetImageBounds(), (TRect{0, 0, 0, 0}));
  auto surface = MakeRef<qeltest::TLogSurface>();
  img->Paint(surface.get());
  EXPECT_TRUE(surface->Log.empty());
  img->HitAlpha = 0;
  EXPECT_TRUE(img->HitTest(39, 39));
}

TEST_F(FrameImage, ADisabledImageDrawsAHalfAlphaCopyMadeOnce) {
  TFrameImage* img = CreateImageControl(root->AddChildFrame());
  img->SetImage(MakeImage(4, 4, [](int32_t, int32_t) { return true; }), kImageSizeToImage);
  img->SetEnabled(false);
  auto surface = MakeRef<qeltest::TLogSurface>();
  img->Paint(surface.get());
  img->Paint(surface.get());
  ASSERT_EQ(surface->Images.size(), 2u);
  EXPECT_EQ(surface->Images[0], surface->Images[1]) << "the copy is reused";
  EXPECT_NE(surface->Images[0], img->Image.get());
  EXPECT_EQ(PixelAlpha(surface->Images[0], 1, 1), 127);
  img->DisabledLook = 1;
  img->Paint(surface.get());
  EXPECT_EQ(surface->Images[2], img->Image.get());
}

// Whatever it was handed or lent before, the control holds a reference to the image it shows
// exactly when that image was handed over, and lets go of it once. Each step shows image a, b or
// none; the test keeps a reference of its own to each image.
TEST_F(FrameImage, AHandedImageIsHeldOnceALentOneNever) {
  struct Step {
    char image;  // 'a', 'b' or '-'
    bool handed;
    int32_t countOfA;
  };
  const std::vector<std::vector<Step>> runs = {
      {{'a', true, 2}, {'b', true, 1}},
      {{'a', true, 2}, {'a', true, 2}, {'-', false, 1}},
      {{'a', false, 1}, {'a', true, 2}, {'b', false, 1}},
      {{'a', true, 2}, {'a', false, 1}, {'b', true, 1}},
      {{'a', true, 2}},
      {{'a', false, 1}},
  };
  for (size_t r = 0; r < runs.size(); ++r) {
    SCOPED_TRACE(testing::Message() << "run " << r);
    Ref<TImage> a = MakeImage(2, 2, [](int32_t, int32_t) { return true; });
    Ref<TImage> b = MakeImage(3, 3, [](int32_t, int32_t) { return true; });
    TFrameImage* img = CreateImageControl(root->AddChildFrame());
    for (const Step& step : runs[r]) {
      TImage* shown = step.image == 'a' ? a.get() : step.image == 'b' ? b.get() : nullptr;
      if (step.handed)
        img->SetImage(Ref<TImage>::Share(shown), kImageSizeToImage);
      else
        img->SetImage(shown, kImageSizeToImage);
      EXPECT_EQ(img->Image.get(), shown);
      EXPECT_EQ(a->RefCount(), step.countOfA);
    }
    Ref<TFrameControl>::Adopt(root->RemoveChildAt(root->ChildCount - 1)).reset();
    EXPECT_EQ(a->RefCount(), 1);
    EXPECT_EQ(b->RefCount(), 1);
  }
}
