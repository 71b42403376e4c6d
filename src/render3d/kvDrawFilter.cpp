/*
 * Turns the elapsed time of a slide change into triangles for the transition's tiles. Init sets
 * the duration and rectangle, SetTime moves the clock, and Draw emits one frame between a tile's
 * BeginDraw and EndDraw. The fade and the random cells write alpha into the controller's
 * whole-area tile, while the slide-in and the push move textured triangles on the grid tiles. The
 * sweep base and its helpers supply curve, mapping and alpha inversion to filters that build their
 * own geometry.
 */
#include "render3d/kvDrawFilter.h"

#include <algorithm>
#include <cmath>

#include "imaging/kvBitmap.h"
#include "render3d/kvRandom.h"

namespace qel {

namespace {

// The slide-in and the push draw alike: every grid tile's share of the source rectangle, moved
// by the distance still to travel.
void DrawMovedSlide(const TDrawFilter& filter, int32_t direction, TEffController* controller) {
  if (!controller) return;
  const TRect source = controller->GetClipRect();
  const float w = float(source.Right - source.Left);
  const float h = float(source.Bottom - source.Top);
  float dx = 0.0f, dy = 0.0f;
  if (direction >= 3)
    dy = float(double(h * filter.Time) * filter.InvDuration);
  else
    dx = float(double(w * filter.Time) * filter.InvDuration);
  // The offset runs from one full side length to 0. With a width of 800 and a quarter of the time
  // gone, dx starts as 200: direction 1 makes it -600 and direction 2 makes it 600.
  switch (direction) {
    case 1: dx = dx - w; break;
    case 2: dx = w - dx; break;
    case 3: dy = dy - h; break;
    case 4: dy = h - dy; break;
  }
  ForEachTileWithin(controller, source, [&](TEffTile* tile, const TRect& k) {
    const float l = float(k.Left), t = float(k.Top), r = float(k.Right), b = float(k.Bottom);
    tile->BeginDraw(true, false);
    // Texture points stay at the tile's place in the source and only the destination is shifted.
    // The two triangles share the diagonal from top right to bottom left.
    const TPointInfo tex1[3] = {{l, t, 255}, {r, t, 255}, {l, b, 255}};
    const TPointInfo dst1[3] = {{l + dx, t + dy, 255}, {r + dx, t + dy, 255}, {l + dx, b + dy, 255}};
    tile->DrawTexTriangle(tex1, dst1);
    const TPointInfo tex2[3] = {{r, b, 255}, {l, b, 255}, {r, t, 255}};
    const TPointInfo dst2[3] = {{r + dx, b + dy, 255}, {l + dx, b + dy, 255}, {r + dx, t + dy, 255}};
    tile->DrawTexTriangle(tex2, dst2);
    tile->EndDraw();
  });
}

}  // namespace

// ---- TDrawFilter ----------------------------------------------------------------------------

void TDrawFilter::Init(const TRect& rect, float duration, float border) {
  Rect = rect;
  Border = border;
  Duration = duration;
  // A duration of zero, or too near it to divide by, gives 0, so Progress stays at 0 instead of
  // becoming infinite or NaN.
  InvDuration = std::fabs(duration) <= 2.9411764705882355e-39 ? 0.0 : 1.0 / double(duration);
  Time = 0.0f;
}

void TDrawFilter::SetTime(float t) {
  // NaN needs its own test, because it fails both comparisons and would be stored as the time.
  if (std::isnan(t) || t < 0.0f) t = 0.0f;
  if (t > Duration) t = Duration;
  Time = t;
}

// ---- TAlphaFilter ---------------------------------------------------------------------------

void TAlphaFilter::Draw(TEffController* controller) {
  if (!controller) return;
  // At 250 of 1000 the alpha is 63.75. The clamp keeps rounding from leaving the range a vertex
  // alpha may have.
  const float alpha = std::clamp(float(double(255.0f * Time) * InvDuration), 0.0f, 255.0f);
  TEffTile* tile = controller->GetMultiTile();
  tile->BeginDraw(true, false);
  EmitFlatRectangle(tile, float(DrawRect.Left), float(DrawRect.Top), float(DrawRect.Right),
                    float(DrawRect.Bottom), alpha);
  tile->EndDraw();
}

// Call it between the tile's BeginDraw and EndDraw. Both triangles wind the same way round.
void EmitFlatRectangle(TEffTile* tile, float x0, float y0, float x1, float y1, float alpha) {
  const TPointInfo first[3] = {{x0, y0, alpha}, {x1, y0, alpha}, {x0, y1, alpha}};
  const TPointInfo second[3] = {{x1, y1, alpha}, {x0, y1, alpha}, {x1, y0, alpha}};
  tile->DrawTriangle(first);
  tile->DrawTriangle(second);
}

// ---- TRandomFilter --------------------------------------------------------------------------

TRandomFilter::TRandomFilter(int32_t columns, int32_t rows, int32_t seed)
    : Columns(std::clamp(columns, 1, MaxCells)), Rows(std::clamp(rows, 1, MaxCells)), Seed(seed) {}

void TRandomFilter::Init(const TRect& rect, float duration, float border) {
  inherited::Init(rect, duration, border);
  // Draw works out its threshold from Smoothness again, so Smoothness has to be set before Init
  // and left alone afterwards, or delays and threshold no longer match.
  const int32_t spread = int32_t(Smoothness * 100.0f);
  Cells.assign(size_t(Columns), std::vector<int32_t>(size_t(Rows)));
  // Seeding right before the fill makes the same seed give the same pattern. The loop order counts
  // too: rows outside, columns inside decides which cell gets which number.
  RandomSetSeed(Seed);
  for (int32_t row = 0; row < Rows; row++)
    for (int32_t column = 0; column < Columns; column++)
      Cells[size_t(column)][size_t(row)] = int32_t(RandomNextFloat() * float(spread));
}

void TRandomFilter::Draw(TEffController* controller) {
  if (!controller) return;
  // The threshold climbs from -256 to Smoothness * 100. With Smoothness 10 it is 372 at half time:
  // a delay of 0 is fully drawn, a delay of 500 gives d = 128 and alpha 127, and a delay of 700 is
  // skipped. At the start no cell shows, since even a delay of 0 gives d = 256.
  const int32_t threshold =
      int32_t(float((double(Smoothness) * 100.0 + 256.0) * Progress() - 256.0));
  const float cw = float(double(DrawRect.Right - DrawRect.Left) / Columns);
  const float ch = float(double(DrawRect.Bottom - DrawRect.Top) / Rows);
  TEffTile* tile = controller->GetMultiTile();
  tile->BeginDraw(true, false);
  for (int32_t row = 0; row < Rows; row++) {
    for (int32_t column = 0; column < Columns; column++) {
      // Delays and threshold stay within a few hundred thousand: no overflow.
      const int32_t d = Cells[size_t(column)][size_t(row)] - threshold;
      if (d >= 255) continue;
      const float alpha = d < 0 ? 255.0f : float(255 - d);
      const float x0 = float(DrawRect.Left) + float(column) * cw;
      const float y0 = float(DrawRect.Top) + float(row) * ch;
      // Computed from column + 1 rather than x0 + cw, so that it equals the next cell's x0 exactly
      // and no seam opens between neighbours.
      const float x1 = float(DrawRect.Left) + float(column + 1) * cw;
      const float y1 = float(DrawRect.Top) + float(row + 1) * ch;
      const TPointInfo first[3] = {{x0, y0, alpha}, {x1, y0, alpha}, {x0, y1, alpha}};
      const TPointInfo second[3] = {{x1, y0, alpha}, {x1, y1, alpha}, {x0, y1, alpha}};
      tile->DrawTriangle(first);
      tile->DrawTriangle(second);
    }
  }
  tile->EndDraw();
}

// ---- TSlideFilter, TPushFilter --------------------------------------------------------------

TSlideFilter::TSlideFilter(int32_t direction) : Direction(direction) { PadEdges = true; }

void TSlideFilter::Draw(TEffController* controller) { DrawMovedSlide(*this, Direction, controller); }

// The offset is usually a fraction of a pixel, so the moved image is sampled between pixels and
// needs its edges padded.
TPushFilter::TPushFilter(int32_t direction) : Direction(direction) { PadEdges = true; }

void TPushFilter::Draw(TEffController* controller) { DrawMovedSlide(*this, Direction, controller); }

// With duration 1000, time 250 and direction 1 over a width of 800, the new slide sits at -600.
// Mirrored to time 750 and direction 2 the offset is 200, so the old slide's left edge meets the
// new one's right edge.
void TPushFilter::Mirror() {
  Time = Duration - Time;
  switch (Direction) {
    case 1: Direction = 2; break;
    case 2: Direction = 1; break;
    case 3: Direction = 4; break;
    case 4: Direction = 3; break;
  }
}

// ---- TRectMap -------------------------------------------------------------------------------

TRectMap::TRectMap(const TRect& from, const TRect& to)
    : FromLeft(float(from.Left)), FromTop(float(from.Top)), ToLeft(float(to.Left)), ToTop(float(to.Top)),
      W(float(from.Right - from.Left)), H(float(from.Bottom - from.Top)), DW(float(to.Right - to.Left)),
      DH(float(to.Bottom - to.Top)) {
  // Each axis is handled by itself: a rectangle without width loses only its x extent, and X never
  // divides by zero.
  if (W == 0.0f) W = 1.0f, DW = 0.0f;
  if (H == 0.0f) H = 1.0f, DH = 0.0f;
}

void ForEachTileWithin(TEffController* controller, const TRect& area,
                       const std::function<void(TEffTile* tile, const TRect& part)>& fn) {
  // The controller is not checked here, so callers must rule out nil first.
  for (int32_t row = 0; row < controller->RowCount(); row++) {
    for (int32_t column = 0; column < controller->ColumnCount(); column++) {
      TEffTile* tile = controller->GetTile(column, row);
      const TRect part = IntersectRects(tile->TileRect(), area);
      if (!RectIsEmpty(part)) fn(tile, part);
    }
  }
}

// ---- Sweep helpers --------------------------------------------------------------------------

const std::array<uint8_t, 256>& SweepCurve() {
  static const std::array<uint8_t, 256> curve = [] {
    std::array<uint8_t, 256> c{};
    // Each step fills both halves: i = 64 gives 32 and sets entry 191 to 223. The halves meet at
    // 126 and 129 in entries 127 and 128.
    for (int32_t i = 0; i < 128; i++) {
      c[size_t(i)] = uint8_t((i * i) >> 7);
      c[size_t(255 - i)] = uint8_t(255 - c[size_t(i)]);
    }
    return c;
  }();
  return curve;
}

float SweepCurveAt(double index) {
  // Tested before the clamp, which lets NaN through; converting NaN to an index is undefined.
  if (std::isnan(index)) return float(SweepCurve()[0]);
  const double i = std::nearbyint(std::clamp(index, 0.0, 255.0));
  return float(SweepCurve()[size_t(i)]);
}

// ---- TSweepFilter ---------------------------------------------------------------------------

void TSweepFilter::DrawSweep(TEffController* controller, const std::function<void()>& sweep) {
  if (!controller || Rect.Right <= Rect.Left || Rect.Bottom <= Rect.Top) return;
  // Set only while sweep runs, so EmitCovering may be called only from inside that callback.
  tile_ = controller->GetMultiTile();
  tile_->BeginDraw(true, false);
  sweep();
  tile_->EndDraw();
  tile_ = nullptr;
}

// With Rect 400 by 300 and DrawRect 800 by 600, both at the origin, the vertex (100, 75) with
// alpha 200 becomes (200, 150) with alpha 55. Incoming alphas must lie within 0..255 for the
// inverted ones to do so.
void TSweepFilter::EmitCovering(const TPointInfo (&t)[3], bool swapLast) {
  const TRectMap map(Rect, DrawRect);
  auto out = [&](const TPointInfo& p) { return TPointInfo{map.X(p.X), map.Y(p.Y), 255.0f - p.Value}; };
  const TPointInfo mapped[3] = {out(t[0]), out(swapLast ? t[2] : t[1]), out(swapLast ? t[1] : t[2])};
  tile_->DrawTriangle(mapped);
}

}  // namespace qel
