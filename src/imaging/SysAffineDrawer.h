// Draws a source through an affine transform into a 24-bit target. The target is cut into cells
// of a fixed width and band height; the cells the transformed source covers are border cells,
// whose samples are checked against the source's edges, or interior cells, whose samples are read
// without checks. The cells are worked out once per transform and serve every draw after it.
//
// A drawer belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/kvEventUtils.h"
#include "foundation/SysObj.h"
#include "foundation/kvFloatTypes.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysBitmap.h"

namespace qel {

// Marker kinds.
constexpr int32_t kCellNone = 0;
constexpr int32_t kCellBorder = 1;
constexpr int32_t kCellInterior = 2;

// A source position in 16.16 fixed point, wide enough for sources of any width.
struct TWideFixedPoint {
  int64_t X, Y;
};

// One cell of the target. Source positions count in source pixels with pixel centres at whole
// numbers (pixel i spans i - 0.5 .. i + 0.5).
struct TMarker {
  TRect Rect;  // the cell's target pixels
  TFloatPoint Source;  // where the centre of the cell's first pixel samples the source
  TWideFixedPoint SourceFixed;  // the same in 16.16
  int32_t Kind = kCellNone;
};

// The cells of one band: cell index FirstCell + i is Cells[i].
struct TMarkerLine {
  int32_t FirstCell = 0, CellCount = 0;
  std::vector<TMarker> Cells;
};

// Band index FirstBand + i is Lines[i].
struct TMarkers {
  int32_t FirstBand = 0, BandCount = 0;
  std::vector<TMarkerLine> Lines;
};

// Draws one cell into a target's rows.
using TCellRoutine = TEventMethod<void(const TMarker& cell, const TBitmapParams& target)>;

class TAffineDrawer : public TRefObject {
  QEL_CLASS(TAffineDrawer, TRefObject)
  // The cell width and band height must be at least 1.
  TAffineDrawer(int32_t cellWidth, int32_t bandHeight);

  // Sets the rectangles and the cell routines for the current source; false when nothing can be
  // drawn from it.
  virtual bool Prepare() = 0;
  // A source point (s, t), in source pixels with the first pixel spanning 0 .. 1, lands on the
  // target at origin + s·u + t·v. The area (not left of or above 0) limits what is drawn. A
  // transform without inverse, or a source Prepare refuses, leaves nothing to draw.
  void SetTransform(const TRect& area, const TFloatPoint& origin, const TFloatPoint& u, const TFloatPoint& v);
  // Into a "R8G8B8" system or direct bitmap covering the area; nothing before SetTransform.
  virtual void Draw(TBitmap* target);

  int32_t SourceWidth = 0, SourceHeight = 0;
  TFloatBasis Transform{};
  int32_t CellWidth = 0, BandHeight = 0;
  double CellWidthReciprocal = 0.0;
  // In source pixel indices: the source, and the rectangle whose pixels have right and lower
  // neighbours to interpolate with.
  TRect SourceRect{0, 0, 0, 0};
  TRect InteriorRect{0, 0, 0, 0};
  // The requested area clipped to the bounding box of the transformed source.
  TRect Area{0, 0, 0, 0};
  TMarkers Markers;
  bool Prepared = false;
  // The source step per target pixel to the right (StepX) and downwards (StepY), 16.16.
  TFixedPoint StepX{0, 0}, StepY{0, 0};
  TCellRoutine BorderRoutine, InteriorRoutine;
  TRect Bounds{0, 0, 0, 0};

 protected:
  // No cells and not prepared.
  void ForgetMarkers();

 private:
  // The cells of every band of the area that the quad (the transformed source) reaches into.
  void MakeBands(const TFloatPoint (&quad)[4]);
  void MarkInteriorCells();
  // Interior cells whose corner samples do not keep all four pixels of every sample inside the
  // source are drawn as border cells.
  void CheckInteriorCells();
  // The source position of a target point, in source pixel indices.
  TFloatPoint SourcePointOf(float x, float y) const;
};

// A drawer of a source bitmap.
class TImageDrawer : public TAffineDrawer {
  QEL_CLASS(TImageDrawer, TAffineDrawer)
  using TAffineDrawer::TAffineDrawer;

  // An "R8G8B8" or "A8R8G8B8" system bitmap (else "Unsupported PixelFormat"); a bitmap handed
  // over as a Ref is the drawer's, also when it fails, a pointer is lent. Forgets the cells until
  // the next SetTransform; answers Prepare.
  virtual bool SetImage(RefOrBorrow<TSysBitmap> bitmap);

  RefOrBorrow<TSysBitmap> Source;

 protected:
  void Dispose() override;
};

}  // namespace qel
