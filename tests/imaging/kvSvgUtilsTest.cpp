/*
 * Checks Bezier flattening, SVG path parsing and clipped edge drawing. For the curves, a Recorder
 * feeds control points to the flattening functions, collects the emitted points and measures how
 * far the true curve strays from the resulting polyline. The path tests compare parsed items with
 * expected coordinates and codes, or check the position answered for a fault. The last test draws
 * into a small bitmap and reads single pixels back.
 */
#include "imaging/kvSvgUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "imaging/kvBitmap.h"
#include "imaging/kvPixelFormat.h"

namespace qel {
namespace {

// The raster helper's step test: the chord alone, under 2 pixels in both directions.
bool IsFlatStep(float dx, float dy, float) { return std::fabs(dx) < 2 && std::fabs(dy) < 2; }

// Holds one curve and the points its flattening emits. The line callback captures this, so a
// copied recorder would still write into the original's Points; use each one where it was built.
// Run must come before Polyline or Deviation, since it sets Start and fills Points.
struct Recorder {
  std::vector<TFloatPoint> Points;
  TBezierSink Sink;

  explicit Recorder(std::vector<TFloatPoint> controls, TFlatStepTest test = IsFlatStep,
                    float tolerance = 0.0f) {
    Sink.Line = [this](const TFloatPoint& p) { Points.push_back(p); };
    Sink.Test = test;
    Sink.Tolerance = tolerance;
    TFloatPoint* slots[] = {&Sink.P0, &Sink.P1, &Sink.P2, &Sink.P3};
    for (size_t i = 0; i < controls.size(); ++i) *slots[i] = controls[i];
    // Four control points make a cubic; with three, P3 stays unset and the quadratic functions are
    // used.
    Cubic = controls.size() == 4;
  }
  void Run(double t0 = 0, double t1 = 1, int32_t depth = 32) {
    Points.clear();
    // The flattener takes the end points of the range from its caller, so they are computed with
    // the same formula that the checks use later.
    const TFloatPoint a = At(t0), b = At(t1);
    Start = a;
    if (Cubic)
      FlattenCubicBezier(Sink, a, b, t0, t1, depth);
    else
      FlattenQuadBezier(Sink, a, b, t0, t1, depth);
  }
  TFloatPoint At(double t) const {
    const TBezierSink& s = Sink;
    if (Cubic)
      return {float(CubicBezierValue(s.P0.X, s.P1.X, s.P2.X, s.P3.X, t)),
              float(CubicBezierValue(s.P0.Y, s.P1.Y, s.P2.Y, s.P3.Y, t))};
    return {float(QuadBezierValue(s.P0.X, s.P1.X, s.P2.X, t)),
            float(QuadBezierValue(s.P0.Y, s.P1.Y, s.P2.Y, t))};
  }
  // The polyline from the start point through every emitted point.
  std::vector<TFloatPoint> Polyline() const {
    std::vector<TFloatPoint> line{Start};
    line.insert(line.end(), Points.begin(), Points.end());
    return line;
  }
  // Farthest distance of the true curve (densely sampled over [t0, t1]) from the polyline.
  double Deviation(double t0 = 0, double t1 = 1) const {
    const auto line = Polyline();
    double worst = 0;
    for (int i = 0; i <= 4000; ++i) {
      const TFloatPoint c = At(t0 + (t1 - t0) * i / 4000.0);
      double best = std::numeric_limits<double>::infinity();
      for (size_t k = 1; k < line.size(); ++k) {
        const double ax = line[k - 1].X, ay = line[k - 1].Y;
        const double ux = line[k].X - ax, uy = line[k].Y - ay;
        const double len2 = ux * ux + uy * uy;
        // Projects the sample onto the segment and clamps to its ends. A segment of zero length
        // would divide by zero, so its start point is used instead.
        const double t =
            len2 > 0 ? std::clamp(((c.X - ax) * ux + (c.Y - ay) * uy) / len2, 0.0, 1.0) : 0.0;
        best = std::min(best, std::hypot(c.X - ax - t * ux, c.Y - ay - t * uy));
      }
      worst = std::max(worst, best);
    }
    return worst;
  }
  TFloatPoint Start;
  bool Cubic = false;
};

// The modulo joins the last point to the first, so the polygon need not repeat its start. Taking
// the absolute value makes the winding direction irrelevant.
double ShoelaceArea(const std::vector<TFloatPoint>& poly) {
  double twice = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const TFloatPoint& p = poly[i];
    const TFloatPoint& q = poly[(i + 1) % poly.size()];
    twice += double(p.X) * q.Y - double(q.X) * p.Y;
  }
  return std::fabs(twice) / 2;
}

TEST(BezierValue, MatchesTheBernsteinForm) {
  for (double t : {0.0, 0.25, 0.5, 0.8, 1.0}) {
    const double s = 1 - t;
    EXPECT_NEAR(QuadBezierValue(3, -7, 11, t), s * s * 3 + 2 * t * s * -7 + t * t * 11, 1e-12);
    EXPECT_NEAR(CubicBezierValue(1, 4, -2, 9, t),
                s * s * s * 1 + 3 * t * s * s * 4 + 3 * t * t * s * -2 + t * t * t * 9, 1e-12);
  }
  // At the ends the value must equal the control point exactly, because other tests compare end
  // points without a margin.
  EXPECT_EQ(QuadBezierValue(3, -7, 11, 1.0), 11);
  EXPECT_EQ(CubicBezierValue(1, 4, -2, 9, 0.0), 1);
}

TEST(BezierFlatten, LoopWhoseEndsMeetKeepsItsShape) {
  // Start and end at (50, 50): the chord is empty, yet the curve swings 75 pixels out.
  Recorder r({{50, 50}, {150, -50}, {150, 150}, {50, 50}});
  r.Run();
  ASSERT_GT(r.Points.size(), 20u);
  EXPECT_EQ(r.Points.back(), (TFloatPoint{50, 50}));
  EXPECT_LE(r.Deviation(), kDefaultCurveFlatness + 1e-3);

  std::vector<TFloatPoint> reference;
  // t = 1 is left out: it is the start point again, and the area sum closes the loop itself.
  for (int i = 0; i < 100000; ++i) reference.push_back(r.At(i / 100000.0));
  const double want = ShoelaceArea(reference);
  EXPECT_GT(want, 3000);
  EXPECT_NEAR(ShoelaceArea(r.Polyline()), want, want * 0.005);
}

TEST(BezierFlatten, SpikeWhoseEndsMeetReachesItsTip) {
  // The curve runs out and back along one line, with x = 200t(1 - t), which peaks at 50 for t =
  // 0.5. A test of the chord alone would see no length and miss it.
  Recorder r({{0, 0}, {100, 0}, {0, 0}});
  r.Run();
  float farthest = 0;
  for (const TFloatPoint& p : r.Points) farthest = std::max(farthest, p.X);
  EXPECT_NEAR(farthest, 50, 0.1);
  EXPECT_EQ(r.Points.back(), (TFloatPoint{0, 0}));
}

TEST(BezierFlatten, TightCurvesStayWithinTheTolerance) {
  struct Case {
    std::vector<TFloatPoint> Controls;
    float Tolerance;
  };
  // In the first case the chord is only 1.8 pixels long and passes the step test, yet at t = 0.5
  // the curve is 15 pixels high. Only a check against the control points or the curve can catch
  // that.
  const Case cases[] = {
      {{{0, 0}, {1.5f, 30}, {1.8f, 0}}, 0},                  // short chord, tall arch
      {{{0, 0}, {40, 40}, {-40, 40}, {1, 0}}, 0},            // self-crossing cubic
      {{{10, 10}, {300, 10}, {300, 200}, {10, 200}}, 0},     // long gentle cubic
      {{{0, 0}, {60, 90}, {120, 0}}, 0.5f},                  // coarser tolerance asked
      {{{5, 5}, {-200, 80}, {210, 80}, {5, 5.5f}}, 0.02f},   // finer tolerance asked
  };
  for (const Case& c : cases) {
    Recorder r(c.Controls, IsFlatStep, c.Tolerance);
    r.Run();
    // A tolerance of 0 selects the default flatness; the extra 1e-3 below leaves room for float
    // rounding.
    const float limit = c.Tolerance > 0 ? c.Tolerance : kDefaultCurveFlatness;
    EXPECT_LE(r.Deviation(), limit + 1e-3) << "first control " << c.Controls[1].X;
    EXPECT_EQ(r.Points.back(), c.Controls.back());
  }
}

TEST(BezierFlatten, StepTestStillBoundsEachChord) {
  // A straight curve: its control points lie on the chord, so only the step test splits it.
  Recorder r({{0, 0}, {30, 0}, {60, 0}, {90, 0}});
  r.Run();
  TFloatPoint prev = r.Start;
  for (const TFloatPoint& p : r.Points) {
    EXPECT_TRUE(IsFlatStep(p.X - prev.X, p.Y - prev.Y, 0));
    prev = p;
  }
  EXPECT_EQ(prev, (TFloatPoint{90, 0}));

  Recorder noTest({{0, 0}, {30, 0}, {60, 0}, {90, 0}}, nullptr);
  noTest.Run();
  EXPECT_EQ(noTest.Points, (std::vector<TFloatPoint>{{90, 0}}));
}

TEST(BezierFlatten, ShortFlatCurveIsOneStraightPiece) {
  // The curve's middle is (0.5, 0.525), less than 0.02 pixels from the chord, and the 1-pixel step
  // passes the step test, so nothing is split.
  Recorder r({{0, 0}, {0.5f, 0.55f}, {1, 1}});
  r.Run();
  EXPECT_EQ(r.Points, (std::vector<TFloatPoint>{{1, 1}}));
}

TEST(BezierFlatten, SubRangeFlattensOnlyThatPiece) {
  Recorder r({{0, 0}, {100, 200}, {200, 0}});
  // Here x is 200t, so the piece runs from 50 to 150 and no point may fall below 50.
  r.Run(0.25, 0.75);
  EXPECT_EQ(r.Points.back(), r.At(0.75));
  for (const TFloatPoint& p : r.Points) EXPECT_GE(p.X, r.At(0.25).X);
  EXPECT_LE(r.Deviation(0.25, 0.75), kDefaultCurveFlatness + 1e-3);
}

TEST(BezierFlatten, DegenerateCallsDrawTheChordToTheEnd) {
  Recorder r({{50, 50}, {150, -50}, {150, 150}, {60, 50}});
  // A depth of 1 or less draws the chord without splitting. The smallest int32_t is included
  // because subtracting from it would overflow.
  for (int32_t depth : {1, 0, -5, std::numeric_limits<int32_t>::min()}) {
    r.Run(0, 1, depth);
    EXPECT_EQ(r.Points, (std::vector<TFloatPoint>{{60, 50}})) << "depth " << depth;
  }
  r.Run(0.5, 0.5);
  EXPECT_EQ(r.Points.size(), 1u);
  // Three levels give at most four pieces, the last ending at the curve's end.
  r.Run(0, 1, 3);
  EXPECT_EQ(r.Points.size(), 4u);
  EXPECT_EQ(r.Points.back(), (TFloatPoint{60, 50}));
}

TEST(BezierFlatten, PointsThatAreNotFiniteEndAtOnce) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Comparisons with NaN are false, so a flatness check may never be met. The limit of 64 points
  // shows that the recursion stops long before the 2^31 pieces that depth 32 would allow.
  Recorder r({{0, 0}, {nan, 5}, {10, 0}});
  r.Run();
  ASSERT_FALSE(r.Points.empty());
  EXPECT_LE(r.Points.size(), 64u);

  Recorder endless({{0, 0}, {5, 5}, {inf, 0}});
  endless.Run();
  EXPECT_EQ(endless.Points.size(), 1u);

  TBezierSink silent;  // no line procedure: nothing to call
  FlattenQuadBezier(silent, {0, 0}, {1, 1}, 0, 1, 32);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

struct Item {
  float X, Y;
  int32_t Code;
};

std::vector<Item> Items(const TPath& path) {
  std::vector<Item> out;
  for (int32_t i = 0; i < path.Count; ++i) out.push_back({path.Items[i].X, path.Items[i].Y, path.Items[i].Command});
  return out;
}

// Returns void because ASSERT_EQ needs that. A count mismatch leaves only this helper, before the
// loop could index past the shorter list.
void ExpectItems(const TPath& path, const std::vector<Item>& want, const char* text) {
  const auto got = Items(path);
  ASSERT_EQ(got.size(), want.size()) << text;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i].X, want[i].X, 1e-4) << text << " item " << i;
    EXPECT_NEAR(got[i].Y, want[i].Y, 1e-4) << text << " item " << i;
    EXPECT_EQ(got[i].Code, want[i].Code) << text << " item " << i;
  }
}

// Chained decides what the relative points of a curve are measured from. When true, each point
// starts from the one before it, so from (10, 6.5) "c 0,1.932 -1.932,1.568 -1.568,0" ends at (6.5,
// 10). When false, all three are measured from the curve's start.
struct PathCase {
  const char16_t* Text;
  bool Chained;
  std::vector<Item> Want;
};

}  // namespace

TEST(SvgPath, ParsesCommandsIntoItems) {
  // After the quadratic with control (1, 2) ending at (3, 0), T mirrors to (5, -2). A smooth curve
  // after a line mirrors the line's start: (0, 0) through (2, 0) gives (4, 0). A relative move
  // after Z counts from (0, 0), not from the last drawn point (1, 0).
  const PathCase cases[] = {
      {u"m 0,0 l 5,4.5 l -5,4.5 l 0,-9", true, {{0, 0, 0}, {5, 4.5f, 1}, {0, 9, 1}, {0, 0, 1}}},
      {u"M3,5 L5.5,8 L10,3", true, {{3, 5, 0}, {5.5f, 8, 1}, {10, 3, 1}}},
      {u"M3,5 5.5,8", true, {{3, 5, 0}, {5.5f, 8, 1}}},
      {u"m1,1 2,2", true, {{1, 1, 0}, {3, 3, 1}}},
      {u"m 10,6.5 c 0,1.932 -1.932,1.568 -1.568,0", true, {{10, 6.5f, 0}, {10, 8.432f, 3}, {8.068f, 10, 2}, {6.5f, 10, 1}}},
      {u"m 10,6.5 c 0,1 -2,2 -3,2", false, {{10, 6.5f, 0}, {10, 7.5f, 3}, {8, 8.5f, 2}, {7, 8.5f, 1}}},
      {u"M0,0 h 5 6", true, {{0, 0, 0}, {5, 0, 1}, {11, 0, 1}}},
      {u"M1,2 H4 V7 v-1", true, {{1, 2, 0}, {4, 2, 1}, {4, 7, 1}, {4, 6, 1}}},
      {u"M0,0 Q1,2 3,0", true, {{0, 0, 0}, {1, 2, 2}, {3, 0, 1}}},
      // The reflected control point mirrors the previous one through the current point.
      {u"M0,0 Q1,2 3,0 T6,0", true, {{0, 0, 0}, {1, 2, 2}, {3, 0, 1}, {5, -2, 2}, {6, 0, 1}}},
      {u"M0,0 C0,1 2,1 2,0 S4,-1 4,0", true, {{0, 0, 0}, {0, 1, 3}, {2, 1, 2}, {2, 0, 1}, {2, -1, 3}, {4, -1, 2}, {4, 0, 1}}},
      {u"M0,0 L2,0 s1,1 2,0", true, {{0, 0, 0}, {2, 0, 1}, {4, 0, 3}, {3, 1, 2}, {5, 1, 1}}},
      {u"M0,0 L1,0 Z m1,1 l1,0 z", true, {{0, 0, 0}, {1, 0, 1}, {1, 1, 0}, {2, 1, 1}}},
      {u"M1e1,-2E-1 L+.5,3.", true, {{10, -0.2f, 0}, {0.5f, 3, 1}}},
      {u"  \t\n", true, {}},
  };
  for (const PathCase& c : cases) {
    TPath path;
    EXPECT_EQ(ParseSvgPath(c.Text, path, c.Chained), 0);
    ExpectItems(path, c.Want, std::string(c.Text, c.Text + std::char_traits<char16_t>::length(c.Text)).c_str());
  }
}

TEST(SvgPath, FaultsAnswerTheirPositionAndKeepEarlierItems) {
  // Positions count from 1, which leaves 0 free for success. An unknown letter is reported at its
  // own place, but a known command that is not allowed there is reported one past its letter: S is
  // character 6 and the answer is 7. Text that ends too early gives its length plus 1.
  const std::pair<const char16_t*, int32_t> cases[] = {
      {u"L 1,1", 2},          // a line as the first command
      {u"M0,0 S1,1 2,2", 7},  // smooth curve after a move
      {u"M0,0 T1,1", 7},
      {u"M0,0 A1,1", 6},      // arcs are unknown
      {u"M0,0 Z L1,1", 9},    // after a close only a move
      {u"M0,0 z 1,1", 8},     // a repeat while a move is expected
      {u"5,5", 1},
      {u"M1-2,3", 3},         // "1-2" is one malformed number
      {u"M0,0 L1", 8},        // the text ended where a number was expected
      {u"M0,0 L1,#", 9},
      {u"M0,0 L1e,2", 8},
  };
  for (auto [text, position] : cases) {
    TPath path;
    EXPECT_EQ(ParseSvgPath(text, path, true), position)
        << std::string(text, text + std::char_traits<char16_t>::length(text));
  }
  // The unknown command stops the parse, but the move and the line before it stay in the path.
  TPath path;
  ParseSvgPath(u"M0,0 L1,1 A", path, true);
  EXPECT_EQ(path.Count, 2);
  // "1 -2" and "1,-2" are two numbers.
  for (const char16_t* text : {u"M1 -2", u"M1,-2"}) {
    TPath p;
    EXPECT_EQ(ParseSvgPath(text, p, true), 0);
    ExpectItems(p, {{1, -2, 0}}, "two numbers");
  }
}

TEST(EdgeFills, ClippedRectanglesAndEdgeLines) {
  TDirectBitmap b(6, 5, pfA8R8G8B8);
  b.FillRect({0, 0, 6, 5}, 0);
  // The rectangle ends at 3 in both directions and the clip starts at 4, so they share no pixel
  // and the bitmap must stay blank.
  FillRectClipped(b, 0, 0, 3, 3, 0xFF112233u, {4, 4, 6, 5});
  // Reads one pixel from the bitmap's current state, so it serves both before and after the lines
  // are drawn.
  auto at = [&](int32_t x, int32_t y) {
    TFColorA p{};
    b.GetPixels32(std::span<TFColorA>(&p, 1), 0, x, y, 1);
    return MakeColor32(p.R, p.G, p.B, p.A);
  };
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(at(x, y), 0u);
  // The first colour goes to the left and top edges, the second to the right and bottom. Right and
  // bottom bounds are exclusive, so the lines lie at x = 5 and y = 4; the right line also takes
  // the corner (5, 0) from the top one.
  DrawEdgeLines(b, {0, 0, 6, 5}, 0xFFFFFFFFu, 0xFF000000u, {0, 0, 6, 5});
  EXPECT_EQ(at(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(at(0, 3), 0xFFFFFFFFu);
  EXPECT_EQ(at(0, 4), 0xFF000000u);  // the bottom line covers the left one's last pixel
  EXPECT_EQ(at(4, 0), 0xFFFFFFFFu);
  EXPECT_EQ(at(5, 0), 0xFF000000u);
  EXPECT_EQ(at(2, 2), 0u);
}

}  // namespace qel
