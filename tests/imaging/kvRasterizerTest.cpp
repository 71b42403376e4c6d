#include "imaging/kvRasterizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "foundation/UString.h"
#include "foundation/zuExceptions.h"
#include "imaging/kvRasterizerTypes.h"

namespace qel {
namespace {

using Contour = std::vector<TFloatPoint>;
using Shape = std::vector<Contour>;

// Collects the spans into a coverage grid and checks the span procedure's contract on the way.
struct Canvas {
  int W, H;
  std::vector<int> Cov;
  int Calls = 0;
  int LastY = -1, LastX = -1;
  std::string Broken;  // first contract violation seen

  Canvas(int w, int h) : W(w), H(h), Cov(size_t(w) * h, 0) {}
  int At(int x, int y) const { return Cov[size_t(y) * W + x]; }
  long Total() const {
    long t = 0;
    for (int c : Cov) t += c;
    return t;
  }
  TSpanProc Proc() {
    return [this](TOutline*, int32_t y, int32_t x0, int32_t x1, const uint16_t* c) {
      ++Calls;
      auto fail = [&](const char* what) {
        if (Broken.empty()) Broken = what;
      };
      if (y < 0 || y >= H || x0 < 0 || x1 >= W || x0 > x1) return fail("run outside the canvas");
      if (y < LastY || (y == LastY && x0 <= LastX)) fail("runs out of order");
      if (x1 + 1 < W && c[x1 + 1] != 0) fail("run not maximal");
      LastY = y;
      LastX = x1;
      for (int x = x0; x <= x1; ++x) {
        if (c[x] < 1 || c[x] > 256) fail("coverage outside 1..256");
        Cov[size_t(y) * W + x] += c[x];
      }
    };
  }
};

Canvas Draw(TRasterizer& r, TOutline& o, const Shape& shape, int w, int h, bool evenOdd) {
  Canvas canvas(w, h);
  o.Reset();
  o.EvenOdd = evenOdd;
  o.SpanProc = canvas.Proc();
  for (const Contour& c : shape) {
    o.MoveTo(c[0]);
    for (size_t i = 1; i < c.size(); ++i) o.AddPoint(c[i]);
  }
  r.Render(&o, w, h);
  o.SpanProc = nullptr;
  EXPECT_EQ(canvas.Broken, "");
  return canvas;
}

Canvas Draw(const Shape& shape, int w, int h, bool evenOdd = false) {
  auto r = MakeRef<TRasterizer>();
  auto o = MakeRef<TOutline>();
  return Draw(*r, *o, shape, w, h, evenOdd);
}

Contour Rect(float x0, float y0, float x1, float y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}
Contour Reversed(Contour c) {
  std::reverse(c.begin(), c.end());
  return c;
}

// The expected grid as (x, y, coverage) triples; every other pixel must be 0.
struct Pixel {
  int X, Y, Coverage;
};
void ExpectPixels(const Canvas& c, const std::vector<Pixel>& pixels) {
  std::vector<int> want(c.Cov.size(), 0);
  for (const Pixel& p : pixels) want[size_t(p.Y) * c.W + p.X] = p.Coverage;
  for (int y = 0; y < c.H; ++y)
    for (int x = 0; x < c.W; ++x)
      EXPECT_EQ(c.At(x, y), want[size_t(y) * c.W + x]) << "pixel " << x << "," << y;
}

std::string AssertionText(const std::function<void()>& f) {
  try {
    f();
  } catch (const EAssertionFailed& e) {
    return UToUtf8(e.Message());
  }
  return "no assertion";
}

// ---- the path list -----------------------------------------------------------------------------

TEST(Path, ShapesAppendTheirItemsWithoutAClose) {
  TPath p;
  p.AddRoundRect(10, 20, 100, 50, 5);
  const TPathItem want[] = {{15, 20, 0},  {105, 20, 1}, {110, 20, 2}, {110, 25, 2}, {110, 65, 1},
                            {110, 70, 2}, {105, 70, 2}, {15, 70, 1},  {10, 70, 2},  {10, 65, 2},
                            {10, 25, 1},  {10, 20, 2},  {15, 20, 2}};
  ASSERT_EQ(p.Count, 13);
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(p.Items[i].X, want[i].X) << i;
    EXPECT_EQ(p.Items[i].Y, want[i].Y) << i;
    EXPECT_EQ(p.Items[i].Command, want[i].Command) << i;
  }
  p.Count = 0;
  p.AddRect(1, 2, 3, 4);
  p.AddRectFrame(0, 0, 10, 10, 1);
  ASSERT_EQ(p.Count, 15);
  EXPECT_EQ(p.Items[4].X, 1);
  EXPECT_EQ(p.Items[4].Y, 2);
  EXPECT_EQ(p.Items[5].Command, kPathMove);
  EXPECT_EQ(p.Items[10].Command, kPathMove);
  EXPECT_EQ(p.Items[11].X, 1);  // the inner contour runs down first
  EXPECT_EQ(p.Items[11].Y, 9);
}

TEST(Path, CapacityStartsAt16AndDoubles) {
  TPath p;
  EXPECT_EQ(p.NewItem(), 0);
  EXPECT_EQ(p.Items.size(), 16u);
  for (int i = 1; i < 17; ++i) EXPECT_EQ(p.AddPoint(float(i), 0, kPathLine), i);
  EXPECT_EQ(p.Count, 17);
  EXPECT_EQ(p.Items.size(), 32u);
}

// ---- fixed point and edges ---------------------------------------------------------------------

TEST(OutlineEdge, FixedPointRoundsTiesToEvenAndSaturates) {
  struct Case {
    float In;
    int32_t Out;
  } cases[] = {{0.03125f, 0},         {0.09375f, 2},         {-0.03125f, 0},
               {1.5f, 24},            {-2.25f, -36},         {67108864.0f, (1 << 30) - 1},
               {-1e30f, -(1 << 30) + 1}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const Case& c : cases) EXPECT_EQ(PointToFixed({c.In, 0}).X, c.Out) << c.In;
}

TEST(OutlineEdge, EdgeIsSampledAtSubScanlineCentresOverItsOwnRows) {
  // From (0, 0) to (1, 2) pixels: 16 sub-pixels of x over 32 sub-scanlines.
  const TOutlineItem down = MakeOutlineEdge({0, 0}, {16, 32});
  EXPECT_EQ(down.Dy, 32);
  EXPECT_EQ(OutlineEdgeDirection(down), 1);
  EXPECT_EQ(OutlineEdgeX(down, 0), 0);  // 0.25 rounds down
  EXPECT_EQ(OutlineEdgeX(down, 1), 1);  // 0.75
  EXPECT_EQ(OutlineEdgeX(down, 31), 16);
  EXPECT_EQ(OutlineEdgeX(down, 32), kEdgeEnded);
  EXPECT_EQ(OutlineEdgeX(down, -1), kEdgeEnded);

  const TOutlineItem up = MakeOutlineEdge({16, 32}, {0, 0});
  EXPECT_EQ(up.X0, 0);
  EXPECT_EQ(up.Y0, 0);
  EXPECT_EQ(up.Dy, -32);
  EXPECT_EQ(OutlineEdgeDirection(up), -1);
  EXPECT_EQ(OutlineEdgeX(up, 1), 1);

  EXPECT_EQ(MakeOutlineEdge({5, 7}, {99, 7}).Dy, 0);

  // Halves round to even, to the left and to the right; steps far beyond 2^22 sub-pixels too.
  const TOutlineItem diagonal = MakeOutlineEdge({-40, 0}, {-8, 32});
  const TOutlineItem steep = MakeOutlineEdge({0, 0}, {(1 << 30) - 1, 2});  // slope 536870911.5
  struct Case {
    const TOutlineItem& Edge;
    int32_t S, X;
  } cases[] = {{diagonal, 0, -40}, {diagonal, 1, -38}, {diagonal, 2, -38}, {diagonal, 3, -36},
               {steep, 0, 268435456}, {steep, 1, 805306368}};
  for (const Case& c : cases) EXPECT_EQ(OutlineEdgeX(c.Edge, c.S), c.X) << c.S;
}

TEST(Outline, AddPointNeedsAnOpenContour) {
  auto o = MakeRef<TOutline>();
  const std::string text = AssertionText([&] { o->AddPoint({1, 1}); });
  EXPECT_EQ(text.rfind("TOutline.AddPoint Error: No Start Point or Closed Outline (kvRasterizer, "
                       "line ", 0),
            0u)
      << text;
  o->MoveTo({0, 0});
  o->AddPoint({1, 1});
  o->Finish();
  EXPECT_NE(AssertionText([&] { o->AddPoint({2, 2}); }), "no assertion");
}

TEST(Outline, FinishClosesTheContourAndOrdersEdgesByTopThenIndex) {
  auto o = MakeRef<TOutline>();
  o->MoveTo({0, 4});
  o->AddPoint({2, 1});   // edge 0, top 1
  o->AddPoint({5, 1});   // horizontal: dropped
  o->AddPoint({5, 1});   // zero length: dropped
  o->AddPoint({6, 4});   // edge 1, top 1
  o->MoveTo({0, 0});     // closes (6,4)->(0,4): horizontal
  o->AddPoint({1, 3});   // edge 2, top 0
  o->Finish();           // closes (1,3)->(0,0): edge 3, top 0
  EXPECT_TRUE(o->Closed);
  ASSERT_EQ(o->EdgeCount, 4);
  EXPECT_EQ(o->Order, (std::vector<int32_t>{2, 3, 0, 1}));
  EXPECT_EQ(o->Edges[3].Dy, -48);
  o->Finish();
  EXPECT_EQ(o->EdgeCount, 4);
}

// ---- coverage ----------------------------------------------------------------------------------

TEST(Rasterizer, PixelSquaresGiveExactCoverage) {
  ExpectPixels(Draw({Rect(2, 3, 3, 4)}, 8, 8), {{2, 3, 256}});
  ExpectPixels(Draw({Rect(2.5f, 3.5f, 3.5f, 4.5f)}, 8, 8),
               {{2, 3, 64}, {3, 3, 64}, {2, 4, 64}, {3, 4, 64}});
  // A quarter-pixel sliver: 4 sub-pixels wide over 16 sub-scanlines.
  ExpectPixels(Draw({Rect(1, 1, 1.25f, 2)}, 4, 4), {{1, 1, 64}});
  // Half a pixel diagonally: the triangle (0,0) (1,0) (1,1).
  ExpectPixels(Draw({{{0, 0}, {1, 0}, {1, 1}}}, 2, 2), {{0, 0, 128}});
}

TEST(Rasterizer, NothingLeftOfColumnZeroOrAboveRowZeroIsCounted) {
  Canvas above = Draw({Rect(1, -5, 3, -1)}, 6, 6);
  Canvas left = Draw({Rect(-4, 1, -1, 3)}, 6, 6);
  Canvas beyond = Draw({Rect(1, 7, 3, 9)}, 6, 6);
  EXPECT_EQ(above.Calls + left.Calls + beyond.Calls, 0);
  // Partly above and partly left: edges enter at sub-scanline 0 with their x there.
  ExpectPixels(Draw({Rect(1, -0.5f, 3, 1.5f)}, 6, 6),
               {{1, 0, 256}, {2, 0, 256}, {1, 1, 128}, {2, 1, 128}});
  ExpectPixels(Draw({Rect(-0.5f, 0, 1.5f, 1)}, 6, 6), {{0, 0, 256}, {1, 0, 128}});
  ExpectPixels(Draw({{{-8, -8}, {2, -8}, {2, 2}}}, 3, 3),
               {{0, 0, 128}, {1, 0, 256}, {1, 1, 128}});
}

TEST(Rasterizer, RightEdgeCutsAtTheWidth) {
  ExpectPixels(Draw({Rect(3, 0, 10, 1), Rect(12, 0, 13, 1)}, 5, 2), {{3, 0, 256}, {4, 0, 256}});
  ExpectPixels(Draw({Rect(4.5f, 0, 9, 1)}, 5, 1), {{4, 0, 128}});
}

TEST(Rasterizer, OverlapFollowsTheFillRule) {
  const Contour a = Rect(0, 0, 2, 1), b = Rect(1, 0, 3, 1);
  struct Case {
    Shape S;
    bool EvenOdd;
    int Overlap;
  } cases[] = {{{a, b}, false, 256},
               {{a, b}, true, 0},
               {{a, Reversed(b)}, false, 0},
               {{a, Reversed(b)}, true, 0}};
  for (const Case& c : cases) {
    Canvas canvas = Draw(c.S, 4, 1, c.EvenOdd);
    EXPECT_EQ(canvas.At(0, 0), 256);
    EXPECT_EQ(canvas.At(1, 0), c.Overlap) << "even-odd " << c.EvenOdd;
    EXPECT_EQ(canvas.At(2, 0), 256);
  }
}

TEST(Rasterizer, OpenContourIsClosedToItsStart) {
  Canvas open = Draw({{{1, 1}, {5, 1}, {5, 4}}}, 6, 6);
  Canvas closed = Draw({{{1, 1}, {5, 1}, {5, 4}, {1, 1}}}, 6, 6);
  EXPECT_EQ(open.Cov, closed.Cov);
  EXPECT_EQ(open.Total(), 6 * 256);
}

TEST(Rasterizer, HorizontalAndZeroLengthEdgesAddNothing) {
  Canvas plain = Draw({Rect(1, 1, 4, 3)}, 6, 6);
  Canvas padded = Draw({{{1, 1}, {2, 1}, {2, 1}, {4, 1}, {4, 3}, {4, 3}, {3, 3}, {1, 3}}}, 6, 6);
  EXPECT_EQ(plain.Cov, padded.Cov);
  EXPECT_EQ(Draw({{{0, 2}, {5, 2}, {1, 2}}}, 6, 6).Calls, 0);
}

TEST(Rasterizer, PartialLastRowIsEmitted) {
  ExpectPixels(Draw({Rect(0, 0, 2, 1.5f)}, 3, 4),
               {{0, 0, 256}, {1, 0, 256}, {0, 1, 128}, {1, 1, 128}});
  // Another shape pending lower down does not hold the partial row back or merge it.
  Canvas two = Draw({Rect(0, 0, 1, 0.25f), Rect(0, 2, 1, 3)}, 2, 4);
  EXPECT_EQ(two.At(0, 0), 64);
  EXPECT_EQ(two.At(0, 2), 256);
  // A gap inside one row does not end the row early: both parts go out in one run.
  Canvas gap = Draw({Rect(0, 0, 1, 0.25f), Rect(0, 0.5f, 1, 0.75f)}, 2, 4);
  EXPECT_EQ(gap.At(0, 0), 128);
  EXPECT_EQ(gap.Calls, 1);
}

TEST(Rasterizer, RectFrameFillsExactlyItsBandUnderEitherRule) {
  for (bool evenOdd : {false, true}) {
    TPath p;
    p.AddRectFrame(3, 3, 6, 4, 1);  // outer 2..10 x 2..8, inner 4..8 x 4..6
    Shape shape;
    for (int i = 0; i < p.Count; ++i) {
      if (p.Items[i].Command == kPathMove) shape.emplace_back();
      shape.back().push_back({p.Items[i].X, p.Items[i].Y});
    }
    Canvas c = Draw(shape, 12, 10, evenOdd);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 12; ++x) {
        const bool outer = x >= 2 && x < 10 && y >= 2 && y < 8;
        const bool inner = x >= 4 && x < 8 && y >= 4 && y < 6;
        EXPECT_EQ(c.At(x, y), outer && !inner ? 256 : 0) << x << "," << y;
      }
  }
}

TEST(Rasterizer, EmptyOutlinesAndMissingSpanProcedureRenderNothing) {
  auto r = MakeRef<TRasterizer>();
  auto o = MakeRef<TOutline>();
  r->Render(o.get(), 10, 10);
  r->Render(nullptr, 10, 10);
  o->MoveTo({0, 0});
  o->AddPoint({5, 5});
  o->AddPoint({0, 5});
  r->Render(o.get(), 10, 10);  // no span procedure: not even finished
  EXPECT_FALSE(o->Closed);
  Canvas c(10, 10);
  o->SpanProc = c.Proc();
  r->Render(o.get(), 0, 10);
  r->Render(o.get(), 10, -1);
  EXPECT_EQ(c.Calls, 0);
  r->Render(o.get(), 10, 10);
  EXPECT_EQ(c.Total(), 256 * 25 / 2);
}

TEST(Rasterizer, CoverageRowIsCleanForTheNextShape) {
  auto r = MakeRef<TRasterizer>();
  auto o = MakeRef<TOutline>();
  const Shape big = {Rect(0.3f, 0.3f, 30.7f, 9.6f)}, small = {{{2, 2}, {9, 3}, {4, 7}}};
  Draw(*r, *o, big, 20, 10, false);  // wider than the canvas: cut at the limit
  EXPECT_EQ(Draw(*r, *o, small, 20, 10, true).Cov, Draw(small, 20, 10, true).Cov);

  // A span procedure that fails half-way leaves no coverage behind, also none of the row's runs
  // still to come.
  o->Reset();
  o->SpanProc = [](TOutline*, int32_t y, int32_t, int32_t, const uint16_t*) {
    if (y == 3) throw std::runtime_error("stop");
  };
  for (const Contour& rect : {Rect(0.5f, 0.5f, 8.5f, 9.5f), Rect(10.5f, 0.5f, 19.5f, 9.5f)}) {
    o->MoveTo(rect[0]);
    for (TFloatPoint p : rect) o->AddPoint(p);
  }
  EXPECT_THROW(r->Render(o.get(), 20, 10), std::runtime_error);
  EXPECT_EQ(Draw(*r, *o, small, 20, 10, false).Cov, Draw(small, 20, 10, false).Cov);
  EXPECT_EQ(Draw(*r, *o, big, 20, 10, false).Cov, Draw(big, 20, 10, false).Cov);
}

TEST(Rasterizer, HugeCoordinatesStayInRange) {
  const float big = 67108864.0f;  // the raster helper's clamp
  Canvas c = Draw({{{-big, -big}, {big, -big}, {big, big}, {-big, big}}}, 7, 5);
  for (int v : c.Cov) EXPECT_EQ(v, 256);
  Canvas thin = Draw({{{-big, 0}, {big, 1}, {-big, 2}}}, 4, 3);
  EXPECT_GT(thin.Total(), 0);
}

// ---- random polygons against an exact area ----------------------------------------------------

struct Edge {
  double X0, Y0, X1, Y1;
};

std::vector<Edge> EdgesOf(const Shape& shape) {
  std::vector<Edge> edges;
  for (const Contour& c : shape)
    for (size_t i = 0; i < c.size(); ++i) {
      const TFloatPoint a = c[i], b = c[(i + 1) % c.size()];
      if (a.Y != b.Y) edges.push_back({a.X, a.Y, b.X, b.Y});
    }
  return edges;
}

// The area inside the shape (by the fill rule) and inside [0, w] x [0, h], integrated exactly:
// between consecutive critical heights (vertices, edge crossings, and edges meeting the sides x = 0
// and x = w) the inside length varies linearly with y, so the midpoint gives each band's area.
// The shape as the rasterizer's 28.4 fixed point sees it.
Shape Snapped(Shape shape) {
  for (Contour& c : shape)
    for (TFloatPoint& p : c) p = {std::nearbyint(p.X * 16) / 16, std::nearbyint(p.Y * 16) / 16};
  return shape;
}

double ExactClippedArea(const Shape& shape, double w, double h, bool evenOdd) {
  const std::vector<Edge> edges = EdgesOf(shape);
  std::vector<double> ys{0.0, h};
  for (const Edge& e : edges) {
    ys.push_back(e.Y0);
    for (double side : {0.0, w}) {
      const double t = (side - e.X0) / (e.X1 - e.X0);
      if (t > 0 && t < 1) ys.push_back(e.Y0 + t * (e.Y1 - e.Y0));
    }
  }
  for (size_t i = 0; i < edges.size(); ++i)
    for (size_t j = i + 1; j < edges.size(); ++j) {
      const Edge &p = edges[i], &q = edges[j];
      const double rx = p.X1 - p.X0, ry = p.Y1 - p.Y0, sx = q.X1 - q.X0, sy = q.Y1 - q.Y0;
      const double den = rx * sy - ry * sx;
      if (den == 0) continue;
      const double t = ((q.X0 - p.X0) * sy - (q.Y0 - p.Y0) * sx) / den;
      const double u = ((q.X0 - p.X0) * ry - (q.Y0 - p.Y0) * rx) / den;
      if (t >= 0 && t <= 1 && u >= 0 && u <= 1) ys.push_back(p.Y0 + t * ry);
    }
  std::sort(ys.begin(), ys.end());
  double area = 0;
  for (size_t k = 1; k < ys.size(); ++k) {
    const double ya = std::max(ys[k - 1], 0.0), yb = std::min(ys[k], h);
    if (yb <= ya) continue;
    const double ym = (ya + yb) / 2;
    std::vector<std::pair<double, int>> crossings;
    for (const Edge& e : edges) {
      const double lo = std::min(e.Y0, e.Y1), hi = std::max(e.Y0, e.Y1);
      if (ym < lo || ym >= hi) continue;
      const double x = e.X0 + (ym - e.Y0) / (e.Y1 - e.Y0) * (e.X1 - e.X0);
      crossings.push_back({x, e.Y1 > e.Y0 ? 1 : -1});
    }
    std::sort(crossings.begin(), crossings.end());
    int winding = 0;
    double length = 0;
    for (size_t i = 0; i + 1 < crossings.size(); ++i) {
      winding += crossings[i].second;
      if (evenOdd ? (winding & 1) : winding != 0) {
        const double a = std::clamp(crossings[i].first, 0.0, w);
        const double b = std::clamp(crossings[i + 1].first, 0.0, w);
        length += b - a;
      }
    }
    area += length * (yb - ya);
  }
  return area;
}

// Up to 12 vertices spread over and around the canvas, self-crossing as they fall, every fourth
// shape with up to 3 contours; alternately non-zero and even-odd.
TEST(Rasterizer, RandomPolygonsCoverTheirExactClippedArea) {
  const int W = 160, H = 128;
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<float> xs(-32, W + 32), ys(-32, H + 32);
  std::uniform_int_distribution<int> vertices(3, 12), contours(1, 3);
  auto r = MakeRef<TRasterizer>();
  auto o = MakeRef<TOutline>();
  int checked = 0;
  double worst = 0, worstSnapped = 0;
  while (checked < 1000) {
    Shape shape(checked % 4 == 3 ? contours(rng) : 1);
    for (Contour& c : shape) {
      c.resize(vertices(rng));
      for (TFloatPoint& p : c) p = {xs(rng), ys(rng)};
    }
    const bool evenOdd = checked % 2 == 1;
    const double want = ExactClippedArea(shape, W, H, evenOdd);
    // A relative bound says nothing about slivers, whose area is mostly the 1/32-pixel rounding
    // of their vertices along a long perimeter: those are drawn again.
    if (want < 500) continue;
    const double got = Draw(*r, *o, shape, W, H, evenOdd).Total() / 256.0;
    const double error = std::fabs(got - want) / want;
    EXPECT_LE(error, 0.005) << "polygon " << checked << " even-odd " << evenOdd << ": " << got
                            << " against " << want;
    // Against the polygon as fixed point sees it, only the sampling of crossings remains.
    const double snapped = ExactClippedArea(Snapped(shape), W, H, evenOdd);
    const double snappedError = std::fabs(got - snapped) / snapped;
    EXPECT_LE(snappedError, 0.001) << "polygon " << checked;
    worst = std::max(worst, error);
    worstSnapped = std::max(worstSnapped, snappedError);
    ++checked;
  }
  RecordProperty("WorstRelativeError", std::to_string(worst));
  RecordProperty("WorstRelativeErrorFixedPoint", std::to_string(worstSnapped));
}

// Per pixel, against the triangle with its vertices in 28.4: each crossing of a sub-scanline is
// rounded to 1/16 pixel, at most half a sub-pixel, so a pixel crossed by one edge is off by at
// most 8 of 256.
TEST(Rasterizer, EachPixelCarriesItsOwnShareOfRandomTriangles) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> coord(-3, 19);
  int worst = 0;
  for (int n = 0; n < 40; ++n) {
    const Contour tri = {{coord(rng), coord(rng)}, {coord(rng), coord(rng)}, {coord(rng), coord(rng)}};
    Canvas c = Draw({tri}, 16, 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        // The triangle moved so that this pixel is the canvas [0, 1] x [0, 1].
        Contour moved = tri;
        for (TFloatPoint& p : moved) p = {p.X - x, p.Y - y};
        const double want = ExactClippedArea(Snapped({moved}), 1, 1, false) * 256;
        worst = std::max(worst, int(std::lround(std::fabs(c.At(x, y) - want))));
      }
  }
  EXPECT_LE(worst, 8);
  RecordProperty("WorstPixelError", worst);
}

}  // namespace
}  // namespace qel
