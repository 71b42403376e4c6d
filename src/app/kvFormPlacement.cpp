/*
 * Calculates form rectangles and returns them without moving a window. FitBoundsToMonitors
 * compares the area shared with each work area to the whole area, then either hands over to
 * CenterBoundsInRect or shifts each axis on its own through FitAxis.
 */
#include "app/kvFormPlacement.h"

#include <cmath>

#include "app/zuScreen.h"
#include "imaging/kvBitmap.h"

namespace qel {

namespace {

// The product is taken in 64 bits: 70000 by 40000 is already beyond int32_t.
int64_t Area(const TRect& r) { return RectIsEmpty(r) ? 0 : int64_t(r.Right - r.Left) * (r.Bottom - r.Top); }

// One axis of fitting: the start of a span of size on the work span [lo, hi).
int32_t FitAxis(int32_t start, int32_t size, int32_t lo, int32_t hi) {
  // A size of 1200 on [0, 1000) starts at -100 and sticks out equally on both sides.
  if (size >= hi - lo) return int32_t((int64_t(lo) + hi - size) / 2);
  if (start < lo) return lo;
  if (int64_t(start) + size > hi) return hi - size;
  return start;
}

}  // namespace

TRect DefaultFormBounds(const TRect& workArea) {
  // A work area of 1920 by 1040 at the origin gives dx 288 and dy 104, hence {288, 104, 1632,
  // 936}.
  const int32_t dx = int32_t(std::nearbyint(0.15 * (int64_t(workArea.Right) - workArea.Left)));
  const int32_t dy = int32_t(std::nearbyint(0.10 * (int64_t(workArea.Bottom) - workArea.Top)));
  return {workArea.Left + dx, workArea.Top + dy, workArea.Right - dx, workArea.Bottom - dy};
}

TRect CenterBoundsInRect(const TRect& bounds, const TRect& r) {
  if (RectIsEmpty(r)) {
    TRect work{};
    // The recursion goes one level deep, because the work area passed on is not empty.
    return GetScreen()->GetWorkArea(work) && !RectIsEmpty(work) ? CenterBoundsInRect(bounds, work) : bounds;
  }
  const int64_t w = int64_t(bounds.Right) - bounds.Left, h = int64_t(bounds.Bottom) - bounds.Top;
  const int32_t left = int32_t((int64_t(r.Left) + r.Right - w) / 2);
  const int32_t top = int32_t((int64_t(r.Top) + r.Bottom - h) / 2);
  return {left, top, int32_t(left + w), int32_t(top + h)};
}

TRect FitBoundsToMonitors(const TRect& bounds, bool center) {
  const int64_t whole = Area(bounds);
  TScreen* screen = GetScreen();
  const TDisplayMonitor* best = nullptr;
  int64_t bestArea = 0;
  for (int32_t i = 0; i < screen->MonitorCount(); ++i) {
    const TDisplayMonitor* m = screen->GetMonitor(i);
    const int64_t shared = Area(IntersectRects(bounds, m->Work));
    // Must precede the next test: empty bounds have a whole area of 0 and would otherwise count as
    // lying fully on the monitor.
    if (shared == 0) continue;
    if (shared == whole) return bounds;
    if (shared > bestArea) bestArea = shared, best = m;
  }
  if (!best) return CenterBoundsInRect(bounds, {0, 0, 0, 0});
  if (center) return CenterBoundsInRect(bounds, best->Work);
  const int32_t w = bounds.Right - bounds.Left, h = bounds.Bottom - bounds.Top;
  const int32_t left = FitAxis(bounds.Left, w, best->Work.Left, best->Work.Right);
  const int32_t top = FitAxis(bounds.Top, h, best->Work.Top, best->Work.Bottom);
  return {left, top, left + w, top + h};
}

}  // namespace qel
