// A slide drawn on the GPU off screen: its background, a picture and a box where the layout puts
// them, their drop shadows, and view ports masking one group of objects with another.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "common/ScopedHook.h"
#include "foundation/IniTestSupport.h"
#include "foundation/kvBaseUtils.h"
#include "render3d/DrawerTestSupport.h"
#include "slides/kvQelBox.h"
#include "slides/kvQelImage.h"
#include "slides/kvQelSlideHost.h"
#include "slides/kvQelText.h"
#include "slides/kvQelViewPort.h"

namespace {

using namespace qel;

constexpr int kSize = 256;

// Clears the frame, then draws the slide.
class TFrameRoot : public TDrawItem {
  QEL_CLASS(TFrameRoot, TDrawItem)

 public:
  void Draw(T3DDrawer* d) override {
    d->Screen->Clear(0xFF000000, false);
    d->DrawItem(Slide);
  }
  TDrawItem* Slide = nullptr;
};

class SlideDrawTest : public qeltest::DrawerSuite {
 protected:
  SlideDrawTest() : DrawerSuite(kSize) {}

  // The frame read back after the slide of section "S" is drawn at 256 x 144.
  // before, when given, runs after loading, before drawing.
  Ref<TDirectBitmap> DrawSlide(const std::string& text, const std::string& png, double time = 0,
                               const std::function<void()>& before = nullptr) {
    doc = qeltest::ParseIni(text);
    slide = LoadSlide(u"S");
    slide->UpdateAll(time, true);
    if (before) before();
    Ref<TFrameRoot> root = MakeRef<TFrameRoot>();
    root->Slide = slide.get();
    EXPECT_TRUE(drawer->DrawWithView(root.get(), view));
    auto b = MakeRef<TDirectBitmap>(kSize, kSize, pfA8R8G8B8);
    EXPECT_TRUE(drawer->ReadBack(b.get()));
    qeltest::WritePng(*b, png);
    return b;
  }

  // Slide section name of doc at 256 x 144.
  Ref<TQelSlide> LoadSlide(UStringView name) {
    Ref<TQelSlide> s = MakeRef<TQelSlide>(host.get(), 1, nullptr);
    s->SetSize(kSize, 144);
    s->Load(TIniList::FindSection(doc.get(), u"Main"), TIniList::FindSection(doc.get(), name),
            TIniList::FindSection(doc.get(), u"Times"), 0, 0, 0, false);
    return s;
  }

  Ref<TQelSlideHost> host = MakeRef<TQelSlideHost>(
      DefaultFileAccessor(), u"", [] { return TPoint{kSize, 144}; }, [](UStringView) { return nullptr; }, nullptr);
  Ref<TIniFile> doc;
  Ref<TQelSlide> slide;
};

bool Near(uint32_t p, uint32_t q) {
  for (int s = 0; s < 32; s += 8)
    if (std::abs(int(p >> s & 255) - int(q >> s & 255)) > 8) return false;
  return true;
}

struct TExpectedPixel {
  int x, y;
  uint32_t colour;
};

void ExpectPixels(const TDirectBitmap& b, std::initializer_list<TExpectedPixel> expected) {
  for (const TExpectedPixel& e : expected)
    EXPECT_TRUE(Near(qeltest::PixelOf(b, e.x, e.y), e.colour))
        << e.x << "," << e.y << " " << std::hex << qeltest::PixelOf(b, e.x, e.y);
}

// "green.png" and "green adobe.png": 16 x 16 of (40, 180, 60), the second in Adobe RGB.
Ref<TImage> Greens(void*, TFileSource*, const UString& name) {
  if (name != u"green.png" && name != u"green adobe.png") return nullptr;
  Ref<TSysBitmap> b = CreateSysBitmap(16, 16, pfA8R8G8B8);
  for (int32_t y = 0; y < 16; y++)
    for (int32_t x = 0; x < 16; x++) b->Row32(y)[x] = TFColorA{60, 180, 40, 255};
  Ref<TImage> image = ImageFromBitmap(Ref<TBitmap>(std::move(b)), name);
  if (name == u"green adobe.png") image->Store->ColorProfile = Ref<TColorProfile>::Share(AdobeRGBProfile());
  return image;
}

// "halves.png": 64 x 32, its left half yellow, its right half cyan; "cells.png": two 16 x 16
// cells, magenta and green.
Ref<TImage> Halves(void*, TFileSource*, const UString& name) {
  if (name == u"cells.png") {
    Ref<TSysBitmap> b = CreateSysBitmap(32, 16, pfA8R8G8B8);
    for (int32_t y = 0; y < 16; y++)
      for (int32_t x = 0; x < 32; x++) b->Row32(y)[x] = x < 16 ? TFColorA{255, 0, 255, 255} : TFColorA{0, 255, 0, 255};
    return ImageFromBitmap(Ref<TBitmap>(std::move(b)), name);
  }
  if (name != u"halves.png") return nullptr;
  Ref<TSysBitmap> b = CreateSysBitmap(64, 32, pfA8R8G8B8);
  for (int32_t y = 0; y < 32; y++)
    for (int32_t x = 0; x < 64; x++) b->Row32(y)[x] = x < 32 ? TFColorA{0, 255, 255, 255} : TFColorA{255, 255, 0, 255};
  return ImageFromBitmap(Ref<TBitmap>(std::move(b)), name);
}

// A 256 x 144 slide with a gradient background from blue (left) to green (right) and a red
// 128 x 72 box in its middle, moved 25 % of the half width right.
TEST_F(SlideDrawTest, BackgroundAndBoxLandWhereTheLayoutSays) {
  Ref<TDirectBitmap> b = DrawSlide(
      "[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=3000\n[S]\nbstyle=3\nbcolorstyle=2\nbcolor1=16711680\n"
      "bcolor2=65280\nobject Container: Root\n  object b: Box\n    Size=128,72\n    FitMode=None\n    Color1=#FF0000\n"
      "    object kp: KeyPoint\n      Time=0\n      Position=25,0\n    end\n  end\nend\n",
      "slide-background-box");
  ASSERT_NE(As<TQelBox>(slide->GetChild(0)), nullptr);
  // The box: 128 + 32 = 160 is its centre, 96..224 across, 36..108 down.
  for (auto [x, y] : {std::pair{100, 40}, {220, 104}, {160, 72}})
    EXPECT_TRUE(Near(qeltest::PixelOf(*b, x, y), 0xFFFF0000)) << x << "," << y << " " << std::hex << qeltest::PixelOf(*b, x, y);
  // The background: blue at the left edge, green at the right, below the box; nothing below the slide.
  EXPECT_TRUE(Near(qeltest::PixelOf(*b, 1, 130), 0xFF0000FF)) << std::hex << qeltest::PixelOf(*b, 1, 130);
  EXPECT_TRUE(Near(qeltest::PixelOf(*b, 254, 130), 0xFF00FF00)) << std::hex << qeltest::PixelOf(*b, 254, 130);
  EXPECT_FALSE(Near(qeltest::PixelOf(*b, 94, 72), 0xFFFF0000));  // just left of the box
  EXPECT_EQ(qeltest::PixelOf(*b, 128, 200), 0xFF000000u);
}

// A dark blue slide with the picture 64 units left of the centre in a white border of a quarter
// of its height, and a red 64 x 36 box 64 units right of it, turned a quarter.
TEST_F(SlideDrawTest, BackgroundPictureAndBoxLandWhereTheLayoutSays) {
  Ref<TCallbackHandle> pictures = DefaultFileAccessor()->Source()->AddGenerator(&Halves, nullptr);
  Ref<TDirectBitmap> b = DrawSlide(
      "[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=3000\n[S]\nbstyle=1\nbcolor=8388608\n"
      "object Container: Root\n"
      "  object p: Image\n    ImageName=halves.png\n    FitMode=None\n    EnableBorder=1\n    BorderWidth=25\n"
      "    Antialiased=0\n    object kp: KeyPoint\n      Time=0\n      Position=-50,0\n    end\n  end\n"
      "  object b: Box\n    Size=64,36\n    FitMode=None\n    Color1=#FF0000\n"
      "    object kp: KeyPoint\n      Time=0\n      Position=50,0\n      Angle=90\n    end\n  end\nend\n",
      "slide-background-picture-box");
  TQelImage* image = As<TQelImage>(slide->GetChild(0));
  ASSERT_NE(image, nullptr);
  ASSERT_TRUE(image->Image);
  // The picture with its border is 80 x 48 around (64, 72): border 24..104 x 48..96, picture
  // 32..96 x 56..88, yellow left of x = 64 and cyan right of it.
  ExpectPixels(*b, {
      {40, 64, 0xFFFFFF00}, {60, 80, 0xFFFFFF00}, {68, 64, 0xFF00FFFF}, {92, 84, 0xFF00FFFF},
      {27, 72, 0xFFFFFFFF}, {100, 72, 0xFFFFFFFF}, {64, 51, 0xFFFFFFFF}, {64, 93, 0xFFFFFFFF},
      // The box turned a quarter: 36 wide and 64 high around (192, 72).
      {192, 72, 0xFFFF0000}, {176, 44, 0xFFFF0000}, {208, 100, 0xFFFF0000},
      // Background around them.
      {20, 72, 0xFF000080}, {64, 44, 0xFF000080}, {170, 72, 0xFF000080}, {192, 36, 0xFF000080}, {250, 140, 0xFF000080},
  });
  EXPECT_EQ(qeltest::PixelOf(*b, 128, 200), 0xFF000000u);  // below the slide
}

// A transition slide over a red background turning into the blue one of the incoming slide, whose
// green box stands before its splitter and so belongs to that background: the box fades in with
// the blue, never shows whole before the blue does, and is whole when the blue is.
TEST_F(SlideDrawTest, BackgroundBsObjectsFadeInWithIt) {
  const std::string show =
      "[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=3000\n[S]\nbstyle=1\nbcolor=255\n"
      "[In]\nbstyle=1\nbcolor=16711680\nobject Container: Root\n"
      "  object g: Box\n    Size=64,36\n    FitMode=None\n    Color1=#00FF00\n"
      "    object kp: KeyPoint\n      Time=0\n    end\n  end\n"
      "  object s: Splitter\n    object kp: KeyPoint\n      Time=0\n    end\n  end\nend\n";
  Ref<TQelSlide> incoming;
  const struct {
    float weight;
    bool objects;
    uint32_t box, ground;
  } cases[] = {
      {0, true, 0xFFFF0000, 0xFFFF0000},
      {0.5f, true, 0xFF7F8000, 0xFF7F0080},
      {1, true, 0xFF00FF00, 0xFF0000FF},
      // Without objects background B is laid over A directly at its weight: trunc(0.75 x 255)
      // of A, the rest of B.
      {0.25f, false, 0xFFBF0040, 0xFFBF0040},
      {1, false, 0xFF0000FF, 0xFF0000FF},
  };
  for (const auto& c : cases) {
    const std::string png = "slide-background-b-" + std::to_string(int(c.weight * 100)) + (c.objects ? "" : "-alone");
    Ref<TDirectBitmap> b = DrawSlide(show, png, 0, [&] {
      incoming = LoadSlide(u"In");
      incoming->UpdateAll(0, true);
      const TSlideBackground& blue = incoming->BackgroundA;
      slide->SetBackgroundB(c.weight, blue.Style, blue.Color1, blue.Color2, blue.Picture, blue.Size);
      if (c.objects) slide->SetBackgroundObjects(nullptr, incoming.get());
    });
    ASSERT_EQ(slide->BackgroundObjectsB.size(), c.objects ? 1u : 0u);
    // The box spans 96..160 x 54..90 in the middle.
    ExpectPixels(*b, {{128, 72, c.box}, {100, 58, c.box}, {20, 20, c.ground}, {250, 140, c.ground}});
  }
}

// A transition slide drawing the objects of the outgoing slide's background, which was made at
// another size: those objects stand where they stood on their own slide, measured from its
// centre, so the white box in the middle of the 128 x 96 slide is in the middle of this one.
TEST_F(SlideDrawTest, BackgroundAsObjectsOfASlideOfAnotherSizeStandCentred) {
  const std::string show =
      "[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=3000\n[S]\nbstyle=1\nbcolor=255\n"
      "[Out]\nobject Container: Root\n"
      "  object w: Box\n    Size=32,24\n    FitMode=None\n    Color1=#FFFFFF\n"
      "    object kp: KeyPoint\n      Time=0\n      Position=10,0\n    end\n  end\n"
      "  object s: Splitter\n    object kp: KeyPoint\n      Time=0\n    end\n  end\nend\n";
  Ref<TQelSlide> outgoing;
  Ref<TDirectBitmap> b = DrawSlide(show, "slide-background-a-centred", 0, [&] {
    outgoing = LoadSlide(u"Out");
    outgoing->SetSize(128, 96);
    outgoing->UpdateAll(0, true);
    slide->SetBackgroundObjects(outgoing.get(), nullptr);
  });
  ASSERT_EQ(slide->BackgroundObjectsA.size(), 1u);
  // The box, 32 x 24 and 10 % of the half width right of the centre (6.4 units of the outgoing
  // slide): 118.4..150.4 x 60..84 here; from the corner it would be at 54.4..86.4 x 36..60.
  ExpectPixels(*b, {{122, 64, 0xFFFFFFFF}, {146, 80, 0xFFFFFFFF}, {134, 72, 0xFFFFFFFF},
                    {70, 48, 0xFFFF0000}, {114, 72, 0xFFFF0000}, {134, 56, 0xFFFF0000}, {250, 140, 0xFFFF0000}});
}

// A solid background is colour-managed like a gradient: with an output profile other than sRGB
// the colour drawn is the converted one, not the one the show wrote.
TEST_F(SlideDrawTest, ASolidBackgroundIsDrawnInTheOutputProfile) {
  host->OutputProfile = Ref<TColorProfile>::Share(AdobeRGBProfile());
  // (40, 180, 60) as a COLORREF: red in the low byte.
  Ref<TDirectBitmap> b = DrawSlide("[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=3000\n[S]\nbstyle=1\n"
                                   "bcolor=3978280\n",
                                   "slide-solid-managed");
  const TSlideBackground& ground = slide->BackgroundA;
  ASSERT_EQ(ground.Color1, (TFColor{60, 180, 40}));
  // sRGB's green lies inside Adobe RGB's: the converted one has more red and blue, less green.
  ASSERT_GT(std::abs(int(ground.OutColor1.R) - 40), 16);
  const uint32_t managed = 0xFF000000u | uint32_t(ground.OutColor1.R) << 16 | uint32_t(ground.OutColor1.G) << 8 |
                           ground.OutColor1.B;
  ExpectPixels(*b, {{10, 10, managed}, {128, 72, managed}, {250, 140, managed}});
}

// Hide flags on the side an object turns to the viewer: hide mode 2 hides a box that faces the
// viewer, 1 one turned away (180 degrees about its vertical axis). The children of a hidden box
// still show, unless the box makes them invisible with it.
TEST_F(SlideDrawTest, HideFlagsFollowTheSideTheObjectTurnsToTheViewer) {
  const uint32_t black = 0xFF000000, green = 0xFF00FF00, red = 0xFFFF0000;
  const struct {
    const char* keys;
    int angleY;
    uint32_t box, child;
  } cases[] = {
      {"", 0, green, red},
      {"    HideMode=2\n", 0, black, red},
      {"    HideMode=1\n", 0, green, red},
      {"    HideMode=1\n", 180, black, red},
      {"    HideMode=2\n", 180, green, red},
      {"    HideMode=3\n", 0, black, red},
      {"    HideMode=2\n    ChildInvis=1\n", 0, black, black},
      {"    HideMode=2\n    ChildInvis=1\n", 180, green, red},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.keys) + std::to_string(c.angleY));
    // A green 128 x 72 box in the middle; its red 16 x 16 child in the box's own middle.
    Ref<TDirectBitmap> b = DrawSlide(
        "[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=3000\n[S]\nbstyle=1\nbcolor=0\nobject Container: Root\n"
        "  object g: Box\n    Size=128,72\n    FitMode=None\n    Color1=#00FF00\n" + std::string(c.keys) +
            "    object kp: KeyPoint\n      Time=0\n      AngleY=" + std::to_string(c.angleY) + "\n    end\n"
            "    object r: Box\n      Size=16,16\n      FitMode=None\n      Color1=#FF0000\n"
            "      object kp: KeyPoint\n        Time=0\n      end\n    end\n  end\nend\n",
        "slide-hide-" + std::to_string(n++));
    ExpectPixels(*b, {{100, 60, c.box}, {156, 84, c.box}, {128, 72, c.child}, {20, 20, black}});
  }
}

// An object whose own drawing fails: its children and the objects after it are drawn all the same.
class TFailingBox : public TQelBox {
  QEL_CLASS(TFailingBox, TQelBox)

 public:
  using TQelBox::TQelBox;
  void DrawSelf(T3DDrawer*) override { throw std::runtime_error("picture gone"); }
};

TQelObject* MakeFailingBox(TQelObject* parent, TQelObjectProps& props) {
  return TQelObject::Create<TFailingBox>(parent, props);
}

TEST_F(SlideDrawTest, AnObjectThatFailsToDrawLeavesItsChildrenAndTheRestDrawn) {
  qeltest::ScopedHook<TObjectMaker> frames(ObjectMakers[qot_Frame], &MakeFailingBox);
  // A failing frame left of the middle with a green child in it, then a red box right of the middle.
  Ref<TDirectBitmap> b = DrawSlide(
      "[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=3000\n[S]\nbstyle=1\nbcolor=0\nobject Container: Root\n"
      "  object f: Frame\n    Size=64,36\n    FitMode=None\n    Color1=#0000FF\n"
      "    object kp: KeyPoint\n      Time=0\n      Position=-50,0\n    end\n"
      "    object g: Box\n      Size=32,18\n      FitMode=None\n      Color1=#00FF00\n"
      "      object kp: KeyPoint\n        Time=0\n      end\n    end\n  end\n"
      "  object r: Box\n    Size=64,36\n    FitMode=None\n    Color1=#FF0000\n"
      "    object kp: KeyPoint\n      Time=0\n      Position=50,0\n    end\n  end\nend\n",
      "slide-failing-object");
  ASSERT_NE(As<TFailingBox>(slide->GetChild(0)), nullptr);
  // The frame (34..98 x 54..90) is not drawn; its child (56..76 x 63..81) and the box are.
  ExpectPixels(*b, {{64, 72, 0xFF00FF00}, {40, 60, 0xFF000000}, {192, 72, 0xFFFF0000}});
  EXPECT_FALSE(slide->GetChild(0)->NeedsRedraw());
}

// Preloading makes the pictures' textures once per drawer; a drawer without a device is left
// alone.
TEST_F(SlideDrawTest, PreloadingPreparesPicturesOncePerDrawer) {
  Ref<TCallbackHandle> pictures = DefaultFileAccessor()->Source()->AddGenerator(&Halves, nullptr);
  doc = qeltest::ParseIni(
      "[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=3000\n[S]\nobject Container: Root\n"
      "  object p: Image\n    ImageName=halves.png\n    object kp: KeyPoint\n      Time=0\n    end\n  end\nend\n");
  slide = MakeRef<TQelSlide>(host.get(), 1, nullptr);
  slide->SetSize(kSize, 144);
  slide->Load(TIniList::FindSection(doc.get(), u"Main"), TIniList::FindSection(doc.get(), u"S"),
              TIniList::FindSection(doc.get(), u"Times"), 0, 0, 0, false);
  TQelImage* image = As<TQelImage>(slide->GetChild(0));
  ASSERT_NE(image, nullptr);
  Ref<T3DDrawer> blind = MakeRef<T3DDrawer>(nullptr);
  slide->PreloadTextures(blind.get());
  EXPECT_EQ(image->PreloadedMipLevel, -1);
  EXPECT_FALSE(image->Image);
  slide->PreloadTextures(drawer.get());
  ASSERT_TRUE(image->Image);
  EXPECT_EQ(image->PreloadedMipLevel, image->MipLevel);
  TTexStore* textures = GetTexStore(image->Image.get());
  ASSERT_NE(textures, nullptr);
  int32_t made = 0;
  for (const Ref<TTexItem>& bucket : textures->Buckets)
    for (TTexItem* item = bucket.get(); item; item = item->Next.get()) made++;
  EXPECT_EQ(made, 1);
  // A second preload for the same drawer does nothing.
  image->PreloadedMipLevel = -5;
  slide->PreloadTextures(drawer.get());
  EXPECT_EQ(image->PreloadedMipLevel, -5);
}

// A picture in Adobe RGB is drawn through its colour lookup: its green comes out more saturated
// than the same numbers in sRGB.
TEST_F(SlideDrawTest, APictureInAnotherProfileIsColourCorrected) {
  Ref<TCallbackHandle> pictures = DefaultFileAccessor()->Source()->AddGenerator(&Greens, nullptr);
  Ref<TDirectBitmap> b = DrawSlide(
      "[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=3000\n[S]\nbstyle=1\nbcolor=0\nobject Container: Root\n"
      "  object a: Image\n    ImageName=green.png\n    FitMode=None\n"
      "    object kp: KeyPoint\n      Time=0\n      Position=-50,0\n    end\n  end\n"
      "  object b: Image\n    ImageName=green adobe.png\n    FitMode=None\n"
      "    object kp: KeyPoint\n      Time=0\n      Position=50,0\n    end\n  end\nend\n",
      "slide-colour-corrected");
  ASSERT_TRUE(As<TQelImage>(slide->GetChild(1))->GetColorLookup());
  const uint32_t plain = qeltest::PixelOf(*b, 64, 72), corrected = qeltest::PixelOf(*b, 192, 72);
  EXPECT_TRUE(Near(plain, 0xFF28B43C)) << std::hex << plain;
  // Adobe RGB (40, 180, 60) lies outside sRGB's greens: red and blue drop, green rises.
  EXPECT_LT(int(corrected >> 16 & 255), 40 - 8) << std::hex << corrected;
  EXPECT_GT(int(corrected >> 8 & 255), 180) << std::hex << corrected;
}

// The second cell of a sprite sheet at twice its size left of the centre, and the right half of
// the picture zoomed twice by its Frame group into its 64 x 32 box right of the centre.
TEST_F(SlideDrawTest, SpriteFrameAndZoomedPicture) {
  Ref<TCallbackHandle> pictures = DefaultFileAccessor()->Source()->AddGenerator(&Halves, nullptr);
  Ref<TDirectBitmap> b = DrawSlide(
      "[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=3000\n[S]\nbstyle=1\nbcolor=0\nobject Container: Root\n"
      "  object s: Image\n    ImageName=cells.png\n    FitMode=None\n    AnimEnable=1\n    AnimColumns=2\n"
      "    AnimCount=2\n    object kp: KeyPoint\n      Time=0\n      Position=-50,0\n      ScaleX=200\n"
      "      ScaleY=200\n    end\n  end\n"
      "  object z: Image\n    ImageName=halves.png\n    FitMode=None\n    Antialiased=0\n"
      "    object kp: KeyPoint\n      Time=0\n      Position=50,0\n      Zoom=200\n      OffsX=100\n    end\n  end\nend\n",
      "slide-sprite-zoom", 150);
  ASSERT_EQ(As<TQelImage>(slide->GetChild(0))->CurrentFrame(), 1);
  ExpectPixels(*b, {
      // The sprite: 32 x 32 around (64, 72), all green.
      {64, 72, 0xFF00FF00}, {50, 58, 0xFF00FF00}, {78, 86, 0xFF00FF00}, {44, 72, 0xFF000000},
      // The zoomed picture: 160..224 x 56..88, all cyan.
      {192, 72, 0xFF00FFFF}, {164, 60, 0xFF00FFFF}, {220, 84, 0xFF00FFFF}, {156, 72, 0xFF000000},
  });
}

// The red ink of a column range: the count of pixels whose red clearly outweighs green and blue.
int RedInk(const TDirectBitmap& b, int x0, int x1) {
  int n = 0;
  for (int y = 0; y < 144; y++)
    for (int x = x0; x < x1; x++) {
      const uint32_t p = qeltest::PixelOf(b, x, y);
      if (int(p >> 16 & 255) > 100 && int(p >> 8 & 255) < 60 && int(p & 255) < 60) n++;
    }
  return n;
}

std::string TextSlide(const std::string& keys) {
  return "[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=3000\n[S]\nbstyle=1\nbcolor=0\n"
         "object Container: Root\n  object t: Text\n    Text=HHHH\n    TextColor=#FF0000\n    ShadowEnable=0\n" +
         keys +
         "    object k0: KeyPoint\n      Time=0\n      grps=4\n      ScaleX=50\n      ScaleY=50\n    end\n"
         "    object k1: KeyPoint\n      Time=3000\n      grps=4\n      ScaleX=50\n      ScaleY=50\n    end\n"
         "  end\nend\n";
}

// A red text half the slide's height high, in its middle, drawn whole.
TEST_F(SlideDrawTest, ATextIsDrawnInItsColourAtItsHeight) {
  Ref<TDirectBitmap> b = DrawSlide(TextSlide(""), "slide-text", 100);
  auto* text = As<TQelText>(slide->GetChild(0));
  ASSERT_NE(text, nullptr);
  ASSERT_NE(text->Image, nullptr);
  // Ink on both sides of the middle, none above or below the text's 72 rows.
  EXPECT_GT(RedInk(*b, 0, 128), 500);
  EXPECT_GT(RedInk(*b, 128, 256), 500);
  for (int x = 0; x < 256; x += 4) {
    EXPECT_EQ(qeltest::PixelOf(*b, x, 20), 0xFF000000u) << x;
    EXPECT_EQ(qeltest::PixelOf(*b, x, 124), 0xFF000000u) << x;
  }
}

// The built-in glyph rule over the key frames' 3000 ms: the four glyphs fade in one after
// another over the first 30 %, stay, and leave in the same order over the last 30 %.
TEST_F(SlideDrawTest, GlyphsFollowTheTextAnimation) {
  const std::string show = TextSlide("    TextTransform=1\n    TextBaseTime=3000\n");
  struct Case {
    double Time;
    bool Left, Right;
  } cases[] = {{0, false, false}, {450, true, false}, {1500, true, true}, {2550, false, true}, {3000, false, false}};
  for (const Case& c : cases) {
    Ref<TDirectBitmap> b = DrawSlide(show, "slide-text-glyphs-" + std::to_string(int(c.Time)), c.Time);
    auto* text = As<TQelText>(slide->GetChild(0));
    ASSERT_NE(text, nullptr);
    ASSERT_NE(text->Transformer, nullptr);
    EXPECT_EQ(text->Transformer->GlyphCount, 4);
    EXPECT_EQ(RedInk(*b, 0, 126) > 500, c.Left) << c.Time;
    EXPECT_EQ(RedInk(*b, 130, 256) > 500, c.Right) << c.Time;
    // The animation runs to the end of its span inclusive.
    EXPECT_TRUE(text->GlyphAnimationActive()) << c.Time;
  }
}

// Pixels at the rim of the ink: some red, far from full.
int SoftRed(const TDirectBitmap& b) {
  int n = 0;
  for (int y = 0; y < 144; y++)
    for (int x = 0; x < 256; x++) {
      const int r = int(qeltest::PixelOf(b, x, y) >> 16 & 255);
      n += r > 15 && r < 120;
    }
  return n;
}

// A glyph animation with blur draws each glyph through a blur pass: softer edges than the sharp
// text, the ink still there.
TEST_F(SlideDrawTest, BlurredGlyphsHaveSofterEdges) {
  const int sharp = SoftRed(*DrawSlide(TextSlide(""), "slide-text-sharp", 1500));
  Ref<TDirectBitmap> b = DrawSlide(
      TextSlide("    TextTransform=1\n    TextBaseTime=3000\n"
                "    TextParams={mod:1,in:{ord:1,dur:100,ga:{kf:[0],par:{blr0:{x:0.06}}},gl:{g1:{dir:4,time:100}}}}\n"),
      "slide-text-blurred", 1500);
  EXPECT_GT(RedInk(*b, 0, 256), 500);
  EXPECT_GT(SoftRed(*b), sharp * 3 / 2);
}

// A white slide with one object in its middle: the halves picture (64 x 32) or a red 64 x 32
// box, with a red shadow half the object's mean side to the right, blurred a little.
TEST_F(SlideDrawTest, PicturesAndBoxesCastTheirShadows) {
  Ref<TCallbackHandle> pictures = DefaultFileAccessor()->Source()->AddGenerator(&Halves, nullptr);
  const std::string shadow = "    ShadowEnable=1\n    ShadowColor=#FF0000\n    ShadowOpacity=100\n    ShadowDistance=50\n"
                             "    ShadowAngle=0\n    ShadowSize=4\n";
  const std::string picture = "  object p: Image\n    ImageName=halves.png\n    FitMode=None\n";
  const std::string box = "  object b: Box\n    Size=64,32\n    FitMode=None\n    Color1=#0000FF\n";
  const std::string frame = "    object kp: KeyPoint\n      Time=0\n    end\n  end\n";
  const uint32_t white = 0xFFFFFFFF, red = 0xFFFF0000;
  const struct {
    const char* name;
    std::string object;
    uint32_t object_colour, right;  // the object's right half; beyond its right edge
  } cases[] = {
      {"slide-shadow-picture", picture + shadow + frame, 0xFF00FFFF, red},
      {"slide-shadow-none", picture + frame, 0xFF00FFFF, white},
      {"slide-shadow-box", box + shadow + frame, 0xFF0000FF, red},
      // A box that is not there casts no shadow either.
      {"slide-shadow-box-invisible", box + "    Alpha1=0\n" + shadow + frame, white, white},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<TDirectBitmap> b = DrawSlide(
        "[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=3000\n[S]\nbstyle=1\nbcolor=16777215\n"
        "object Container: Root\n" + c.object + "end\n",
        c.name);
    // The object spans 96..160 x 56..88; its shadow lies sqrt(64 x 32) / 2 = 22.6 to the right.
    ExpectPixels(*b, {{150, 72, c.object_colour}, {172, 72, c.right}, {176, 62, c.right},
                      {90, 72, white}, {128, 45, white}, {128, 99, white}});
  }
}

// A blue "L" on white with a red shadow 5 % of three line heights to the right: the shadow is
// cut from the letter, so the empty corner of the letter's box above its foot stays white, while
// the foot's shadow shows beyond the letter. The same for a text animated glyph by glyph, whose
// glyphs cast one shadow each.
TEST_F(SlideDrawTest, ATextsShadowFollowsItsLetters) {
  const std::string keys = "    ShadowEnable=1\n    ShadowColor=#FF0000\n    ShadowOpacity=100\n    ShadowDistance=5\n"
                           "    ShadowAngle=0\n    ShadowSize=4\n    TextColor=#0000FF\n";
  const struct {
    const char* name;
    std::string keys;
  } cases[] = {{"slide-text-shadow", keys}, {"slide-text-shadow-glyphs", keys + "    TextTransform=1\n    TextBaseTime=3000\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string show = TextSlide(c.keys);
    show.replace(show.find("Text=HHHH"), 9, "Text=L");
    show.replace(show.find("ShadowEnable=0\n"), 15, "");
    show.replace(show.find("bcolor=0"), 8, "bcolor=16777215");
    Ref<TDirectBitmap> b = DrawSlide(show, c.name, 1500);
    auto* text = As<TQelText>(slide->GetChild(0));
    ASSERT_TRUE(text && text->Shadow);
    EXPECT_EQ(text->Shadow->Params.Source, text->PictureKey());
    const bool glyphs = c.keys != keys;
    ASSERT_EQ(text->Transformer != nullptr, glyphs);
    EXPECT_EQ(text->Shadow->Glyphs.size(), glyphs ? 1u : 0u);
    // Measured by the line height: the blur grows by height / 400 x 1.1 in the picture's name.
    const UString blur = u":255:" + FloatToTextTrim(float(4 * text->TextHeight / 400 * 1.1), 2) + u":";
    if (!glyphs) EXPECT_NE(text->Shadow->Image->Params.Name.find(blur), UString::npos) << UToUtf8(blur);
    EXPECT_EQ(text->ShadowDistanceBase(), std::nearbyint(3 * text->TextHeight));
    int left = kSize, right = -1, top = kSize, bottom = -1;
    for (int y = 0; y < 144; y++)
      for (int x = 0; x < kSize; x++)
        if (Near(qeltest::PixelOf(*b, x, y), 0xFF0000FF)) {
          left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
        }
    ASSERT_GT(right - left, 20);
    ASSERT_GT(bottom - top, 30);
    ExpectPixels(*b, {{right - 2, top + (bottom - top) / 4, 0xFFFFFFFF}, {left - 6, (top + bottom) / 2, 0xFFFFFFFF}});
    int reddest = 0;
    for (int y = bottom - 4; y <= bottom; y++) {
      const uint32_t p = qeltest::PixelOf(*b, right + 5, y);
      if (int(p >> 8 & 255) < 80) reddest = std::max(reddest, int(p >> 16 & 255));
    }
    EXPECT_GT(reddest, 230) << "the foot's shadow beyond the letter";
  }
}

// A blue pill-shaped button on white casts a red shadow 20 % of three heights down: under its
// middle the shadow shows, while the corners of the face's box, which the pill leaves empty,
// cast none.
TEST_F(SlideDrawTest, AButtonCastsTheShadowOfItsFace) {
  const std::string state = "{Border:{Radius:1,Width:0,Color:\"FFFF0000\"},FillColor:{FillType:0,Color1:\"FFFF0000\"}}";
  Ref<TDirectBitmap> b = DrawSlide(
      "[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=3000\n[S]\nbstyle=1\nbcolor=16777215\n"
      "object Container: Root\n  object b: Button\n    Theme=CustomBtn:{None:" + state + ",Hot:" + state +
          ",Pressed:" + state + "}\n    ShadowEnable=1\n    ShadowColor=#FF0000\n    ShadowOpacity=100\n"
          "    ShadowDistance=20\n    ShadowAngle=90\n    ShadowSize=4\n    object kp: KeyPoint\n      Time=0\n"
          "      ScaleX=25\n      ScaleY=25\n    end\n  end\nend\n",
      "slide-shadow-button");
  int left = kSize, right = -1, top = kSize, bottom = -1;
  for (int y = 0; y < 144; y++)
    for (int x = 0; x < kSize; x++)
      if (Near(qeltest::PixelOf(*b, x, y), 0xFF0000FF))
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
  ASSERT_GT(right - left, bottom - top);
  const int h = bottom - top + 1, shift = h * 3 / 5;  // 3 x height x 20 %
  ExpectPixels(*b, {{(left + right) / 2, bottom + shift / 2, 0xFFFF0000},
                    {left + 1, bottom + shift - 1, 0xFFFFFFFF},
                    {right - 1, bottom + shift - 1, 0xFFFFFFFF}});
}

// The shadow is made once and kept while nothing it depends on changes; the 3D switch alone
// changes no picture.
TEST_F(SlideDrawTest, ShadowsAreRemadeOnlyWhenTheirParametersChange) {
  Ref<TCallbackHandle> pictures = DefaultFileAccessor()->Source()->AddGenerator(&Halves, nullptr);
  DrawSlide("[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=3000\n[S]\nobject Container: Root\n"
            "  object p: Image\n    ImageName=halves.png\n    ShadowEnable=1\n    object kp: KeyPoint\n"
            "      Time=0\n    end\n  end\n  object b: Box\n    Size=64,32\n    ShadowEnable=1\n"
            "    object kp: KeyPoint\n      Time=0\n    end\n  end\nend\n",
            "slide-shadow-kept");
  TQelImage* image = As<TQelImage>(slide->GetChild(0));
  TQelBox* box = As<TQelBox>(slide->GetChild(1));
  ASSERT_TRUE(image && box && image->Shadow && box->Shadow);
  TShadow* first = image->Shadow.get();
  TShadow* firstBox = box->Shadow.get();
  EXPECT_TRUE(first->Image);
  EXPECT_TRUE(box->Shadow->Normalised);
  image->Shadow3D = box->Shadow3D = 1;
  slide->UpdateLayout(true);
  box->UpdateBoxShadow();
  EXPECT_EQ(image->Shadow.get(), first);
  EXPECT_EQ(box->Shadow.get(), firstBox);
  EXPECT_TRUE(first->Params.Is3D && firstBox->Params.Is3D);
  // A new picture of the same size makes a new shadow though the parameters are the same.
  image->SetImageName(u"cells.png");
  image->SetImageName(u"halves.png");
  slide->UpdateLayout(true);
  EXPECT_NE(image->Shadow.get(), first);
  TShadow* second = image->Shadow.get();
  image->ShadowParams.SetSize(9);
  box->ShadowParams.SetSize(9);
  slide->UpdateLayout(true);
  box->UpdateBoxShadow();
  EXPECT_NE(image->Shadow.get(), second);
  EXPECT_NE(box->Shadow.get(), firstBox);
}

// A sprite's shadow is the plain rectangle of one cell.
TEST_F(SlideDrawTest, SpriteShadowsAreOneCell) {
  Ref<TCallbackHandle> pictures = DefaultFileAccessor()->Source()->AddGenerator(&Halves, nullptr);
  DrawSlide("[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=3000\n[S]\nobject Container: Root\n"
            "  object s: Image\n    ImageName=cells.png\n    AnimEnable=1\n    AnimColumns=2\n    AnimCount=2\n"
            "    ShadowEnable=1\n    object kp: KeyPoint\n      Time=0\n    end\n  end\nend\n",
            "slide-shadow-sprite");
  TQelImage* sprite = As<TQelImage>(slide->GetChild(0));
  ASSERT_TRUE(sprite && sprite->Shadow);
  const TShadowParams& p = sprite->Shadow->Params;
  EXPECT_TRUE(p.ForceRect);
  EXPECT_EQ(p.Source, kNoShadowSource);
  EXPECT_EQ(p.Right - p.Left, 16);
  EXPECT_EQ(p.Bottom - p.Top, 16);
}

// A blue slide with a 256 x 144 view port whose content is a red box as large as the slide: the
// stencil's white lets the red through, its black keeps the slide's blue.
TEST_F(SlideDrawTest, ViewPortsShowTheirContentThroughTheLastStencil) {
  auto stencil = [](const std::string& children) {
    return "    object s: MaskStencil\n" + children + "    end\n";
  };
  auto half = [](int position) {
    return "      object w: Box\n        Size=128,144\n        FitMode=None\n        Color1=#FFFFFF\n"
           "        object kp: KeyPoint\n          Time=0\n          Position=" +
           std::to_string(position) + ",0\n        end\n      end\n";
  };
  const std::string content =
      "    object c: MaskContent\n      object r: Box\n        Size=256,144\n        FitMode=None\n"
      "        Color1=#FF0000\n        object kp: KeyPoint\n          Time=0\n        end\n      end\n    end\n";
  const std::string ellipse =
      "      object e: Image\n        ImageName=PresetedMask:256:144:1:0:0:0:0:0:0\n        FitMode=None\n"
      "        object kp: KeyPoint\n          Time=0\n        end\n      end\n";
  const uint32_t blue = 0xFF0000FF, red = 0xFFFF0000;
  const struct {
    const char* name;
    std::string children;
    uint32_t left, right, corner;  // at (64, 72), (192, 72) and (12, 12)
  } cases[] = {
      {"viewport-left-half", stencil(half(-50)) + content, red, blue, red},
      {"viewport-no-stencil", content, blue, blue, blue},
      {"viewport-no-content", stencil(half(-50)), blue, blue, blue},
      {"viewport-last-stencil", stencil(half(-50)) + stencil(half(50)) + content, blue, red, blue},
      {"viewport-ellipse", stencil(ellipse) + content, red, red, blue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<TDirectBitmap> b = DrawSlide(
        "[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=3000\n[S]\nbstyle=1\nbcolor=16711680\n"
        "object Container: Root\n  object v: Viewport\n    Size=256,144\n    FitMode=None\n" + c.children +
            "  end\nend\n",
        c.name);
    ASSERT_NE(As<TQelViewPort>(slide->GetChild(0)), nullptr);
    ExpectPixels(*b, {{64, 72, c.left}, {192, 72, c.right}, {12, 12, c.corner}});
  }
}

}  // namespace
