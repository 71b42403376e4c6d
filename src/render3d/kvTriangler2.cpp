#include "render3d/kvTriangler2.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "foundation/zuExceptions.h"

namespace qel {

static constexpr const char* kUnitName = "kvTriangler2";

namespace {

// The outermost lines: every point the grid can hold lies between them, so the strip search
// stops there without a bounds test.
const float kFarLine = std::bit_cast<float>(0x7F7FC99Eu);  // 3.4e38

constexpr int32_t kFirstPointCapacity = 32;
constexpr int32_t kFirstEndCapacity = 8;
constexpr int32_t kNoCode = -2;

bool OnGrid(float v) { return v >= -kFarLine && v <= kFarLine; }  // false for NaN

// A point that is NaN or beyond the outermost lines has no strip; interpolating towards it would
// put NaN or infinity into the cells.
bool PolygonOnGrid(std::span<const TPointInfo> points, int32_t first, int32_t last) {
  for (int32_t k = first; k <= last; k++) {
    const TPointInfo& p = points[size_t(k)];
    if (!OnGrid(p.X) || !OnGrid(p.Y) || !std::isfinite(p.Value)) return false;
  }
  return true;
}

void CheckRange(std::span<const TPointInfo> points, int32_t first, int32_t last) {
  QEL_ASSERT(first >= 0 && (last < first || size_t(last) < points.size()), "");
}

}  // namespace

// ---- TCell ----------------------------------------------------------------------------------

void TCell::AddPoint(const TPointInfo& p) {
  if (size_t(PointCount) == Points.size())
    Points.resize(std::max<size_t>(kFirstPointCapacity, Points.size() * 2));
  Points[size_t(PointCount++)] = p;
}

void TCell::AddEnd(int32_t end) {
  if (size_t(EndCount) == Ends.size()) Ends.resize(std::max<size_t>(kFirstEndCapacity, Ends.size() * 2));
  Ends[size_t(EndCount++)] = end;
}

// ---- TXSeparator ----------------------------------------------------------------------------

TXSeparator::TXSeparator(std::span<const float> lines, int32_t stripCount) : stripCount_(stripCount) {
  QEL_ASSERT(stripCount >= 1, "");
  QEL_ASSERT(lines.size() >= size_t(stripCount) + 1, "");
  lines_.reserve(size_t(stripCount) + 3);
  lines_.push_back(-kFarLine);
  lines_.insert(lines_.end(), lines.begin(), lines.begin() + stripCount + 1);
  lines_.push_back(kFarLine);
  cells_.resize(size_t(stripCount));
}

const TCell& TXSeparator::Cell(int32_t strip) const {
  QEL_ASSERT(strip >= 0 && strip < stripCount_, "");
  return cells_[size_t(strip)];
}

void TXSeparator::Clear() {
  for (TCell& cell : cells_) {
    cell.PointCount = 0;
    cell.EndCount = 0;
  }
}

void TXSeparator::SplitPolygon(std::span<const TPointInfo> points, int32_t first, int32_t last) {
  CheckRange(points, first, last);
  if (PolygonOnGrid(points, first, last)) Split(TAxis::X, points, first, last);
}

static float Along(TXSeparator::TAxis axis, const TPointInfo& p) {
  return axis == TXSeparator::TAxis::X ? p.X : p.Y;
}

static float Across(TXSeparator::TAxis axis, const TPointInfo& p) {
  return axis == TXSeparator::TAxis::X ? p.Y : p.X;
}

// Region codes: 2i + 2 strictly inside strip i, 2i + 1 exactly on line i, 2i + 3 exactly on line
// i + 1, with strips -1 and StripCount beyond the outer lines. `strip` carries the search on from
// the previous point of the polygon.
int32_t TXSeparator::Locate(TAxis axis, const TPointInfo& p, int32_t& strip) const {
  const float v = Along(axis, p);
  int32_t i = strip;
  while (lines_[size_t(i + 1)] > v) {
    QEL_ASSERT(i >= 0, "");
    i--;
  }
  while (lines_[size_t(i + 2)] < v) {
    QEL_ASSERT(i < stripCount_, "");
    i++;
  }
  strip = i;
  if (v == lines_[size_t(i + 1)]) return 2 * i + 1;
  if (v < lines_[size_t(i + 2)]) return 2 * i + 2;
  return 2 * i + 3;
}

void TXSeparator::Split(TAxis axis, std::span<const TPointInfo> points, int32_t first, int32_t last) {
  emitCount_ = 0;
  int32_t strip = stripCount_ / 2;
  int32_t firstCode = kNoCode;
  TPointInfo firstPoint{};
  for (int32_t k = first; k <= last; k++) {
    const TPointInfo& p = points[size_t(k)];
    const int32_t code = Locate(axis, p, strip);
    MoveTo(axis, p, code, false);
    if (k == first) {
      firstPoint = p;
      firstCode = code;
    }
  }
  if (firstCode != kNoCode) MoveTo(axis, firstPoint, firstCode, true);
  if (axis == TAxis::X) FinishPolygons();
}

// Emits the crossing points of every line between the current point and p, then p itself unless
// the polygon is being closed (p is then its first point, already emitted).
void TXSeparator::MoveTo(TAxis axis, const TPointInfo& p, int32_t code, bool closing) {
  if (emitCount_ > 0 && code != currentRegion_) {
    const int32_t d = currentRegion_ < code ? 1 : -1;
    int32_t r = currentRegion_;
    if (r & 1) r += d;
    const int32_t stop = (code & 1) ? code - d : code;
    if (r != stop) {
      // Interpolate from the end in the lower region so that both directions of an edge give
      // the same crossing points.
      const TPointInfo base = d > 0 ? currentPoint_ : p;
      const TPointInfo far = d > 0 ? p : currentPoint_;
      const double dx = double(Along(axis, far) - Along(axis, base));
      const double inv = dx > 0 ? 1.0 / dx : dx;
      const double slopeAcross = double(Across(axis, far) - Across(axis, base)) * inv;
      const double slopeValue = double(far.Value - base.Value) * inv;
      while (r != stop) {
        r += d;
        const float line = lines_[size_t((r + 1) / 2)];
        const double step = double(line - Along(axis, base));
        const float across = float(double(Across(axis, base)) + step * slopeAcross);
        const float value = float(double(base.Value) + step * slopeValue);
        currentPoint_ = axis == TAxis::X ? TPointInfo{line, across, value} : TPointInfo{across, line, value};
        currentRegion_ = r;
        Emit();
        r += d;
      }
    }
  }
  if (!closing) {
    currentPoint_ = p;
    currentRegion_ = code;
    Emit();
  }
}

void TXSeparator::Emit() {
  emitCount_++;
  const int32_t code = currentRegion_;
  if (code & 1) {
    // On a line: the point belongs to the strips on both sides.
    currentRegion_ = code - 1;
    Emit();
    currentRegion_ = code + 1;
    Emit();
    currentRegion_ = code;
    return;
  }
  const int32_t strip = code / 2 - 1;
  if (strip >= 0 && strip < stripCount_) cells_[size_t(strip)].AddPoint(currentPoint_);
}

void TXSeparator::FinishPolygons() {
  for (TCell& cell : cells_) {
    const int32_t lastEnd = cell.EndCount > 0 ? cell.Ends[size_t(cell.EndCount - 1)] : 0;
    if (cell.PointCount > lastEnd) cell.AddEnd(cell.PointCount);
  }
}

// ---- T2DSeparator ---------------------------------------------------------------------------

T2DSeparator::T2DSeparator(std::span<const float> xLines, int32_t columnCount,
                           std::span<const float> yLines, int32_t rowCount)
    : TXSeparator(yLines, rowCount), columnCount_(columnCount), rowCount_(rowCount) {
  rowSeparators_.reserve(size_t(rowCount));
  for (int32_t row = 0; row < rowCount; row++)
    rowSeparators_.push_back(MakeRef<TXSeparator>(xLines, columnCount));
}

void T2DSeparator::Dispose() {
  rowSeparators_.clear();
  inherited::Dispose();
}

void T2DSeparator::AddTriangle(std::span<const TPointInfo> points, int32_t /*high*/, int32_t first,
                               int32_t last) {
  CheckRange(points, first, last);
  if (!PolygonOnGrid(points, first, last)) return;
  Split(TAxis::Y, points, first, last);
  for (int32_t row = 0; row < rowCount_; row++) {
    const TCell& piece = Cell(row);
    if (piece.PointCount > 0)
      rowSeparators_[size_t(row)]->SplitPolygon(std::span(piece.Points.data(), size_t(piece.PointCount)),
                                                0, piece.PointCount - 1);
  }
  TXSeparator::Clear();
}

const TCell& T2DSeparator::GetCell(int32_t column, int32_t row) const {
  QEL_ASSERT(row >= 0 && row < rowCount_, "");
  return rowSeparators_[size_t(row)]->Cell(column);
}

void T2DSeparator::Clear() {
  for (const Ref<TXSeparator>& row : rowSeparators_) row->Clear();
}

}  // namespace qel
