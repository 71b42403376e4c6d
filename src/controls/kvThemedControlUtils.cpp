/*
 * Paints two small pixel figures straight into a bitmap, an arrow triangle and a bevelled box, as
 * rectangle fills limited to the bitmap's bounds. Neither keeps any state, and where fills overlap
 * the later one wins, which decides the colours of the box's corners.
 */
#include "controls/kvThemedControlUtils.h"

#include "imaging/kvSvgUtils.h"
#include "imaging/kvBitmap.h"

namespace qel {

void DrawArrowGlyph(TDirectBitmap& bitmap, int32_t x, int32_t y, int32_t size, TColor32 color, bool pointsRight) {
  const int32_t n = size / 2;
  const TRect all = bitmap.BoundsRect();
  auto run = [&](int32_t row, int32_t length) {
    const int32_t left = pointsRight ? x : x + n - length;
    FillRectClipped(bitmap, left, row, left + length, row + 1, color, all);
  };
  for (int32_t j = 0; j < n; ++j) {
    run(y + j, j + 1);
    run(y + size - 1 - j, j + 1);
  }
  // For an odd size this fills the row the loop leaves out, e.g. row 3 of 7. For an even size it
  // repeats a row that already has n pixels.
  run(y + n, n);
}

void Draw3DBox(TDirectBitmap& bitmap, TColor32 outerLight, TColor32 innerLight, TColor32 outerDark, TColor32 innerDark,
               TColor32 face) {
  const int32_t w = bitmap.Width, h = bitmap.Height;
  const TRect all = bitmap.BoundsRect();
  auto fill = [&](int32_t l, int32_t t, int32_t r, int32_t b, TColor32 c) { FillRectClipped(bitmap, l, t, r, b, c, all); };
  fill(0, 0, w, 1, outerLight);
  fill(0, 1, 1, h, outerLight);
  fill(1, 1, w - 1, 2, innerLight);
  fill(1, 2, 2, h - 1, innerLight);
  fill(0, h - 1, w, h, outerDark);
  fill(w - 1, 0, w, h, outerDark);
  fill(w - 2, 1, w - 1, h - 2, innerDark);
  fill(1, h - 2, w - 1, h - 1, innerDark);
  fill(2, 2, w - 2, h - 2, face);
}

}  // namespace qel
