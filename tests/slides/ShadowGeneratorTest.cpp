#include "slides/ShadowGenerator2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/ReviewFolder.h"
#include "common/ScopedHook.h"
#include "foundation/zuExceptions.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvPixelFormat.h"
#include "qelfx/PngFile.h"
#include "slides/GeneratorTestHost.h"

using namespace qel;

namespace {

TShadowParams Rect(float right, float bottom, float margin, float size = 16) {
  TShadowParams p;
  p.SetRect(0, 0, right, bottom);
  p.SetMargins(margin, margin);
  p.SetSize(size);
  return p;
}

// An opaque disc of radius r in the middle of a transparent w x h picture, 32-bit.
Ref<TSysBitmap> Disc(int32_t w, int32_t h, float r) {
  Ref<TSysBitmap> b = CreateSysBitmap(w, h, pfA8R8G8B8);
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) {
      const float dx = float(x) - float(w - 1) / 2, dy = float(y) - float(h - 1) / 2;
      b->Row32(y)[x] = {0, 0, 0, uint8_t(dx * dx + dy * dy <= r * r ? 255 : 0)};
    }
  return b;
}

TSysBitmap* Bits(TImage* image) { return As<TSysBitmap>(image->GetBitmap()); }

TEST(ShadowParams, CanonicalNamesAndTheirReading) {
  TShadowParams p = Rect(400, 300, 50);
  p.Source = u"img.png";
  EXPECT_EQ(UToUtf8(ShadowImageName(p)), "Shadow: 0:0:400:300:50:50:255:16:0:8:255:255:0:0:img.png");
  p.SetRect(1.5f, 33.333f, 400, 300);
  p.SetSize(12.25f);
  p.SetIsText(true);
  p.SetContour(7);
  p.SetMipLevel(2);
  EXPECT_EQ(UToUtf8(p.Text()), "Shadow: 1.5:33.33:400:300:50:50:255:12.25:7:8:255:255:2:1");

  struct Case {
    const char16_t* Name;
    uint8_t FillAlpha, GradientMode;
    bool IsText;
    const char16_t* Source;
  } cases[] = {
      {u"Shadow: 0:0:4:3:0:0:x:16:0::0:0:0:1:C:\\pics\\a.png", 255, 8, true, u"C:\\pics\\a.png"},
      {u"Shadow: 0:0:4:3:0:0:7:16:0:3:0:0:0:1 :N\\A", 7, 3, false, u"N\\A"},
      {u"Shadow: 0:0:4:3:0:0:999:16:0:-4:0:0:0:0:a", 255, 0, false, u"a"},
      {u"Shadow: 1:2", 255, 8, false, u""},
  };
  for (const Case& c : cases) {
    TShadowParams r;
    ParseShadowName(c.Name, r);
    EXPECT_EQ(r.FillAlpha, c.FillAlpha) << UToUtf8(c.Name);
    EXPECT_EQ(r.GradientMode, c.GradientMode) << UToUtf8(c.Name);
    EXPECT_EQ(r.IsText, c.IsText) << UToUtf8(c.Name);
    EXPECT_EQ(r.Source, c.Source) << UToUtf8(c.Name);
  }
  // Written and read back, a name is the same name.
  TShadowParams back;
  p.Source = u"x:y";
  ParseShadowName(ShadowImageName(p), back);
  EXPECT_EQ(ShadowImageName(back), ShadowImageName(p));
}

TEST(ShadowParams, SizeReduction) {
  struct Case {
    float W, H;
    double Factor;
    int32_t Levels;
    float OutW, OutH;
  } cases[] = {
      {500, 400, 1, 0, 500, 400},         {2000, 1000, 2, 1, 1000, 500},  {836, 836, 1, 0, 836, 836},
      {837, 837, 2, 1, 418.5f, 418.5f},  {20000, 10, 2, 1, 10000, 5},    {30000, 30000, 64, 6, 468.75f, 468.75f},
  };
  for (const Case& c : cases) {
    float w = c.W, h = c.H;
    int32_t levels = -1;
    EXPECT_EQ(ReduceShadowSize(w, h, levels), c.Factor) << c.W;
    EXPECT_EQ(levels, c.Levels) << c.W;
    EXPECT_EQ(w, c.OutW) << c.W;
    EXPECT_EQ(h, c.OutH) << c.W;
  }
  float inf = INFINITY, one = 1;
  int32_t levels = 0;
  EXPECT_EQ(ReduceShadowSize(inf, one, levels), 1);  // refused by callers, never looped on
}

TEST(ShadowParams, GradientModes) {
  // A 4 x 4 canvas from a = 0 to b = 255 (mode 5: 0, 63, 127, 191 from the top); the integer
  // division truncates toward zero also when the alpha falls.
  struct Case {
    uint8_t Mode, From, To;
    int32_t X, Y, Alpha;
  } cases[] = {
      {5, 0, 255, 0, 0, 0},    {5, 0, 255, 3, 1, 63},   {5, 0, 255, 0, 2, 127},  {5, 0, 255, 2, 3, 191},
      {4, 0, 255, 0, 0, 191},  {4, 0, 255, 0, 3, 0},    {6, 0, 255, 3, 0, 191},  {7, 0, 255, 3, 0, 0},
      {0, 0, 255, 1, 2, 95},   {1, 0, 255, 1, 2, 127},  {2, 0, 255, 3, 3, 0},    {3, 0, 255, 0, 0, 95},
      {8, 40, 255, 2, 2, 40},  {9, 0, 255, 2, 2, 77},   {5, 255, 0, 0, 1, 192},  {0, 200, 100, 3, 3, 125},
  };
  for (const Case& c : cases) {
    Ref<TSysBitmap> canvas = CreateSysBitmap(4, 4, pfA8R8G8B8);
    canvas->FillRect(canvas->BoundsRect(), 77u << 24);
    TShadowParams p;
    p.SetGradientMode(c.Mode);
    p.SetGradientFrom(c.From);
    p.SetGradientTo(c.To);
    FillShadowGradient(canvas.get(), p);
    EXPECT_EQ(canvas->Row32(c.Y)[c.X].A, c.Alpha) << int(c.Mode) << " at " << c.X << "," << c.Y;
  }
}

TEST(ShadowGenerator, SizesAndPadsOfTheExamples) {
  qeltest::GeneratorTestHost t;
  struct Case {
    TShadowParams P;
    int32_t W, H;
  } cases[] = {
      {Rect(400, 300, 50), 500 + 2 * 42, 400 + 2 * 42},  // radius 17: pad round(42.5) = 42
      {Rect(2000, 1000, 0), 1000 + 2 * 22, 500 + 2 * 22},  // halved: radius 8 + 1, pad round(22.5)
      {Rect(10, 10, 0, 0), 10 + 2 * 2, 10 + 2 * 2},
  };
  for (const Case& c : cases) {
    Ref<TImage> s = MakeRef<TShadowGenerator>()->Generate(c.P, t.Accessor.get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetBitmap()->Width, c.W);
    EXPECT_EQ(s->GetBitmap()->Height, c.H);
    EXPECT_EQ(s->Params.Name, ShadowImageName(c.P));
  }
  // The plain rectangle is opaque inside the margins; the shadow is white, its alpha blurred.
  Ref<TImage> s = MakeRef<TShadowGenerator>()->Generate(Rect(400, 300, 50), t.Accessor.get());
  const TFColorA centre = Bits(s.get())->Row32(242)[292], corner = Bits(s.get())->Row32(0)[0];
  EXPECT_EQ(centre.A, 255);
  EXPECT_EQ(corner.A, 0);
  EXPECT_EQ(centre.R & centre.G & centre.B, 255);
}

TEST(ShadowGenerator, SilhouettesFromPictures) {
  qeltest::GeneratorTestHost t;
  t.Add(u"disc.png", Disc(64, 64, 20));
  TShadowParams p = Rect(64, 64, 0, 4);
  p.Source = u"disc.png";
  Ref<TImage> s = MakeRef<TShadowGenerator>()->Generate(p, t.Accessor.get());
  ASSERT_NE(s, nullptr);
  TSysBitmap* b = Bits(s.get());
  const int32_t pad = (b->Width - 64) / 2;  // radius 5: pad 12
  EXPECT_EQ(pad, 12);
  EXPECT_GE(b->Row32(32 + pad)[32 + pad].A, 250);  // inside the disc
  EXPECT_EQ(b->Row32(pad + 2)[pad + 2].A, 0);      // the picture's transparent corner
  // With margins and a margin alpha the cut sits inside the canvas and the margins show.
  p.SetMargins(40, 40);
  p.SetFillAlpha(128);
  Ref<TImage> m = MakeRef<TShadowGenerator>()->Generate(p, t.Accessor.get());
  TSysBitmap* mb = Bits(m.get());
  EXPECT_EQ(mb->Width, 144 + 24);
  EXPECT_NEAR(mb->Row32(84)[32].A, 128, 2);
  EXPECT_GE(mb->Row32(84)[84].A, 250);
  // A part of the picture: the rectangle's left half only.
  TShadowParams half = Rect(32, 64, 0, 0);
  half.Source = u"disc.png";
  Ref<TImage> h = MakeRef<TShadowGenerator>()->Generate(half, t.Accessor.get());
  EXPECT_EQ(Bits(h.get())->Width, 32 + 4);
  EXPECT_GE(Bits(h.get())->Row32(34)[26].A, 250);
  EXPECT_LT(Bits(h.get())->Row32(34)[35].A, 128);  // the cut ends at the disc's middle
  // A mip level the picture does not have makes no shadow.
  half.SetMipLevel(9);
  EXPECT_EQ(MakeRef<TShadowGenerator>()->Generate(half, t.Accessor.get()), nullptr);
}

TEST(ShadowGenerator, NamedSizesAreCappedBeforeAllocation) {
  qeltest::GeneratorTestHost t;
  for (const char16_t* name : {
           u"Shadow: 0:0:100000:10:0:0:255:16:0:8:255:255:0:0:N\\A",
           u"Shadow: 0:0:30000:30000:0:0:255:16:0:8:255:255:0:0:N\\A",
           u"Shadow: 0:0:10:10:0:0:255:100000000:0:8:255:255:0:0:N\\A",
           u"Shadow: 0:0:1e999:10:0:0:255:16:0:8:255:255:0:0:N\\A",
           u"Shadow: 0:0:-10:10:0:0:255:16:0:8:255:255:0:0:N\\A",
           u"Shadow: 0:0:10:10:0:0:255:16:0:8:255:255:0:0:N\\A",
       }) {
    const bool small = std::u16string_view(name).find(u"0:0:10:10:0:0:255:16:") != std::u16string_view::npos;
    EXPECT_EQ(t.Host->GetNamedImage(name) != nullptr, small) << UToUtf8(name);
  }
}

TEST(ShadowGenerator, TextShadowsPerGlyph) {
  qeltest::GeneratorTestHost t;
  t.Add(u"text.png", Disc(40, 20, 8));
  t.Add(u"g1", Disc(10, 12, 4));
  t.Add(u"g2", Disc(14, 12, 5));
  TShadowParams p = Rect(40, 20, 0, 2);
  p.SetIsText(true);
  p.Source = u"text.png";
  // Without per-glyph pictures a text shadow is one silhouette.
  Ref<TImage> single = t.Host->GetNamedImage(ShadowImageName(p));
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single->GetBitmap()->Width, 40 + 2 * 8);
  // The text pictures' unit hands the glyphs over: one shadow each, carried by a placeholder.
  static qeltest::GeneratorTestHost* current = nullptr;
  current = &t;
  qeltest::ScopedHook<TShadowGlyphSource> hook(ShadowGlyphSource, [](TImage* image, std::vector<Ref<TImage>>& glyphs) {
    if (!image || image->Params.Name != u"text.png") return false;
    for (const char16_t* g : {u"g1", u"g2"}) glyphs.push_back(TFileAccessor::GetImage(current->Accessor.get(), g));
    return true;
  });
  Ref<TShadow> shadow = CreateObjectShadow(TFileAccessor::GetImage(t.Accessor.get(), u"text.png").get(), u"text.png",
                                           p, 2, t.Accessor.get());
  ASSERT_NE(shadow->Image, nullptr);
  EXPECT_EQ(shadow->Image->GetBitmap()->Width, 16);
  ASSERT_EQ(shadow->Glyphs.size(), 2u);
  // Scale 2: blur 4, radius 5, pad 12.
  EXPECT_EQ(shadow->Glyphs[1]->Image->GetBitmap()->Width, 14 + 2 * 12);
  TGlyphShadowPlacement place;
  shadow->Glyphs[1]->GetGlyphPlacement({14, 12}, place);
  EXPECT_EQ(place.Image, shadow->Glyphs[1]->Image.get());
  EXPECT_EQ(place.Scale, 1);
  EXPECT_EQ(place.Offset.X, 12);
  EXPECT_EQ(place.Offset.Y, 12);
}

TEST(ShadowGenerator, RectanglesNormalise) {
  TShadowParams p = Rect(300, 100, 0);
  NormaliseRectParams(p);
  EXPECT_EQ(p.Right, 346);
  EXPECT_EQ(p.Bottom, 115);
  EXPECT_EQ(p.Source, kNoShadowSource);
  TShadowParams off = Rect(300, 100, 0);
  off.SetRect(5, 0, 300, 100);
  EXPECT_THROW(NormaliseRectParams(off), EAssertionFailed);
  qeltest::GeneratorTestHost t;
  EXPECT_THROW(CreateRectShadow(off, t.Accessor.get()), EAssertionFailed);
  // Every rectangle of one proportion and blur shares the one picture of about 40,000 pixels.
  Ref<TShadow> a = CreateRectShadow(Rect(300, 100, 0), t.Accessor.get());
  Ref<TShadow> b = CreateRectShadow(Rect(600, 200, 0), t.Accessor.get());
  ASSERT_NE(a->Image, nullptr);
  EXPECT_TRUE(a->Normalised);
  EXPECT_EQ(a->Image->Params.Name, b->Image->Params.Name);
  EXPECT_EQ(a->Params.Size, 16);  // restored after the name was made
  EXPECT_NE(a->Image->Params.Name.find(u":255:7.98:"), UString::npos);  // sqrt(346 x 115) x 16 / 400
}

TEST(ShadowGenerator, ReuseWhenParametersMatch) {
  qeltest::GeneratorTestHost t;
  t.Add(u"disc.png", Disc(32, 32, 10));
  Ref<TImage> source = TFileAccessor::GetImage(t.Accessor.get(), u"disc.png");
  TShadowParams p = Rect(32, 32, 4, 6);
  Ref<TShadow> s = CreateObjectShadow(source.get(), u"disc.png", p, 2, t.Accessor.get());
  EXPECT_EQ(s->Params.Source, u"disc.png");
  EXPECT_EQ(s->Params.Size, 6);  // the scale only went into the name
  EXPECT_NE(s->Image->Params.Name.find(u":12:0:8:"), UString::npos);
  EXPECT_TRUE(s->Matches(p));
  TShadowParams other = p;
  other.SetSize(7);
  EXPECT_FALSE(s->Matches(other));
  other = p;
  other.ForceRect = true;
  EXPECT_FALSE(s->Matches(other));
  // The picture cannot serve: a 24-bit picture, no name, or a forced rectangle.
  Ref<TSysBitmap> rgb = CreateSysBitmap(8, 8, pfR8G8B8);
  t.Add(u"rgb.jpg", rgb);
  Ref<TImage> photo = TFileAccessor::GetImage(t.Accessor.get(), u"rgb.jpg");
  EXPECT_EQ(CreateObjectShadow(photo.get(), u"rgb.jpg", p, 1, t.Accessor.get())->Params.Source, kNoShadowSource);
  EXPECT_EQ(CreateObjectShadow(source.get(), u"", p, 1, t.Accessor.get())->Params.Source, kNoShadowSource);
  EXPECT_EQ(CreateObjectShadow(source.get(), u"disc.png", other, 1, t.Accessor.get())->Params.Source, kNoShadowSource);

  // A normalised shadow stands for rectangles of its proportions; a parameter changed after the
  // normalised text was read is seen (the text is rebuilt, not kept from before).
  Ref<TShadow> r = CreateRectShadow(Rect(300, 100, 0), t.Accessor.get());
  TShadowParams bigger = Rect(600, 200, 0);
  EXPECT_TRUE(r->Matches(bigger));
  EXPECT_FALSE(r->Matches(Rect(300, 150, 0)));
  bigger.SetSize(30);
  EXPECT_FALSE(r->Matches(bigger));
  bigger.SetSize(16);
  EXPECT_TRUE(r->Matches(bigger));
}

TEST(ShadowGenerator, OffsetsByDistanceAndAngle) {
  struct Case {
    T3DVector X, Y;
    double Angle;
    bool Is3D;
    T3DPoint Expected;
  } cases[] = {
      {{2, 0, 0}, {0, 2, 0}, 0, false, {11, 20, 5}},       // len 2 x 10 % of 5 = 1
      {{2, 0, 0}, {0, 2, 0}, 90, false, {10, 21, 5}},
      {{0, 2, 0}, {-2, 0, 0}, 0, true, {10, 21, 5}},       // along the object's own x axis
      {{0, 2, 0}, {-2, 0, 0}, 90, true, {9, 20, 5}},
      {{8, 0, 0}, {0, 0.5f, 0}, 180, false, {9, 20, 5}},  // the axes' mean length
  };
  for (const Case& c : cases) {
    const T3DPoint o = ShadowOffset({10, 20, 5}, c.X, c.Y, c.Angle, 10, 5, c.Is3D);
    EXPECT_NEAR(o.X, c.Expected.X, 1e-5) << c.Angle;
    EXPECT_NEAR(o.Y, c.Expected.Y, 1e-5) << c.Angle;
    EXPECT_NEAR(o.Z, c.Expected.Z, 1e-5) << c.Angle;
  }
}

// Pictures to look at: a star-shaped silhouette's shadow with every contour preset, black over
// white, beside the silhouette.
TEST(ShadowGenerator, WritesReviewPictures) {
  qeltest::GeneratorTestHost t;
  constexpr int32_t kSide = 120;
  Ref<TSysBitmap> star = CreateSysBitmap(kSide, kSide, pfA8R8G8B8);
  for (int32_t y = 0; y < kSide; y++)
    for (int32_t x = 0; x < kSide; x++) {
      const float dx = float(x) - 59.5f, dy = float(y) - 59.5f;
      const float r = 30 + 18 * std::cos(5 * std::atan2(dy, dx));
      star->Row32(y)[x] = {0, 0, 0, uint8_t(dx * dx + dy * dy <= r * r ? 255 : 0)};
    }
  t.Add(u"star.png", star);
  const std::string dir = qeltest::ReviewFolder("qel-shadows");
  for (int32_t contour = 0; contour < 10; contour++) {
    TShadowParams p = Rect(kSide, kSide, 0, 12);
    p.Source = u"star.png";
    p.SetContour(contour);
    Ref<TImage> s = MakeRef<TShadowGenerator>()->Generate(p, t.Accessor.get());
    ASSERT_NE(s, nullptr);
    TSysBitmap* b = Bits(s.get());
    std::string rgb;
    for (int32_t y = 0; y < b->Height; y++)
      for (int32_t x = 0; x < b->Width; x++) {
        const char v = char(255 - b->Row32(y)[x].A);
        rgb += {v, v, v};
      }
    EXPECT_TRUE(qelfx::WritePngFile(dir + "contour-" + std::to_string(contour) + ".png", b->Width, b->Height, 3, rgb));
  }
}

}  // namespace
