#include "slides/kvQelImage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "common/ScopedHook.h"
#include "foundation/IniTestSupport.h"
#include "SlideTestSupport.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvPixelFormat.h"
#include "slides/kvQelSlideHost.h"

using namespace qel;

namespace {

// Pictures named "W" "x" "H" and anything after ("200x100.png", "40x20 anim.gif|framesatlas"),
// opaque mid grey; a name holding "adobe" carries the Adobe RGB profile. Every name asked is
// recorded.
std::vector<UString>* askedNames = nullptr;

Ref<TImage> SizedPictures(void*, TFileSource*, const UString& name) {
  if (askedNames) askedNames->push_back(name);
  const std::string text = UToUtf8(name);
  int w = 0, h = 0;
  if (std::sscanf(text.c_str(), "%dx%d", &w, &h) != 2 || w < 1 || h < 1) return nullptr;
  Ref<TSysBitmap> b = CreateSysBitmap(w, h, pfR8G8B8);
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) b->Row24(y)[x] = {128, 128, 128};
  Ref<TImage> image = ImageFromBitmap(Ref<TBitmap>(std::move(b)), name);
  if (text.find("adobe") != std::string::npos) image->Store->ColorProfile = Ref<TColorProfile>::Share(AdobeRGBProfile());
  return image;
}

class ImageTest : public testing::Test {
 protected:
  ImageTest() { askedNames = &asked; }
  ~ImageTest() override { askedNames = nullptr; }

  // A 1920 x 1080 slide running 3000 ms whose root holds the given blocks.
  TQelSlide* Build(const std::string& children, double time = 0) {
    doc = qeltest::ParseIni(qeltest::OneSlideShow(children));
    slide = qeltest::LoadSlide(host.get(), doc.get(), 1920, 1080, time);
    return slide.get();
  }
  // One image block with its keys and a key point at 0 with key-frame keys.
  TQelImage* BuildImage(const std::string& keys, const std::string& frame = "") {
    Build("  object i: Image\n" + keys + "    object kp: KeyPoint\n      Time=0\n" + frame + "    end\n  end\n");
    return As<TQelImage>(slide->GetChild(0));
  }

  std::vector<UString> asked;
  Ref<TCallbackHandle> pictures = DefaultFileAccessor()->Source()->AddGenerator(&SizedPictures, nullptr);
  Ref<TQelSlideHost> host = MakeRef<TQelSlideHost>(
      DefaultFileAccessor(), u"", [] { return TPoint{1280, 720}; }, [](UStringView) { return nullptr; }, nullptr);
  Ref<TIniFile> doc;
  Ref<TQelSlide> slide;
};

void ExpectRect(const float r[4], float l, float t, float rr, float b, const std::string& what) {
  EXPECT_NEAR(r[0], l, 1e-3) << what;
  EXPECT_NEAR(r[1], t, 1e-3) << what;
  EXPECT_NEAR(r[2], rr, 1e-3) << what;
  EXPECT_NEAR(r[3], b, 1e-3) << what;
}

TEST_F(ImageTest, SourceRectanglesForAspectCropAndBorder) {
  const struct {
    const char* keys;
    float rect[4];
    float w, h, border;
  } cases[] = {
      {"", {0, 0, 200, 100}, 200, 100, 0},
      {"    EnableAspect=1\n    Aspect=1\n", {50, 0, 150, 100}, 100, 100, 0},
      {"    EnableAspect=1\n    Aspect=0.5\n", {75, 0, 125, 100}, 50, 100, 0},
      {"    EnableAspect=1\n    Aspect=4\n", {0, 25, 200, 75}, 200, 50, 0},
      {"    EnableAspect=1\n", {0, 0, 200, 100}, 200, 100, 0},  // the picture's own ratio
      {"    Aspect=1\n", {0, 0, 200, 100}, 200, 100, 0},         // not enabled
      {"    EnableCrop=1\n    CropRect=10,0,10,0\n", {20, 0, 180, 100}, 160, 100, 0},
      {"    EnableCrop=1\n    CropRect=10,10\n", {0, 0, 200, 100}, 200, 100, 0},  // not four numbers
      {"    EnableCrop=1\n    CropRect=60,0,60,0\n", {0, 0, 200, 100}, 200, 100, 0},  // nothing left: all
      {"    EnableCrop=1\n    CropRect=0,0,100,0\n", {0, 0, 1, 100}, 1, 100, 0},  // widened to a pixel
      {"    EnableAspect=1\n    Aspect=1\n    EnableCrop=1\n    CropRect=0,10,0,20\n", {50, 10, 150, 80}, 100, 70, 0},
      {"    EnableBorder=1\n    BorderWidth=10\n", {0, 0, 200, 100}, 220, 120, 10},
      {"    EnableBorder=1\n", {0, 0, 200, 100}, 203, 103, 1.5f},
  };
  for (const auto& c : cases) {
    TQelImage* image = BuildImage("    ImageName=200x100.png\n" + std::string(c.keys));
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(image->Image) << c.keys;
    ExpectRect(image->SourceRect, c.rect[0], c.rect[1], c.rect[2], c.rect[3], c.keys);
    EXPECT_NEAR(image->Size.X, c.w, 1e-3) << c.keys;
    EXPECT_NEAR(image->Size.Y, c.h, 1e-3) << c.keys;
    EXPECT_EQ(image->NativeSize, image->Size) << c.keys;
    EXPECT_NEAR(image->BorderOffset.X, c.border, 1e-3) << c.keys;
    EXPECT_NEAR(image->BorderOffset.Y, c.border, 1e-3) << c.keys;
  }
}

TEST_F(ImageTest, FrameGroupZoomsAndPansThePicture) {
  const struct {
    const char* keys;
    const char* frame;
    float rect[4];
  } cases[] = {
      // Zoom 200: half the picture about its centre, drawn at twice the scale in the same box.
      {"", "      Zoom=200\n", {50, 25, 150, 75}},
      {"", "      Zoom=200\n      OffsX=100\n", {100, 25, 200, 75}},
      {"", "      Zoom=200\n      OffsX=-100\n      OffsY=100\n", {0, 50, 100, 100}},
      {"", "      Zoom=200\n      OffsX=400\n", {100, 25, 200, 75}},  // clamped to the edge
      // Zoom 100 without offsets leaves the picture whole; the aspect cut stays on when enabled.
      {"", "      Zoom=100\n", {0, 0, 200, 100}},
      {"    EnableAspect=1\n    Aspect=1\n", "      Zoom=200\n", {75, 25, 125, 75}},
      {"", "      Zoom=50\n", {0, 0, 200, 100}},  // no zooming out beyond the picture
      {"", "      Zoom=0\n", {0, 0, 200, 100}},
  };
  for (const auto& c : cases) {
    TQelImage* image = BuildImage("    ImageName=200x100.png\n" + std::string(c.keys), c.frame);
    ASSERT_NE(image, nullptr);
    const std::string what = std::string(c.keys) + c.frame;
    ExpectRect(image->SourceRect, c.rect[0], c.rect[1], c.rect[2], c.rect[3], what);
    EXPECT_NEAR(image->NativeSize.X, c.rect[2] - c.rect[0], 1e-3) << what;
    EXPECT_NEAR(image->NativeSize.Y, c.rect[3] - c.rect[1], 1e-3) << what;
  }
  // The box keeps its size: a zoomed picture is magnified into it.
  TQelImage* image = BuildImage("    ImageName=200x100.png\n", "      Zoom=200\n");
  EXPECT_EQ(image->Size, (TFloatPoint{200, 100}));
}

TEST_F(ImageTest, SpriteFramesByModuloOverTheCycle) {
  const std::string three = "    ImageName=300x100 strip.png\n    AnimEnable=1\n    AnimColumns=3\n    AnimCount=3\n";
  const struct {
    std::string keys;
    double time;
    int32_t frame;
  } cases[] = {
      {three, 0, 0},
      {three, 100, 0},
      {three, 101, 1},
      {three, 250, 2},
      {three, 350, 0},
      {three, 2850, 1},  // endless
      {three + "    AnimRepCount=2\n", 250, 2},
      {three + "    AnimRepCount=2\n", 350, 0},
      {three + "    AnimRepCount=2\n", 650, 2},  // stays on the last frame
      {three + "    AnimOffset=1000\n", 900, 0},
      {three + "    AnimOffset=1000\n", 1150, 1},
      {three + "    AnimInterval=50,200\n", 60, 1},
      {three + "    AnimInterval=50,200\n", 451, 0},
      // Frames of 0 ms last 1 ms; a cycle of only zeros never plays.
      {three + "    AnimInterval=0,0,5\n", 1.5, 1},
      {three + "    AnimInterval=0,0,5\n", 2.5, 2},
      {three + "    AnimInterval=0,0,5\n", 7.5, 0},
      {three + "    AnimInterval=0,0,0\n", 1.5, 0},
      // Columns or rows below 1 count as 1.
      {"    ImageName=100x300 column.png\n    AnimEnable=1\n    AnimColumns=0\n    AnimRows=3\n    AnimCount=3\n", 150, 1},
      {"    ImageName=300x100 strip.png\n    AnimEnable=1\n    AnimColumns=3\n    AnimRows=-2\n    AnimCount=3\n", 250, 2},
      // No count: no frames; no sprite: always 0.
      {"    ImageName=300x100 strip.png\n    AnimEnable=1\n    AnimColumns=3\n", 250, 0},
      {"    ImageName=300x100 strip.png\n    AnimColumns=3\n    AnimCount=3\n", 250, 0},
      // More frames asked than cells.
      {"    ImageName=300x100 strip.png\n    AnimEnable=1\n    AnimColumns=3\n    AnimCount=9\n", 2950, 2},
  };
  for (const auto& c : cases) {
    Build("  object i: Image\n" + c.keys + "  end\n", c.time);
    TQelImage* image = As<TQelImage>(slide->GetChild(0));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->CurrentFrame(), c.frame) << c.keys << " at " << c.time;
  }
  // A sprite is one cell in size, shows the whole sheet as its source and draws its frame's cell.
  Build("  object i: Image\n" + three + "    AnimRows=2\n  end\n", 150);
  TQelImage* image = As<TQelImage>(slide->GetChild(0));
  EXPECT_EQ(image->Size, (TFloatPoint{100, 50}));
  ExpectRect(image->SourceRect, 0, 0, 300, 100, "sprite");
  TBitmapDrawParams params;
  image->GetDrawParams(params);
  EXPECT_TRUE(params.Sprite);
  EXPECT_FALSE(params.Antialiased);
  EXPECT_EQ(params.GridColumns, 3);
  EXPECT_EQ(params.GridRows, 2);
  // The sheet reaching a new frame asks for a redraw.
  image->CacheDrawState(true);
  EXPECT_FALSE(image->NeedsRedraw());
  slide->UpdateTime(250, true);
  EXPECT_TRUE(image->NeedsRedraw());
}

TEST_F(ImageTest, GifSpriteSheetsAreAskedForAsFrameAtlases) {
  const struct {
    const char* keys;
    const char16_t* name;
  } cases[] = {
      {"    ImageName=40x20 a.gif\n    AnimEnable=1\n", u"40x20 a.gif|framesatlas"},
      {"    ImageName=40x20 b.GIF\n    AnimEnable=1\n", u"40x20 b.GIF"},
      {"    ImageName=40x20 c.png\n    AnimEnable=1\n", u"40x20 c.png"},
      {"    ImageName=40x20 d.gif\n", u"40x20 d.gif"},
      {"    ImageName=40x20 e.gif\n    RestoreAlpha=1\n", u"Mask: 40x20 e.gif"},
  };
  for (const auto& c : cases) {
    asked.clear();
    BuildImage(c.keys);
    ASSERT_FALSE(asked.empty()) << c.keys;
    EXPECT_EQ(asked[0], c.name) << c.keys;
  }
}

TEST_F(ImageTest, ColourLookupOnlyWhenTheProfilesDiffer) {
  TQelImage* plain = BuildImage("    ImageName=8x8 plain.png\n");
  EXPECT_FALSE(plain->GetColorLookup());
  TQelImage* adobe = BuildImage("    ImageName=8x8 adobe.png\n");
  TSysBitmap* lookup = adobe->GetColorLookup();
  ASSERT_TRUE(lookup);
  EXPECT_EQ(lookup->Width, 32);
  EXPECT_EQ(lookup->Height, 1024);
  // Node (red 255, green 0, blue 0) of Adobe RGB is a deeper red than sRGB holds: it clips.
  const TFColorA red = lookup->Row32(0)[31];
  EXPECT_EQ(red.A, 255);
  EXPECT_GT(red.R, 250);
  // Node (66, 132, 0), a green more saturated in Adobe RGB, leaves the identity.
  EXPECT_NE(lookup->Row32(16)[8], (TFColorA{0, 132, 66, 255}));
  {
    qeltest::ScopedHook<std::atomic<bool>> off(ColorManagementDisabled, true);
    TQelImage* unmanaged = BuildImage("    ImageName=8x8 adobe2.png\n");
    ASSERT_TRUE(unmanaged->Image);
    EXPECT_FALSE(unmanaged->GetColorLookup());
  }
}

TEST_F(ImageTest, KeysDefaultsAndReloading) {
  TQelImage* image = BuildImage("    ImageName=20x10.png\n");
  EXPECT_EQ(image->MipLodBias, 0.0f);  // the object's default -0.5 applies only without a block
  EXPECT_EQ(image->Filtering, fm_Default);
  EXPECT_EQ(image->Antialiased, 1);
  EXPECT_EQ(image->ImageIndex, kNoImageIndex);
  EXPECT_EQ(image->RestoreAlpha, 0);

  image = BuildImage(
      "    ImageName=20x10.png\n    MipLodBias=1.5\n    Filtering=nearest\n    Antialiased=0\n    ImageIndex=3\n"
      "    EnableBorder=1\n    BorderColor=#102030\n    ReplaceWithEffectBuffer=0\n");
  EXPECT_EQ(image->MipLodBias, 1.5f);
  EXPECT_EQ(image->Filtering, fm_Nearest);
  EXPECT_EQ(image->ImageIndex, 3);
  TBitmapDrawParams params;
  image->GetDrawParams(params);
  EXPECT_FALSE(params.Antialiased);
  EXPECT_EQ(params.Filtering, fm_Nearest);
  EXPECT_EQ(params.MipLodBias, 1.5f);
  EXPECT_EQ(params.BorderColor, 0xFF102030u);  // sRGB output: the colour as read
  EXPECT_EQ(params.Opacity, 100.0f);

  // Reading again under the same name keeps the picture; a new name reloads on the next layout.
  Ref<TImage> first = image->Image;
  image->ReadParams();
  EXPECT_EQ(image->Image, first);
  image->SetImageName(u"30x10.png");
  EXPECT_FALSE(image->Image);
  EXPECT_EQ(image->OldImage, first);
  image->UpdateLayout(false);
  ASSERT_TRUE(image->Image);
  EXPECT_EQ(image->Image->Params.Size, (TPoint{30, 10}));
  EXPECT_FALSE(image->OldImage);
  EXPECT_NEAR(image->Size.X, 30 + 2 * 0.15, 1e-4);  // the border's 1.5 % of the height on each side
}

TEST_F(ImageTest, EffectBuffersAreAskedForByTheirNumber) {
  asked.clear();
  TQelImage* image = BuildImage("    ReplaceWithEffectBuffer=2\n");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0], u"EffectResource:2, 1280, 720, 1920, 1080");
  EXPECT_EQ(image->ImageName, u"1920, 1080");
  EXPECT_EQ(image->GetImageSize(), (TFloatPoint{1920, 1080}));
}

TEST_F(ImageTest, MipLevelFollowsTheDisplaySize) {
  // 4000 x 3000 placed into 1920 x 1080 shows at 1440 x 1080; oversampled by 4/3 that is level 1.
  TQelImage* image = BuildImage("    ImageName=4000x3000 big.png\n");
  EXPECT_NEAR(image->RequiredPixelSize.X, 1440, 0.5);
  EXPECT_EQ(image->MipLevel, 1);
  // Shown at half the size: level 2.
  image = BuildImage("    ImageName=4000x3000 big.png\n", "      ScaleX=50\n      ScaleY=50\n");
  EXPECT_NEAR(image->RequiredPixelSize.X, 720, 0.5);
  EXPECT_EQ(image->MipLevel, 2);
  // A picture on a slide where nothing moves (no key point anywhere) is measured as it stands.
  Build("  object i: Image\n    ImageName=4000x3000 big.png\n  end\n");
  image = As<TQelImage>(slide->GetChild(0));
  ASSERT_NE(image, nullptr);
  EXPECT_NEAR(image->RequiredPixelSize.X, 1440, 0.5);
  EXPECT_EQ(image->MipLevel, 1);
  // Sprites always draw from level 0.
  image = BuildImage("    ImageName=4000x3000 big.png\n    AnimEnable=1\n    AnimColumns=2\n    AnimCount=2\n");
  EXPECT_EQ(image->MipLevel, 0);
}

// Whether the picture drawn at its largest samples below the level placed for it decides whether
// a show's first slide may send it up without its mip levels.
TEST_F(ImageTest, TheLargestDrawTellsWhetherLevelsBelowThePlacedOneAreSampled) {
  struct Case {
    const char* keys;
    const char* frame;
    int32_t level;
    bool below;
  } cases[] = {
      // 2000 x 1500 shown at 1440 x 1080.
      {"    ImageName=4000x3000 big.png\n", "", 1, true},
      // The same with a bias that lets a drawn pixel span 2 level pixels.
      {"    ImageName=4000x3000 big.png\n    MipLodBias=-1\n", "", 1, false},
      // Shown at its own size, and enlarged.
      {"    ImageName=1440x1080 fit.png\n", "", 0, false},
      {"    ImageName=800x600 small.png\n", "", 0, false},
      // Shown at half its size from level 0.
      {"    ImageName=1440x1080 fit.png\n", "      ScaleX=50\n      ScaleY=50\n", 0, true},
  };
  for (const Case& c : cases) {
    TQelImage* image = BuildImage(c.keys, c.frame);
    ASSERT_NE(image, nullptr) << c.keys;
    EXPECT_EQ(image->MipLevel, c.level) << c.keys << c.frame;
    EXPECT_EQ(image->LargestDrawSamplesBelowLevel(), c.below) << c.keys << c.frame;
  }
}

TEST_F(ImageTest, MainImagesOfATree) {
  Build("  object f: Frame\n    object a: Image\n      ImageName=10x10 a.png\n    end\n"
        "    object b: Image\n      ImageName=20x10 b.png\n      ImageIndex=2\n    end\n  end\n"
        "  object c: Image\n    ImageName=30x10 c.png\n    ImageIndex=1\n  end\n");
  UString name;
  TPoint size{-1, -1};
  TQelObject* first = FindFirstMainImage(slide.get(), name, size);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Name.View(), "b");
  EXPECT_EQ(name, u"20x10 b.png");
  EXPECT_EQ(size, (TPoint{20, 10}));
  TQelObject* one = FindMainImage(slide.get(), 1, name, size);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->Name.View(), "c");
  EXPECT_EQ(size, (TPoint{30, 10}));
  EXPECT_EQ(FindMainImage(slide.get(), 5, name, size), nullptr);
  EXPECT_EQ(FindFirstMainImage(nullptr, name, size), nullptr);
}

TEST_F(ImageTest, BadValuesNeitherCrashNorLoseThePicture) {
  const char* cases[] = {
      "    EnableAspect=1\n    Aspect=nan\n",
      "    EnableAspect=1\n    Aspect=-5\n",
      "    EnableAspect=1\n    Aspect=1e39\n",
      "    EnableBorder=1\n    BorderWidth=1e39\n",
      "    EnableBorder=1\n    BorderWidth=nan\n",
      "    EnableCrop=1\n    CropRect=nan,0,inf,0\n",
      "    EnableCrop=1\n    CropRect=-1e30,-1e30,-1e30,-1e30\n",
      "    AnimEnable=1\n    AnimColumns=2147483647\n    AnimRows=2147483647\n    AnimCount=2147483647\n",
      "    AnimEnable=1\n    AnimColumns=4\n    AnimCount=4\n    AnimOffset=nan\n",
      "    AnimEnable=1\n    AnimColumns=4\n    AnimCount=4\n    AnimInterval=2147483647,2147483647\n",
      "    AnimEnable=1\n    AnimColumns=4\n    AnimCount=4\n    AnimInterval=-5,-7,9\n",
  };
  for (const char* keys : cases) {
    TQelImage* image = BuildImage("    ImageName=200x100.png\n" + std::string(keys), "      Zoom=nan\n      OffsX=inf\n");
    ASSERT_NE(image, nullptr) << keys;
    ASSERT_TRUE(image->Image) << keys;
    slide->UpdateAll(2000, true);
    const int32_t frame = image->CurrentFrame();
    EXPECT_GE(frame, 0) << keys;
    EXPECT_LT(frame, kMaxSpriteFrames) << keys;
    EXPECT_LE(image->Animation.Intervals.size(), size_t(kMaxSpriteFrames)) << keys;
    TBitmapDrawParams params;
    image->GetDrawParams(params);
    for (float v : image->SourceRect) EXPECT_TRUE(v == v) << keys;
  }
  // Frame values no show writes but formulas may give.
  TQelImage* image = BuildImage("    ImageName=200x100.png\n");
  for (float zoom : {0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    image->Props->SetValue(kRowZoom, zoom);
    image->Props->SetValue(kRowFrameX, std::numeric_limits<float>::quiet_NaN());
    image->UpdateLayout(false);
    ExpectRect(image->SourceRect, 0, 0, 200, 100, "zoom " + std::to_string(zoom));
  }
}
}  // namespace

namespace {
// A GIF named by a sprite comes as its frames laid out in one row, one cell a frame.
TEST_F(ImageTest, AGifSpriteShowsItsFramesFromTheAtlas) {
  const std::string path = std::string(QEL_TEST_DATA) + "/gif/p_loop3.gif";
  TQelImage* image = BuildImage("    ImageName=" + path + "\n    AnimEnable=1\n    AnimColumns=3\n    AnimCount=3\n");
  ASSERT_TRUE(image->Image);
  EXPECT_EQ(image->Image->Params.Size, (TPoint{48, 16}));
  EXPECT_EQ(image->Size, (TFloatPoint{16, 16}));
  // The plain name gives the first frame alone.
  image = BuildImage("    ImageName=" + path + "\n");
  ASSERT_TRUE(image->Image);
  EXPECT_EQ(image->Image->Params.Size, (TPoint{16, 16}));
}
}  // namespace
