// Floating-point geometry: 2D and 3D points and vectors, float rectangles, 2D and 3D frames and
// 16.16 fixed point. Plain value functions; nothing here allocates or locks.
// Coordinates are single precision and every step rounds to single unless a function says it
// works in double; callers and tests rely on those exact roundings.
#pragma once

#include <cstdint>
#include <vector>

namespace qel {

// Integer rectangle, right and bottom exclusive.
struct TRect {
  int32_t Left, Top, Right, Bottom;
  bool operator==(const TRect&) const = default;
};

struct TPoint {
  int32_t X, Y;
  bool operator==(const TPoint&) const = default;
};

// A 2D point; also a size (X = width, Y = height).
struct TFloatPoint {
  float X = 0.0f;
  float Y = 0.0f;
  bool operator==(const TFloatPoint&) const = default;
};
using TDynFloatPointArray = std::vector<TFloatPoint>;

// A 2D direction or offset.
struct TFlatVector {
  float X, Y;
};

struct T3DPoint {
  float X, Y, Z;
};

struct T3DVector {
  float X, Y, Z;
};

// Empty when Right <= Left or Bottom <= Top.
struct TFloatRect {
  float Left, Top, Right, Bottom;
};

using TFixed = int32_t;  // 16.16 fixed point
struct TFixedPoint {
  TFixed X, Y;
};

// ---- construction and conversion ------------------------------------------------------------

TFloatRect FloatRect(float left, float top, float right, float bottom);
TFloatRect FloatBounds(float x, float y, float width, float height);
TFloatRect RectToFloatRect(const TRect& r);
TFloatRect SizeToFloatRect(int32_t width, int32_t height);
TFloatPoint PointToFloatPoint(const TPoint& p);
TFloatPoint FloatPoint(float x, float y);
TFloatPoint FloatSize(float w, float h);
TFlatVector FlatVector(float x, float y);
T3DPoint Point3D(float x, float y, float z);
T3DPoint Point3DFrom2D(const TFloatPoint& p, float z);
T3DVector Vector3D(float x, float y, float z);
T3DVector Vector3DFrom2D(const TFlatVector& v, float z);
// The centre, from the integer sums taken in double.
TFloatPoint RectCenter(const TRect& r);

float FixedToFloat(TFixed value);
// 65536·x − 0.5 rounded to nearest, ties to even, in single precision. Values beyond the 16.16
// range saturate at its ends and NaN gives 0.
TFixed FloatToFixed(float x);
TFixedPoint FloatPointToFixed(const TFloatPoint& p);

// ---- rectangles -----------------------------------------------------------------------------

// Each sum is taken in double and stored as single; always true.
bool OffsetFloatRect(TFloatRect& rect, double dx, double dy);
// An empty intersection becomes (0, 0, 0, 0) and answers false. `result` may be `a` or `b`.
bool IntersectFloatRect(TFloatRect& result, const TFloatRect& a, const TFloatRect& b);
// A NaN coordinate does not make a rectangle empty.
bool FloatRectIsEmpty(const TFloatRect& r);
bool FloatRectsEqual(const TFloatRect& a, const TFloatRect& b);
float FloatRectWidth(const TFloatRect& r);
float FloatRectHeight(const TFloatRect& r);
// Moves the rectangle in place (coordinates wrap like 32-bit machine integers) and returns it.
TRect RectOffset(TRect& r, int32_t dx, int32_t dy);

// ---- scalars --------------------------------------------------------------------------------

// When either side is NaN the second argument wins.
float FloatMin(float a, float b);
float FloatMax(float a, float b);
float FloatClamp(float x, float lo, float hi);
// Farther from 0 than the reciprocal of 3.4e38, so that dividing by it stays finite.
bool IsNonZero(double x);

// ---- points and vectors ---------------------------------------------------------------------

TFloatPoint PointOffset(const TFloatPoint& p, float dx, float dy);
TFloatPoint PointMove(const TFloatPoint& p, const TFlatVector& v);
TFloatPoint PointAdd(const TFloatPoint& p, const TFloatPoint& q);
T3DPoint Point3DMove(const T3DPoint& p, const T3DVector& v);
TFlatVector VectorAdd(const TFlatVector& a, const TFlatVector& b);
T3DVector Vector3DAdd(const T3DVector& a, const T3DVector& b);
TFloatPoint PointScale(const TFloatPoint& p, float k);
TFlatVector VectorScale(const TFlatVector& v, float k);
T3DVector Vector3DScale(const T3DVector& v, float k);
// b − a
TFlatVector VectorBetween(const TFloatPoint& a, const TFloatPoint& b);
T3DVector Vector3DBetween(const T3DPoint& a, const T3DPoint& b);
bool PointsEqual(const TFloatPoint& p, const TFloatPoint& q);
float Point3DDistance(const T3DPoint& p, const T3DPoint& q);
float VectorLength(const TFlatVector& v);
float VectorDot(const TFlatVector& a, const TFlatVector& b);
T3DVector Vector3DCross(const T3DVector& a, const T3DVector& b);
// A quarter turn each way: (Y, −X) and (−Y, X).
TFlatVector VectorNormalRight(const TFlatVector& v);
TFlatVector VectorNormalLeft(const TFlatVector& v);
// v·(1/k); v unchanged when k is not IsNonZero.
TFlatVector VectorDiv(const TFlatVector& v, float k);
// v divided by its length; unchanged when the length is not IsNonZero.
T3DVector Vector3DNormalize(const T3DVector& v);
// v divided by the larger of |X| and |Y|; unchanged when that is not IsNonZero.
TFlatVector VectorNormalizeMax(const TFlatVector& v);
// a·s + b·t
TFlatVector VectorCombine(const TFlatVector& a, const TFlatVector& b, float s, float t);
T3DVector Vector3DCombine(const T3DVector& a, const T3DVector& b, float s, float t);
T3DVector Vector3DCombine3(const T3DVector& a, const T3DVector& b, const T3DVector& c, float s,
                           float t, float u);

// ---- frames ---------------------------------------------------------------------------------

// point = Origin + s·U + t·V; InvDet is 0 for a degenerate frame.
struct TFloatBasis {
  TFloatPoint Origin, U, V;
  double InvDet;

  // Stores the frame; false (and InvDet 0) when the axes are parallel or vanish.
  bool Init(const TFloatPoint& origin, const TFloatPoint& u, const TFloatPoint& v);
  TFloatPoint Point(float s, float t) const;
  // The (s, t) of a point.
  TFloatPoint Coords(const TFloatPoint& point) const;
};

// point = Origin + a·U + b·V + c·W; InvDet is 0 for a degenerate frame.
struct T3DBasis {
  T3DPoint Origin, U, V, W;
  double InvDet;

  bool Init(const T3DPoint& origin, const T3DPoint& u, const T3DPoint& v, const T3DPoint& w);
  // c.X·U + c.Y·V + c.Z·W, without the origin.
  T3DVector Vector(const T3DPoint& c) const;
  T3DPoint Point(const T3DPoint& c) const;
  // The coordinates c with Point(c) = point.
  T3DPoint Coords(const T3DPoint& point) const;
  // Coords for the frame with its origin's depth scaled by k: the X and Y differences are
  // weighted by k, the origin's Z is taken times k, and the result is divided by k. k must not
  // be 0.
  T3DPoint CoordsScaled(const T3DPoint& point, double k) const;
  // Origin and axes equal; InvDet is not compared.
  static bool IsEqual(const T3DBasis& a, const T3DBasis& b);
};

}  // namespace qel
