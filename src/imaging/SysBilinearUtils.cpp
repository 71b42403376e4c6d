/*
 * Resizes bitmaps bilinearly, byte by byte, and describes bitmaps as a size, a depth and a list of
 * row pointers. For each target row, ResizeBilinearRows blends the two nearest source rows into a
 * buffer, and a row procedure then stretches the result to the target width by a precomputed map
 * of indices and weights. Map and buffer last for one call; the state shared between calls is
 * RowLerpHook. The public functions check the depth first, because the templates trust N to be the
 * pixel size.
 */
#include "imaging/SysBilinearUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/zuExceptions.h"
#include "imaging/SysBitmapAlphaUtils.h"

namespace qel {

static constexpr const char* kUnitName = "SysBilinearUtils";

// Does the vertical blending of every resize. A replacement gets the buffer, the lower row, the
// upper row, the byte count and the lower row's weight, which can be the full 256.
TRowLerpProc RowLerpHook = LerpBytes;

namespace {

int32_t BytesOfDepth(int32_t bits) { return (bits - 1) / 8 + 1; }

// Each byte: c0 + floor(w * (c1 - c0) / 256), c0 from pixel i and c1 from pixel i + 1.
template <int32_t N>
void LerpRow(uint8_t* dest, const uint8_t* source, const TBilinearMapEntry* map, int32_t count) {
  for (int32_t k = 0; k < count; ++k, dest += N) {
    const uint8_t* p = source + size_t(map[k].Index) * N;
    const int32_t w = map[k].Weight;
    // The shift rounds down in both directions: with w = 128, 10 towards 13 gives 10 + 1 = 11, and
    // 13 towards 10 gives 13 - 2 = 11. The next pixel is read even at weight 0, so it must exist.
    for (int32_t c = 0; c < N; ++c) dest[c] = static_cast<uint8_t>(p[c] + ((w * (p[c + N] - p[c])) >> 8));
  }
}

template <int32_t N>
void CopyRow(uint8_t* dest, const uint8_t* source, const TBilinearMapEntry*, int32_t count) {
  std::memcpy(dest, source, size_t(count) * N);
}

template <int32_t N>
void FillRow(uint8_t* dest, const uint8_t* source, const TBilinearMapEntry*, int32_t count) {
  for (int32_t k = 0; k < count; ++k, dest += N) std::memcpy(dest, source, N);
}

void BuildBilinearMap(TBilinearParams& p, int32_t destWidth, int32_t sourceWidth) {
  if (!p.Map.empty() && p.DestWidth == destWidth && p.SourceWidth == sourceWidth) return;
  p.Map.resize(size_t(destWidth));
  // Maps the first pixel to the first and the last to the last. From 3 pixels to 5 the step is
  // 0.5, so target pixel 3 lies at 1.5 and gets index 1, weight 128.
  const double s = destWidth <= 1 ? 0.0 : double(sourceWidth - 1) / double(destWidth - 1);
  for (int32_t k = 0; k < destWidth; ++k) {
    const double x = k * s;
    const double whole = std::trunc(x);
    p.Map[size_t(k)] = {static_cast<int32_t>(whole), static_cast<int32_t>(std::nearbyint((x - whole) * 256.0))};
  }
  // The last pixel never reads past the row.
  if (sourceWidth > 1) p.Map[size_t(destWidth - 1)] = {sourceWidth - 2, 256};
  p.DestWidth = destWidth;
  p.SourceWidth = sourceWidth;
}

void ResizeBilinearRows(const TBitmapParams& d, const TBitmapParams& s, int32_t bpp, TBilinearRowProc proc) {
  if (d.Width < 1 || d.Height < 1 || s.Width < 1 || s.Height < 1) return;
  TBilinearParams p;
  p.RowProc = proc;
  const size_t rowBytes = size_t(bpp) * size_t(s.Width);
  // A one-pixel source row is read as two pixels by the interpolation; the second weighs 0.
  p.Buffer.assign(s.Width == 1 ? rowBytes * 2 : rowBytes, 0);
  BuildBilinearMap(p, d.Width, s.Width);
  const double t = d.Height <= 1 ? 0.0 : double(s.Height - 1) / double(d.Height - 1);
  for (int32_t r = 0; r < d.Height; ++r) {
    const double y = r * t;
    const double whole = std::trunc(y);
    const int32_t i0 = std::min(static_cast<int32_t>(whole), s.Height - 1);
    const int32_t g = static_cast<int32_t>(std::nearbyint((y - whole) * 256.0));
    const uint8_t* row;
    // A row that needs no blending is read in place. A one-pixel row may not be, since LerpRow
    // would read past its end; it goes through the doubled buffer.
    if (g == 0 && s.Height > 1 && s.Width > 1) {
      row = s.ScanLines[size_t(i0)];
    } else {
      // One source row blends into the buffer once; later rows reuse it.
      if (s.Height > 1 || r == 0) {
        const int32_t i1 = i0 + 1 < s.Height ? i0 + 1 : i0;
        // With a single source row, i0 and i1 are both 0 and g is 0, so this amounts to a copy.
        RowLerpHook(p.Buffer.data(), s.ScanLines[size_t(i1)], s.ScanLines[size_t(i0)], int32_t(rowBytes), g);
      }
      row = p.Buffer.data();
    }
    p.RowProc(d.ScanLines[size_t(r)], row, p.Map.data(), d.Width);
  }
}

template <int32_t N>
void ResizeBilinearN(const TBitmapParams& d, const TBitmapParams& s) {
  // A single source row is stretched once into a temporary line, which is then copied to each
  // target row, saving the interpolation per row. The buffer owns the line's pixels and must live
  // until the second call ends.
  if (s.Height == 1) {
    TBitmapParams line;
    std::vector<uint8_t> buffer;
    AllocBitmapParams(line, d.Width, 1, s.BitsPerPixel, buffer);
    ResizeBilinearRows(line, s, N, LerpRow<N>);
    ResizeBilinearRows(d, line, N, CopyRow<N>);
    return;
  }
  // LerpRow is left with sources at least two pixels wide, where the map keeps index + 1 inside
  // the row.
  TBilinearRowProc proc = d.Width == s.Width ? CopyRow<N> : s.Width == 1 ? FillRow<N> : LerpRow<N>;
  ResizeBilinearRows(d, s, N, proc);
}

bool DepthIn(const TBitmapParams& p, int32_t lo, int32_t hi) { return p.BitsPerPixel >= lo && p.BitsPerPixel <= hi; }

}  // namespace

void ResizeBilinear8(const TBitmapParams& dest, const TBitmapParams& source) {
  QEL_ASSERT(DepthIn(dest, 1, 8) && DepthIn(source, 1, 8), "");
  ResizeBilinearN<1>(dest, source);
}

void ResizeBilinear24(const TBitmapParams& dest, const TBitmapParams& source) {
  QEL_ASSERT(DepthIn(dest, 17, 24) && DepthIn(source, 17, 24), "");
  ResizeBilinearN<3>(dest, source);
}

void ResizeBilinear32(const TBitmapParams& dest, const TBitmapParams& source) {
  QEL_ASSERT(DepthIn(dest, 25, 32) && DepthIn(source, 25, 32), "");
  ResizeBilinearN<4>(dest, source);
}

// Returns false, with nothing written, for differing formats, unsupported bitmap types and
// two-byte pixels. Empty bitmaps of a supported depth return true, though there is nothing to
// draw.
bool ResizeBilinear(TBitmap* dest, TBitmap* source) {
  if (!dest || !source || dest->PixelFormat != source->PixelFormat) return false;
  TBitmapParams d, s;
  if (!BitmapParamsOf(dest, d) || !BitmapParamsOf(source, s)) return false;
  switch (BytesOfDepth(d.BitsPerPixel)) {
    case 1:
      ResizeBilinear8(d, s);
      return true;
    case 3:
      ResizeBilinear24(d, s);
      return true;
    case 4:
      ResizeBilinear32(d, s);
      return true;
    default:
      return false;
  }
}

// Takes over the row pointers, not the pixels, so params must not outlive the bitmap's rows.
void GetBitmapParams(TBitmapParams& params, const TSysBitmap* bitmap) {
  params.Width = bitmap->Width;
  params.Height = bitmap->Height;
  params.BitsPerPixel = bitmap->PixelFormat->BitsPerPixel;
  params.ScanLines = bitmap->ScanLines;
}

void GetDirectBitmapParams(TBitmapParams& params, TDirectBitmap* bitmap) {
  GetBitmapParamsRect(params, bitmap, {0, 0, bitmap->Width, bitmap->Height});
}

// Row 0 and its first byte belong to the clipped rectangle: a rectangle from -5 to 20 yields 20
// pixels starting at the bitmap's left edge, and Left = 10 at 3 bytes per pixel shifts each row by
// 30 bytes.
void GetBitmapParamsRect(TBitmapParams& params, TDirectBitmap* bitmap, const TRect& rect) {
  const TRect r = IntersectRects(rect, bitmap->BoundsRect());
  params.BitsPerPixel = bitmap->PixelFormat->BitsPerPixel;
  params.ScanLines.clear();
  if (RectIsEmpty(r)) {
    params.Width = params.Height = 0;
    return;
  }
  params.Width = r.Right - r.Left;
  params.Height = r.Bottom - r.Top;
  const size_t shift = size_t(r.Left) * size_t(bitmap->BytesPerPixel());
  for (int32_t y = r.Top; y < r.Bottom; ++y) params.ScanLines.push_back(bitmap->RowBytes(y) + shift);
}

bool BitmapParamsOf(TBitmap* bitmap, TBitmapParams& params) {
  if (auto* sys = As<TSysBitmap>(bitmap)) {
    GetBitmapParams(params, sys);
    return true;
  }
  if (auto* direct = As<TDirectBitmap>(bitmap)) {
    GetDirectBitmapParams(params, direct);
    return true;
  }
  return false;
}

// Rows are packed without padding, 15 bytes for 5 pixels of 24 bits, and start out zeroed. The row
// pointers point into buffer, so resizing or freeing it invalidates params.
void AllocBitmapParams(TBitmapParams& params, int32_t width, int32_t height, int32_t bitsPerPixel,
                       std::vector<uint8_t>& buffer) {
  params.Width = std::max(width, 0);
  params.Height = std::max(height, 0);
  params.BitsPerPixel = std::max(bitsPerPixel, 1);
  const size_t rowBytes = size_t(params.Width) * size_t(BytesOfDepth(params.BitsPerPixel));
  buffer.assign(rowBytes * size_t(params.Height), 0);
  params.ScanLines.resize(size_t(params.Height));
  for (size_t y = 0; y < params.ScanLines.size(); ++y) params.ScanLines[y] = buffer.data() + y * rowBytes;
}

}  // namespace qel
