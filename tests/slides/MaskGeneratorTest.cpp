#include "slides/MaskGenerator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/ReviewFolder.h"
#include "foundation/zuExceptions.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvColorUtils.h"
#include "imaging/kvPixelFormat.h"
#include "qelfx/PngFile.h"
#include "slides/GeneratorTestHost.h"
#include "slides/kvQelSlideHost.h"

using namespace qel;

namespace {

TFColor At(TImage* image, int32_t x, int32_t y) { return As<TSysBitmap>(image->GetBitmap())->Row24(y)[x]; }

TMaskParams Params(uint8_t kind, int32_t w, int32_t h, float feather, float size) {
  TMaskParams p;
  p.Kind = kind;
  p.Width = w;
  p.Height = h;
  p.Feather = feather;
  p.Size = size;
  return p;
}

Ref<TImage> Make(const TMaskParams& p) { return MakeRef<TMaskGenerator>()->Generate(p); }

void ExpectGrey(TImage* image, int32_t x, int32_t y, int expected) {
  const TFColor c = At(image, x, y);
  EXPECT_EQ(c.R, c.G);
  EXPECT_EQ(c.G, c.B);
  EXPECT_NEAR(c.R, expected, 1) << x << "," << y;
}

TEST(MaskGenerator, NamesReadWithDefaultsAndWriteCanonically) {
  struct Case {
    const char16_t* Name;
    int32_t Width, Height, Kind;
    float Feather, Size;
    bool ZeroMean;
    int32_t Direction;
  } cases[] = {
      {u"PresetedMask:1024:1024:0:50:50:0:0:0:0", 1024, 1024, 0, 50, 50, false, 0},
      {u"PresetedMask: 300: 200 :3:12.5:4:0:0:1:2", 300, 512, 3, 12.5f, 4, true, 2},
      {u"PresetedMask:", 512, 512, 0, 0, 0, false, 0},
      {u"PresetedMask:x:-:9:f:1e999:0:0:yes:1", 512, 512, 0, 0, 0, false, 1},
      {u"PresetedMask:10:10:5:1:1:0:0:1 :0", 10, 10, 0, 1, 1, false, 0},
  };
  for (const Case& c : cases) {
    TMaskParams p;
    ParseMaskName(c.Name, p);
    EXPECT_EQ(p.Width, c.Width) << UToUtf8(c.Name);
    EXPECT_EQ(p.Height, c.Height) << UToUtf8(c.Name);
    EXPECT_EQ(p.Kind, c.Kind) << UToUtf8(c.Name);
    EXPECT_EQ(p.Feather, c.Feather) << UToUtf8(c.Name);
    EXPECT_EQ(p.Size, c.Size) << UToUtf8(c.Name);
    EXPECT_EQ(p.ZeroMean, c.ZeroMean) << UToUtf8(c.Name);
    EXPECT_EQ(p.Direction, c.Direction) << UToUtf8(c.Name);
  }
  TMaskParams p = Params(mk_Waves, 300, 200, 12.5f, 4);
  p.Phase = -10;
  p.Tilt = 0.1f;
  p.ZeroMean = true;
  p.Direction = 2;
  UString text;
  MaskParamsToText(p, text);
  EXPECT_EQ(UToUtf8(text), "PresetedMask:300:200:3:12.5:4:-10:0.1000000014901161:1:2");
  TMaskParams back;
  ParseMaskName(text, back);
  EXPECT_EQ(back.Tilt, p.Tilt);
  EXPECT_EQ(back.Phase, p.Phase);
}

TEST(MaskGenerator, RoundedRectangleOfTheExample) {
  // Corner radius e = 256, soft width f = 129: the corners fade inside quarter circles of 256.
  Ref<TImage> m = Make(Params(mk_RoundRect, 1024, 1024, 50, 50));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetBitmap()->PixelFormat, pfR8G8B8);
  EXPECT_EQ(m->Params.Name, u"PresetedMask:1024:1024:0:50:50:0:0:0:0");
  ExpectGrey(m.get(), 512, 512, 255);
  ExpectGrey(m.get(), 0, 0, 0);
  ExpectGrey(m.get(), 200, 200, 255);  // 79 from the inner corner point
  ExpectGrey(m.get(), 100, 100, 38);   // 220.6 from it: inside the soft width
  ExpectGrey(m.get(), 512, 0, 0);      // the top band meets the edge at black
  ExpectGrey(m.get(), 512, 200, 255);
  // The four corners and the bands are mirror images.
  for (auto [x, y] : {std::pair{100, 100}, {30, 400}, {500, 20}, {255, 3}})
    for (auto [mx, my] : {std::pair{1023 - x, y}, {x, 1023 - y}, {1023 - x, 1023 - y}})
      EXPECT_EQ(At(m.get(), x, y).R, At(m.get(), mx, my).R) << x << "," << y;
  // Along the diagonal the corner only darkens outwards.
  for (int32_t i = 1; i < 256; i++) EXPECT_LE(At(m.get(), i - 1, i - 1).R, At(m.get(), i, i).R) << i;
}

TEST(MaskGenerator, SoftWidthsAtFeatherZero) {
  // A rectangle keeps a one-pixel soft edge (f = 1): a corner pixel 15.56 from its corner point.
  Ref<TImage> rect = Make(Params(mk_RoundRect, 64, 64, 0, 50));
  ExpectGrey(rect.get(), 5, 5, 100);
  ExpectGrey(rect.get(), 6, 6, 255);
  // An ellipse has a hard edge: every pixel black or white, the rim pixel (exactly on the
  // boundary) black and its neighbour white.
  Ref<TImage> ellipse = Make(Params(mk_Ellipse, 9, 9, 0, 0));
  for (int32_t y = 0; y < 9; y++)
    for (int32_t x = 0; x < 9; x++) EXPECT_TRUE(At(ellipse.get(), x, y).R % 255 == 0) << x << "," << y;
  ExpectGrey(ellipse.get(), 0, 4, 0);
  ExpectGrey(ellipse.get(), 1, 4, 255);
  ExpectGrey(ellipse.get(), 4, 4, 255);
}

TEST(MaskGenerator, EllipseStretchesToThePicture) {
  // 256 x 128 with feather 50: f = 32; rows are scaled by W / H so the rim follows the picture.
  Ref<TImage> m = Make(Params(mk_Ellipse, 256, 128, 50, 0));
  ExpectGrey(m.get(), 127, 0, 0);
  ExpectGrey(m.get(), 127, 10, 189);
  ExpectGrey(m.get(), 0, 63, 0);
  ExpectGrey(m.get(), 10, 63, 50);
  ExpectGrey(m.get(), 127, 63, 255);
}

TEST(MaskGenerator, NormalMaps) {
  constexpr TFColor flat{255, 128, 128};
  // Lens: flat outside its circle, leaning away from the centre inside it (red grows to the
  // left of the centre, green above it).
  Ref<TImage> lens = Make(Params(mk_Lens, 64, 64, 50, 0));
  EXPECT_EQ(At(lens.get(), 1, 1), flat);
  const TFColor left = At(lens.get(), 12, 32), up = At(lens.get(), 32, 12);
  EXPECT_GT(left.R, 140);
  EXPECT_NEAR(left.G, 128, 2);
  EXPECT_GT(up.G, 140);
  EXPECT_LT(At(lens.get(), 52, 32).R, 116);
  // Waves with ZeroMean at phase 0 are 0 at the picture's origin; along x they vary only with x.
  TMaskParams waves = Params(mk_Waves, 64, 16, 0, 2);
  waves.ZeroMean = true;
  Ref<TImage> w = Make(waves);
  EXPECT_EQ(At(w.get(), 0, 0), flat);
  EXPECT_EQ(At(w.get(), 0, 7), flat);
  EXPECT_EQ(At(w.get(), 5, 0), At(w.get(), 5, 15));
  EXPECT_NE(At(w.get(), 5, 0), flat);
  waves.Direction = 1;
  waves.Tilt = 90;
  Ref<TImage> wy = Make(waves);
  EXPECT_EQ(At(wy.get(), 3, 5), At(wy.get(), 60, 5));
  EXPECT_NE(At(wy.get(), 3, 5).G, 128);
  EXPECT_NEAR(At(wy.get(), 3, 5).R, 128, 1);  // tilted a quarter turn: all in green
  // Ripples: even sizes have a flat centre pixel, beyond the radius all is flat.
  Ref<TImage> r = Make(Params(mk_Ripples, 32, 32, 0, 3));
  EXPECT_EQ(At(r.get(), 16, 16), flat);
  EXPECT_EQ(At(r.get(), 0, 0), flat);
  EXPECT_NE(At(r.get(), 16, 10), flat);
  Ref<TImage> odd = Make(Params(mk_Ripples, 31, 31, 0, 3));
  EXPECT_NE(At(odd.get(), 15, 15), flat);
}

TEST(MaskGenerator, RefusalsAndStops) {
  EXPECT_THROW(Make(Params(5, 8, 8, 0, 0)), EAssertionFailed);
  EXPECT_EQ(Make(Params(mk_Ellipse, 0, 8, 0, 0)), nullptr);
  EXPECT_EQ(Make(Params(mk_Ellipse, 40000, 8, 0, 0)), nullptr);
  // Numbers at the edge of what a name can hold still give a picture (of defined values).
  for (uint8_t kind = mk_RoundRect; kind <= mk_Ripples; kind++)
    for (float v : {3e38f, -3e38f}) {
      TMaskParams p = Params(kind, 8, 8, v, v);
      p.Phase = p.Tilt = v;
      EXPECT_NE(Make(p), nullptr) << int(kind);
    }
  // A stop after the first row still answers the named picture; the lens then skips smoothing.
  int32_t rows = 0;
  auto stopAtOnce = [&rows](TRefObject*, bool& stop) {
    rows++;
    stop = true;
  };
  Ref<TMaskGenerator> g = MakeRef<TMaskGenerator>(TMaskProgress::Callable(&stopAtOnce));
  Ref<TImage> m = g->Generate(Params(mk_Lens, 16, 16, 0, 0));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(m->Params.Name, u"PresetedMask:16:16:2:0:0:0:0:0:0");
}

// The slide host answers "PresetedMask:" names through this unit; oversized names get nil before
// anything is allocated.
TEST(MaskGenerator, SlideHostRoutesPresetNames) {
  qeltest::GeneratorTestHost t;
  Ref<TImage> m = TFileAccessor::GetImage(t.Accessor.get(), u"PresetedMask:12:10:1:50:0:0:0:0:0");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetBitmap()->Width, 12);
  EXPECT_EQ(m->Params.Name, u"PresetedMask:12:10:1:50:0:0:0:0:0");
  EXPECT_EQ(t.Host->GetNamedImage(u"PresetedMask:100000:100000:0:0:0:0:0:0:0"), nullptr);
  EXPECT_EQ(t.Host->GetNamedImage(u"PresetedMask:-5:10:0:0:0:0:0:0:0"), nullptr);
}

// Pictures to look at: the masks and normal maps of the edge cases, as PNG files.
TEST(MaskGenerator, WritesReviewPictures) {
  const std::string dir = qeltest::ReviewFolder("qel-masks");
  struct Shot {
    const char* File;
    TMaskParams P;
  } shots[] = {
      {"roundrect-50-50.png", Params(mk_RoundRect, 256, 256, 50, 50)},
      {"roundrect-0-20.png", Params(mk_RoundRect, 256, 160, 0, 20)},
      {"ellipse-50.png", Params(mk_Ellipse, 256, 160, 50, 0)},
      {"ellipse-0.png", Params(mk_Ellipse, 256, 160, 0, 0)},
      {"lens.png", Params(mk_Lens, 256, 256, 50, 0)},
      {"waves.png", Params(mk_Waves, 256, 256, 0, 4)},
      {"ripples.png", Params(mk_Ripples, 256, 256, 0, 5)},
  };
  for (const Shot& s : shots) {
    Ref<TImage> m = Make(s.P);
    ASSERT_NE(m, nullptr);
    std::string rgb;
    for (int32_t y = 0; y < s.P.Height; y++)
      for (int32_t x = 0; x < s.P.Width; x++) {
        const TFColor c = At(m.get(), x, y);
        rgb += {char(c.R), char(c.G), char(c.B)};
      }
    EXPECT_TRUE(qelfx::WritePngFile(dir + s.File, s.P.Width, s.P.Height, 3, rgb));
  }
}

}  // namespace
