// Curves read as y over x and their linearisation into straight segments, for the ease curves of
// formulas: a cubic Bezier is cut where it is flat enough, so that a value is one segment lookup
// that starts from the segment used last.
//
// Thread rules: a curve moves its segment cursor on every Evaluate, so one curve is used by one
// thread at a time; EvaluateFrom leaves the curve as it is, so any thread may use it once the
// curve is linearised.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "slides/kvCalc.h"

namespace qel {

// One straight piece: its value at x is (x - X0) * Slope + Y0.
struct TKusochek {
  double X0 = 0, X1 = 0, Slope = 0, Y0 = 0;
  double ValueAt(double x) const { return (x - X0) * Slope + Y0; }
};

class TCurveSeparator : public TRefObject {
  QEL_CLASS(TCurveSeparator, TRefObject)

  virtual TFloatPair PointAt(double t) const = 0;

  // Replaces the segments by the pieces of [a, b] that are flat within tol (squared distance).
  void Linearise(double a, double b, double tol);
  // The chord's y at x on the flat piece of [a, b] that holds x.
  double Solve(double a, double b, double x, double tol) const;
  // The value on the segments, extending the first and last beyond them; x itself when there are
  // none. Linearise first (an assertion failure otherwise).
  double Evaluate(double x);
  // Evaluate with the walk starting from the caller's cursor, which it moves instead.
  double EvaluateFrom(double x, int32_t& cursor) const;

  std::vector<TKusochek> Segments;
  bool Linearised = false;
  int32_t SegmentCursor = 0;

 private:
  bool IsFlat(double a, double b, double tol) const;
  void LineariseRange(double a, double b, double tol, int32_t depth);
};

class TCubicBezier : public TCurveSeparator {
  QEL_CLASS(TCubicBezier, TCurveSeparator)
  TFloatPair PointAt(double t) const override;

  TFloatPair P0, P1, P2, P3;
};

}  // namespace qel
