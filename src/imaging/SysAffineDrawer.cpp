#include "imaging/SysAffineDrawer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/zuExceptions.h"
#include "imaging/kvPixelFormat.h"

namespace qel {

static constexpr const char* kUnitName = "SysAffineDrawer";

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Whole pixel values far beyond any bitmap are held to a range where int32 arithmetic on them
// cannot overflow.
int32_t ClampToPixels(double v) {
  return static_cast<int32_t>(std::clamp(v, -1073741824.0, 2147483647.0));
}

// 65536·x − 0.5 rounded to nearest (ties to even) in single precision, like FloatToFixed, but
// kept in 64 bits so that sources wider than 32,767 pixels are addressed too.
int64_t FloatToWideFixed(float x) {
  const float scaled = 65536.0f * x - 0.5f;
  if (scaled != scaled) return 0;
  return static_cast<int64_t>(std::nearbyint(std::clamp(scaled, -4.0e15f, 4.0e15f)));
}

bool IsFinitePoint(const TFloatPoint& p) { return std::isfinite(p.X) && std::isfinite(p.Y); }

bool SameTransform(const TFloatBasis& b, const TFloatPoint& origin, const TFloatPoint& u, const TFloatPoint& v) {
  return b.Origin == origin && b.U == u && b.V == v;
}

// The x range of the edge a-b within the strip y0 <= y <= y1, or false when it does not reach
// into the strip. Where the edge crosses the strip's lines is taken on the edge itself.
bool EdgeStripExtent(const TFloatPoint& a, const TFloatPoint& b, double y0, double y1, double& lo, double& hi) {
  const double xa = a.X, ya = a.Y, xb = b.X, yb = b.Y;
  if ((ya < y0 && yb < y0) || (ya > y1 && yb > y1)) return false;
  const double xmin = std::min(xa, xb), xmax = std::max(xa, xb);
  if (ya == yb || xa == xb) {
    lo = xmin;
    hi = xmax;
    return true;
  }
  const double k = (xb - xa) / (yb - ya);
  const double p = std::clamp(xa + (y0 - ya) * k, xmin, xmax);
  const double q = std::clamp(xa + (y1 - ya) * k, xmin, xmax);
  lo = std::min(p, q);
  hi = std::max(p, q);
  return true;
}

}  // namespace

TAffineDrawer::TAffineDrawer(int32_t cellWidth, int32_t bandHeight) {
  QEL_ASSERT(cellWidth >= 1 && bandHeight >= 1, "");
  CellWidth = cellWidth;
  BandHeight = bandHeight;
  CellWidthReciprocal = 1.0 / cellWidth;
}

void TAffineDrawer::ForgetMarkers() {
  Markers.FirstBand = 0;
  Markers.BandCount = 0;
  Markers.Lines.clear();
  Prepared = false;
}

TFloatPoint TAffineDrawer::SourcePointOf(float x, float y) const {
  const TFloatPoint s = Transform.Coords({x, y});
  return {s.X - 0.5f, s.Y - 0.5f};
}

// The target quad of a source rectangle's corners, each moved by shift from its pixel edge.
static void MapSourceRect(const TFloatBasis& transform, const TRect& r, float shift, TFloatPoint (&quad)[4]) {
  const float l = float(r.Left) + shift, t = float(r.Top) + shift;
  const float rr = float(r.Right) + shift, b = float(r.Bottom) + shift;
  quad[0] = transform.Point(l, t);
  quad[1] = transform.Point(rr, t);
  quad[2] = transform.Point(rr, b);
  quad[3] = transform.Point(l, b);
}

void TAffineDrawer::SetTransform(const TRect& area, const TFloatPoint& origin, const TFloatPoint& u,
                                 const TFloatPoint& v) {
  QEL_ASSERT(area.Left >= 0 && area.Top >= 0, "");
  ForgetMarkers();
  Area = {0, 0, 0, 0};
  if (!SameTransform(Transform, origin, u, v)) Transform.Init(origin, u, v);
  if (Transform.InvDet == 0.0 || !std::isfinite(Transform.InvDet)) return;
  // Coords of the origin itself is (0, 0), so these are steps, not positions.
  StepX = FloatPointToFixed(Transform.Coords(PointOffset(origin, 1, 0)));
  StepY = FloatPointToFixed(Transform.Coords(PointOffset(origin, 0, 1)));
  if (!Prepare()) return;

  // The whole source, out to the outer edges of its outer pixels: a target pixel whose centre
  // falls anywhere on the source is drawn, its sample clamped to the source. (Taking the corners
  // at the outer pixels' centres instead would leave the first row and column of an enlargement
  // undrawn.)
  TFloatPoint quad[4];
  MapSourceRect(Transform, SourceRect, 0.0f, quad);
  for (const TFloatPoint& p : quad)
    if (!IsFinitePoint(p)) return;
  double minX = kInfinity, minY = kInfinity, maxX = -kInfinity, maxY = -kInfinity;
  for (const TFloatPoint& p : quad) {
    minX = std::min(minX, double(p.X));
    maxX = std::max(maxX, double(p.X));
    minY = std::min(minY, double(p.Y));
    maxY = std::max(maxY, double(p.Y));
  }
  Bounds = {ClampToPixels(std::trunc(minX)), ClampToPixels(std::trunc(minY)), ClampToPixels(std::ceil(maxX)),
            ClampToPixels(std::ceil(maxY))};
  const TRect clipped = IntersectRects(area, Bounds);
  if (!RectIsEmpty(clipped)) {
    Area = clipped;
    MakeBands(quad);
    MarkInteriorCells();
    CheckInteriorCells();
  }
  Prepared = true;
}

void TAffineDrawer::MakeBands(const TFloatPoint (&quad)[4]) {
  const int32_t firstBand = Area.Top / BandHeight;
  const int32_t lastBand = (Area.Bottom - 1) / BandHeight;
  Markers.FirstBand = firstBand;
  Markers.BandCount = lastBand - firstBand + 1;
  Markers.Lines.resize(size_t(Markers.BandCount));
  for (int32_t band = firstBand; band <= lastBand; ++band) {
    TMarkerLine& line = Markers.Lines[size_t(band - firstBand)];
    const double y0 = double(band) * BandHeight, y1 = y0 + BandHeight;
    double lo = kInfinity, hi = -kInfinity;
    for (int32_t i = 0; i < 4; ++i) {
      double a, b;
      if (!EdgeStripExtent(quad[i], quad[(i + 1) % 4], y0, y1, a, b)) continue;
      lo = std::min(lo, a);
      hi = std::max(hi, b);
    }
    lo = std::max(lo, double(Area.Left));
    hi = std::min(hi, double(Area.Right));
    if (!(lo <= hi)) continue;
    const int32_t first = ClampToPixels(std::floor(lo * CellWidthReciprocal));
    const int32_t last = ClampToPixels(std::ceil(hi * CellWidthReciprocal)) - 1;
    if (last < first) continue;
    line.FirstCell = first;
    line.CellCount = last - first + 1;
    line.Cells.resize(size_t(line.CellCount));
    for (int32_t c = first; c <= last; ++c) {
      TMarker& m = line.Cells[size_t(c - first)];
      const int64_t left = int64_t{c} * CellWidth;
      m.Rect = {int32_t(std::max<int64_t>(Area.Left, left)), std::max(Area.Top, int32_t(y0)),
                int32_t(std::min<int64_t>(Area.Right, left + CellWidth)),
                int32_t(std::min<double>(y1, Area.Bottom))};
      m.Kind = kCellBorder;
      m.Source = SourcePointOf(float(m.Rect.Left) + 0.5f, float(m.Rect.Top) + 0.5f);
      m.SourceFixed = {FloatToWideFixed(m.Source.X), FloatToWideFixed(m.Source.Y)};
    }
  }
}

// A cell is interior when every pixel row of its band lies between the two sides of the quad of
// the interior's pixel centres over the whole cell. Of the quad's edges, those going down bound
// the interior on the right and those going up on the left (for a transform that mirrors, the
// roles swap and nothing is interior); a band that a horizontal edge reaches has none.
void TAffineDrawer::MarkInteriorCells() {
  TFloatPoint quad[4];
  MapSourceRect(Transform, InteriorRect, 0.5f, quad);
  for (int32_t i = 0; i < Markers.BandCount; ++i) {
    TMarkerLine& line = Markers.Lines[size_t(i)];
    if (line.CellCount == 0) continue;
    const double y0 = double(Markers.FirstBand + i) * BandHeight, y1 = y0 + BandHeight;
    double left = -kInfinity, right = kInfinity;
    bool down = false, up = false, horizontal = false;
    for (int32_t k = 0; k < 4; ++k) {
      const TFloatPoint& a = quad[k];
      const TFloatPoint& b = quad[(k + 1) % 4];
      double lo, hi;
      if (!EdgeStripExtent(a, b, y0, y1, lo, hi)) continue;
      if (a.Y == b.Y) {
        horizontal = true;
      } else if (b.Y > a.Y) {
        down = true;
        right = std::min(right, lo);
      } else {
        up = true;
        left = std::max(left, hi);
      }
    }
    if (horizontal) continue;
    QEL_ASSERT(down == up, "INTERNAL ERROR: invalid flags combination");
    if (!down || !(left < right)) continue;
    const double firstCell = std::max(std::ceil(left * CellWidthReciprocal), double(line.FirstCell));
    const double endCell =
        std::min(std::floor(right * CellWidthReciprocal), double(line.FirstCell) + line.CellCount);
    if (!(firstCell < endCell)) continue;
    for (int32_t c = int32_t(firstCell); c < int32_t(endCell); ++c)
      line.Cells[size_t(c - line.FirstCell)].Kind = kCellInterior;
  }
}

void TAffineDrawer::CheckInteriorCells() {
  const int64_t xEnd = int64_t{InteriorRect.Right - InteriorRect.Left} << 16;
  const int64_t yEnd = int64_t{InteriorRect.Bottom - InteriorRect.Top} << 16;
  for (TMarkerLine& line : Markers.Lines)
    for (TMarker& m : line.Cells) {
      if (m.Kind != kCellInterior) continue;
      // Samples step linearly through the cell, so its four corner samples bound all the others.
      const int64_t cols = m.Rect.Right - m.Rect.Left - 1, rows = m.Rect.Bottom - m.Rect.Top - 1;
      for (int64_t j : {int64_t{0}, rows})
        for (int64_t i : {int64_t{0}, cols}) {
          const int64_t u = m.SourceFixed.X + i * StepX.X + j * StepY.X;
          const int64_t v = m.SourceFixed.Y + i * StepX.Y + j * StepY.Y;
          if (u < int64_t{InteriorRect.Left} << 16 || u >= xEnd || v < int64_t{InteriorRect.Top} << 16 || v >= yEnd)
            m.Kind = kCellBorder;
        }
    }
}

void TAffineDrawer::Draw(TBitmap* target) {
  if (!Prepared) return;
  TBitmapParams rows;
  QEL_ASSERT(target && target->PixelFormat == pfR8G8B8 && BitmapParamsOf(target, rows), "");
  QEL_ASSERT(target->Width >= Area.Right && target->Height >= Area.Bottom, "");
  for (const TMarkerLine& line : Markers.Lines)
    for (const TMarker& m : line.Cells) {
      switch (m.Kind) {
        case kCellNone:
          break;
        case kCellBorder:
          BorderRoutine(m, rows);
          break;
        case kCellInterior:
          InteriorRoutine(m, rows);
          break;
        default:
          AssertFailed("", kUnitName, __LINE__);
      }
    }
}

// ---- TImageDrawer ------------------------------------------------------------------------------

bool TImageDrawer::SetImage(RefOrBorrow<TSysBitmap> bitmap) {
  if (!bitmap || (bitmap->PixelFormat != pfR8G8B8 && bitmap->PixelFormat != pfA8R8G8B8))
    AssertFailed("Unsupported PixelFormat", kUnitName, __LINE__);
  Source.reset();
  ForgetMarkers();
  SourceWidth = bitmap->Width;
  SourceHeight = bitmap->Height;
  Source = std::move(bitmap);
  return Prepare();
}

void TImageDrawer::Dispose() {
  Source.reset();
  inherited::Dispose();
}

}  // namespace qel
