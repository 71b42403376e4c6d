/*
 * Does single-precision geometry on small values: rectangles, points, vectors, 16.16 numbers and
 * coordinate frames. The free functions share no state, but a frame must pass through Init before
 * Coords, because Init stores the inverse determinant that Coords multiplies by. IsNonZero decides
 * whether a vector's length or a frame's determinant is large enough to divide by; below that
 * limit vectors come back unchanged and frames get an InvDet of 0. The 2D frame takes its
 * differences in float, while the 3D frame solves in double and rounds once at the end.
 */
#include "foundation/kvFloatTypes.h"

#include "foundation/kvBaseUtils.h"

#include <cmath>
#include <limits>

namespace qel {

TFloatRect FloatRect(float left, float top, float right, float bottom) {
  return {left, top, right, bottom};
}

TFloatRect FloatBounds(float x, float y, float width, float height) {
  return {x, y, x + width, y + height};
}

TFloatRect RectToFloatRect(const TRect& r) {
  return {float(r.Left), float(r.Top), float(r.Right), float(r.Bottom)};
}

TFloatRect SizeToFloatRect(int32_t width, int32_t height) {
  return {0.0f, 0.0f, float(width), float(height)};
}

TFloatPoint PointToFloatPoint(const TPoint& p) { return {float(p.X), float(p.Y)}; }
TFloatPoint FloatPoint(float x, float y) { return {x, y}; }
TFloatPoint FloatSize(float w, float h) { return {w, h}; }
TFlatVector FlatVector(float x, float y) { return {x, y}; }
T3DPoint Point3D(float x, float y, float z) { return {x, y, z}; }
T3DPoint Point3DFrom2D(const TFloatPoint& p, float z) { return {p.X, p.Y, z}; }
T3DVector Vector3D(float x, float y, float z) { return {x, y, z}; }
T3DVector Vector3DFrom2D(const TFlatVector& v, float z) { return {v.X, v.Y, z}; }

TFloatPoint RectCenter(const TRect& r) {
  // Doubles hold any sum of two 32-bit integers exactly, so wide rectangles do not overflow.
  double sx = double(r.Left) + double(r.Right);
  double sy = double(r.Top) + double(r.Bottom);
  // The halving keeps a fraction too: Left 1 and Right 4 give 2.5, not 2.
  return {float(sx * 0.5), float(sy * 0.5)};
}

float FixedToFloat(TFixed value) { return float(double(value) / 65536.0); }

TFixed FloatToFixed(float x) {
  // The bias turns a whole number of 65536ths into a tie that goes to the even neighbour: 1.0
  // scales to 65535.5 and gives 65536, while 3/65536 scales to 2.5 and gives 2.
  float scaled = 65536.0f * x - 0.5f;
  // NaN has to be caught first, since both range tests below are false for it and it would reach
  // the cast.
  if (std::isnan(scaled)) return 0;
  // Converting an out-of-range float to an integer is undefined; the nearest 16.16 value is the
  // end of the range.
  if (scaled >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  // Here the bound itself may pass, because -2147483648 is a valid result; the upper test excludes
  // its bound because 2147483648 is one past the largest integer.
  if (scaled < -2147483648.0f) return std::numeric_limits<int32_t>::min();
  // nearbyint follows the current rounding mode, so ties go to even only while the default mode is
  // set.
  return TFixed(std::nearbyint(scaled));
}

TFixedPoint FloatPointToFixed(const TFloatPoint& p) { return {FloatToFixed(p.X), FloatToFixed(p.Y)}; }

// ---- rectangles -----------------------------------------------------------------------------

bool OffsetFloatRect(TFloatRect& rect, double dx, double dy) {
  rect.Left = float(rect.Left + dx);
  rect.Top = float(rect.Top + dy);
  rect.Right = float(rect.Right + dx);
  rect.Bottom = float(rect.Bottom + dy);
  return true;
}

bool IntersectFloatRect(TFloatRect& result, const TFloatRect& a, const TFloatRect& b) {
  // Built in a local so that every input is read before result, which may be a or b, is written.
  // Rectangles that only touch count as disjoint: spans 0 to 10 and 10 to 20 give Left 10 and
  // Right 10, which is empty.
  TFloatRect r{FloatMax(a.Left, b.Left), FloatMax(a.Top, b.Top), FloatMin(a.Right, b.Right),
               FloatMin(a.Bottom, b.Bottom)};
  if (FloatRectIsEmpty(r)) {
    result = {0.0f, 0.0f, 0.0f, 0.0f};
    return false;
  }
  result = r;
  return true;
}

bool FloatRectIsEmpty(const TFloatRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

bool FloatRectsEqual(const TFloatRect& a, const TFloatRect& b) {
  // Exact comparison without tolerance; a NaN coordinate makes a rectangle unequal even to itself.
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

float FloatRectWidth(const TFloatRect& r) { return r.Right - r.Left; }
float FloatRectHeight(const TFloatRect& r) { return r.Bottom - r.Top; }

// Signed overflow is undefined in C++, so the sum is formed unsigned, where it wraps: 2147483647
// plus 1 gives -2147483648.
static int32_t WrappingAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

TRect RectOffset(TRect& r, int32_t dx, int32_t dy) {
  r.Left = WrappingAdd(r.Left, dx);
  r.Right = WrappingAdd(r.Right, dx);
  r.Top = WrappingAdd(r.Top, dy);
  r.Bottom = WrappingAdd(r.Bottom, dy);
  // The caller receives a copy; later changes to it do not reach r.
  return r;
}

// ---- scalars --------------------------------------------------------------------------------

float FloatMin(float a, float b) { return a < b ? a : b; }
float FloatMax(float a, float b) { return a > b ? a : b; }

float FloatClamp(float x, float lo, float hi) { return ClampValue(x, lo, hi); }

// NaN answers false, so callers that test before dividing take their fallback for it as well.
bool IsNonZero(double x) { return std::fabs(x) > 2.9411764705882355e-39; }

// ---- points and vectors ---------------------------------------------------------------------

TFloatPoint PointOffset(const TFloatPoint& p, float dx, float dy) { return {p.X + dx, p.Y + dy}; }
TFloatPoint PointMove(const TFloatPoint& p, const TFlatVector& v) { return {p.X + v.X, p.Y + v.Y}; }
TFloatPoint PointAdd(const TFloatPoint& p, const TFloatPoint& q) { return {p.X + q.X, p.Y + q.Y}; }

T3DPoint Point3DMove(const T3DPoint& p, const T3DVector& v) {
  return {p.X + v.X, p.Y + v.Y, p.Z + v.Z};
}

TFlatVector VectorAdd(const TFlatVector& a, const TFlatVector& b) { return {a.X + b.X, a.Y + b.Y}; }

T3DVector Vector3DAdd(const T3DVector& a, const T3DVector& b) {
  return {a.X + b.X, a.Y + b.Y, a.Z + b.Z};
}

TFloatPoint PointScale(const TFloatPoint& p, float k) { return {p.X * k, p.Y * k}; }
TFlatVector VectorScale(const TFlatVector& v, float k) { return {v.X * k, v.Y * k}; }
T3DVector Vector3DScale(const T3DVector& v, float k) { return {v.X * k, v.Y * k, v.Z * k}; }

TFlatVector VectorBetween(const TFloatPoint& a, const TFloatPoint& b) { return {b.X - a.X, b.Y - a.Y}; }

T3DVector Vector3DBetween(const T3DPoint& a, const T3DPoint& b) {
  return {b.X - a.X, b.Y - a.Y, b.Z - a.Z};
}

bool PointsEqual(const TFloatPoint& p, const TFloatPoint& q) { return p.X == q.X && p.Y == q.Y; }

float Point3DDistance(const T3DPoint& p, const T3DPoint& q) {
  float dx = q.X - p.X, dy = q.Y - p.Y, dz = q.Z - p.Z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

float VectorLength(const TFlatVector& v) { return std::sqrt(v.X * v.X + v.Y * v.Y); }

float VectorDot(const TFlatVector& a, const TFlatVector& b) { return a.X * b.X + a.Y * b.Y; }

// The order of the arguments sets the sign: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1), and swapping
// them gives (0, 0, -1).
T3DVector Vector3DCross(const T3DVector& a, const T3DVector& b) {
  return {a.Y * b.Z - b.Y * a.Z, a.Z * b.X - b.Z * a.X, a.X * b.Y - b.X * a.Y};
}

// Right is meant with Y pointing up: (1, 0) becomes (0, -1). Where Y points down, the same result
// appears as a left turn.
TFlatVector VectorNormalRight(const TFlatVector& v) { return {v.Y, -v.X}; }
TFlatVector VectorNormalLeft(const TFlatVector& v) { return {-v.Y, v.X}; }

TFlatVector VectorDiv(const TFlatVector& v, float k) {
  if (!IsNonZero(k)) return v;
  // Multiplying by the rounded reciprocal can differ in the last bit from dividing each component,
  // so the two forms are not interchangeable where exact results matter.
  float inv = 1.0f / k;
  return {v.X * inv, v.Y * inv};
}

T3DVector Vector3DNormalize(const T3DVector& v) {
  float len = std::sqrt(v.X * v.X + v.Y * v.Y + v.Z * v.Z);
  if (!IsNonZero(len)) return v;
  return {v.X / len, v.Y / len, v.Z / len};
}

TFlatVector VectorNormalizeMax(const TFlatVector& v) {
  // The larger component becomes 1 or -1, without a square root: (3, -4) gives (0.75, -1). The
  // result is generally not of unit length.
  float m = FloatMax(std::fabs(v.X), std::fabs(v.Y));
  if (!IsNonZero(m)) return v;
  return {v.X / m, v.Y / m};
}

TFlatVector VectorCombine(const TFlatVector& a, const TFlatVector& b, float s, float t) {
  return {a.X * s + b.X * t, a.Y * s + b.Y * t};
}

T3DVector Vector3DCombine(const T3DVector& a, const T3DVector& b, float s, float t) {
  return {a.X * s + b.X * t, a.Y * s + b.Y * t, a.Z * s + b.Z * t};
}

T3DVector Vector3DCombine3(const T3DVector& a, const T3DVector& b, const T3DVector& c, float s,
                           float t, float u) {
  return {a.X * s + b.X * t + c.X * u, a.Y * s + b.Y * t + c.Y * u, a.Z * s + b.Z * t + c.Z * u};
}

// ---- frames ---------------------------------------------------------------------------------

bool TFloatBasis::Init(const TFloatPoint& origin, const TFloatPoint& u, const TFloatPoint& v) {
  Origin = origin;
  U = u;
  V = v;
  // A double holds the product of two floats exactly, so parallel axes cancel to 0: U (1, 2) and V
  // (2, 4) give 4 - 4.
  double det = double(u.X) * double(v.Y) - double(v.X) * double(u.Y);
  if (IsNonZero(det)) {
    InvDet = 1.0 / det;
    return true;
  }
  // With a zero factor Coords returns zeros for finite input instead of infinities. The axes are
  // stored all the same, so Point still works.
  InvDet = 0.0;
  return false;
}

TFloatPoint TFloatBasis::Point(float s, float t) const {
  return {Origin.X + s * U.X + t * V.X, Origin.Y + s * U.Y + t * V.Y};
}

TFloatPoint TFloatBasis::Coords(const TFloatPoint& point) const {
  float dx = point.X - Origin.X;
  float dy = point.Y - Origin.Y;
  // Cramer's rule for two unknowns. With origin (0, 0), U (2, 0) and V (0, 4), InvDet is 0.125,
  // and the point (6, 4) gives 24 · 0.125 = 3 and 8 · 0.125 = 1; Point(3, 1) leads back to (6, 4).
  return {float((dx * V.Y - dy * V.X) * InvDet), float((dy * U.X - dx * U.Y) * InvDet)};
}

namespace {

// Determinant of the 3×3 matrix whose columns are a, b and c, in double.
double Det3(double ax, double ay, double az, const T3DPoint& b, const T3DPoint& c) {
  // The first column arrives in double so that differences taken by the caller are not rounded to
  // float; the casts keep the products of the other two columns in double as well.
  return ax * (double(b.Y) * c.Z - double(c.Y) * b.Z) - double(b.X) * (ay * c.Z - double(c.Y) * az) +
         double(c.X) * (ay * b.Z - double(b.Y) * az);
}

double Det3(const T3DPoint& a, const T3DPoint& b, const T3DPoint& c) {
  return Det3(a.X, a.Y, a.Z, b, c);
}

}  // namespace

bool T3DBasis::Init(const T3DPoint& origin, const T3DPoint& u, const T3DPoint& v,
                    const T3DPoint& w) {
  Origin = origin;
  U = u;
  V = v;
  W = w;
  // Three axes in one plane give 0 even when no two are parallel, such as (1, 0, 0), (0, 1, 0) and
  // (1, 1, 0).
  double det = Det3(u, v, w);
  if (IsNonZero(det)) {
    InvDet = 1.0 / det;
    return true;
  }
  InvDet = 0.0;
  return false;
}

T3DVector T3DBasis::Vector(const T3DPoint& c) const {
  return {c.X * U.X + c.Y * V.X + c.Z * W.X, c.X * U.Y + c.Y * V.Y + c.Z * W.Y,
          c.X * U.Z + c.Y * V.Z + c.Z * W.Z};
}

T3DPoint T3DBasis::Point(const T3DPoint& c) const {
  // Summed from the origin outwards, as written, not origin plus the finished vector.
  return {Origin.X + c.X * U.X + c.Y * V.X + c.Z * W.X, Origin.Y + c.X * U.Y + c.Y * V.Y + c.Z * W.Y,
          Origin.Z + c.X * U.Z + c.Y * V.Z + c.Z * W.Z};
}

namespace {

// Unrounded coordinates, which let CoordsScaled divide by k before the single rounding to float.
struct TCoords64 {
  double A, B, C;
};

// Cramer's rule for a·U + b·V + c·W = d, d given in double.
TCoords64 SolveFrame(const T3DBasis& f, double dx, double dy, double dz) {
  // Replacing one column by d: det(d, V, W), det(U, d, W), det(U, V, d). The second is a column
  // swap of det(d, U, W) and flips its sign; the third is a rotation of det(d, U, V) and keeps it.
  return {Det3(dx, dy, dz, f.V, f.W) * f.InvDet, -Det3(dx, dy, dz, f.U, f.W) * f.InvDet,
          Det3(dx, dy, dz, f.U, f.V) * f.InvDet};
}

}  // namespace

T3DPoint T3DBasis::Coords(const T3DPoint& point) const {
  TCoords64 c = SolveFrame(*this, double(point.X) - Origin.X, double(point.Y) - Origin.Y,
                           double(point.Z) - Origin.Z);
  return {float(c.A), float(c.B), float(c.C)};
}

T3DPoint T3DBasis::CoordsScaled(const T3DPoint& point, double k) const {
  // Apart from rounding, this equals Coords of the point with its Z divided by k, since the final
  // division cancels the weight on X and Y. With k = 2, Origin.Z = 3 and point.Z = 10 the depth
  // difference is 10 - 6 = 4, and 4 / 2 is the same as 10 / 2 - 3.
  TCoords64 c = SolveFrame(*this, (double(point.X) - Origin.X) * k, (double(point.Y) - Origin.Y) * k,
                           double(point.Z) - Origin.Z * k);
  return {float(c.A / k), float(c.B / k), float(c.C / k)};
}

bool T3DBasis::IsEqual(const T3DBasis& a, const T3DBasis& b) {
  // Compares exactly, so frames that differ by a rounding step are unequal. For frames filled by
  // Init, InvDet follows from the axes.
  auto same = [](const T3DPoint& p, const T3DPoint& q) { return p.X == q.X && p.Y == q.Y && p.Z == q.Z; };
  return same(a.Origin, b.Origin) && same(a.U, b.U) && same(a.V, b.V) && same(a.W, b.W);
}

}  // namespace qel
