// The geometry that transition filters draw into: a controller that divides the effect area into
// a grid of cells and gives out one tile per cell, and the multi tile that covers the whole grid
// and cuts every triangle into the cells' tiles. The renderer implements the controller and its
// tiles; filters see only these abstract classes. UI thread only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/kvFloatTypes.h"
#include "imaging/kvColorUtils.h"
#include "render3d/kvTriangler2.h"

namespace qel {

class TEffController;
class TMultiTile;

// Receives the triangles of one cell. A batch runs BeginDraw, any number of triangle
// operations, EndDraw; each triangle operation reads exactly three entries of each array.
class TEffTile : public TRefObject {
  QEL_CLASS(TEffTile, TRefObject)
  TEffTile(TEffController* controller, const TRect& tileRect, int32_t column, int32_t row);

  // textured: the slide is sampled; modulate: vertex colours modulate it.
  virtual void BeginDraw(bool textured, bool modulate) = 0;
  // Positions with an alpha each; texture coordinates follow the positions.
  virtual void DrawTriangle(std::span<const TPointInfo, 3> points) = 0;
  // Positions (the third value is ignored) and ARGB colours, untextured.
  virtual void DrawColorTriangle(std::span<const TPointInfo, 3> points,
                                 std::span<const TColor32, 3> colors) = 0;
  // Texture points (u, v, shade) and positions (the third value is ignored).
  virtual void DrawTexTriangle(std::span<const TPointInfo, 3> source,
                               std::span<const TPointInfo, 3> dest) = 0;
  virtual void DrawColorTriangle3D(std::span<const T3DPointInfo, 3> points,
                                   std::span<const TColor32, 3> colors) = 0;
  virtual void DrawTexTriangle3D(std::span<const TPointInfo, 3> source,
                                 std::span<const T3DPointInfo, 3> dest) = 0;
  virtual void EndDraw() = 0;

  TEffController* Controller() const { return controller_; }
  const TRect& TileRect() const { return tileRect_; }
  int32_t Column() const { return column_; }
  int32_t Row() const { return row_; }

 private:
  TEffController* controller_;  // not owned: the controller owns its tiles
  TRect tileRect_;
  int32_t column_;
  int32_t row_;
};

class TEffController : public TRefObject {
  QEL_CLASS(TEffController, TRefObject)
  TEffController() = default;

  // Drops every tile and the multi tile, then takes columnCount + 1 x lines (left to right) and
  // rowCount + 1 y lines (top to bottom). A count of 0 leaves the controller without a grid.
  void SetGrid(std::span<const float> xLines, int32_t columnCount, std::span<const float> yLines,
               int32_t rowCount);
  // Releases every tile and the multi tile; the grid stays.
  void Clear();
  // From the first to the last grid line, each truncated toward zero; (0, 0, 0, 0) without grid.
  TRect GetBounds() const;
  // The tile of one cell, made on first request; it belongs to the controller until the next
  // SetGrid or Clear. Asserts that the cell is in the grid.
  TEffTile* GetTile(int32_t column, int32_t row);
  // The tile over the whole grid, made on first request; owned like GetTile's. Asserts when the
  // controller has no grid.
  TMultiTile* GetMultiTile();
  // The rectangle in which the slide was rendered; drawing outside it shows nothing.
  virtual TRect GetClipRect() = 0;

  int32_t ColumnCount() const { return columnCount_; }
  int32_t RowCount() const { return rowCount_; }
  const std::vector<float>& XLines() const { return xLines_; }
  const std::vector<float>& YLines() const { return yLines_; }

 protected:
  void Dispose() override;
  // A new tile for the cell (column, row) whose rectangle is tileRect.
  virtual Ref<TEffTile> CreateTile(const TRect& tileRect, int32_t column, int32_t row) = 0;

 private:
  Ref<TMultiTile> multiTile_;
  std::vector<float> xLines_;
  std::vector<float> yLines_;
  int32_t columnCount_ = 0;
  int32_t rowCount_ = 0;
  // [column][row]
  std::vector<std::vector<Ref<TEffTile>>> tiles_;
};

// Cuts the alpha triangles drawn over the whole grid along the grid lines and hands each cell's
// pieces, as triangle fans, to that cell's tile at EndDraw. Every cell's tile gets one
// BeginDraw (textured, not modulated) / EndDraw pair per EndDraw, even with nothing in it.
class TMultiTile : public TEffTile {
  QEL_CLASS(TMultiTile, TEffTile)
  // Asserts the controller and its grid.
  explicit TMultiTile(TEffController* controller);

  // Both flags are ignored: the cells' tiles always draw textured and unmodulated.
  void BeginDraw(bool textured, bool modulate) override;
  void DrawTriangle(std::span<const TPointInfo, 3> points) override;
  // Only alpha triangles can be cut; these assert "Not Supported Yet".
  void DrawColorTriangle(std::span<const TPointInfo, 3> points,
                         std::span<const TColor32, 3> colors) override;
  void DrawTexTriangle(std::span<const TPointInfo, 3> source,
                       std::span<const TPointInfo, 3> dest) override;
  void DrawColorTriangle3D(std::span<const T3DPointInfo, 3> points,
                           std::span<const TColor32, 3> colors) override;
  void DrawTexTriangle3D(std::span<const TPointInfo, 3> source,
                         std::span<const T3DPointInfo, 3> dest) override;
  void EndDraw() override;

 protected:
  void Dispose() override;

 private:
  Ref<T2DSeparator> separator_;
};

}  // namespace qel
