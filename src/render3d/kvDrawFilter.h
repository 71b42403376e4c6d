// Transition filters: for every frame of a change of slides a filter writes triangles into the
// transition's tile controller, through which the drawing manager draws one slide over the
// other. Vertex alphas stay within 0..255, since the tile keeps only the low 8 bits of each.
// Here: the filter base, the cross-fade, the random cells, the slide-in and the push.
// Created, timed and drawn on the rendering (UI) thread only; no locks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/kvFloatTypes.h"
#include "render3d/kvTriController.h"

namespace qel {

class TDrawFilter : public TRefObject {
  QEL_CLASS(TDrawFilter, TRefObject)
  TDrawFilter() = default;

  // Subclasses extend it and call this first. Time starts at 0.
  virtual void Init(const TRect& rect, float duration, float border);
  // Clamped to [0, Duration]; NaN counts as 0.
  virtual void SetTime(float t);
  // Emits the triangles for the current time; a nil controller draws nothing.
  virtual void Draw(TEffController* controller) = 0;
  // The per-frame completion notice; nothing to do for geometry-only filters.
  virtual void DrawDone() {}

  // 0 at the start, 1 at the end (0 for a zero duration).
  double Progress() const { return double(Time) * InvDuration; }

  float Duration = 0.0f;
  double InvDuration = 0.0;
  float Time = 0.0f;
  // Soft-edge width in pixels.
  float Border = 0.0f;
  // Where shape geometry is computed.
  TRect Rect{0, 0, 0, 0};
  // The old slide is drawn through the triangles over the new one.
  bool Reverse = false;
  // The slide image is moved or transformed: its off-screen copy needs its right column and
  // bottom row repeated outward so that filtered sampling does not bleed.
  bool PadEdges = false;
  // Written by the drawing manager after Init: the rectangle of the current drawing.
  TRect DrawRect{0, 0, 0, 0};
};

// The plain cross-fade, and the fallback for every effect type without a filter of its own.
class TAlphaFilter : public TDrawFilter {
  QEL_CLASS(TAlphaFilter, TDrawFilter)
  TAlphaFilter() = default;
  void Draw(TEffController* controller) override;
};

// The slide rectangle cut into cells that fade in, each at its own seeded random moment.
class TRandomFilter : public TDrawFilter {
  QEL_CLASS(TRandomFilter, TDrawFilter)
  // Column and row counts are kept within 1..MaxCells: a grid of no cells has no geometry and a
  // huge one would only exhaust memory.
  static constexpr int32_t MaxCells = 1024;
  TRandomFilter(int32_t columns, int32_t rows, int32_t seed);

  // Fills Cells from the process-wide generator seeded with Seed.
  void Init(const TRect& rect, float duration, float border) override;
  void Draw(TEffController* controller) override;

  int32_t Columns;
  int32_t Rows;
  // [column][row]: each cell's delay in threshold units.
  std::vector<std::vector<int32_t>> Cells;
  int32_t Seed;
  // 0: all cells fade as one; 1000: one by one.
  float Smoothness = 0.0f;
};

// The new slide travels in from one side: Direction 1 from the left, 2 from the right, 3 from
// the top, 4 from the bottom.
class TSlideFilter : public TDrawFilter {
  QEL_CLASS(TSlideFilter, TDrawFilter)
  explicit TSlideFilter(int32_t direction);
  void Draw(TEffController* controller) override;

  int32_t Direction;
};

// As the slide-in, while the old slide leaves at the other side: the drawing manager draws the
// old slide through the mirrored filter, mirrors it back and draws the new one.
class TPushFilter : public TDrawFilter {
  QEL_CLASS(TPushFilter, TDrawFilter)
  explicit TPushFilter(int32_t direction);
  void Draw(TEffController* controller) override;

  // Time runs backwards and the direction turns round; twice restores the filter.
  void Mirror();

  int32_t Direction;
};

// The affine map from Rect onto DrawRect of the sweep filters: x' = to.left + (x - from.left) *
// DW / W, likewise y; single precision. An empty Rect maps everything onto DrawRect's corner.
struct TRectMap {
  TRectMap(const TRect& from, const TRect& to);
  float X(float x) const { return ToLeft + (x - FromLeft) * DW / W; }
  float Y(float y) const { return ToTop + (y - FromTop) * DH / H; }

  float FromLeft, FromTop, ToLeft, ToTop, W, H, DW, DH;
};

// The S-curve of the sweep filters' soft edges: c[i] = (i * i) >> 7 for i below 128 and
// c[255 - i] = 255 - c[i].
const std::array<uint8_t, 256>& SweepCurve();
// The curve at an index rounded half to even. Points a hair outside a band (or, with degenerate
// geometry, far outside or NaN) would index past the table: the index is kept within 0..255, NaN
// reading entry 0.
float SweepCurveAt(double index);
// Every grid tile (rows outer, columns inner) whose rectangle meets area, with that part of it.
void ForEachTileWithin(TEffController* controller, const TRect& area,
                       const std::function<void(TEffTile* tile, const TRect& part)>& fn);

// The two triangles (TL, TR, BL) and (BR, BL, TR) of a rectangle, every vertex with one alpha.
void EmitFlatRectangle(TEffTile* tile, float x0, float y0, float x1, float y1, float alpha);

// Base of the clock and the broom: geometry built in Rect in covering alpha (255: the old slide
// stays, 0: the new one shows) and handed to the controller's whole-area tile.
class TSweepFilter : public TDrawFilter {
  QEL_CLASS(TSweepFilter, TDrawFilter)

 protected:
  TSweepFilter() = default;
  // Runs sweep between BeginDraw and EndDraw of the whole-area tile. The sweep's geometry comes
  // from Rect's sides: without a controller or with an empty Rect nothing is drawn.
  void DrawSweep(TEffController* controller, const std::function<void()>& sweep);
  // One triangle of the sweep: alphas inverted, vertices mapped from Rect onto DrawRect, the
  // second and third exchanged when swapLast (the sweep winds the other way round).
  void EmitCovering(const TPointInfo (&t)[3], bool swapLast);

 private:
  TEffTile* tile_ = nullptr;  // borrowed from the controller for one Draw
};

}  // namespace qel
