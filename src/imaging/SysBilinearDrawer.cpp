#include "imaging/SysBilinearDrawer.h"

#include "foundation/zuExceptions.h"
#include "imaging/kvPixelFormat.h"

namespace qel {

static constexpr const char* kUnitName = "SysBilinearDrawer";

namespace {

// A pixel index and the neighbour it is interpolated with, held to the source: left of the first
// pixel both are the first, and the last pixel is its own neighbour.
void ClampPixelPair(int64_t& i0, int64_t& i1, int32_t size) {
  if (i0 < 0) {
    i0 = i1 = 0;
  } else if (i0 >= size - 1) {
    i0 = i1 = size - 1;
  }
}

// Samples the source at each target pixel of the cell, stepping in 16.16. Border cells sample
// only where the nearest source pixel lies inside the source and clamp the four pixels to it;
// interior cells have been checked to read inside it everywhere.
template <class Pixel, bool Border>
void DrawCell(const TSysBitmap& source, const TMarker& cell, TFixedPoint stepX, TFixedPoint stepY,
              const TBitmapParams& target) {
  const int32_t w = source.Width, h = source.Height;
  for (int32_t y = cell.Rect.Top; y < cell.Rect.Bottom; ++y) {
    const int64_t row = y - cell.Rect.Top;
    int64_t u = cell.SourceFixed.X + row * stepY.X;
    int64_t v = cell.SourceFixed.Y + row * stepY.Y;
    TFColor* out = reinterpret_cast<TFColor*>(target.ScanLines[size_t(y)]);
    for (int32_t x = cell.Rect.Left; x < cell.Rect.Right; ++x, u += stepX.X, v += stepX.Y) {
      int64_t x0 = u >> 16, y0 = v >> 16;
      int64_t x1 = x0 + 1, y1 = y0 + 1;
      if constexpr (Border) {
        if (static_cast<uint64_t>((u + 32768) >> 16) >= uint64_t(w) ||
            static_cast<uint64_t>((v + 32768) >> 16) >= uint64_t(h))
          continue;
        ClampPixelPair(x0, x1, w);
        ClampPixelPair(y0, y1, h);
      }
      const uint32_t fu = uint32_t(u) & 0xFFFFu, fv = uint32_t(v) & 0xFFFFu;
      const uint32_t c = fu * fv >> 16;
      const uint32_t w00 = 65536 - fu - fv + c, w10 = fu - c, w01 = fv - c, w11 = c;
      const Pixel* r0 = reinterpret_cast<const Pixel*>(source.Row8(int32_t(y0)));
      const Pixel* r1 = reinterpret_cast<const Pixel*>(source.Row8(int32_t(y1)));
      const Pixel &p00 = r0[x0], &p10 = r0[x1], &p01 = r1[x0], &p11 = r1[x1];
      auto mix = [&](uint8_t Pixel::*ch) {
        return int32_t((p00.*ch * w00 + p10.*ch * w10 + p01.*ch * w01 + p11.*ch * w11) >> 16);
      };
      const int32_t b = mix(&Pixel::B), g = mix(&Pixel::G), r = mix(&Pixel::R);
      TFColor& p = out[x];
      if constexpr (sizeof(Pixel) == 4) {
        const int32_t a = mix(&Pixel::A);
        if (a == 0) continue;
        if (a < 255) {
          // p + floor(a (s - p) / 256), the shift of a negative product rounding down.
          p.B = uint8_t(p.B + ((a * (b - p.B)) >> 8));
          p.G = uint8_t(p.G + ((a * (g - p.G)) >> 8));
          p.R = uint8_t(p.R + ((a * (r - p.R)) >> 8));
          continue;
        }
      }
      p = {uint8_t(b), uint8_t(g), uint8_t(r)};
    }
  }
}

}  // namespace

bool TBilinearDrawer::Prepare() {
  if (!Source || SourceWidth < 1 || SourceHeight < 1) return false;
  SourceRect = {0, 0, SourceWidth, SourceHeight};
  InteriorRect = {0, 0, SourceWidth - 1, SourceHeight - 1};
  if (Source->PixelFormat == pfR8G8B8) {
    BorderRoutine = TCellRoutine::Method<&TBilinearDrawer::DrawEdgeCells24>(this);
    InteriorRoutine = TCellRoutine::Method<&TBilinearDrawer::DrawCells24>(this);
  } else {
    QEL_ASSERT(Source->PixelFormat == pfA8R8G8B8, "");
    BorderRoutine = TCellRoutine::Method<&TBilinearDrawer::DrawEdgeCells32>(this);
    InteriorRoutine = TCellRoutine::Method<&TBilinearDrawer::DrawCells32>(this);
  }
  return true;
}

void TBilinearDrawer::DrawEdgeCells24(const TMarker& cell, const TBitmapParams& target) {
  DrawCell<TFColor, true>(*Source, cell, StepX, StepY, target);
}

void TBilinearDrawer::DrawCells24(const TMarker& cell, const TBitmapParams& target) {
  DrawCell<TFColor, false>(*Source, cell, StepX, StepY, target);
}

void TBilinearDrawer::DrawEdgeCells32(const TMarker& cell, const TBitmapParams& target) {
  DrawCell<TFColorA, true>(*Source, cell, StepX, StepY, target);
}

void TBilinearDrawer::DrawCells32(const TMarker& cell, const TBitmapParams& target) {
  DrawCell<TFColorA, false>(*Source, cell, StepX, StepY, target);
}

}  // namespace qel
