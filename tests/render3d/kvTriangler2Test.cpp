/*
 * Checks the separators that cut polygons along grid lines, TXSeparator into strips along x and
 * T2DSeparator into cells along both axes. A separator gathers its pieces in cells, each a flat
 * array of points with the end index of every polygon, and keeps adding to them until Clear. The
 * helpers turn a cell back into separate polygons and print them as text, so that a test can
 * compare points, values and their order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <vector>

#include "foundation/zuExceptions.h"
#include "render3d/kvTriangler2.h"

using namespace qel;

namespace {

using Polygon = std::vector<TPointInfo>;

// Ends[k] is one past the last point of polygon k, and the next polygon starts there: ends 3 and 7
// mean points 0 to 2 and 3 to 6. EndCount sets the limit, not the array's size, because the
// storage can be larger than its contents.
std::vector<Polygon> Polygons(const TCell& cell) {
  std::vector<Polygon> out;
  int32_t start = 0;
  for (int32_t k = 0; k < cell.EndCount; k++) {
    const int32_t end = cell.Ends[size_t(k)];
    out.emplace_back(cell.Points.begin() + start, cell.Points.begin() + end);
    start = end;
  }
  return out;
}

// Exact to the last bit of every single, and readable when a case fails.
std::string Describe(const std::vector<Polygon>& polys) {
  std::ostringstream s;
  // Nine significant digits are enough for any two different floats to print differently.
  s << std::setprecision(9);
  for (const Polygon& poly : polys) {
    s << "[";
    for (const TPointInfo& p : poly) s << "(" << p.X << "," << p.Y << "," << p.Value << ")";
    s << "]";
  }
  return s.str();
}

// Three lines bound two strips, 0 to 10 and 10 to 20.
const float kLines[] = {0, 10, 20};
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

}  // namespace

TEST(Separator, CutsAlongLinesIntoStrips) {
  // In the first case the edge from (5,0) to (15,0) meets x = 10 halfway, so its value is 50; the
  // edge back from (15,10) to (5,0) gives y 5 and value 100. Strips may also receive polygons of
  // one or two points, which users of a cell have to expect.
  struct Case {
    const char* name;
    Polygon input;
    std::vector<Polygon> strip0, strip1;
  } cases[] = {
      {"crossing one line, values interpolated",
       {{5, 0, 0}, {15, 0, 100}, {15, 10, 200}},
       {{{5, 0, 0}, {10, 0, 50}, {10, 5, 100}}},
       {{{10, 0, 50}, {15, 0, 100}, {15, 10, 200}, {10, 5, 100}}}},
      {"wholly left of the first line", {{-10, 0, 0}, {-5, 0, 0}, {-5, 5, 0}}, {}, {}},
      {"wholly right of the last line", {{25, 0, 0}, {30, 0, 0}, {30, 5, 0}}, {}, {}},
      {"covering the grid is clipped at the outer lines",
       {{-10, 0, 0}, {30, 0, 40}, {30, 5, 40}, {-10, 5, 0}},
       {{{0, 0, 10}, {10, 0, 20}, {10, 5, 20}, {0, 5, 10}}},
       {{{10, 0, 20}, {20, 0, 30}, {20, 5, 30}, {10, 5, 20}}}},
      {"a point on a line belongs to both strips",
       {{10, 0, 7}, {15, 0, 8}, {15, 5, 9}},
       {{{10, 0, 7}}},
       {{{10, 0, 7}, {15, 0, 8}, {15, 5, 9}}}},
      {"points in one strip make no crossing points",
       {{1, 1, 0}, {2, 1, 0}, {2, 2, 0}},
       {{{1, 1, 0}, {2, 1, 0}, {2, 2, 0}}},
       {}},
      {"an edge along a line goes to both strips",
       {{10, 0, 1}, {10, 10, 2}, {5, 5, 3}},
       {{{10, 0, 1}, {10, 10, 2}, {5, 5, 3}}},
       {{{10, 0, 1}, {10, 10, 2}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<TXSeparator> sep = MakeRef<TXSeparator>(kLines, 2);
    // The two indices are the first and the last point, both inclusive.
    sep->SplitPolygon(c.input, 0, int32_t(c.input.size()) - 1);
    // A strip that received nothing has no (empty) polygon either.
    EXPECT_EQ(Describe(Polygons(sep->Cell(0))), Describe(c.strip0));
    EXPECT_EQ(Describe(Polygons(sep->Cell(1))), Describe(c.strip1));
  }
}

TEST(Separator, PolygonsAccumulateUntilClear) {
  Ref<TXSeparator> sep = MakeRef<TXSeparator>(kLines, 2);
  const Polygon a = {{1, 0, 0}, {2, 0, 0}, {2, 1, 0}};
  const Polygon b = {{11, 0, 0}, {12, 0, 0}, {12, 1, 0}, {11, 1, 0}};
  // Only the middle of the array is the polygon.
  const Polygon ab = {{99, 99, 99}, {3, 0, 0}, {4, 0, 0}, {4, 1, 0}, {99, 99, 99}};
  sep->SplitPolygon(a, 0, 2);
  sep->SplitPolygon(b, 0, 3);
  sep->SplitPolygon(ab, 1, 3);
  // Polygons stay in the order of the calls, and the 99 points outside the given range appear
  // nowhere.
  EXPECT_EQ(Polygons(sep->Cell(0)), (std::vector<Polygon>{a, Polygon(ab.begin() + 1, ab.end() - 1)}));
  EXPECT_EQ(Polygons(sep->Cell(1)), std::vector<Polygon>{b});

  sep->Clear();
  EXPECT_EQ(sep->Cell(0).PointCount, 0);
  EXPECT_EQ(sep->Cell(0).EndCount, 0);
  EXPECT_GE(sep->Cell(0).Points.size(), 6u);  // storage kept for the next frame
  // The old points may still lie in the storage, but with the counts at zero they must not show up
  // again in strip 0.
  sep->SplitPolygon(b, 0, 3);
  EXPECT_EQ(Polygons(sep->Cell(0)), std::vector<Polygon>{});
  EXPECT_EQ(Polygons(sep->Cell(1)), std::vector<Polygon>{b});
}

TEST(Separator, CellStorageGrowsPastItsFirstCapacity) {
  Ref<TXSeparator> sep = MakeRef<TXSeparator>(kLines, 2);
  // A fan of many small polygons in strip 0 outgrows the first 32 points and 8 ends.
  for (int i = 0; i < 50; i++) {
    // The first corner carries i as its value, so the last polygon can be recognised after the
    // storage has grown to 150 points and 50 ends. The rising y does not matter, as the cut is
    // only along x.
    const Polygon tri = {{1, float(i), float(i)}, {2, float(i), 0}, {2, float(i) + 1, 0}};
    sep->SplitPolygon(tri, 0, 2);
  }
  const std::vector<Polygon> polys = Polygons(sep->Cell(0));
  ASSERT_EQ(polys.size(), 50u);
  EXPECT_EQ(polys[49][0].Value, 49.0f);
}

TEST(Separator, TwoDimensionalCutShareEdgePointsBetweenCells) {
  const float xs[] = {0, 10, 20};
  const float ys[] = {0, 10};
  Ref<T2DSeparator> sep = MakeRef<T2DSeparator>(xs, 2, ys, 1);
  EXPECT_EQ(sep->ColumnCount(), 2);
  EXPECT_EQ(sep->RowCount(), 1);
  const TPointInfo tri[3] = {{5, 0, 0}, {15, 0, 100}, {15, 10, 200}};
  sep->AddTriangle(tri, 2, 0, 2);
  // The triangle lies within the single row, so the result is the same as for strips. Both cells
  // hold exactly the same two points on x = 10, which leaves no gap between them.
  EXPECT_EQ(Polygons(sep->GetCell(0, 0)), (std::vector<Polygon>{{{5, 0, 0}, {10, 0, 50}, {10, 5, 100}}}));
  EXPECT_EQ(Polygons(sep->GetCell(1, 0)),
            (std::vector<Polygon>{{{10, 0, 50}, {15, 0, 100}, {15, 10, 200}, {10, 5, 100}}}));
  sep->Clear();
  EXPECT_EQ(sep->GetCell(0, 0).EndCount, 0);
  EXPECT_EQ(sep->GetCell(1, 0).EndCount, 0);
}

TEST(Separator, PointsWithoutAPlaceOnTheGridDropThePolygon) {
  const float big = std::numeric_limits<float>::max();  // beyond the outermost lines
  // Each polygon has one unusable number. The polygon is dropped whole, unlike one that merely
  // reaches outside the grid, such as to x = 30, which is clipped.
  const Polygon cases[] = {
      {{kNaN, 0, 0}, {15, 0, 0}, {15, 5, 0}},
      {{5, kNaN, 0}, {15, 0, 0}, {15, 5, 0}},
      {{5, 0, kNaN}, {15, 0, 0}, {15, 5, 0}},
      {{-kInf, 0, 0}, {15, 0, 0}, {15, 5, 0}},
      {{5, 0, 0}, {kInf, 0, 0}, {15, 5, 0}},
      {{5, 0, 0}, {15, 0, kInf}, {15, 5, 0}},
      {{big, 0, 0}, {15, 0, 0}, {15, 5, 0}},
      {{5, 0, 0}, {15, -big, 0}, {15, 5, 0}},
  };
  const float xs[] = {0, 10, 20};
  const float ys[] = {-10, 0, 10};
  for (const Polygon& poly : cases) {
    Ref<TXSeparator> x = MakeRef<TXSeparator>(kLines, 2);
    // A bad y or value must drop the polygon here too, although this separator cuts only along x.
    x->SplitPolygon(poly, 0, 2);
    EXPECT_EQ(x->Cell(0).PointCount + x->Cell(1).PointCount, 0);
    Ref<T2DSeparator> xy = MakeRef<T2DSeparator>(xs, 2, ys, 2);
    xy->AddTriangle(poly, 2, 0, 2);
    for (int32_t row = 0; row < 2; row++)
      for (int32_t column = 0; column < 2; column++) EXPECT_EQ(xy->GetCell(column, row).PointCount, 0);
  }
}

TEST(Separator, BadArgumentsAssert) {
  const float lines[] = {0, 10};
  EXPECT_THROW(MakeRef<TXSeparator>(lines, 0), EAssertionFailed);
  EXPECT_THROW(MakeRef<TXSeparator>(lines, 2), EAssertionFailed);  // three lines needed, two given
  // Each axis needs at least one strip, whatever the other one has.
  EXPECT_THROW(MakeRef<T2DSeparator>(lines, 1, lines, 0), EAssertionFailed);
  EXPECT_THROW(MakeRef<T2DSeparator>(lines, 0, lines, 1), EAssertionFailed);
  Ref<T2DSeparator> sep = MakeRef<T2DSeparator>(lines, 1, lines, 1);
  const TPointInfo tri[3] = {};
  EXPECT_THROW(sep->AddTriangle(tri, 2, 0, 3), EAssertionFailed);
  // With one column and one row, 0 is the only valid index on either axis.
  EXPECT_THROW(sep->GetCell(1, 0), EAssertionFailed);
  EXPECT_THROW(sep->GetCell(0, -1), EAssertionFailed);
  // The same call is already required to throw above, so this part looks only at the message. The
  // line number is left out of the comparison.
  try {
    MakeRef<TXSeparator>(lines, 0);
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("Assertion failed (kvTriangler2, line "), std::string::npos) << e.what();
  }
}
