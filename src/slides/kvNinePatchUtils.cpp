/*
 * Cuts a picture into nine cells by its margins and blends them onto a target bitmap. SetNinePatch
 * takes a private copy of the picture and notes whether its centre is one colour. DrawNinePatch
 * computes matching cells in the target and the patch with the same grid function, then picks a
 * fill, a stretch or a plain copy for each pair. Pixels are addressed as four-byte values, so the
 * format checks in DrawNinePatch have to come before any cell is drawn.
 */
#include "slides/kvNinePatchUtils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/zuExceptions.h"
#include "imaging/kvPixelFormat.h"

namespace qel {

namespace {
constexpr const char* kUnitName = "kvNinePatchUtils";
// The lines these checks have always reported; the texts are observable.
constexpr int kTargetFormatLine = 319;
constexpr int kPatchFormatLine = 321;

// Valid for bitmaps of four bytes per pixel; callers answer for the format and for y.
TFColorA* Row(TDirectBitmap* b, int32_t y) { return reinterpret_cast<TFColorA*>(b->RowBytes(y)); }
const TFColorA* Row(const TDirectBitmap* b, int32_t y) { return reinterpret_cast<const TFColorA*>(b->RowBytes(y)); }

// Copies the bytes because reading them through a cast pointer would break the aliasing rules.
// Alpha is the last byte, so on a little-endian machine it becomes the top eight bits, where
// FillRectColor looks for it.
TColor32 AsColor(TFColorA c) {
  TColor32 v;
  std::memcpy(&v, &c, sizeof v);
  return v;
}

int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Subtracts in 64 bits, so extreme coordinates do not overflow; a reversed rectangle counts as
// empty.
bool IsEmpty(const TRect& r) { return int64_t(r.Right) - r.Left < 1 || int64_t(r.Bottom) - r.Top < 1; }

// a + (b - a) f / 65536 per byte, the division truncating toward zero.
TFColorA Lerp(TFColorA a, TFColorA b, int32_t f) {
  // Division rather than a shift keeps rising and falling steps alike: at f = 32768, 10 towards 13
  // gives 11 and 13 towards 10 gives 12.
  auto ch = [f](uint8_t x, uint8_t y) { return uint8_t(x + (int64_t(y - x) * f) / 65536); };
  return {ch(a.B, b.B), ch(a.G, b.G), ch(a.R, b.R), ch(a.A, b.A)};
}

// The source index pair and fraction for each position of a stretch from s to d.
std::vector<TMap> StretchMap(int32_t from, int32_t to, int32_t dLow, int32_t dSize, int32_t sLow, int32_t sSize,
                             int32_t maxIndex) {
  std::vector<TMap> map;
  map.reserve(size_t(std::max(0, to - from)));
  for (int32_t i = from; i < to; i++) {
    // Maps the first target pixel to the first source pixel and the last to the last. From 3 to 5
    // pixels, position 1 gives 1 * 2 / 4 = 0.5: indices 0 and 1, fraction 32768. A single target
    // pixel takes the first source pixel, as the division would be by zero.
    const double a = dSize == 1 ? 0.0 : double(i - dLow) * (sSize - 1) / (dSize - 1);
    const double whole = std::trunc(a);
    const int32_t first = std::clamp(int32_t(whole) + sLow, 0, maxIndex);
    map.push_back({first, std::min(first + 1, maxIndex), int32_t(std::nearbyint((a - whole) * 65536 - 0.5))});
  }
  return map;
}

void StretchCell(TDirectBitmap* target, const TDirectBitmap* source, const TRect& d, const TRect& s,
                 const TRect& visible) {
  // Positions outside the target are skipped; the visible ones keep their source positions.
  const TRect v = IntersectRects(visible, target->BoundsRect());
  if (IsEmpty(v)) return;
  // The last column and row of the cell, not of the bitmap, so that interpolation at its edge does
  // not pick up the neighbouring cell.
  const int32_t maxX = std::min(source->Width, s.Right) - 1, maxY = std::min(source->Height, s.Bottom) - 1;
  // Also keeps the bounds of the clamp in StretchMap in order.
  if (maxX < 0 || maxY < 0) return;
  // The maps are computed once for the visible part but from the size of the whole cell, so
  // clipping does not shift the picture. Their entry 0 belongs to v.Left and v.Top.
  const std::vector<TMap> cols =
      StretchMap(v.Left, v.Right, d.Left, d.Right - d.Left, s.Left, s.Right - s.Left, maxX);
  const std::vector<TMap> rows =
      StretchMap(v.Top, v.Bottom, d.Top, d.Bottom - d.Top, s.Top, s.Bottom - s.Top, maxY);
  for (int32_t y = v.Top; y < v.Bottom; y++) {
    const TMap& r = rows[size_t(y - v.Top)];
    const TFColorA* r1 = Row(source, r.First);
    const TFColorA* r2 = Row(source, r.Second);
    TFColorA* out = Row(target, y);
    for (int32_t x = v.Left; x < v.Right; x++) {
      const TMap& c = cols[size_t(x - v.Left)];
      // Two blends along x, one in each source row, then one along y between their results.
      const TFColorA top = Lerp(r1[c.First], r1[c.Second], c.Fraction);
      const TFColorA bottom = Lerp(r2[c.First], r2[c.Second], c.Fraction);
      BlendColorToPixel(out[x], AsColor(Lerp(top, bottom, r.Fraction)));
    }
  }
}

// Expects x, y, w, h, px and py already limited to both bitmaps; here the clip is applied. The
// source position moves along with it: with x = 10, px = 0 and clip.Left = 13 the first pixel read
// is in[3].
void CopyCell(TDirectBitmap* target, const TDirectBitmap* source, int32_t x, int32_t y, int32_t w, int32_t h,
              int32_t px, int32_t py, const TRect& clip) {
  const int32_t x0 = std::max(clip.Left, x), x1 = std::min(x + w, clip.Right);
  const int32_t y0 = std::max(clip.Top, y), y1 = std::min(y + h, clip.Bottom);
  for (int32_t ty = y0; ty < y1; ty++) {
    const TFColorA* in = Row(source, py + ty - y);
    TFColorA* out = Row(target, ty);
    for (int32_t tx = x0; tx < x1; tx++) BlendColorToPixel(out[tx], AsColor(in[px + tx - x]));
  }
}
}  // namespace

int32_t PatchCoord(int32_t k, int32_t lo, int32_t hi, int32_t m1, int32_t m2) {
  // Margins come from skin files: a negative one counts as 0, which keeps every line between lo
  // and hi, and the sums are taken in 64 bits so that none overflows.
  m1 = std::max(m1, 0), m2 = std::max(m2, 0);
  // Halfway between the two inner lines. For 0..100 with margins 20 and 30 it is 45, and the lines
  // stay at 20 and 70. For 0..30 it is 10, and both lines, otherwise 20 and 0, move to 10. The
  // clamp matters when one margin alone exceeds the area.
  const int64_t mid = std::clamp((int64_t(lo) + m1 + hi - m2) / 2, int64_t(std::min(lo, hi)), int64_t(std::max(lo, hi)));
  switch (k) {
    case 0:
      return lo;
    case 1:
      return Clamp32(std::min(int64_t(lo) + m1, mid));
    case 2:
      return Clamp32(std::max(int64_t(hi) - m2, mid));
    default:
      return hi;
  }
}

// The right line of one column is computed exactly like the left line of the next, so cells
// neither gap nor overlap; an overlap would blend twice. r must not be the same object as area or
// m, which are read after r is first written.
void CellRect(TRect& r, int32_t column, int32_t row, const TRect& area, const TRect& m) {
  r.Left = PatchCoord(column, area.Left, area.Right, m.Left, m.Right);
  r.Top = PatchCoord(row, area.Top, area.Bottom, m.Top, m.Bottom);
  r.Right = PatchCoord(column + 1, area.Left, area.Right, m.Left, m.Right);
  r.Bottom = PatchCoord(row + 1, area.Top, area.Bottom, m.Top, m.Bottom);
}

bool IsUniformRect(const TDirectBitmap* bitmap, const TRect& rect) {
  const TRect r = IntersectRects(rect, bitmap->BoundsRect());
  if (IsEmpty(r)) return false;
  // The comparison includes alpha, so fully transparent pixels with different colour bytes count
  // as different.
  const TColor32 first = AsColor(Row(bitmap, r.Top)[r.Left]);
  for (int32_t y = r.Top; y < r.Bottom; y++)
    for (int32_t x = r.Left; x < r.Right; x++)
      if (AsColor(Row(bitmap, y)[x]) != first) return false;
  return true;
}

void FillRectColor(TDirectBitmap* target, const TRect& rect, TColor32 colour) {
  if ((colour >> 24) == 0) return;
  const TRect r = IntersectRects(rect, target->BoundsRect());
  if (IsEmpty(r)) return;
  // An opaque colour replaces what lies beneath, so overwriting gives the same picture as
  // blending.
  if ((colour >> 24) == 255) {
    target->FillRect(r, colour);
    return;
  }
  for (int32_t y = r.Top; y < r.Bottom; y++)
    for (int32_t x = r.Left; x < r.Right; x++) BlendColorToPixel(Row(target, y)[x], colour);
}

void SetNinePatch(T9Patch& patch, const TBitmap* source, const TRect& rect, int32_t left, int32_t top, int32_t right,
                  int32_t bottom) {
  // The old bitmap is let go before the source is read, so a source that is the patch's own bitmap
  // needs another reference. Clearing the flags keeps a reused patch from inheriting the fill.
  patch.Bitmap.reset();
  patch.Flags = 0;
  const int32_t w = rect.Right - rect.Left, h = rect.Bottom - rect.Top;
  // A bitmap needs at least one pixel each way; an empty rectangle is an empty patch.
  if (!source || w < 1 || h < 1) {
    patch.Source = patch.Margins = TRect{0, 0, 0, 0};
    return;
  }
  // The copy starts at (0, 0), so the margins count from the edges of the cut-out rectangle, not
  // of the source.
  patch.Source = {0, 0, w, h};
  patch.Bitmap = MakeRef<TDirectBitmap>(w, h, pfA8R8G8B8);
  patch.Bitmap->CopyRect(patch.Source, source, {rect.Left, rect.Top});
  patch.Margins = {left, top, right, bottom};
  TRect centre;
  // Tested once here rather than at every draw. A 30 x 30 patch with margins of 10 has the centre
  // (10, 10, 20, 20).
  CellRect(centre, 1, 1, patch.Source, patch.Margins);
  if (!IsEmpty(centre) && IsUniformRect(patch.Bitmap.get(), centre)) patch.Flags |= kNinePatchUniformCentre;
}

void SetNinePatchFull(T9Patch& patch, const TBitmap* source, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  SetNinePatch(patch, source, source ? source->BoundsRect() : TRect{0, 0, 0, 0}, left, top, right, bottom);
}

// A nil source takes the empty branch of SetNinePatch, which drops the bitmap and zeroes the rest.
void Clear9Patch(T9Patch& patch) { SetNinePatchFull(patch, nullptr, 0, 0, 0, 0); }

void DrawNinePatch(TDirectBitmap* target, const TRect& dest, const TRect& clip, const T9Patch& patch) {
  // Comes before the test for an empty patch, so a wrong target is reported even when there is
  // nothing to draw.
  if (!target || target->PixelFormat != pfA8R8G8B8) AssertFailed("", kUnitName, kTargetFormatLine);
  if (!patch.Bitmap) return;
  if (patch.Bitmap->PixelFormat != pfA8R8G8B8) AssertFailed("", kUnitName, kPatchFormatLine);
  if (IsEmpty(IntersectRects(dest, clip))) return;
  const TDirectBitmap* source = patch.Bitmap.get();
  for (int32_t i = 0; i < 3; i++)
    for (int32_t j = 0; j < 3; j++) {
      TRect d, s;
      CellRect(d, j, i, dest, patch.Margins);
      CellRect(s, j, i, patch.Source, patch.Margins);
      // A cell is lost when the margins use up the target, or when the patch has no pixels there
      // to stretch.
      if (IsEmpty(d) || IsEmpty(s)) continue;
      const TRect visible = IntersectRects(d, clip);
      // A 30 x 30 patch with margins of 10 drawn at 100 x 30 has corners and side edges of 10 x 10
      // in both grids, which are copied; the middle column grows from 10 to 80 and is stretched.
      const bool sameSize = s.Right - s.Left == d.Right - d.Left && s.Bottom - s.Top == d.Bottom - d.Top;
      if (i == 1 && j == 1 && (patch.Flags & kNinePatchUniformCentre)) {
        if (!IsEmpty(visible)) FillRectColor(target, visible, AsColor(Row(source, s.Top)[s.Left]));
      } else if (!sameSize) {
        if (!IsEmpty(visible)) StretchCell(target, source, d, s, visible);
      } else {
        int32_t x = d.Left, y = d.Top, w = d.Right - d.Left, h = d.Bottom - d.Top, px = s.Left, py = s.Top;
        // Limits the copy to both bitmaps and moves the source position to match, which CopyCell
        // relies on for its row and column indices.
        if (ClipCopyRect(x, y, w, h, px, py, {target->Width, target->Height}, {source->Width, source->Height}))
          CopyCell(target, source, x, y, w, h, px, py, clip);
      }
    }
}

void Draw9PatchToBitmap(TDirectBitmap* target, const T9Patch& patch) {
  // A nil target gets an empty rectangle here, so that the assertion in DrawNinePatch reports it.
  const TRect all = target ? target->BoundsRect() : TRect{0, 0, 0, 0};
  DrawNinePatch(target, all, all, patch);
}

}  // namespace qel
