/*
 * Keeps the grid that transition filters draw into and makes its tiles on demand. SetGrid stores
 * the lines and empty tile slots, and GetTile fills a slot when its cell is first asked for. The
 * multi tile collects triangles in a separator between BeginDraw and EndDraw, and EndDraw then
 * replays the cut pieces into the tiles of the single cells. Tiles and multi tile depend on the
 * current lines, so a new grid discards them all.
 */
#include "render3d/kvTriController.h"

#include <algorithm>
#include <cmath>

#include "foundation/zuExceptions.h"

namespace qel {

static constexpr const char* kUnitName = "kvTriController";

namespace {

// Toward zero; NaN gives 0 and values beyond the int32 range saturate, where a plain cast
// would be undefined.
int32_t TruncToInt32(float v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0f) return INT32_MIN;
  // INT32_MAX has no exact float, so the test is against 2^31; the next float below it still fits
  // the cast.
  if (v >= 2147483648.0f) return INT32_MAX;
  return int32_t(v);
}

// n strips need n + 1 lines, and surplus lines are dropped. With a count of 0 at most one line is
// kept.
std::vector<float> TakeLines(std::span<const float> lines, int32_t count) {
  QEL_ASSERT(count >= 0, "");
  if (count == 0) return {lines.begin(), lines.begin() + std::min<size_t>(lines.size(), 1)};
  QEL_ASSERT(lines.size() >= size_t(count) + 1, "");
  return {lines.begin(), lines.begin() + count + 1};
}

TRect BoundsOf(const TEffController* controller) {
  QEL_ASSERT(controller, "");
  return controller->GetBounds();
}

}  // namespace

// ---- TEffTile -------------------------------------------------------------------------------

TEffTile::TEffTile(TEffController* controller, const TRect& tileRect, int32_t column, int32_t row)
    : controller_(controller), tileRect_(tileRect), column_(column), row_(row) {}

// ---- TEffController -------------------------------------------------------------------------

void TEffController::Dispose() {
  Clear();
  inherited::Dispose();
}

void TEffController::SetGrid(std::span<const float> xLines, int32_t columnCount,
                             std::span<const float> yLines, int32_t rowCount) {
  // Must run before the counts change, because Clear walks the tiles by the old ones.
  Clear();
  // Both copies are made before a member is overwritten, so the spans may even refer to this
  // controller's own lines. TakeLines also rejects negative counts before they are used as sizes.
  std::vector<float> xs = TakeLines(xLines, columnCount);
  std::vector<float> ys = TakeLines(yLines, rowCount);
  columnCount_ = columnCount;
  rowCount_ = rowCount;
  xLines_ = std::move(xs);
  yLines_ = std::move(ys);
  tiles_.assign(size_t(columnCount), std::vector<Ref<TEffTile>>(size_t(rowCount)));
}

void TEffController::Clear() {
  // Only the references go; the slots keep their dimensions, so GetTile can fill them again.
  for (int32_t row = 0; row < rowCount_; row++)
    for (int32_t column = 0; column < columnCount_; column++) tiles_[size_t(column)][size_t(row)].reset();
  multiTile_.reset();
}

TRect TEffController::GetBounds() const {
  if (columnCount_ == 0 || rowCount_ == 0) return {0, 0, 0, 0};
  return {TruncToInt32(xLines_[0]), TruncToInt32(yLines_[0]), TruncToInt32(xLines_[size_t(columnCount_)]),
          TruncToInt32(yLines_[size_t(rowCount_)])};
}

TEffTile* TEffController::GetTile(int32_t column, int32_t row) {
  // As unsigned a negative index becomes huge, so one comparison checks both ends.
  QEL_ASSERT(uint32_t(column) < uint32_t(columnCount_) && uint32_t(row) < uint32_t(rowCount_), "");
  Ref<TEffTile>& tile = tiles_[size_t(column)][size_t(row)];
  if (!tile) {
    const size_t c = size_t(column), r = size_t(row);
    tile = CreateTile({TruncToInt32(xLines_[c]), TruncToInt32(yLines_[r]), TruncToInt32(xLines_[c + 1]),
                       TruncToInt32(yLines_[r + 1])},
                      column, row);
  }
  return tile.get();
}

TMultiTile* TEffController::GetMultiTile() {
  if (!multiTile_) multiTile_ = MakeRef<TMultiTile>(this);
  return multiTile_.get();
}

// ---- TMultiTile -----------------------------------------------------------------------------

TMultiTile::TMultiTile(TEffController* controller) : TEffTile(controller, BoundsOf(controller), 0, 0) {
  // The separator gets the untruncated lines, so triangles are cut at 33.4 even where the tile
  // rectangle ends at 33. It needs at least one row and column, and asserts otherwise.
  separator_ = MakeRef<T2DSeparator>(controller->XLines(), controller->ColumnCount(), controller->YLines(),
                                     controller->RowCount());
}

void TMultiTile::Dispose() {
  separator_.reset();
  inherited::Dispose();
}

// Drops whatever an unfinished batch left behind.
void TMultiTile::BeginDraw(bool, bool) { separator_->Clear(); }

// Nothing reaches a tile yet; the pieces pile up per cell until EndDraw. The last two arguments
// are the first and last point index. A triangle with a NaN or infinite value is ignored.
void TMultiTile::DrawTriangle(std::span<const TPointInfo, 3> points) {
  separator_->AddTriangle(points, 2, 0, 2);
}

void TMultiTile::DrawColorTriangle(std::span<const TPointInfo, 3>, std::span<const TColor32, 3>) {
  AssertFailed("Not Supported Yet", kUnitName, __LINE__);
}

void TMultiTile::DrawTexTriangle(std::span<const TPointInfo, 3>, std::span<const TPointInfo, 3>) {
  AssertFailed("Not Supported Yet", kUnitName, __LINE__);
}

void TMultiTile::DrawColorTriangle3D(std::span<const T3DPointInfo, 3>, std::span<const TColor32, 3>) {
  AssertFailed("Not Supported Yet", kUnitName, __LINE__);
}

void TMultiTile::DrawTexTriangle3D(std::span<const TPointInfo, 3>, std::span<const T3DPointInfo, 3>) {
  AssertFailed("Not Supported Yet", kUnitName, __LINE__);
}

void TMultiTile::EndDraw() {
  TEffController* controller = Controller();
  for (int32_t row = 0; row < separator_->RowCount(); row++) {
    for (int32_t column = 0; column < separator_->ColumnCount(); column++) {
      const TCell& cell = separator_->GetCell(column, row);
      TEffTile* tile = controller->GetTile(column, row);
      tile->BeginDraw(true, false);
      // A triangle cut along grid lines leaves convex pieces, which is why a fan can cover each of
      // them.
      ForEachFanTriangle(cell, [&](const TPointInfo(&triangle)[3]) { tile->DrawTriangle(triangle); });
      tile->EndDraw();
    }
  }
  // Without this a second EndDraw would draw the same pieces again.
  separator_->Clear();
}

}  // namespace qel
