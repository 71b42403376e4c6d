#include "slides/ButtonGenerator2.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ButtonTestSupport.h"
#include "common/ReviewFolder.h"
#include "imaging/kvColorUtils.h"
#include "qelfx/PngFile.h"
#include "slides/kvBtnWizzard.h"
#include "slides/kvQelSlideHost.h"

using namespace qel;

namespace {

TFColorA Pixel(TImage* image, int32_t x, int32_t y) {
  TFColorA p{};
  image->GetBitmap()->GetPixels32(std::span(&p, 1), 0, x, y, 1);
  return p;
}

// Straight ARGB of a pixel.
TColor32 Argb(TFColorA p) { return TColor32(p.A) << 24 | TColor32(p.R) << 16 | TColor32(p.G) << 8 | p.B; }

bool NearArgb(TColor32 a, TColor32 b, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8)
    if (std::abs(int(a >> shift & 255) - int(b >> shift & 255)) > tolerance) return false;
  return true;
}

std::string PixelsRgba(TImage* image) {
  TBitmap* b = image->GetBitmap();
  std::string out;
  for (int32_t y = 0; y < b->Height; y++)
    for (int32_t x = 0; x < b->Width; x++) {
      const TFColorA p = Pixel(image, x, y);
      out += {char(p.R), char(p.G), char(p.B), char(p.A)};
    }
  return out;
}

// A description whose three states differ: a grey rounded face, a lighter hover face with a
// vertical gradient, a pressed face with a red border and a three-colour horizontal fill.
const char16_t* kThreeStates =
    u"{Name:\"three\","
    u"None:{Border:{Radius:0.5,Width:0.05,Color:\"FF404040\"},FillColor:{FillType:0,Color1:\"FFC0C0C0\"}},"
    u"Hot:{Border:{Radius:0.5,Width:0.05,Color:\"FF404040\"},FillColor:{FillType:1,Color1:\"FFFFFFFF\","
    u"Color2:\"FF808080\"}},"
    u"Pressed:{Border:{Radius:0.5,Width:0.1,Color:\"FF0000FF\"},FillColor:{FillType:4,Color1:\"FF000000\","
    u"Color2:\"FF000000\",Color3:\"FFFFFFFF\"}}}";

// ---- the wizard generator -----------------------------------------------------------------------

TEST(ButtonWizard, ColourTextsAreAlphaBlueGreenRedPairs) {
  const struct {
    const char16_t* Text;
    TColor32 Argb;
  } cases[] = {
      {u"80000000", 0x80000000u}, {u"FF0000FF", 0xFFFF0000u}, {u"FF00FF00", 0xFF00FF00u},
      {u"ff123456", 0xFF563412u}, {u"FFzz00FF", 0xFFFF0000u},  // a pair that is not hexadecimal is 0
      {u"FF", 0xFF000000u},       {u"", 0},                     // missing pairs are 0
  };
  for (const auto& c : cases) EXPECT_EQ(ReadWizardColor(c.Text), c.Argb) << UToUtf8(c.Text);
}

TEST(ButtonWizard, MissingMembersTakeTheirDefaultsAndBadJsonKeepsTheStates) {
  auto g = MakeRef<TButtonGenerator>();
  // Construction: every state is the grey default.
  for (int32_t i = 0; i < 3; i++) {
    EXPECT_DOUBLE_EQ(g->State(i).Radius, 0.1);
    EXPECT_EQ(g->State(i).Color1, 0xFF808080u);
  }
  g->LoadFromJSON(u"{Name:\"n\",None:{Border:{Radius:0.25,Width:0.5,Color:\"FF0000FF\"},"
                  u"FillColor:{FillType:2,Color1:\"FF00FF00\"}}}");
  EXPECT_EQ(g->Name, u"n");
  EXPECT_DOUBLE_EQ(g->Normal.Radius, 0.25);
  EXPECT_EQ(g->Normal.Color, 0xFFFF0000u);
  EXPECT_EQ(g->Normal.FillType, bft_Vertical3);
  EXPECT_EQ(g->Normal.Color1, 0xFF00FF00u);
  EXPECT_EQ(g->Normal.Color2, 0xFF808080u);
  // A missing "Hot" is all defaults of a state object, not a copy of the normal state.
  EXPECT_EQ(g->Hover.Radius, 0);
  EXPECT_EQ(g->Hover.Width, 0);
  EXPECT_EQ(g->Hover.Color, 0u);
  EXPECT_EQ(g->Hover.FillType, bft_Solid);
  EXPECT_EQ(g->Hover.Color1, 0xFF808080u);
  EXPECT_TRUE(g->Hover.RadiusDiffers && g->Hover.ColorDiffers && g->Hover.FillDiffers);
  // Text that is not JSON leaves everything as it was.
  g->LoadFromJSON(u"{None:");
  EXPECT_DOUBLE_EQ(g->Normal.Radius, 0.25);
  EXPECT_EQ(g->Name, u"n");
  // The default inset: 400 x 0.05 / 4 + 400 x 0.1 / 2 = 25.
  auto d = MakeRef<TButtonGenerator>();
  const TRect r = d->GetContentRect(0);
  EXPECT_EQ(r, (TRect{25, 25, 1175, 375}));
}

TEST(ButtonWizard, FacesArePaintedAtTheBaseSize) {
  auto g = MakeRef<TButtonGenerator>();
  // Radius 0, width 0: the fill reaches every edge of the 1200 x 400 face and no border shows.
  g->LoadFromJSON(u"{None:{Border:{Radius:0,Width:0,Color:\"FF0000FF\"},FillColor:{Color1:\"FF00FF00\"}}}");
  Ref<TImage> flat = g->Render(0);
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->Params.Size, (TPoint{1202, 402}));
  for (TPoint p : {TPoint{0, 0}, TPoint{1199, 0}, TPoint{0, 399}, TPoint{1199, 399}, TPoint{600, 200}})
    EXPECT_EQ(Argb(Pixel(flat.get(), p.X, p.Y)), 0xFF00FF00u) << p.X << "," << p.Y;
  EXPECT_EQ(Pixel(flat.get(), 1201, 401).A, 0);
  // Radius 1, width 0.05: semicircular ends and a 5-pixel border stroked 2.5 pixels in.
  g->LoadFromJSON(u"{None:{Border:{Radius:1,Width:0.05,Color:\"FF0000FF\"},FillColor:{Color1:\"FF00FF00\"}}}");
  Ref<TImage> round = g->Render(0);
  EXPECT_EQ(Pixel(round.get(), 10, 10).A, 0) << "outside the rounded end";
  EXPECT_EQ(Argb(Pixel(round.get(), 600, 2)), 0xFFFF0000u) << "the border at the top";
  EXPECT_EQ(Argb(Pixel(round.get(), 600, 200)), 0xFF00FF00u);
  EXPECT_EQ(Argb(Pixel(round.get(), 3, 200)), 0xFFFF0000u) << "the border at the left end";
  EXPECT_EQ(Argb(Pixel(round.get(), 600, 0)), 0xFFFF0000u) << "the stroke reaches the face's top";
  EXPECT_EQ(Argb(Pixel(round.get(), 600, 5)), 0xFF00FF00u) << "and is 5 pixels wide";
  // Gradients run from Color1 to Color2, Color3 in the middle.
  g->LoadFromJSON(kThreeStates);
  Ref<TImage> hover = g->Render(1), pressed = g->Render(2);
  EXPECT_TRUE(NearArgb(Argb(Pixel(hover.get(), 600, 12)), 0xFFFAFAFAu, 6));
  EXPECT_TRUE(NearArgb(Argb(Pixel(hover.get(), 600, 388)), 0xFF858585u, 6));
  EXPECT_TRUE(NearArgb(Argb(Pixel(pressed.get(), 600, 200)), 0xFFFFFFFFu, 3));
  EXPECT_TRUE(NearArgb(Argb(Pixel(pressed.get(), 250, 200)), 0xFF6A6A6Au, 4));
  // An index outside the three states paints the normal one.
  EXPECT_EQ(PixelsRgba(g->Render(7).get()), PixelsRgba(g->Render(0).get()));
}

// ---- names and the slide host's router ----------------------------------------------------------

TEST(ButtonProducer, FaceNamesReadBackWithMalformedNumbersAsZero) {
  EXPECT_EQ(BuildButtonImageName(1, 600, -20, 5, 0, u"CustomBtn:{a:1}"), u"Button: 1:600:-20:5:0:CustomBtn:{a:1}");
  const struct {
    const char16_t* Name;
    TButtonImageName Expected;
  } cases[] = {
      {u"Button: 2:600:-20:5:7:Aqua", {2, 600, -20, 5, 7, u"Aqua"}},
      {u"Button: 0:x:1e3::9:CustomBtn:{a:\"b:c\"}", {0, 0, 0, 0, 9, u"CustomBtn:{a:\"b:c\"}"}},
      {u"Button: 1:2", {1, 2, 0, 0, 0, u""}},
  };
  for (const auto& c : cases) {
    TButtonImageName n;
    ParseButtonImageName(c.Name, n);
    EXPECT_EQ(n.State, c.Expected.State) << UToUtf8(c.Name);
    EXPECT_EQ(n.Width, c.Expected.Width) << UToUtf8(c.Name);
    EXPECT_EQ(n.Hue, c.Expected.Hue) << UToUtf8(c.Name);
    EXPECT_EQ(n.Saturation, c.Expected.Saturation) << UToUtf8(c.Name);
    EXPECT_EQ(n.Lightness, c.Expected.Lightness) << UToUtf8(c.Name);
    EXPECT_EQ(n.Skin, c.Expected.Skin) << UToUtf8(c.Name);
  }
  int32_t state = -1;
  UString json;
  ParseCustomButtonName(u"CustomBtn:2:{a:\"x:y\"}", state, json);
  EXPECT_EQ(state, 2);
  EXPECT_EQ(json, u"{a:\"x:y\"}");
}

TEST(ButtonProducer, TheHostRoutesBothPrefixesAndCapsSizesBeforeAllocating) {
  qeltest::ButtonTestHost t;
  Ref<TImage> wizard = t.Host->GetNamedImage(UString(u"CustomBtn:1:") + kThreeStates);
  ASSERT_TRUE(wizard);
  EXPECT_EQ(wizard->Params.Size, (TPoint{1202, 402}));
  EXPECT_EQ(t.Host->ButtonProducerHost()->Count(), 0) << "a wizard face never reaches the producers";
  // An unknown skin makes an unloaded producer, which renders nothing.
  EXPECT_FALSE(t.Host->GetNamedImage(u"Button: 0:100:0:0:0:Nowhere"));
  qeltest::AddTinySkin(t, "CapSkin");
  TButtonProducer* p = t.Host->FindButtonProducer(u"CapSkin");
  p->LoadFromStream(*t.Accessor->OpenStream(u"/skins/CapSkin/btn.ini"), u"CapSkin");
  EXPECT_TRUE(t.Host->GetNamedImage(u"Button: 0:100:0:0:0:CapSkin"));
  for (const char16_t* name : {u"Button: 0:2000000000:0:0:0:CapSkin", u"Button: 0:0:0:0:0:CapSkin",
                               u"Button: 0:-5:0:0:0:CapSkin", u"Button: 0:1000000:0:0:0:CapSkin"})
    EXPECT_FALSE(t.Host->GetNamedImage(name)) << UToUtf8(name);
}

// ---- preset skins -------------------------------------------------------------------------------

TEST(ButtonProducer, PresetFacesStretchSidewaysByRepeatingOneColumn) {
  qeltest::ButtonTestHost t;
  qeltest::AddTinySkin(t, "Tiny", "Color=255,255,0\nBtnOffset=20\nBtnMinWidth=150\nFiltering=bilinear\n");
  TButtonProducer* p = t.Host->FindButtonProducer(u"Tiny");
  ASSERT_TRUE(p->LoadFromStream(*t.Accessor->OpenStream(u"/skins/Tiny/btn.ini"), u"Tiny"));
  EXPECT_EQ(p->SkinWidth, 300);
  EXPECT_EQ(p->SkinHeight, 60);
  EXPECT_EQ(p->TextColor, MakeFColor(255, 255, 0));
  EXPECT_EQ(p->BtnOffset, 20);
  EXPECT_EQ(p->BtnMinWidth, 150);
  EXPECT_EQ(p->Filtering, 1);
  EXPECT_EQ(p->Parts[2][bp_Center].Name, u"click.png");
  for (int32_t state = 0; state < 3; state++) {
    Ref<TImage> face = p->RenderFace(state, false, 100, 0, 0, 0);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->Params.Name, BuildButtonImageName(state, 100, 0, 0, 0, u"Tiny"));
    EXPECT_EQ(face->Params.Size, (TPoint{100, 60}));
    for (int32_t y : {0, 9, 10, 30, 49, 50, 59})
      for (int32_t x = 0; x < 100; x++) {
        // 20 columns left as they are, column 20 across the middle, the last 20 from 280 on.
        const int32_t sx = x < 20 ? x : x < 80 ? 20 : 280 + (x - 80);
        const TFColorA px = Pixel(face.get(), x, y);
        ASSERT_EQ(px.B | px.G << 8, sx) << state << ": " << x << "," << y;
        ASSERT_EQ(px.R, y);
        ASSERT_EQ(px.A, state + 1);
      }
  }
  // A face narrower than the two sides together keeps what fits, never writes outside.
  Ref<TImage> narrow = p->RenderFace(0, false, 30, 0, 0, 0);
  EXPECT_EQ(narrow->Params.Size, (TPoint{30, 60}));
  // A shift of hue, saturation or lightness changes the copied pixels; none leaves them.
  Ref<TImage> shifted = p->RenderFace(0, false, 100, 0, 0, -50);
  EXPECT_LT(Pixel(shifted.get(), 90, 40).R, Pixel(p->RenderFace(0, false, 100, 0, 0, 0).get(), 90, 40).R);
}

TEST(ButtonProducer, AWrongSizedOrMissingPictureGivesThePlaceholderForItsStateOnly) {
  qeltest::ButtonTestHost t;
  qeltest::AddTinySkin(t, "Odd");
  t.AddPicture(u"/skins/Odd/hover.png", qeltest::TaggedPicture(299, 60, 2));
  t.Source->Files[u"/skins/Odd/btn.ini"] += "[ClickState]\nCenter=gone.png,20,10,280,50\n";
  TButtonProducer* p = t.Host->FindButtonProducer(u"Odd");
  ASSERT_TRUE(p->LoadFromStream(*t.Accessor->OpenStream(u"/skins/Odd/btn.ini"), u"Odd"));
  Ref<TImage> normal = p->RenderFace(0, false, 100, 0, 0, 0);
  EXPECT_EQ(normal->Params.Size, (TPoint{100, 60}));
  for (int32_t state : {1, 2}) {
    Ref<TImage> face = p->RenderFace(state, false, 100, 0, 0, 0);
    ASSERT_TRUE(face);
    EXPECT_NE(face->Params.Size, (TPoint{100, 60})) << state;
    // Yellow text on blue.
    EXPECT_EQ(Argb(Pixel(face.get(), 0, 0)), 0xFF0000FFu) << state;
  }
  // Rectangles at the ends of the integer range are clipped, never overflow.
  qeltest::AddTinySkin(t, "Wild");
  t.Source->Files[u"/skins/Wild/btn.ini"] +=
      "[NormalState]\nRight=normal.png,-2147483648,10,300,50\nBottom=normal.png,20,-2147483648,280,60\n"
      "Center=normal.png,2147483647,-5,280,50\n";
  TButtonProducer* wild = t.Host->FindButtonProducer(u"Wild");
  ASSERT_TRUE(wild->LoadFromStream(*t.Accessor->OpenStream(u"/skins/Wild/btn.ini"), u"Wild"));
  // Nor are they walked a row at a time: the face's parts pass the producer's progress once a row
  // drawn, and a part walked from the far end of the range would ask billions of times (here it is
  // stopped after 100,000).
  int64_t rows = 0;
  wild->Progress = {[](void* data, TRefObject*, bool& stop) { stop = ++*static_cast<int64_t*>(data) > 100000; }, &rows};
  for (bool custom : {false, true}) {
    Ref<TImage> clipped = wild->RenderFace(0, custom, 100, 0, 0, 0);
    ASSERT_TRUE(clipped);
    EXPECT_EQ(clipped->Params.Size, (TPoint{100, 60}));
  }
  EXPECT_LE(rows, 2 * 9 * 60);
  // A description without keys loads, and renders the placeholder.
  auto empty = MakeRef<TIniFile>();
  auto blank = MakeRef<TButtonProducer>();
  blank->LoadDescription(empty.get());
  EXPECT_TRUE(blank->Loaded);
  Ref<TImage> face = blank->RenderFace(0, false, 100, 0, 0, 0);
  ASSERT_TRUE(face);
  EXPECT_EQ(Argb(Pixel(face.get(), 0, 0)), 0xFF0000FFu);
}

// After the unit's end the picture cache is gone: a face is the "FileOpenError" placeholder.
TEST(ButtonProducer, WithoutThePictureCacheAFaceIsThePlaceholder) {
  qeltest::ButtonTestHost t;
  qeltest::AddTinySkin(t, "Gone");
  TButtonProducer* p = t.Host->FindButtonProducer(u"Gone");
  ASSERT_TRUE(p->LoadFromStream(*t.Accessor->OpenStream(u"/skins/Gone/btn.ini"), u"Gone"));
  struct CacheGone {
    CacheGone() { ButtonGeneratorDone(); }
    ~CacheGone() { ButtonGeneratorInit(); }
  };
  {
    CacheGone gone;
    EXPECT_FALSE(ButtonPictureCacheExists());
    Ref<TImage> face = p->RenderFace(0, false, 100, 0, 0, 0);
    ASSERT_TRUE(face);
    EXPECT_EQ(Argb(Pixel(face.get(), 0, 0)), 0xFF0000FFu);
  }
  EXPECT_EQ(p->RenderFace(0, false, 100, 0, 0, 0)->Params.Size, (TPoint{100, 60}));
}

// ---- wizard skins -------------------------------------------------------------------------------

TEST(ButtonProducer, WizardFacesAreNinePatchesOfThePaintedFaceAtAnyWidth) {
  qeltest::ButtonTestHost t;
  const UString json = u"{None:{Border:{Radius:0.1,Width:0.05,Color:\"FF0000FF\"},FillColor:{Color1:\"FF00FF00\"}},"
                       u"Hot:{Border:{Radius:0.1,Width:0.05,Color:\"FF0000FF\"},FillColor:{Color1:\"FF00FFFF\"}},"
                       u"Pressed:{Border:{Radius:0.1,Width:0.05,Color:\"FF0000FF\"},FillColor:{Color1:\"FFFFFF00\"}}}";
  const UString skin = u"CustomBtn:" + json;
  TButtonProducer* p = t.Host->FindButtonProducer(skin);
  p->LoadCustom(json, t.Accessor.get());
  EXPECT_EQ(p->Name, skin);
  EXPECT_EQ(p->SkinWidth, 1202);
  EXPECT_EQ(p->SkinHeight, 402);
  const TButtonParts& n = p->Parts[0];
  EXPECT_EQ(n[bp_Left].X2, 25);
  EXPECT_EQ(n[bp_Top].Y2, 25);
  EXPECT_EQ(n[bp_Right].X2 - n[bp_Right].X1, 27);
  EXPECT_EQ(n[bp_Bottom].Y2 - n[bp_Bottom].Y1, 27);
  EXPECT_EQ(n[bp_Center].Name, u"preset_normal");
  EXPECT_EQ(p->BtnOffset, 50);
  EXPECT_EQ(p->BtnMinWidth, 100);
  const TColor32 fills[3] = {0xFF00FF00u, 0xFFFFFF00u, 0xFF00FFFFu};
  for (int32_t width : {402, 600, 2000}) {
    for (int32_t state = 0; state < 3; state++) {
      Ref<TImage> face = t.Host->GetNamedImage(BuildButtonImageName(state, width, 0, 0, 0, skin));
      ASSERT_TRUE(face) << width;
      EXPECT_EQ(face->Params.Name, BuildButtonImageName(state, width, 0, 0, 0, skin));
      EXPECT_EQ(face->Params.Size, (TPoint{width, 402}));
      EXPECT_EQ(Argb(Pixel(face.get(), width / 2, 201)), fills[state]) << width;
      // The corners keep their size: the border is 5 pixels at every width.
      EXPECT_EQ(Argb(Pixel(face.get(), width / 2, 2)), 0xFFFF0000u) << width;
      EXPECT_EQ(Argb(Pixel(face.get(), 2, 201)), 0xFFFF0000u) << width;
      EXPECT_EQ(Pixel(face.get(), 1, 1).A, 0) << "the rounded corner, " << width;
    }
  }
}

// The faces of the three states, preset and wizard, for a person to look at.
TEST(ButtonProducer, FacePicturesForReview) {
  qeltest::ButtonTestHost t;
  const std::string dir = qeltest::ReviewFolder("button-faces");
  TButtonProducer* p = t.Host->FindButtonProducer(UString(u"CustomBtn:") + kThreeStates);
  p->LoadCustom(kThreeStates, t.Accessor.get());
  const char* names[3] = {"normal", "hover", "pressed"};
  for (int32_t state = 0; state < 3; state++) {
    Ref<TImage> face = p->RenderFace(state, true, 480, 0, 0, 0);
    ASSERT_TRUE(face);
    EXPECT_TRUE(qelfx::WritePngFile(dir + "wizard-" + names[state] + ".png", face->Params.Size.X,
                                    face->Params.Size.Y, 4, PixelsRgba(face.get())));
    Ref<TImage> tinted = p->RenderFace(state, true, 480, 120, 0, 0);
    EXPECT_TRUE(qelfx::WritePngFile(dir + "wizard-hue120-" + names[state] + ".png", tinted->Params.Size.X,
                                    tinted->Params.Size.Y, 4, PixelsRgba(tinted.get())));
  }
}

// The loader and the user-interface threads ask for faces of one show at once while a skin is
// loaded again: every face comes out whole and named for what was asked.
TEST(ButtonProducerThreaded, FacesAndThePictureCacheAreSerialised) {
  qeltest::ButtonTestHost t;
  qeltest::AddTinySkin(t, "Shared");
  TButtonProducer* p = t.Host->FindButtonProducer(u"Shared");
  ASSERT_TRUE(p->LoadFromStream(*t.Accessor->OpenStream(u"/skins/Shared/btn.ini"), u"Shared"));
  const UString json = kThreeStates;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int32_t k = 0; k < 3; k++) {
    threads.emplace_back([&, k] {
      for (int32_t i = 0; i < 20; i++) {
        const int32_t width = 60 + 10 * k + i, state = i % 3;
        const UString name = BuildButtonImageName(state, width, k, 0, 0, u"Shared");
        Ref<TImage> face = TFileAccessor::GetImage(t.Accessor.get(), name);
        if (!face || face->Params.Name != name || face->Params.Size != TPoint{width, 60} ||
            Pixel(face.get(), 0, 0).A != state + 1)
          wrong++;
      }
    });
  }
  threads.emplace_back([&] {
    for (int32_t i = 0; i < 10; i++) {
      p->LoadFromStream(*t.Accessor->OpenStream(u"/skins/Shared/btn.ini"), u"Shared");
      TButtonProducer* w = t.Host->FindButtonProducer(u"CustomBtn:" + json);
      w->LoadCustom(json, t.Accessor.get());
    }
  });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
