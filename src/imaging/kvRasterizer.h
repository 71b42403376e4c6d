// Scan-line rasterizer: closed polygons in 28.4 fixed point become anti-aliased coverage rows,
// handed run by run to a span procedure. It knows nothing of colours or bitmaps.
//
// Not thread-safe: an outline or a rasterizer belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/kvFloatTypes.h"

namespace qel {

class TOutline;

// One non-horizontal edge in 28.4 fixed point.
struct TOutlineItem {
  int32_t X0, Y0;  // upper end (smaller y)
  int32_t Dy;      // end y minus start y as drawn: negative for an edge drawn upwards; never 0
  float Slope;     // change of x per unit of y, both in 1/16 pixel
};
using TDynOutlineItemArray = std::vector<TOutlineItem>;

// Called once per maximal run of non-zero coverage in a finished pixel row, rows ascending and
// runs left to right. coverage[firstX .. lastX] hold 1..256 (256 is a fully covered pixel); the
// row is read-only and must not be kept after the call.
using TSpanProc = std::function<void(TOutline* outline, int32_t y, int32_t firstX, int32_t lastX,
                                     const uint16_t* coverage)>;

// Path points in 28.4 fixed point share the two-integer TFixedPoint of the geometry unit.
// Each coordinate times 16 rounded to nearest (ties to even). Values beyond the rasterizer's
// range saturate at +-(2^30 - 1) and NaN becomes 0, so edge arithmetic cannot overflow.
TFixedPoint PointToFixed(TFloatPoint p);
// The edge from the current point c to the new point n; Dy = 0 means "not kept".
TOutlineItem MakeOutlineEdge(TFixedPoint c, TFixedPoint n);
// Winding contribution: -1 for an edge drawn upwards, else +1.
inline int32_t OutlineEdgeDirection(const TOutlineItem& e) { return e.Dy < 0 ? -1 : 1; }
// Marker of OutlineEdgeX for a sub-scanline past the edge's end.
constexpr int32_t kEdgeEnded = INT32_MIN;
// The edge's x at the centre of sub-scanline s, or kEdgeEnded outside y0 .. y0 + |dy| - 1.
int32_t OutlineEdgeX(const TOutlineItem& e, int32_t s);

// The edge list of one shape: reset, filled contour by contour, finished by the rasterizer.
class TOutline : public TRefObject {
  QEL_CLASS(TOutline, TRefObject)
  // Edge count 0, closed.
  void Reset();
  // Closes an open contour, then starts a new one at p.
  void MoveTo(TFloatPoint p);
  // Appends the edge from the current point to p; requires an open contour.
  void AddPoint(TFloatPoint p);
  // Closes an open contour and sorts the edges by upper y, then by index. Idempotent.
  void Finish();

  TDynOutlineItemArray Edges;
  int32_t EdgeCount = 0;
  bool Closed = true;  // no contour is open
  TFloatPoint StartPoint;
  TFixedPoint Current{0, 0};
  std::vector<int32_t> Order;
  // Set by the user: the fill rule (true even-odd, false non-zero) and where the runs go.
  bool EvenOdd = false;
  TSpanProc SpanProc;

 private:
  std::vector<uint64_t> keys_;  // the sort's scratch, kept for the next shape
};

class TRasterizer : public TRefObject {
  QEL_CLASS(TRasterizer, TRefObject)
  // Fills rows 0 .. height-1 and columns 0 .. width-1 through the outline's span procedure.
  // Coverage left of column 0 or above row 0 is never counted.
  void Render(TOutline* outline, int32_t width, int32_t height);

 private:
  // An active edge with what the scan reads of it, beside its x at the current sub-scanline.
  struct TActiveEdge {
    int32_t X;
    int32_t X0, Y0;
    uint32_t Length;  // |dy|
    float Slope;
    int32_t Direction;
  };

  void AddActive(const TOutlineItem& e);
  void SortActive(int32_t inversions);
  // Adds the inside span [a, b) of one sub-scanline (0 <= a < b <= x limit).
  void AddSpan(int32_t a, int32_t b);
  void FlushRow(int32_t s);
  void ClearRow();

  TOutline* outline_ = nullptr;
  std::vector<TActiveEdge> active_;
  int32_t activeCount_ = 0;
  int32_t fillMask_ = -1;  // 1 even-odd, -1 non-zero
  // Partial pixels of the spans go straight into the coverage row; the whole pixels between a
  // span's ends only mark where such a run starts (+16) and where it has ended (-16), and a
  // flush adds the running sum. A wide shape so costs two entries per span, not one per pixel.
  std::vector<uint16_t> coverage_;  // all 0 between rows
  std::vector<int32_t> wholeRuns_;  // all 0 between rows
  int32_t xLimit_ = 0;
  int32_t minTouched_ = INT32_MAX;
  int32_t maxTouched_ = 0;
};

}  // namespace qel
