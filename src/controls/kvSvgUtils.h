// Bezier curves: their coordinate values and their flattening into straight pieces.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/kvFloatTypes.h"

namespace qel {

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
