/*
 * Stretches in two stages: StretchTaps works out, once for the columns and once for the rows,
 * which two source positions each destination position blends and how strongly, and the pixel loop
 * then only looks these up. Each channel, alpha included, is blended along both source rows first
 * and then between them.
 */
#include "imaging/SysBitmapResize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/zuExceptions.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysPixelFormat.h"

namespace qel {

static constexpr const char* kUnitName = "SysBitmapResize";

namespace {

// Two neighbouring source positions and the weight 0..65535 of the second.
struct TStretchTap {
  int32_t First, Second, Weight;
};

// The taps of destination positions first .. last along one axis: the rectangle's extent maps
// corner to corner onto the source span [lo, lo + span) clamped to 0 .. max.
std::vector<TStretchTap> StretchTaps(int32_t first, int32_t last, int32_t destExtent, int32_t lo, int32_t span,
                                     int32_t max) {
  const int32_t d = destExtent - 1;
  // A destination one pixel long has no second corner; step 0 makes it take the first source
  // position.
  const double step = d < 1 ? 0.0 : 1.0 / d;
  std::vector<TStretchTap> taps;
  for (int32_t v = first; v <= last; ++v) {
    // With destExtent 5, span 3 and lo 10, v = 3 gives x = 3 * 0.25 * 2 = 1.5: positions 11 and
    // 12, weight 32768.
    const double x = v * step * (span - 1);
    const double whole = std::trunc(x);
    const int32_t i0 = std::clamp(static_cast<int32_t>(whole) + lo, 0, max);
    // Taking off 0.5 before rounding keeps a fraction just below 1 at 65535 instead of 65536.
    const int32_t weight = static_cast<int32_t>(std::nearbyint((x - whole) * 65536.0 - 0.5));
    taps.push_back({i0, std::min(i0 + 1, max), weight});
  }
  return taps;
}

// Per channel c0 + trunc(w * (c1 - c0) / 65536).
inline int32_t Lerp16(int32_t c0, int32_t c1, int32_t w) { return c0 + int32_t(int64_t(w) * (c1 - c0) / 65536); }

}  // namespace

void StretchBilinear32(TBitmap* dest, TBitmap* source, const TRect& destRect, const TRect& sourceRect,
                       uint32_t background) {
  QEL_ASSERT(dest && source && dest->PixelFormat == pfA8R8G8B8 && source->PixelFormat == pfA8R8G8B8, "");
  TBitmapParams d, s;
  QEL_ASSERT(BitmapParamsOf(dest, d) && BitmapParamsOf(source, s), "");
  const int32_t qw = sourceRect.Right - sourceRect.Left, qh = sourceRect.Bottom - sourceRect.Top;
  // The last usable source pixel; taps are clamped to it, so nothing right of or below the source
  // rectangle is blended in.
  const int32_t xmax = std::min(s.Width, sourceRect.Right) - 1, ymax = std::min(sourceRect.Bottom, s.Height) - 1;
  if (qw < 1 || qh < 1 || xmax < 0 || ymax < 0) return;
  const int32_t rw = destRect.Right - destRect.Left, rh = destRect.Bottom - destRect.Top;
  // Positions count from the rectangle's corner, not the bitmap's. For Left -5, width 20 and a
  // destination 10 wide they run 5..14, which keeps the scale of the whole rectangle.
  const int32_t v0 = std::max(0, -destRect.Left), v1 = std::min(rw - 1, d.Width - 1 - destRect.Left);
  const int32_t i0 = std::max(0, -destRect.Top), i1 = std::min(rh - 1, d.Height - 1 - destRect.Top);
  if (v1 < v0 || i1 < i0) return;
  const std::vector<TStretchTap> cols = StretchTaps(v0, v1, rw, sourceRect.Left, qw, xmax);
  const std::vector<TStretchTap> rows = StretchTaps(i0, i1, rh, sourceRect.Top, qh, ymax);
  for (int32_t i = i0; i <= i1; ++i) {
    const TStretchTap& ty = rows[size_t(i - i0)];
    const uint8_t* upper = s.ScanLines[size_t(ty.First)];
    const uint8_t* lower = s.ScanLines[size_t(ty.Second)];
    uint8_t* out = d.ScanLines[size_t(destRect.Top + i)] + size_t(destRect.Left + v0) * 4;
    for (int32_t v = v0; v <= v1; ++v, out += 4) {
      const TStretchTap& tx = cols[size_t(v - v0)];
      const uint8_t* a0 = upper + size_t(tx.First) * 4;
      const uint8_t* a1 = upper + size_t(tx.Second) * 4;
      const uint8_t* b0 = lower + size_t(tx.First) * 4;
      const uint8_t* b1 = lower + size_t(tx.Second) * 4;
      uint8_t px[4];
      for (int32_t c = 0; c < 4; ++c) {
        const int32_t top = Lerp16(a0[c], a1[c], tx.Weight);
        const int32_t bottom = Lerp16(b0[c], b1[c], tx.Weight);
        px[c] = static_cast<uint8_t>(Lerp16(top, bottom, ty.Weight));
      }
      // Decided on the blended alpha, so a faint mix that truncates to 0 also becomes background.
      if (px[3] == 0)
        StorePixel32(out, background);
      else
        std::memcpy(out, px, 4);
    }
  }
}

}  // namespace qel
