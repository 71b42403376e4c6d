/*
 * Checks time handling, the cross-fade, the random generator, the mosaic and the slide and push
 * filters against values worked out in the tests. Most tests build a filter from a recipe, draw it
 * at a chosen progress into a recording controller, and then read the recorded triangles directly
 * or through the coverage they leave on a canvas. The global random generator is shared state, so
 * tests that depend on its sequence seed it first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "EffectTestFilters.h"
#include "effects/kvShapeFilter.h"
#include "render3d/kvRandom.h"

using namespace qel;
using namespace qel::test;

namespace {

const TRect kRect{0, 0, 200, 150};

TEST(DrawFilter, InitAndSetTimeKeepTimeWithinTheDuration) {
  TAlphaFilter f;
  f.Init(kRect, 0.0f, 5.0f);
  // A zero duration gives an inverse of 0 instead of a division by zero, so progress stays 0.
  EXPECT_EQ(f.InvDuration, 0.0);
  f.SetTime(0.0f);
  EXPECT_EQ(f.Progress(), 0.0);

  f.Init(kRect, 400.0f, 5.0f);
  EXPECT_EQ(f.InvDuration, 1.0 / 400.0);
  // Times below 0 and NaN are kept as 0, times past the end as the duration, infinity included.
  struct Case {
    float given, kept;
  } cases[] = {{-3.0f, 0.0f}, {100.0f, 100.0f}, {900.0f, 400.0f}, {NAN, 0.0f}, {INFINITY, 400.0f}};
  for (const Case& c : cases) {
    f.SetTime(c.given);
    EXPECT_EQ(f.Time, c.kept) << c.given;
  }
  // Relies on the infinite time being the last case: it left Time at 400, the full duration.
  EXPECT_EQ(f.Progress(), 1.0);
}

TEST(DrawFilter, CrossFadeIsUniformAndTruncatedByTheTile) {
  Ref<TDrawFilter> f = Build(Effect(1), kRect);
  for (double p : {0.0, 0.5, 0.999}) {
    Ref<TRecordingController> rec = DrawAt(*f, p);
    // Vertices carry the unrounded alpha while the tile drops the fraction: at 0.999 the vertex
    // has 254.745 and the pixels show 254 / 255.
    const float alpha = float(255.0 * p);
    for (float a : CollectValues(*rec).Alphas) EXPECT_FLOAT_EQ(a, alpha);
    const TCanvas cover = CoverageOf(*rec, 200, 150);
    const float expected = float(int32_t(alpha)) / 255.0f;
    for (const TRGB& px : cover.Pixels) ASSERT_FLOAT_EQ(px.R, expected) << p;
  }
  // One half: vertex alpha 127.5, which the tile makes 127.
  Ref<TRecordingController> half = DrawAt(*f, 0.5);
  EXPECT_EQ(CollectValues(*half).Alphas.front(), 127.5f);
  EXPECT_FLOAT_EQ(CoverageOf(*half, 200, 150).At(100, 75).R, 127.0f / 255.0f);
}

TEST(DrawFilter, GeneratorFollowsItsRecurrence) {
  RandomSetSeed(0);
  EXPECT_EQ(RandomNextInt(), 1013904223);
  // The state advances modulo 2^32. Comparing as unsigned keeps the wrap-around defined, which a
  // signed product would not.
  EXPECT_EQ(uint32_t(RandomNextInt()), 1013904223u * 1664525u + 1013904223u);
  RandomSetSeed(7);
  const float f = RandomNextFloat();
  // The float is the low 23 bits of the next state over 2^23, hence in [0, 1). Seed 7 gives
  // 1025555898, whose low bits are 2145722, or about 0.2558.
  const uint32_t bits = 7u * 1664525u + 1013904223u;
  EXPECT_EQ(f, float(bits & 0x7FFFFF) / 8388608.0f);

  Ref<TRandomGenerator> g = CreateRandomGenerator(false);
  g->SetSeed(7);
  EXPECT_EQ(g->NextFloat(), f);
  // An empty or negative range yields 0 rather than a remainder by zero.
  for (int32_t n : {0, -1, -100}) EXPECT_EQ(g->NextRange(n), 0);
  for (int i = 0; i < 100; i++) {
    const int32_t r = g->NextRange(10);
    ASSERT_TRUE(r >= 0 && r < 10);
  }
}

// The cells' delays come from the global generator seeded with the record's seed, row by row.
TEST(DrawFilter, MosaicCellsFadeInAtTheirSeededMoments) {
  TEffectRecipe e = Effect(6);
  e.Values = {{"cols", 5}, {"rows", 4}, {"appearence", 30}};
  e.Seed = 4242;
  Ref<TDrawFilter> f = Build(e, kRect);
  auto* mosaic = As<TRandomFilter>(f.get());
  ASSERT_TRUE(mosaic);
  EXPECT_EQ(mosaic->Smoothness, 30.0f);

  std::vector<int32_t> delays;
  // Reseeding repeats the filter's own sequence. One draw per cell in row order gives delays of 0
  // to 2999, so an extra draw or a swapped loop order would shift the cells that follow.
  RandomSetSeed(4242);
  for (int i = 0; i < 20; i++) delays.push_back(int32_t(RandomNextFloat() * 3000.0f));

  for (double p : {0.1, 0.3, 0.5, 0.8}) {
    const TCanvas cover = CoverageOf(*DrawAt(*f, p), 200, 150);
    // The threshold climbs from -256 at the start to 3000 at the end, and 0.5 gives 1372. The
    // inner float cast repeats the rounding that the time undergoes when it is handed to the
    // filter as a float.
    const int32_t threshold = int32_t(float((3000.0 + 256.0) * (double(float(p * kDuration)) / kDuration) - 256.0));
    for (int32_t row = 0; row < 4; row++) {
      for (int32_t col = 0; col < 5; col++) {
        const int32_t d = delays[size_t(row * 5 + col)] - threshold;
        // A cell fades in over 255 threshold steps. At threshold 1372 a delay of 1700 is still
        // hidden (d = 328), 1400 shows alpha 227 (d = 28) and 1300 is fully in.
        const float alpha = d >= 255 ? 0.0f : d < 0 ? 255.0f : float(255 - d);
        // Cells are 40 by 37.5 pixels, so this samples near the middle of each one, clear of its
        // borders.
        EXPECT_FLOAT_EQ(cover.At(col * 40 + 20, int32_t(row * 37.5 + 18)).R * 255.0f, alpha)
            << p << " " << col << "," << row;
      }
    }
  }
  // Every cell is in at the end.
  const TCanvas end = CoverageOf(*DrawAt(*f, 1.0), 200, 150);
  // The final threshold of 3000 exceeds the largest delay, 2999, so the comparison can be exact.
  for (const TRGB& px : end.Pixels) ASSERT_EQ(px.R, 1.0f);
}

TEST(DrawFilter, MosaicSmoothnessAndGridFromTheRecord) {
  // Values below 100 pass through, negative ones become 0, and from 100 upwards the smoothness is
  // fixed at 1000.
  struct Case {
    double appearence, smoothness;
  } cases[] = {{0, 0}, {99, 99}, {100, 1000}, {250, 1000}, {-5, 0}};
  for (const Case& c : cases) {
    TEffectRecipe e = Effect(6);
    e.Values = {{"appearence", c.appearence}};
    Ref<TDrawFilter> f = Build(e, kRect);
    EXPECT_EQ(As<TRandomFilter>(f.get())->Smoothness, float(c.smoothness)) << c.appearence;
  }
  // One cell without smoothness: a cross-fade in whole threshold steps.
  Ref<TDrawFilter> single = Build(Effect(6), kRect);
  // With a delay of 0 the threshold is 256 * 0.5 - 256 = -128, so d = 128 and alpha = 255 - 128 =
  // 127.
  EXPECT_FLOAT_EQ(CoverageOf(*DrawAt(*single, 0.5), 200, 150).At(3, 140).R * 255.0f, 127.0f);
  // Grids of no cells or absurd sizes stay drawable.
  TEffectRecipe odd = Effect(6);
  odd.Values = {{"cols", 0}, {"rows", 1e9}};
  Ref<TDrawFilter> oddFilter = Build(odd, kRect);
  auto* clamped = As<TRandomFilter>(oddFilter.get());
  EXPECT_EQ(clamped->Columns, 1);
  EXPECT_EQ(clamped->Rows, TRandomFilter::MaxCells);
}

// Every textured vertex is its texture point moved by the distance still to travel.
TEST(DrawFilter, SlideAndPushMoveTheTextureByTheRemainingDistance) {
  // The offset is (1 - progress) times the width 200 or height 150, signed towards the side the
  // slide enters from: item 3 at 0.25 still lies 150 to the left, item 4 at 0.5 lies 75 above.
  struct Case {
    int32_t type, item;
    double progress;
    float dx, dy;
  } cases[] = {
      {8, 3, 0.0, -200, 0},  {8, 3, 0.25, -150, 0}, {8, 1, 0.25, 150, 0}, {8, 4, 0.5, 0, -75},
      {8, 2, 0.5, 0, 75},    {8, 1, 1.0, 0, 0},     {7, 3, 0.75, -50, 0}, {7, 2, 0.2, 0, 120},
  };
  for (const Case& c : cases) {
    Ref<TDrawFilter> f = Build(Effect(c.type, {c.item}), kRect);
    EXPECT_TRUE(f->PadEdges);
    Ref<TRecordingController> rec = DrawAt(*f, c.progress);
    int32_t triangles = 0;
    for (const TRecordedBatch& b : rec->Batches) {
      EXPECT_TRUE(b.Textured && !b.Modulate && b.Ended);
      for (const TRecordedTriangle& t : b.Triangles) {
        ASSERT_EQ(t.Kind, TriangleKind::Tex);
        for (int i = 0; i < 3; i++) {
          EXPECT_FLOAT_EQ(t.Dest[i].X - t.Points[i].X, c.dx) << c.type << "/" << c.item << "@" << c.progress;
          EXPECT_FLOAT_EQ(t.Dest[i].Y - t.Points[i].Y, c.dy) << c.type << "/" << c.item << "@" << c.progress;
          EXPECT_EQ(t.Points[i].Value, 255.0f);
        }
        triangles++;
      }
    }
    EXPECT_EQ(triangles, 12);  // two per tile of the 3 x 2 grid
  }
}

TEST(DrawFilter, SlideDrawsOnlyTilesInsideTheSourceRectangle) {
  Ref<TDrawFilter> f = Build(Effect(8, {1}), kRect);
  // Three tiles of 100 pixels meet a clip 150 wide: the first is whole, the second is cut and the
  // third yields no batch.
  Ref<TRecordingController> rec = MakeRef<TRecordingController>(TRect{0, 0, 300, 150}, 3, 1);
  rec->Clip = {0, 0, 150, 150};
  f->SetTime(500);
  f->Draw(rec.get());
  ASSERT_EQ(rec->Batches.size(), 2u);
  // The second tile is cut at the source rectangle's right edge.
  EXPECT_EQ(rec->Batches[1].Triangles[0].Points[1].X, 150.0f);
  // The moved texture lands where the source's left part was.
  TCanvas canvas(300, 150, {0, 0, 0});
  // Red encodes the texture's x and blue marks drawn pixels. Half of the clip's 150 is still to
  // travel, so the picture sits 75 to the right and covers x from 75 to 225.
  Replay(*rec, canvas, [](float u, float v) { return TRGB{u / 300.0f, v / 150.0f, 1}; });
  EXPECT_NEAR(canvas.At(100, 10).R * 300.0f, 100.5f - 75.0f, 0.01f);
  EXPECT_EQ(canvas.At(40, 10).B, 0.0f);   // not yet reached by the incoming slide
  EXPECT_EQ(canvas.At(230, 10).B, 0.0f);  // beyond the moved source
}

TEST(DrawFilter, PushMirrorRunsBackwardsTheOtherWayAndTwiceRestores) {
  Ref<TDrawFilter> f = Build(Effect(7, {3}), kRect);
  auto* push = As<TPushFilter>(f.get());
  ASSERT_TRUE(push);
  // Mirroring reflects the time within the duration, 300 becoming 700 of 1000, and swaps the
  // direction with its opposite. The remaining 0.3 of 200 pixels is then the 60 expected below.
  push->SetTime(300);
  push->Mirror();
  EXPECT_EQ(push->Time, 700.0f);
  EXPECT_EQ(push->Direction, 2);
  // The old slide, drawn mirrored, leaves to the right by the distance the new one travelled.
  Ref<TRecordingController> rec = DrawNow(*push);
  const TRecordedTriangle& t = rec->Batches[0].Triangles[0];
  EXPECT_FLOAT_EQ(t.Dest[0].X - t.Points[0].X, 60.0f);
  push->Mirror();
  EXPECT_EQ(push->Time, 300.0f);
  EXPECT_EQ(push->Direction, 1);
  // Directions pair up as 1 with 2 and 3 with 4. Mirroring works here on a filter that has had no
  // Init.
  for (int32_t d : {3, 4}) {
    TPushFilter p(d);
    p.Mirror();
    EXPECT_EQ(p.Direction, 7 - d);
  }
}

}  // namespace
