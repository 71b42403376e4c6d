// Contour curves, the drop-shadow blur and the shadow producer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/zuExceptions.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvPixelFormat.h"
#include "slides/CurvesUnit.h"
#include "slides/DropShadow2.h"
#include "slides/zuShadowProducer2.h"

using namespace qel;

namespace {

TEST(ContourCurves, PresetTable) {
  struct Case {
    const char* Name;
    std::vector<std::pair<int, int>> Points;
  } cases[] = {
      {"Linear", {{0, 0}, {255, 255}}},
      {"Cone", {{0, 0}, {128, 255}, {255, 0}}},
      {"Cone - Inverted", {{0, 255}, {128, 0}, {255, 255}}},
      {"Cove - Deep", {{1, 63}, {148, 110}, {192, 255}}},
      {"Cove - Shallow", {{0, 127}, {83, 174}, {128, 255}}},
      {"Gaussian", {{0, 0}, {63, 11}, {113, 63}, {146, 194}, {191, 241}, {255, 255}}},
      {"Half Round", {{0, 0}, {27, 84}, {81, 178}, {173, 236}, {255, 255}}},
      {"Ring", {{0, 0}, {86, 255}, {172, 0}, {255, 255}}},
      {"Ring - Double", {{0, 0}, {48, 255}, {105, 0}, {158, 253}, {214, 1}, {255, 255}}},
      {"Tooth", {{0, 0}, {64, 127}, {128, 1}, {193, 127}, {255, 0}}},
  };
  for (int32_t i = 0; i < kContourPresetCount; i++) {
    TCurvesData c;
    c.LoadPreset(i);
    EXPECT_EQ(c.Index, i);
    EXPECT_EQ(c.Name, cases[i].Name);
    const auto& pts = cases[i].Points;
    EXPECT_EQ(c.Points.size(), pts.size() - 2) << i;
    // The curve passes exactly through its points and is flat beyond the end points.
    for (auto [x, y] : pts) EXPECT_EQ(c.Value(uint8_t(x)), y) << c.Name << " at " << x;
    for (int32_t x = 0; x < pts.front().first; x++) EXPECT_EQ(c.Value(uint8_t(x)), pts.front().second) << c.Name;
    for (int32_t x = pts.back().first; x < 256; x++) EXPECT_EQ(c.Value(uint8_t(x)), pts.back().second) << c.Name;
  }
  TCurvesData linear;
  linear.LoadPreset(0);
  for (int32_t x = 0; x < 256; x++) EXPECT_EQ(linear.Value(uint8_t(x)), x);
  // Cone: mid levels near full, full alpha at 0: the ring-shaped shadow.
  TCurvesData cone;
  cone.LoadPreset(1);
  EXPECT_GT(cone.Value(100), 190);
  EXPECT_GT(cone.Value(160), 190);
  EXPECT_LT(cone.Value(250), 15);
  // Between the points: the spline evaluated directly at each step rather than by differences.
  for (auto [x, y] : {std::pair{32, 83}, {64, 163}, {96, 227}, {160, 225}, {192, 160}, {224, 79}})
    EXPECT_NEAR(cone.Value(uint8_t(x)), y, 1) << x;
  TCurvesData gaussian;
  gaussian.LoadPreset(5);
  for (auto [x, y] : {std::pair{32, 3}, {90, 30}, {130, 132}, {170, 228}, {220, 250}})
    EXPECT_NEAR(gaussian.Value(uint8_t(x)), y, 1) << x;
}

TEST(ContourCurves, InvalidPresetsAndMalformedBytes) {
  // An index outside 0..9 keeps the previous table (which the next blur applies) and the points.
  TCurvesData c;
  c.LoadPreset(1);
  const auto cone = c.Table;
  for (int32_t index : {10, -1}) {
    c.LoadPreset(index);
    EXPECT_EQ(c.Index, -1);
    EXPECT_EQ(c.Name, "");
    EXPECT_EQ(c.Table, cone);
  }
  EXPECT_GT(ContourValueTable(c)[2048], 200);

  auto be = [](std::initializer_list<int> words) {
    std::vector<uint8_t> b{0, 0, 0, 0};
    for (int w : words) b.push_back(uint8_t(w >> 8)), b.push_back(uint8_t(w));
    return b;
  };
  struct Case {
    const char* What;
    std::vector<uint8_t> Bytes;
  } cases[] = {
      {"one point", be({1, 0, 0})},
      {"256 points", be({256, 0, 0, 255, 255})},
      {"first point beyond 255", be({2, 256, 0, 255, 255})},
      {"inner point beyond 255", be({3, 0, 0, 10, 300, 255, 255})},
      {"last point beyond 255", be({2, 0, 0, 255, 999})},
      {"cut short", be({3, 0, 0, 10})},
      {"empty", {}},
  };
  for (const Case& k : cases) {
    TCurvesData d;
    d.LoadPreset(1);
    TPresetReader reader(k.Bytes);
    d.ReadName(reader);
    d.ReadCurve(reader);
    for (int32_t x = 0; x < 256; x++) ASSERT_EQ(d.Value(uint8_t(x)), x) << k.What;
    EXPECT_TRUE(d.Points.empty()) << k.What;
  }
  // Name lengths outside 0..999,999, or running past the end, read as no name.
  for (int32_t n : {-1, 1000000, 50}) {
    std::vector<uint8_t> b{uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24), 'a', 'b'};
    TCurvesData d;
    d.Name = "old";
    TPresetReader reader(b);
    d.ReadName(reader);
    EXPECT_EQ(d.Name, "") << n;
  }
}

TEST(ContourCurves, ValueTableOfTheResampler) {
  TCurvesData c;
  c.LoadPreset(0);
  EXPECT_TRUE(ContourValueTable(c).empty());
  c.LoadPreset(1);
  const std::vector<uint8_t> t = ContourValueTable(c);
  ASSERT_EQ(t.size(), 4096u);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[4095], c.Value(255));
  EXPECT_EQ(t[2056], 255);  // level 128 sits at 128 x 4095 / 255
  c.LoadPreset(4);
  EXPECT_EQ(ContourValueTable(c)[0], 127);
}

Ref<TSysBitmap> Silhouette(int32_t w, int32_t h, int32_t inset) {
  Ref<TSysBitmap> b = CreateSysBitmap(w, h, pfA8R8G8B8);
  b->FillRect(b->BoundsRect(), 0);
  b->FillRect({inset, inset, w - inset, h - inset}, 0xFF000000);
  return b;
}

TEST(DropShadow, PadsAndSizesFollowTheRadius) {
  struct Case {
    double ProducerRadius;
    int32_t W, H;
    int32_t MaskW, MaskH, SmallW, SmallH;
  } cases[] = {
      {4, 100, 50, 124, 74, 26, 16},  // Radius 5, pad round(12.5) = 12
      {0, 10, 10, 14, 14, 15, 15},    // Radius 1, pad round(2.5) = 2
      {-1, 10, 10, 14, 14, 15, 15},   // Radius 0 is raised to 1
      {-7, 10, 10, 14, 14, 15, 15},
  };
  for (const Case& c : cases) {
    Ref<TDropShadow> d = MakeRef<TDropShadow>();
    d->SetRadius(c.ProducerRadius);
    Ref<TSysBitmap> s = Silhouette(c.W, c.H, 0);
    d->Execute(s.get());
    ASSERT_NE(d->Mask, nullptr);
    EXPECT_EQ(d->Mask->Width, c.MaskW) << c.ProducerRadius;
    EXPECT_EQ(d->Mask->Height, c.MaskH) << c.ProducerRadius;
    EXPECT_EQ(d->Small->Width, c.SmallW) << c.ProducerRadius;
    EXPECT_EQ(d->Small->Height, c.SmallH) << c.ProducerRadius;
    EXPECT_EQ(d->Mask->PixelFormat->BytesPerPixel, 1);
  }
  // Sources of other than 1 or 4 bytes per pixel are refused.
  Ref<TSysBitmap> rgb = CreateSysBitmap(8, 8, pfR8G8B8);
  EXPECT_THROW(MakeRef<TDropShadow>()->Execute(rgb.get()), EAssertionFailed);
  // A radius no picture could hold answers no mask rather than allocating.
  Ref<TDropShadow> huge = MakeRef<TDropShadow>();
  huge->SetRadius(1e7);
  huge->Execute(Silhouette(8, 8, 0).get());
  EXPECT_EQ(huge->Mask, nullptr);
}

TEST(DropShadow, BlursTheAlphaAndAppliesTheContour) {
  Ref<TSysBitmap> s = Silhouette(80, 80, 10);
  Ref<TDropShadow> d = MakeRef<TDropShadow>();
  d->SetRadius(3);  // Radius 4, pad 10
  d->Execute(s.get());
  TSysBitmap* m = d->Mask.get();
  ASSERT_EQ(m->Width, 100);
  EXPECT_GE(m->Row8(50)[50], 250);  // deep inside the silhouette
  EXPECT_EQ(m->Row8(2)[2], 0);      // far outside
  // Across the edge at x = 20 the alpha rises without steps, and both sides mirror (within the
  // few levels the top-left anchored reduction grid makes them differ).
  for (int32_t x = 12; x < 30; x++) EXPECT_LE(m->Row8(50)[x - 1], m->Row8(50)[x]) << x;
  EXPECT_GT(m->Row8(50)[20], 60);
  EXPECT_LT(m->Row8(50)[20], 200);
  for (int32_t x = 0; x < 100; x++) EXPECT_NEAR(m->Row8(50)[x], m->Row8(50)[99 - x], 4) << x;
  // An 8-bit silhouette blurs the same way.
  Ref<TSysBitmap> gray = CreateSysBitmap(80, 80, pfA8);
  for (int32_t y = 0; y < 80; y++)
    for (int32_t x = 0; x < 80; x++) gray->Row8(y)[x] = s->Row32(y)[x].A;
  Ref<TDropShadow> g = MakeRef<TDropShadow>();
  g->SetRadius(3);
  g->Execute(gray.get());
  for (int32_t x = 0; x < 100; x++) EXPECT_EQ(g->Mask->Row8(50)[x], m->Row8(50)[x]);
  // Cone: the full inside becomes transparent and the edge a ring.
  Ref<TDropShadow> cone = MakeRef<TDropShadow>();
  cone->Curves.LoadPreset(1);
  cone->SetRadius(3);
  cone->Execute(s.get());
  EXPECT_LE(cone->Mask->Row8(50)[50], 10);
  EXPECT_GE(cone->Mask->Row8(50)[20], 200);
}

TEST(ShadowProducer, WritesOneColourWithTheBlurredAlpha) {
  Ref<TImage> image = ImageFromBitmap(Ref<TBitmap>(Silhouette(60, 40, 8)), u"silhouette");
  int32_t rows = 0;
  auto count = [&rows](TRefObject*, bool&) { rows++; };
  Ref<TShadowProducer> p = MakeRef<TShadowProducer>(TShadowProgress::Callable(&count));
  p->Radius = 2;
  p->Color = 0x80102030;
  Ref<TImage> shadow = p->Process(image.get());
  ASSERT_NE(shadow, nullptr);
  EXPECT_EQ(shadow->Params.Name, u"silhouette");
  TSysBitmap* b = As<TSysBitmap>(shadow->GetBitmap());
  ASSERT_EQ(b->Width, 60 + 2 * 8);  // Radius 3, pad round(7.5) = 8
  const TFColorA corner = b->Row32(0)[0], centre = b->Row32(28)[38];
  EXPECT_EQ(corner.A, 0);
  EXPECT_EQ(centre.A, 0x80);
  for (const TFColorA& c : {corner, centre}) {
    EXPECT_EQ(c.R, 0x10);
    EXPECT_EQ(c.G, 0x20);
    EXPECT_EQ(c.B, 0x30);
  }
  EXPECT_EQ(p->DropShadow->Radius, 3);
  EXPECT_GE(rows, b->Height);  // the copy's rows and the colouring's
  EXPECT_THROW(p->Process(nullptr), EAssertionFailed);
}

TEST(ShadowProducer, PathParts) {
  struct Case {
    const char16_t* Path;
    const char16_t* Last;
    const char16_t* ParentKept;
    const char16_t* Parent;
  } cases[] = {
      {u"a\\b\\c\\", u"c", u"a\\b\\", u"a\\b"},
      {u"a/b/c", u"c", u"a/b/", u"a/b"},
      {u"a\\b/c/", u"c", u"a\\b/", u"a\\b"},
      {u"name", u"name", u"", u""},
      {u"name/", u"name", u"", u""},
      {u"/x", u"x", u"/", u""},
      {u"", u"", u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LastPathPart(c.Path), c.Last) << UToUtf8(c.Path);
    EXPECT_EQ(ParentPath(c.Path, true), c.ParentKept) << UToUtf8(c.Path);
    EXPECT_EQ(ParentPath(c.Path, false), c.Parent) << UToUtf8(c.Path);
  }
}

}  // namespace
