/*
 * Turns a parametric curve into straight pieces by halving its parameter range until the pieces
 * are flat or the depth limit is reached, then reads y for x from the piece that holds x.
 * Linearise fills Segments and rewinds SegmentCursor, and has to run before Evaluate or
 * EvaluateFrom. Each lookup walks from the piece used last, so nearby x values cost few steps.
 * Solve skips the segments and bisects the parameter itself on each call.
 */
#include "slides/CurveLinearInterpolation.h"

#include <algorithm>

#include "foundation/zuExceptions.h"

namespace qel {

namespace {

constexpr const char* kUnitName = "CurveLinearInterpolation";

// Halving stops here whatever the tolerance: control points far outside the unit square (a
// show's formula may pass any numbers) would otherwise be cut into billions of pieces.
constexpr int32_t kMaxDepth = 16;
constexpr int32_t kMaxSolveSteps = 64;

}  // namespace

// Compares the curve at a quarter, half and three quarters of the range with the chord; the
// quarter points catch an S shape that crosses the chord in the middle. Distances are squared, so
// a tol of 0.01 allows 0.1.
bool TCurveSeparator::IsFlat(double a, double b, double tol) const {
  const TFloatPair pa = PointAt(a), pb = PointAt(b);
  const double at[3] = {(a + b) / 2, 0.75 * a + 0.25 * b, 0.25 * a + 0.75 * b};
  const float along[3] = {0.5f, 0.25f, 0.75f};
  for (int i = 0; i < 3; i++) {
    const TFloatPair c = PointAt(at[i]);
    const float dx = c.X - (pa.X + (pb.X - pa.X) * along[i]);
    const float dy = c.Y - (pa.Y + (pb.Y - pa.Y) * along[i]);
    const float d = dx * dx + dy * dy;
    if (d > tol) return false;  // a NaN distance counts as within
  }
  return true;
}

void TCurveSeparator::LineariseRange(double a, double b, double tol, int32_t depth) {
  if (depth >= kMaxDepth || IsFlat(a, b, tol)) {
    const TFloatPair pa = PointAt(a), pb = PointAt(b);
    TKusochek k;
    k.X0 = pa.X;
    k.X1 = pb.X;
    k.Slope = (double(pb.Y) - pa.Y) / (double(pb.X) - pa.X);
    k.Y0 = pa.Y;
    Segments.push_back(k);
    return;
  }
  const double m = (a + b) / 2;
  // Left half first, so that Segments follow the parameter from a to b, the order the cursor walk
  // relies on.
  LineariseRange(a, m, tol, depth + 1);
  LineariseRange(m, b, tol, depth + 1);
}

void TCurveSeparator::Linearise(double a, double b, double tol) {
  Segments.clear();
  SegmentCursor = 0;
  Linearised = true;
  LineariseRange(a, b, tol, 0);
}

double TCurveSeparator::Solve(double a, double b, double x, double tol) const {
  for (int32_t step = 0; step < kMaxSolveSteps && !IsFlat(a, b, tol); step++) {
    const double m = (a + b) / 2;
    // Halving goes the right way only where X grows with the parameter.
    if (x > PointAt(m).X)
      a = m;
    else
      b = m;
  }
  const TFloatPair pa = PointAt(a), pb = PointAt(b);
  return (double(pb.Y) - pa.Y) * (x - pa.X) / (double(pb.X) - pa.X) + pa.Y;
}

double TCurveSeparator::Evaluate(double x) { return EvaluateFrom(x, SegmentCursor); }

double TCurveSeparator::EvaluateFrom(double x, int32_t& cursor) const {
  QEL_ASSERT(Linearised, "TCurveSeparator.Evaluate: not linearised");
  const int32_t count = int32_t(Segments.size());
  if (count == 0) return x;
  // The cursor may date from a longer segment list.
  int32_t i = std::clamp(cursor, 0, count - 1);
  if (x >= Segments[size_t(i)].X0 && x > Segments[size_t(i)].X1) {
    while (i + 1 < count && x > Segments[size_t(i)].X1) i++;
  } else if (x < Segments[size_t(i)].X0) {
    while (i > 0 && x < Segments[size_t(i)].X0) i--;
  }
  cursor = i;
  return Segments[size_t(i)].ValueAt(x);
}

TFloatPair TCubicBezier::PointAt(double t) const {
  const double u = 1 - t;
  const double a = u * u * u, b = 3 * t * u * u, c = 3 * t * t * u, d = t * t * t;
  return {float(a * P0.X + b * P1.X + c * P2.X + d * P3.X), float(a * P0.Y + b * P1.Y + c * P2.Y + d * P3.Y)};
}

}  // namespace qel
