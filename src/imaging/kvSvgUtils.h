// SVG path data read into rasterizer paths; Bezier curves, their coordinate values and their
// flattening into straight pieces; clipped rectangle fills for themed controls.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/UString.h"
#include "foundation/kvFloatTypes.h"
#include "imaging/kvColorUtils.h"
#include "imaging/kvRasterizerTypes.h"

namespace qel {

class TDirectBitmap;

// Appends the items of SVG path data (M, L, H, V, C, S, Q, T, Z in both cases; no arcs) to the
// path, each point with the number of points of its command still to come (a move 0, a line 1,
// a cubic 3, 2, 1). With chained, each further point of a relative command is relative to the
// point read before it, else to the command's start. Answers 0, or the 1-based position of the
// fault: an unknown character, the first bad character of a number, where a missing number was
// expected, or just after a command letter not allowed where it stands. Items appended before
// the fault stay.
int32_t ParseSvgPath(UStringView text, TPath& path, bool chained);

// The rectangle (right and bottom exclusive) cut to the clip, filled when anything is left.
void FillRectClipped(TDirectBitmap& bitmap, int32_t left, int32_t top, int32_t right, int32_t bottom,
                     TColor32 color, const TRect& clip);
// One-pixel edges: left and top in the first colour, right and bottom in the second.
void DrawEdgeLines(TDirectBitmap& bitmap, const TRect& rect, TColor32 first, TColor32 second, const TRect& clip);

// One coordinate of a Bezier curve at parameter t, in double precision.
double QuadBezierValue(double a, double b, double c, double t);
double CubicBezierValue(double a, double b, double c, double d, double t);

// The caller's step test: whether a chord of (dx, dy) is short enough to draw straight.
using TFlatStepTest = bool (*)(float dx, float dy, float tolerance);

// Where the flatteners send the straight pieces of one curve.
struct TBezierSink {
  // Called with the end point of each straight piece, in curve order.
  std::function<void(const TFloatPoint&)> Line;
  // May be null: then only the distance of the control points from the chord decides.
  TFlatStepTest Test = nullptr;
  // Passed to Test. It is also the farthest (in the points' units) that the control points of a
  // piece drawn straight may lie from its chord; 0 or less means kDefaultCurveFlatness.
  float Tolerance = 0.0f;
  // The curve's control points; P3 only for cubics.
  TFloatPoint P0, P1, P2, P3;
};

// A tenth of a bitmap pixel: no visible corner at any curvature.
constexpr float kDefaultCurveFlatness = 0.1f;

// Emits the straight pieces of the quadratic curve sink.P0..P2 between parameters t0 and t1,
// from a (the point at t0) to b (the point at t1). A piece is drawn straight when its parameter
// range is empty, or when the sink's test accepts its chord and its control points lie within
// the tolerance of that chord; otherwise it is split at the middle of its range. At the depth
// limit a piece is drawn straight, so the curve always ends at b. Callers pass t0 = 0, t1 = 1
// and depth 32.
void FlattenQuadBezier(const TBezierSink& sink, TFloatPoint a, TFloatPoint b, double t0, double t1,
                       int32_t depth);
// The same for the cubic curve sink.P0..P3.
void FlattenCubicBezier(const TBezierSink& sink, TFloatPoint a, TFloatPoint b, double t0,
                        double t1, int32_t depth);

}  // namespace qel
