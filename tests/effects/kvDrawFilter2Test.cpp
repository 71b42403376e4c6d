#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "EffectTestFilters.h"
#include "render3d/kvDrawFilter2.h"

using namespace qel;
using namespace qel::test;

namespace {

const TRect kRect{0, 0, 320, 240};

struct DepthRange {
  float MinX = 1e9f, MaxX = -1e9f, MinY = 1e9f, MaxY = -1e9f, MinZ = 1e9f, MaxZ = -1e9f;
  double SumZ = 0;
  int32_t Count = 0;
  std::vector<float> Shades;
};

// The positions and shades of the depth-shaded triangles, leaving out reflections (the third
// and fourth triangle of a tile's batch) when asked.
DepthRange Range(const TRecordingController& rec, bool skipReflections = false) {
  DepthRange r;
  for (const TRecordedBatch& b : rec.Batches) {
    for (size_t n = 0; n < b.Triangles.size(); n++) {
      const TRecordedTriangle& t = b.Triangles[n];
      if (t.Kind != TriangleKind::Tex3D || (skipReflections && n >= 2)) continue;
      for (int i = 0; i < 3; i++) {
        const T3DPointInfo& p = t.Dest3D[i];
        r.MinX = std::min(r.MinX, p.X), r.MaxX = std::max(r.MaxX, p.X);
        r.MinY = std::min(r.MinY, p.Y), r.MaxY = std::max(r.MaxY, p.Y);
        r.MinZ = std::min(r.MinZ, p.Z), r.MaxZ = std::max(r.MaxZ, p.Z);
        r.SumZ += p.Z;
        r.Count++;
        r.Shades.push_back(t.Points[i].Value);
      }
    }
  }
  return r;
}

// Every tile starts with one untextured batch of two opaque black triangles over its whole
// rectangle, before anything textured reaches it.
void ExpectBackdropFirst(const TRecordingController& rec, const std::string& label) {
  for (int32_t row = 0; row < rec.RowCount(); row++) {
    for (int32_t column = 0; column < rec.ColumnCount(); column++) {
      const TRecordedBatch* first = nullptr;
      for (const TRecordedBatch& b : rec.Batches)
        if (b.Column == column && b.Row == row) {
          first = &b;
          break;
        }
      ASSERT_TRUE(first) << label;
      EXPECT_FALSE(first->Textured) << label;
      ASSERT_EQ(first->Triangles.size(), 2u) << label;
      double area = 0;
      for (const TRecordedTriangle& t : first->Triangles) {
        EXPECT_EQ(t.Kind, TriangleKind::Color) << label;
        for (TColor32 c : t.Colors) EXPECT_EQ(c, 0xFF000000u) << label;
        const TPointInfo* p = t.Points;
        area += std::fabs((p[1].X - p[0].X) * (p[2].Y - p[0].Y) - (p[2].X - p[0].X) * (p[1].Y - p[0].Y)) / 2;
      }
      const double w = rec.XLines()[size_t(column) + 1] - rec.XLines()[size_t(column)];
      const double h = rec.YLines()[size_t(row) + 1] - rec.YLines()[size_t(row)];
      EXPECT_DOUBLE_EQ(area, w * h) << label;
    }
  }
}

TEST(DepthFilters, SmoothStepIsSlowAtBothEnds) {
  const std::pair<double, double> values[] = {{0, 0}, {0.25, 0.125}, {0.5, 0.5}, {0.75, 0.875}, {1, 1}};
  for (auto [p, v] : values) EXPECT_DOUBLE_EQ(SmoothStep(p), v) << p;
}

// The card stays within the bounds, turns edge-on at half time, darkens as it turns, and keeps
// the edge that comes towards the viewer at depth 0 (or, turning about its centre, recedes
// with one edge as far as the other comes forward).
TEST(DepthFilters, OverturnCardTurnsWithinItsBoundsOverABackdrop) {
  struct Case {
    int32_t direction;
    bool across;    // about the vertical centre line
    bool leftBack;  // the left (or top) edge recedes in the first half
  } cases[] = {{1, true, false}, {2, true, true}, {3, false, false}, {4, false, true}};
  for (const Case& c : cases) {
    for (bool centre : {false, true}) {
      for (double p : {0.0, 0.2, 0.4999, 0.5, 0.8, 1.0}) {
        TOverturnEffect f(c.direction, 0.5f, centre, false);
        f.Init(kRect, kDuration, 0);
        f.DrawRect = kRect;
        Ref<TRecordingController> rec = DrawAt(f, p);
        const std::string label = "direction " + std::to_string(f.FlipDirection) + " @" + std::to_string(p);
        ExpectBackdropFirst(*rec, label);
        EXPECT_EQ(f.NewSlideShows(), p >= 0.5) << label;
        const DepthRange r = Range(*rec);
        const double theta = std::numbers::pi * p;
        EXPECT_GE(r.MinX, -0.01f) << label;
        EXPECT_LE(r.MaxX, 320.01f) << label;
        EXPECT_GE(r.MinY, -0.01f) << label;
        EXPECT_LE(r.MaxY, 240.01f) << label;
        const float extent = c.across ? r.MaxX - r.MinX : r.MaxY - r.MinY;
        EXPECT_NEAR(extent, std::fabs(std::cos(theta)) * (c.across ? 320 : 240), 0.05) << label;
        for (float s : r.Shades) EXPECT_EQ(s, std::nearbyint(std::fabs(std::cos(float(theta))) * 155 + 100)) << label;
        const double reach = 0.5 * std::sin(theta) * (c.across ? 160 : 120);
        if (centre) {
          EXPECT_NEAR(r.MinZ, -reach, 0.05) << label;
          EXPECT_NEAR(r.MaxZ, reach, 0.05) << label;
        } else {
          EXPECT_NEAR(r.MinZ, 0, 1e-4) << label;
          EXPECT_NEAR(r.MaxZ, 2 * reach, 0.05) << label;
        }
        if (p == 0.2 && !centre) {
          // Which edge recedes: the depth at the first (left or top) tile's outer corner.
          const TRecordedTriangle* first = nullptr;
          for (const TRecordedBatch& b : rec->Batches)
            if (b.Textured && b.Column == 0 && b.Row == 0) first = &b.Triangles[0];
          ASSERT_TRUE(first) << label;
          EXPECT_EQ(first->Dest3D[0].Z > 1, c.leftBack) << label;
        }
      }
    }
  }
}

// The drawing manager calls the two-slide filter twice a frame: the slide drawn second lies on
// top and is the nearer one; the old slide is on top until half time. The backdrop comes with
// the first call only. At the start the old slide lies flat in place and the new one has
// receded by its whole depth.
TEST(DepthFilters, TwoSlidesSwapWhichLiesOnTopAtHalfTime) {
  for (int32_t direction = 1; direction <= 4; direction++) {
    TTwoSlidesEffect f(direction, 4, 1, 60);
    f.Init(kRect, kDuration, 0);
    f.DrawRect = kRect;
    for (double p : {0.0, 0.1, 0.3, 0.7, 0.9}) {
      const std::string label = "direction " + std::to_string(direction) + " @" + std::to_string(p);
      Ref<TRecordingController> under = DrawAt(f, p);
      Ref<TRecordingController> over = DrawNow(f);
      ExpectBackdropFirst(*under, label);
      for (const TRecordedBatch& b : over->Batches) EXPECT_TRUE(b.Textured) << label;
      EXPECT_EQ(f.NewSlideOnTop(), p >= 0.5) << label;
      const DepthRange u = Range(*under, true), o = Range(*over, true);
      EXPECT_LT(o.SumZ / o.Count, u.SumZ / u.Count) << label;
      // The old slide moves one way and the new one the other; which is which by the side the
      // top slide took.
      const DepthRange& oldSlide = p < 0.5 ? o : u;
      const DepthRange& newSlide = p < 0.5 ? u : o;
      const bool sideways = direction <= 2;
      const float oldShift = sideways ? oldSlide.MinX : oldSlide.MinY;
      const float newShift = sideways ? newSlide.MinX : newSlide.MinY;
      if (p > 0) EXPECT_EQ(oldShift > 0, direction == 1 || direction == 3) << label;
      if (p > 0) EXPECT_EQ(newShift > 0, direction == 2 || direction == 4) << label;
      if (p == 0) {
        EXPECT_EQ(oldSlide.MinZ, 0) << label;
        EXPECT_EQ(oldSlide.MaxZ, 0) << label;
        EXPECT_NEAR(oldSlide.MinX, 0, 1e-3) << label;
        EXPECT_NEAR(oldSlide.MaxX, 320, 1e-3) << label;
        EXPECT_NEAR(newSlide.MinX, 0, 1e-3) << label;
        EXPECT_NEAR(newSlide.MaxY, 240, 1e-3) << label;
        EXPECT_GE(newSlide.MinZ, 240 * 4 - 1) << label;
      }
    }
  }
}

// Sideways swaps mirror the slide below its bottom edge from a third of its height down, fading
// out upwards; the shade stays a grey level even where the slide starts at the top of the
// target (the fade would go below 0 there). Vertical swaps draw no reflection.
TEST(DepthFilters, SidewaysSwapsReflectBelowTheSlide) {
  for (int32_t direction = 1; direction <= 4; direction++) {
    TTwoSlidesEffect f(direction, 4, 1, 60);
    f.Init(kRect, kDuration, 0);
    f.DrawRect = kRect;
    Ref<TRecordingController> rec = DrawAt(f, 0.3);
    int32_t reflected = 0;
    for (const TRecordedBatch& b : rec->Batches) {
      if (!b.Textured) continue;
      for (size_t n = 2; n < b.Triangles.size(); n++) {
        const TRecordedTriangle& t = b.Triangles[n];
        reflected++;
        for (int i = 0; i < 3; i++) {
          const TPointInfo& tex = t.Points[i];
          EXPECT_GE(t.Dest3D[i].Y, 240.0f);
          EXPECT_GE(tex.Y, 0.33f * 240 - 1e-3f);
          EXPECT_GE(tex.Value, 0.0f);
          EXPECT_LE(tex.Value, 128.0f);
          EXPECT_NEAR(tex.Value, std::max(tex.Y * 192 / 240 - 64, 0.0f), 1e-3f);
        }
      }
    }
    EXPECT_EQ(reflected > 0, direction <= 2) << direction;
  }
}

}  // namespace
