/*
 * Checks the arithmetic on float points, rects, vectors and bases, chiefly at its edges: ties in
 * rounding, saturation, NaN, touching rects, 32-bit overflow and divisors near zero. Most expected
 * values are small enough to be exact in single precision and are compared with plain equality;
 * tolerances appear where a division or a trip through a basis rounds. The basis tests build a
 * frame with Init and then check that Coords undoes Point.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/kvFloatTypes.h"

using namespace qel;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

void ExpectRect(const TFloatRect& r, float l, float t, float rr, float b) {
  EXPECT_EQ(r.Left, l);
  EXPECT_EQ(r.Top, t);
  EXPECT_EQ(r.Right, rr);
  EXPECT_EQ(r.Bottom, b);
}

}  // namespace

// The conversion acts as x * 65536 - 0.5, rounded to the nearest integer with ties to the even one
// and clamped to 32 bits. An integral product is thus a tie and comes out even: 1 gives 0, 2 gives
// 2. NaN gives 0.
TEST(FloatTypes, FloatToFixedRoundsHalfBelowToEven) {
  struct Case {
    float x;
    TFixed fixed;
  } cases[] = {
      {1.0f, 65536},                // 65535.5 goes to the even neighbour
      {0.0f, 0},                    // -0.5 goes to 0
      {-1.0f, -65536},              // -65536.5 goes to the even neighbour
      {1.0f / 65536, 0},            // 0.5 goes to 0
      {2.0f / 65536, 2},            // 1.5 goes to 2
      {0.25f, 16384},               // 16383.5 goes to 16384
      {1e10f, 2147483647},          // past the 16.16 range: saturates
      {-1e10f, -2147483647 - 1},
      {kInf, 2147483647},
      {kNaN, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToFixed(c.x), c.fixed) << "x=" << c.x;

  TFixedPoint p = FloatPointToFixed(FloatPoint(1.0f, -1.0f));
  EXPECT_EQ(p.X, 65536);
  EXPECT_EQ(p.Y, -65536);
}

TEST(FloatTypes, FixedToFloatDividesBy65536) {
  EXPECT_EQ(FixedToFloat(98304), 1.5f);
  EXPECT_EQ(FixedToFloat(-32768), -0.5f);
  // This is no exact inverse of FloatToFixed: fixed 1 becomes 1/65536 here, and converting that
  // back gives 0.
  EXPECT_EQ(FixedToFloat(1), 1.0f / 65536);
}

TEST(FloatTypes, IntersectionOfTouchingOrDisjointRectsIsZeroAndFalse) {
  struct Case {
    TFloatRect a, b;
    bool overlaps;
    TFloatRect result;
  } cases[] = {
      {{0, 0, 10, 10}, {5, -5, 20, 8}, true, {5, 0, 10, 8}},
      {{0, 0, 10, 10}, {10, 0, 20, 10}, false, {0, 0, 0, 0}},  // shares the right edge only
      {{0, 0, 10, 10}, {0, 10, 10, 20}, false, {0, 0, 0, 0}},  // shares the bottom edge only
      {{0, 0, 10, 10}, {30, 30, 40, 40}, false, {0, 0, 0, 0}},
      {{0, 0, 10, 10}, {2, 2, 3, 3}, true, {2, 2, 3, 3}},
  };
  for (const Case& c : cases) {
    // Filled with -1 so that a call which returned false without writing the zero rect would show.
    TFloatRect r{-1, -1, -1, -1};
    EXPECT_EQ(IntersectFloatRect(r, c.a, c.b), c.overlaps);
    ExpectRect(r, c.result.Left, c.result.Top, c.result.Right, c.result.Bottom);
  }
}

TEST(FloatTypes, IntersectionMayOverwriteItsInput) {
  TFloatRect a{0, 0, 10, 10};
  // Output and first input are the same rect, so an edge must not be overwritten while it is still
  // needed.
  EXPECT_TRUE(IntersectFloatRect(a, a, TFloatRect{5, 5, 20, 20}));
  ExpectRect(a, 5, 5, 10, 10);
}

TEST(FloatTypes, EmptinessFollowsComparisonsSoNaNIsNotEmpty) {
  EXPECT_TRUE(FloatRectIsEmpty(FloatRect(5, 0, 5, 10)));
  EXPECT_TRUE(FloatRectIsEmpty(FloatRect(0, 10, 5, 0)));
  EXPECT_FALSE(FloatRectIsEmpty(FloatRect(0, 0, 1, 1)));
  // A rect is empty when right <= left or bottom <= top. A comparison with NaN is false, so this
  // one is not empty, and for the same reason it does not equal itself below.
  EXPECT_FALSE(FloatRectIsEmpty(FloatRect(kNaN, 0, 5, 10)));
  EXPECT_FALSE(FloatRectsEqual(FloatRect(kNaN, 0, 5, 10), FloatRect(kNaN, 0, 5, 10)));
  // FloatBounds takes a width and height: 1 + 3 = 4 and 2 + 4 = 6.
  EXPECT_TRUE(FloatRectsEqual(FloatBounds(1, 2, 3, 4), FloatRect(1, 2, 4, 6)));
  EXPECT_EQ(FloatRectWidth(FloatRect(1, 2, 4, 7)), 3.0f);
  EXPECT_EQ(FloatRectHeight(FloatRect(1, 2, 4, 7)), 5.0f);
}

TEST(FloatTypes, OffsetFloatRectAddsInDoubleBeforeRounding) {
  // A dx just above half a unit of the last place: rounded to single first, it would tie and
  // leave 1.0; added in double, it lifts the value to the next single.
  double dx = std::ldexp(1.0, -24) + std::ldexp(1.0, -50);
  TFloatRect r = FloatRect(1, 1, 2, 2);
  EXPECT_TRUE(OffsetFloatRect(r, dx, -0.5));
  // Singles just above 1 are 2^-23 apart, so dx is a little over half a step. Right is left out:
  // near 2 the step is 2^-22, and the same dx is lost in rounding.
  EXPECT_EQ(r.Left, std::nextafter(1.0f, 2.0f));
  EXPECT_EQ(r.Top, 0.5f);
  EXPECT_EQ(r.Bottom, 1.5f);
}

TEST(FloatTypes, IntegerRectHelpers) {
  EXPECT_TRUE(FloatRectsEqual(RectToFloatRect(TRect{-1, 2, 3, 4}), FloatRect(-1, 2, 3, 4)));
  EXPECT_TRUE(FloatRectsEqual(SizeToFloatRect(640, 480), FloatRect(0, 0, 640, 480)));
  EXPECT_TRUE(PointsEqual(PointToFloatPoint(TPoint{-7, 9}), FloatPoint(-7, 9)));

  // (-3 + 4) / 2 is 0.5; halving in integers would give 0.
  TFloatPoint c = RectCenter(TRect{-3, 0, 4, 5});
  EXPECT_EQ(c.X, 0.5f);
  EXPECT_EQ(c.Y, 2.5f);
  // The sum of two large coordinates passes the 32-bit range and must not wrap.
  c = RectCenter(TRect{2147483600, 0, 2147483646, 1});
  // The sum is 4294967246 and its half 2147483623. Wrapped to 32 bits the sum would be -50 and the
  // centre -25.
  EXPECT_EQ(c.X, float(2147483623.0));

  TRect r{0, 0, 10, 20};
  // RectOffset changes the rect it is given and returns the same value.
  TRect moved = RectOffset(r, 5, -5);
  EXPECT_EQ(r, (TRect{5, -5, 15, 15}));
  EXPECT_EQ(moved, r);
}

TEST(FloatTypes, MinMaxAnswerTheSecondArgumentOnNaN) {
  EXPECT_EQ(FloatMin(1, 2), 1.0f);
  EXPECT_EQ(FloatMax(1, 2), 2.0f);
  // A comparison with NaN fails and the second argument is the fallback, so swapping the arguments
  // changes the answer: NaN first is dropped, NaN second comes through.
  EXPECT_EQ(FloatMin(kNaN, 1), 1.0f);
  EXPECT_TRUE(std::isnan(FloatMin(1, kNaN)));
  EXPECT_EQ(FloatMax(kNaN, 1), 1.0f);
  EXPECT_TRUE(std::isnan(FloatMax(1, kNaN)));
  EXPECT_EQ(FloatClamp(-1, 0, 10), 0.0f);
  EXPECT_EQ(FloatClamp(11, 0, 10), 10.0f);
  EXPECT_EQ(FloatClamp(5, 0, 10), 5.0f);
}

// The limit applies to the magnitude and must be exceeded, so the two values at 2.94e-39 count as
// zero. NaN exceeds nothing and is reported as not nonzero.
TEST(FloatTypes, IsNonZeroThreshold) {
  struct Case {
    double x;
    bool nonZero;
  } cases[] = {
      {0.0, false}, {2.9411764705882355e-39, false}, {-2.9411764705882355e-39, false},
      {3e-39, true}, {-1.0, true}, {std::numeric_limits<double>::quiet_NaN(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsNonZero(c.x), c.nonZero) << c.x;
}

TEST(FloatTypes, VectorOperations) {
  // With Y pointing up, right is a quarter turn clockwise and left the opposite turn.
  TFlatVector r = VectorNormalRight(FlatVector(1, 0));
  EXPECT_EQ(r.X, 0.0f);
  EXPECT_EQ(r.Y, -1.0f);
  TFlatVector l = VectorNormalLeft(FlatVector(1, 0));
  EXPECT_EQ(l.X, 0.0f);
  EXPECT_EQ(l.Y, 1.0f);

  EXPECT_EQ(VectorLength(FlatVector(3, 4)), 5.0f);
  EXPECT_EQ(VectorDot(FlatVector(1, 2), FlatVector(3, 4)), 11.0f);
  EXPECT_EQ(Point3DDistance(Point3D(1, 1, 1), Point3D(2, 3, 3)), 3.0f);

  // The result is the second point minus the first, so moving the first by it lands on the second.
  TFlatVector between = VectorBetween(FloatPoint(1, 1), FloatPoint(4, -1));
  EXPECT_EQ(between.X, 3.0f);
  EXPECT_EQ(between.Y, -2.0f);
  EXPECT_TRUE(PointsEqual(PointMove(FloatPoint(1, 1), between), FloatPoint(4, -1)));
  EXPECT_TRUE(PointsEqual(PointOffset(FloatPoint(1, 1), 2, 3), FloatPoint(3, 4)));

  TFlatVector c = VectorCombine(FlatVector(1, 0), FlatVector(0, 1), 2, 3);
  EXPECT_EQ(c.X, 2.0f);
  EXPECT_EQ(c.Y, 3.0f);

  T3DVector z = Vector3DCross(Vector3D(1, 0, 0), Vector3D(0, 1, 0));
  EXPECT_EQ(z.X, 0.0f);
  EXPECT_EQ(z.Y, 0.0f);
  EXPECT_EQ(z.Z, 1.0f);
  T3DVector c3 = Vector3DCombine3(Vector3D(1, 0, 0), Vector3D(0, 1, 0), Vector3D(0, 0, 1), 2, 3, 4);
  EXPECT_EQ(c3.X, 2.0f);
  EXPECT_EQ(c3.Y, 3.0f);
  EXPECT_EQ(c3.Z, 4.0f);
}

TEST(FloatTypes, DivisionsLeaveTheVectorAloneForANearZeroDivisor) {
  TFlatVector v = VectorDiv(FlatVector(3, 4), 0);
  EXPECT_EQ(v.X, 3.0f);
  EXPECT_EQ(v.Y, 4.0f);
  v = VectorDiv(FlatVector(3, 4), 2);
  EXPECT_EQ(v.X, 1.5f);
  EXPECT_EQ(v.Y, 2.0f);

  // A zero vector has no length to divide by and comes back as zeros, not NaN.
  T3DVector n = Vector3DNormalize(Vector3D(0, 0, 0));
  EXPECT_EQ(n.X, 0.0f);
  EXPECT_EQ(n.Z, 0.0f);
  n = Vector3DNormalize(Vector3D(0, 3, 4));
  EXPECT_FLOAT_EQ(n.Y, 0.6f);
  EXPECT_FLOAT_EQ(n.Z, 0.8f);

  // Divides by the largest magnitude, 4, and keeps the signs: -4 / 4 and 2 / 4.
  v = VectorNormalizeMax(FlatVector(-4, 2));
  EXPECT_EQ(v.X, -1.0f);
  EXPECT_EQ(v.Y, 0.5f);
  // 1e-40 is below the limit seen for IsNonZero, so it stays as it is and is not scaled to 1.
  v = VectorNormalizeMax(FlatVector(1e-40f, 0));
  EXPECT_EQ(v.X, 1e-40f);
}

TEST(FloatTypes, FlatBasisWithParallelAxesIsDegenerate) {
  TFloatBasis b{};
  // The determinant is 2 * 2 - 1 * 4 = 0. Init answers false and sets InvDet to 0, so its result
  // has to be checked before Coords is relied on.
  EXPECT_FALSE(b.Init(FloatPoint(1, 1), FloatPoint(2, 1), FloatPoint(4, 2)));
  EXPECT_EQ(b.InvDet, 0.0);
  EXPECT_EQ(b.U.X, 2.0f);  // the frame is stored all the same
  EXPECT_FALSE(b.Init(FloatPoint(0, 0), FloatPoint(0, 0), FloatPoint(0, 1)));
}

TEST(FloatTypes, FlatBasisCoordsInvertPoint) {
  TFloatBasis b{};
  ASSERT_TRUE(b.Init(FloatPoint(10, -5), FloatPoint(2, 1), FloatPoint(-1, 3)));
  // The determinant is 2 * 3 - 1 * (-1) = 7. Point(1, 1) is origin plus both axes: 10 + 2 - 1 = 11
  // and -5 + 1 + 3 = -1.
  EXPECT_DOUBLE_EQ(b.InvDet, 1.0 / 7.0);
  TFloatPoint p = b.Point(1, 1);
  EXPECT_EQ(p.X, 11.0f);
  EXPECT_EQ(p.Y, -1.0f);
  const float st[][2] = {{0, 0}, {1, 0}, {0, 1}, {0.5f, -2.25f}, {-30, 12.5f}};
  for (const auto& c : st) {
    TFloatPoint back = b.Coords(b.Point(c[0], c[1]));
    EXPECT_NEAR(back.X, c[0], 1e-5);
    EXPECT_NEAR(back.Y, c[1], 1e-5);
  }
}

TEST(FloatTypes, SpaceBasisCoordsInvertPoint) {
  T3DBasis b{};
  ASSERT_TRUE(b.Init(Point3D(1, 2, 3), Point3D(2, 0, 0), Point3D(1, 1, 0), Point3D(0, 1, 4)));
  EXPECT_DOUBLE_EQ(b.InvDet, 1.0 / 8.0);
  // Vector sums the weighted axes without the origin, 2 + 1 + 0 = 3 for X; Point adds the origin
  // as well.
  T3DVector v = b.Vector(Point3D(1, 1, 1));
  EXPECT_EQ(v.X, 3.0f);
  EXPECT_EQ(v.Y, 2.0f);
  EXPECT_EQ(v.Z, 4.0f);
  const T3DPoint coords[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5f, -2, 3.25f}};
  for (const T3DPoint& c : coords) {
    T3DPoint back = b.Coords(b.Point(c));
    EXPECT_NEAR(back.X, c.X, 1e-5);
    EXPECT_NEAR(back.Y, c.Y, 1e-5);
    EXPECT_NEAR(back.Z, c.Z, 1e-5);
    // The scaled form undoes a point whose depth, origin included, was scaled by k.
    for (double k : {1.0, 2.0, 0.25}) {
      T3DPoint p = b.Point(c);
      // For c = (0, 0, 0) the point is the origin (1, 2, 3); with k = 2 its depth is passed as 6
      // and the answer must still be zero.
      T3DPoint scaled = b.CoordsScaled(Point3D(p.X, p.Y, float(p.Z * k)), k);
      EXPECT_NEAR(scaled.X, c.X, 1e-5) << k;
      EXPECT_NEAR(scaled.Y, c.Y, 1e-5) << k;
      EXPECT_NEAR(scaled.Z, c.Z, 1e-5) << k;
    }
  }
}

TEST(FloatTypes, SpaceBasisDegenerateAndEquality) {
  T3DBasis flat{};
  EXPECT_FALSE(flat.Init(Point3D(0, 0, 0), Point3D(1, 0, 0), Point3D(0, 1, 0), Point3D(1, 1, 0)));
  EXPECT_EQ(flat.InvDet, 0.0);

  T3DBasis a{}, b{};
  a.Init(Point3D(1, 2, 3), Point3D(1, 0, 0), Point3D(0, 1, 0), Point3D(0, 0, 1));
  b = a;
  // InvDet follows from the axes and takes no part in equality, while a changed axis does.
  b.InvDet = 42;
  EXPECT_TRUE(T3DBasis::IsEqual(a, b));
  b.W.Z = 2;
  EXPECT_FALSE(T3DBasis::IsEqual(a, b));
}
