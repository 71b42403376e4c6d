#include "controls/kvSvgUtils.h"

#include <algorithm>
#include <cmath>

namespace qel {

double QuadBezierValue(double a, double b, double c, double t) {
  return a + 2.0 * t * (b - a) + t * t * (a - 2.0 * b + c);
}

double CubicBezierValue(double a, double b, double c, double d, double t) {
  const double s = 1.0 - t;
  return s * s * s * a + 3.0 * t * s * s * b + 3.0 * t * t * s * c + t * t * t * d;
}

namespace {

struct Vec {
  double X, Y;
};

Vec ToVec(TFloatPoint p) { return {p.X, p.Y}; }
Vec Diff(TFloatPoint p, TFloatPoint q) { return {double(p.X) - q.X, double(p.Y) - q.Y}; }

double DistanceToSegment(Vec p, Vec a, Vec b) {
  const double ux = b.X - a.X, uy = b.Y - a.Y;
  const double px = p.X - a.X, py = p.Y - a.Y;
  const double len2 = ux * ux + uy * uy;
  double t = len2 > 0.0 ? (px * ux + py * uy) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(px - t * ux, py - t * uy);
}

// A piece of a curve over [t0, t1] is itself a Bezier curve of the same degree whose end points
// are a and b. Its inner control points are a + h·D(t0) and b - h·D(t1), with h = t1 - t0 and D
// the curve's derivative divided by its degree. The piece lies in the hull of its control points,
// so their distance from the chord bounds the curve's.
struct QuadCurve {
  static TFloatPoint At(const TBezierSink& s, double t) {
    return {static_cast<float>(QuadBezierValue(s.P0.X, s.P1.X, s.P2.X, t)),
            static_cast<float>(QuadBezierValue(s.P0.Y, s.P1.Y, s.P2.Y, t))};
  }
  static Vec D(const TBezierSink& s, double t) {
    const Vec d0 = Diff(s.P1, s.P0), d1 = Diff(s.P2, s.P1);
    return {(1.0 - t) * d0.X + t * d1.X, (1.0 - t) * d0.Y + t * d1.Y};
  }
  static double InnerDistance(const TBezierSink& s, Vec a, Vec b, double t0, double t1) {
    const double h = t1 - t0;
    const Vec d = D(s, t0);
    return DistanceToSegment({a.X + h * d.X, a.Y + h * d.Y}, a, b);
  }
};

struct CubicCurve {
  static TFloatPoint At(const TBezierSink& s, double t) {
    return {static_cast<float>(CubicBezierValue(s.P0.X, s.P1.X, s.P2.X, s.P3.X, t)),
            static_cast<float>(CubicBezierValue(s.P0.Y, s.P1.Y, s.P2.Y, s.P3.Y, t))};
  }
  static Vec D(const TBezierSink& s, double t) {
    const Vec d0 = Diff(s.P1, s.P0), d1 = Diff(s.P2, s.P1), d2 = Diff(s.P3, s.P2);
    const double w0 = (1.0 - t) * (1.0 - t), w1 = 2.0 * t * (1.0 - t), w2 = t * t;
    return {w0 * d0.X + w1 * d1.X + w2 * d2.X, w0 * d0.Y + w1 * d1.Y + w2 * d2.Y};
  }
  static double InnerDistance(const TBezierSink& s, Vec a, Vec b, double t0, double t1) {
    const double h = t1 - t0;
    const Vec d0 = D(s, t0), d1 = D(s, t1);
    return std::max(DistanceToSegment({a.X + h * d0.X, a.Y + h * d0.Y}, a, b),
                    DistanceToSegment({b.X - h * d1.X, b.Y - h * d1.Y}, a, b));
  }
};

bool IsFinite(TFloatPoint p) { return std::isfinite(p.X) && std::isfinite(p.Y); }

// The end points' distance alone cannot decide: a loop or a spike whose ends meet has a chord of
// length 0 however far the curve goes, so the control points must lie near the chord as well.
template <class Curve>
bool IsFlatPiece(const TBezierSink& sink, TFloatPoint a, TFloatPoint b, double t0, double t1) {
  if (!(t1 - t0 > 0.0)) return true;
  // Nothing can be measured on points that are not finite; subdividing would never end.
  if (!IsFinite(a) || !IsFinite(b)) return true;
  if (sink.Test && !sink.Test(b.X - a.X, b.Y - a.Y, sink.Tolerance)) return false;
  const double limit = sink.Tolerance > 0.0f ? sink.Tolerance : kDefaultCurveFlatness;
  return !(Curve::InnerDistance(sink, ToVec(a), ToVec(b), t0, t1) > limit);
}

template <class Curve>
void Flatten(const TBezierSink& sink, TFloatPoint a, TFloatPoint b, double t0, double t1,
             int32_t depth) {
  // A piece still bent at the depth limit becomes its chord, so the contour reaches b.
  if (depth <= 1 || IsFlatPiece<Curve>(sink, a, b, t0, t1)) {
    sink.Line(b);
    return;
  }
  const double tm = static_cast<float>((t0 + t1) * 0.5);
  const TFloatPoint m = Curve::At(sink, tm);
  Flatten<Curve>(sink, a, m, t0, tm, depth - 1);
  Flatten<Curve>(sink, m, b, tm, t1, depth - 1);
}

}  // namespace

void FlattenQuadBezier(const TBezierSink& sink, TFloatPoint a, TFloatPoint b, double t0, double t1,
                       int32_t depth) {
  if (sink.Line) Flatten<QuadCurve>(sink, a, b, t0, t1, depth);
}

void FlattenCubicBezier(const TBezierSink& sink, TFloatPoint a, TFloatPoint b, double t0,
                        double t1, int32_t depth) {
  if (sink.Line) Flatten<CubicCurve>(sink, a, b, t0, t1, depth);
}

}  // namespace qel
