// Cutting transition geometry along grid lines: the points that transition filters emit, and the
// separators that split each polygon into the pieces lying in each strip or cell of a grid.
// UI thread only; no locking.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/SysObj.h"

namespace qel {

// A point of transition geometry: position and one value carried along with it (an alpha or a
// shade, 0..255 in practice) that cuts interpolate linearly.
struct TPointInfo {
  float X, Y, Value;
  bool operator==(const TPointInfo&) const = default;
};

// A position with depth and a fourth value; only the tile operations use it.
struct T3DPointInfo {
  float X, Y, Z, W;
  bool operator==(const T3DPointInfo&) const = default;
};

constexpr TPointInfo Point3f(float x, float y, float value) { return {x, y, value}; }

// Polygons of one strip or cell, stored back to back: Ends[k] is one past the last point of
// polygon k. Only the first PointCount points and EndCount ends are in use; the storage grows by
// doubling and is kept when the cell is cleared, so a frame's cutting reuses last frame's memory.
struct TCell {
  std::vector<TPointInfo> Points;
  int32_t PointCount = 0;
  std::vector<int32_t> Ends;
  int32_t EndCount = 0;

  void AddPoint(const TPointInfo& p);
  void AddEnd(int32_t end);
};

// Calls fn(const TPointInfo (&)[3]) for every triangle of the cell's polygons, each polygon cut
// into a fan from its first point: the cut pieces are convex, so the fan covers them exactly.
template <class Fn>
void ForEachFanTriangle(const TCell& cell, Fn&& fn) {
  int32_t start = 0;
  for (int32_t k = 0; k < cell.EndCount; k++) {
    const int32_t end = cell.Ends[size_t(k)];
    const TPointInfo* poly = cell.Points.data() + start;
    for (int32_t n = 2; n < end - start; n++) {
      const TPointInfo triangle[3] = {poly[0], poly[n - 1], poly[n]};
      fn(triangle);
    }
    start = end;
  }
}

// Cuts polygons along lines x = constant into the strips between them. Points left of the first
// line or right of the last are dropped, so the cut also clips to the outer lines.
class TXSeparator : public TRefObject {
  QEL_CLASS(TXSeparator, TRefObject)
  enum class TAxis { X, Y };

  // lines: stripCount + 1 values in ascending order; strip s lies between lines s and s + 1.
  // Asserts stripCount >= 1.
  TXSeparator(std::span<const float> lines, int32_t stripCount);

  // Cuts the closed polygon points[first..last] and adds its piece in every strip it touches as
  // one new polygon of that strip's cell. A point exactly on a line belongs to both strips. A
  // polygon with a point that is NaN or beyond +-3.4e38 has no place on the grid and is dropped.
  void SplitPolygon(std::span<const TPointInfo> points, int32_t first, int32_t last);
  // Empties every cell; storage is kept.
  void Clear();

  int32_t StripCount() const { return stripCount_; }
  const TCell& Cell(int32_t strip) const;

 protected:
  // The cutting itself. Along Y it records no polygon ends: each cell then holds the one convex
  // piece of the polygon, which the 2D separator cuts again along x.
  void Split(TAxis axis, std::span<const TPointInfo> points, int32_t first, int32_t last);

 private:
  int32_t Locate(TAxis axis, const TPointInfo& p, int32_t& strip) const;
  void MoveTo(TAxis axis, const TPointInfo& p, int32_t code, bool closing);
  void Emit();
  void FinishPolygons();

  // Sentinel, the given lines, sentinel.
  std::vector<float> lines_;
  std::vector<TCell> cells_;
  int32_t stripCount_;
  TPointInfo currentPoint_{};
  int32_t currentRegion_ = 0;
  int32_t emitCount_ = 0;
};

// Cuts triangles into the cells of a grid: first into rows along the y lines (the inherited
// separator, one strip per row), then each row's piece into columns along the x lines.
class T2DSeparator : public TXSeparator {
  QEL_CLASS(T2DSeparator, TXSeparator)
  // xLines: columnCount + 1 values, yLines: rowCount + 1 values, each ascending. Asserts both
  // counts >= 1.
  T2DSeparator(std::span<const float> xLines, int32_t columnCount, std::span<const float> yLines,
               int32_t rowCount);

  // Cuts the polygon points[first..last] (a triangle: convex pieces come out) into the cells.
  // `high` is the caller's last valid index and is not needed.
  void AddTriangle(std::span<const TPointInfo> points, int32_t high, int32_t first, int32_t last);
  // The polygons of one cell; valid until the next AddTriangle or Clear. Asserts the indexes.
  const TCell& GetCell(int32_t column, int32_t row) const;
  // Empties every cell.
  void Clear();

  int32_t ColumnCount() const { return columnCount_; }
  int32_t RowCount() const { return rowCount_; }

 protected:
  void Dispose() override;

 private:
  std::vector<Ref<TXSeparator>> rowSeparators_;
  int32_t columnCount_;
  int32_t rowCount_;
};

}  // namespace qel
