/*
 * Works directly on the rows of system bitmaps: it sets alpha, halves, tests for opacity, changes
 * colours, rotates, tiles and blends. Longer operations report through TRowProgress, and a false
 * answer makes them return at once with the rows done so far left changed. Tiling hands its pieces
 * to the target's CopyRect. Blending reads a table of all alpha pairs, which is built on first
 * use, shared through an atomic pointer and kept until ReleaseBlendTable.
 */
#include "imaging/SysBitmapUtils.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <utility>

#include "foundation/zuExceptions.h"
#include "imaging/SysPixelFormat.h"

namespace qel {

static constexpr const char* kUnitName = "SysBitmapUtils";

namespace {

// Progress in equal steps before each row of work.
class TRowProgress {
 public:
  TRowProgress(const TBitmap* bitmap, float step) : bitmap_(bitmap), step_(step) {}
  // Zero rows would divide by zero, so the step is then 1.
  TRowProgress(const TBitmap* bitmap, int32_t rows) : TRowProgress(bitmap, rows > 0 ? 1.0f / float(rows) : 1.0f) {}
  // False: stop where the operation is.
  bool Next() {
    // Reports what was finished before this row, so the first call reports 0.
    const bool go = bitmap_->Progress(done_);
    done_ += step_;
    return go;
  }
  // The answer is ignored, as no work is left to stop. An operation that was stopped does not get
  // here and so does not report 1.0.
  void Finish() { bitmap_->Progress(1.0f); }

 private:
  const TBitmap* bitmap_;
  float step_;
  float done_ = 0.0f;
};

void AssertDepth(const TSysBitmap* bitmap, int32_t bytes) {
  QEL_ASSERT(bitmap && bitmap->BytesPerPixel() == bytes, "");
}

}  // namespace

void SetBitmapAlphaRect(TSysBitmap* bitmap, const TRect& rect, uint8_t alpha) {
  AssertDepth(bitmap, 4);
  const TRect r = IntersectRects(rect, bitmap->BoundsRect());
  if (RectIsEmpty(r)) return;
  TRowProgress progress(bitmap, r.Bottom - r.Top);
  for (int32_t y = r.Top; y < r.Bottom; ++y) {
    if (!progress.Next()) return;
    TFColorA* row = bitmap->Row32(y);
    // Only the alpha byte changes; colours are not rescaled to fit the new alpha.
    for (int32_t x = r.Left; x < r.Right; ++x) row[x].A = alpha;
  }
  progress.Finish();
}

// ---- 2:1 reduction ----------------------------------------------------------------------------

namespace {

// Halves with a 3 x 3 filter of weights 1 2 1 in each direction, centred on source pixel (2k, 2j)
// for target pixel (k, j). N is the number of bytes per pixel, each filtered alone. Pixels whose
// neighbours all exist take the direct path of InnerRow; the others go through Clamped, which
// gives the same weights but holds coordinates inside the source.
template <int32_t N>
class THalver {
 public:
  THalver(TSysBitmap* source, TSysBitmap* target) : s_(source), t_(target) {}

  void Run() {
    const int32_t tw = t_->Width, th = t_->Height;
    // Below these bounds 2 * j + 1 and 2 * k + 1 still lie inside the source. A source 5 rows high
    // with a target of 3 gives ch = 2: target row 1 reads rows 1..3, while row 2 would need row 5
    // and is clamped.
    const int32_t cw = std::min(s_->Width / 2, tw), ch = std::min(s_->Height / 2, th);
    // Rows above ch are visited twice, once for their left part and once for the columns from cw
    // on, hence th + ch steps.
    TRowProgress progress(s_, th + ch);
    for (int32_t j = 1; j < ch; ++j) {
      if (!progress.Next()) return;
      InnerRow(j, cw);
    }
    if (ch >= 1) {
      if (!progress.Next()) return;
      for (int32_t k = 0; k < cw; ++k) Clamped(k, 0);
    }
    // Column 0 needs source column -1, which InnerRow cannot read; these few pixels report no
    // progress.
    if (cw >= 1)
      for (int32_t j = 1; j < ch; ++j) Clamped(0, j);
    for (int32_t j = 0; j < ch; ++j) {
      if (!progress.Next()) return;
      for (int32_t k = cw; k < tw; ++k) Clamped(k, j);
    }
    for (int32_t j = ch; j < th; ++j) {
      if (!progress.Next()) return;
      for (int32_t k = 0; k < tw; ++k) Clamped(k, j);
    }
    progress.Finish();
  }

 private:
  // Columns 1 .. cw - 1 of row j, every source pixel read directly.
  void InnerRow(int32_t j, int32_t cw) {
    const uint8_t* r0 = s_->Row8(2 * j - 1);
    const uint8_t* r1 = s_->Row8(2 * j);
    const uint8_t* r2 = s_->Row8(2 * j + 1);
    uint8_t* out = t_->Row8(j);
    for (int32_t k = 1; k < cw; ++k) {
      const size_t l = size_t(2 * k - 1) * N, m = size_t(2 * k) * N, r = size_t(2 * k + 1) * N;
      for (int32_t c = 0; c < N; ++c) {
        const uint32_t top = r0[l + c] + 2u * r0[m + c] + r0[r + c];
        const uint32_t mid = r1[l + c] + 2u * r1[m + c] + r1[r + c];
        const uint32_t bottom = r2[l + c] + 2u * r2[m + c] + r2[r + c];
        // The weights add up to 16, so the result cannot exceed 255; the division truncates.
        out[size_t(k) * N + c] = static_cast<uint8_t>((top + 2 * mid + bottom) / 16);
      }
    }
  }

  // A coordinate outside the source repeats the edge pixel. For target pixel (0, 0) the source's
  // corner pixel thus counts (1 + 2) * (1 + 2) = 9 parts of 16.
  void Clamped(int32_t k, int32_t j) {
    static constexpr uint32_t kWeight[3] = {1, 2, 1};
    uint32_t sum[N] = {};
    for (int32_t dy = -1; dy <= 1; ++dy) {
      const uint8_t* row = s_->Row8(std::clamp(2 * j + dy, 0, s_->Height - 1));
      for (int32_t dx = -1; dx <= 1; ++dx) {
        const uint8_t* p = row + size_t(std::clamp(2 * k + dx, 0, s_->Width - 1)) * N;
        const uint32_t w = kWeight[dy + 1] * kWeight[dx + 1];
        for (int32_t c = 0; c < N; ++c) sum[c] += w * p[c];
      }
    }
    uint8_t* out = t_->Row8(j) + size_t(k) * N;
    for (int32_t c = 0; c < N; ++c) out[c] = static_cast<uint8_t>(sum[c] / 16);
  }

  TSysBitmap* s_;
  TSysBitmap* t_;
};

template <int32_t N>
void Halve(TSysBitmap* source, TSysBitmap* target) {
  AssertDepth(source, N);
  AssertDepth(target, N);
  // Without a source pixel there is nothing to clamp to, so the target stays untouched.
  if (source->Width < 1 || source->Height < 1) return;
  THalver<N>(source, target).Run();
}

}  // namespace

void HalveBitmap32(TSysBitmap* source, TSysBitmap* target) { Halve<4>(source, target); }
void HalveBitmap24(TSysBitmap* source, TSysBitmap* target) { Halve<3>(source, target); }

// ---- tests and colour changes -----------------------------------------------------------------

bool IsBitmapOpaque(TSysBitmap* bitmap) {
  // No bitmap counts as not opaque, while one that has an alpha format but no pixels comes out as
  // opaque.
  if (!bitmap) return false;
  if (!bitmap->PixelFormat->HasAlpha) return true;
  const int32_t bpp = bitmap->BytesPerPixel();
  const int32_t alphaByte = AlphaByteIndex(bitmap->PixelFormat);
  // Alpha of any other layout is read from the row converted to "A8R8G8B8".
  TPixelConverter* converter = alphaByte < 0 ? GetPixelConverter(pfA8R8G8B8, bitmap->PixelFormat) : nullptr;
  // One converted row, reused for each line; it stays empty when alpha can be read in place.
  std::vector<uint8_t> converted(converter ? size_t(bitmap->Width) * 4 : 0);
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    const uint8_t* row = bitmap->Row8(y);
    int32_t step = bpp, at = alphaByte;
    if (converter) {
      converter->ConvertRow8(converted.data(), row, 0, 0, bitmap->Width);
      row = converted.data();
      step = 4;
      at = 3;
    }
    for (int32_t x = 0; x < bitmap->Width; ++x)
      if (row[size_t(x) * size_t(step) + size_t(at)] != 255) return false;
  }
  return true;
}

// Turns brightness into opacity: alpha becomes the largest channel and the colour is moved toward
// white, the more so the greyer it is. B 200, G 100, R 100 gets alpha 200 and becomes B 220, G
// 157, R 157. The old alpha is discarded.
void BlackToAlpha(TSysBitmap* bitmap) {
  QEL_ASSERT(bitmap && bitmap->PixelFormat == pfA8R8G8B8, "");
  TRowProgress progress(bitmap, bitmap->Height);
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    if (!progress.Next()) return;
    TFColorA* row = bitmap->Row32(y);
    for (int32_t x = 0; x < bitmap->Width; ++x) {
      TFColorA& p = row[x];
      p.A = std::max({p.B, p.G, p.R});
      const int32_t d1 = std::abs(p.B - p.G), d2 = std::abs(p.G - p.R);
      // Pure greys, black included, become white and keep their brightness in alpha alone.
      if (d1 + d2 == 0) {
        p.B = p.G = p.R = 255;
        continue;
      }
      const int64_t d3 = std::abs(p.R - p.B);
      // At most 255 cubed = 16581375, the divisor below, and 0 once two channels differ by 255,
      // which leaves the colour as it is. It needs 64 bits, because multiplying by (255 - c) can
      // pass the 32-bit range.
      const int64_t k = (255 - d3) * (255 - d1) * (255 - d2);
      auto whiten = [k](uint8_t c) { return static_cast<uint8_t>(c + (255 - c) * k / 16581375); };
      p.B = whiten(p.B);
      p.G = whiten(p.G);
      p.R = whiten(p.R);
    }
  }
  progress.Finish();
}

namespace {

void Grayscale(TSysBitmap* bitmap, bool fade) {
  // Unlike most operations here, an unsuitable bitmap is ignored without an assertion.
  if (!bitmap || bitmap->BytesPerPixel() != 4) return;
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    TFColorA* row = bitmap->Row32(y);
    for (int32_t x = 0; x < bitmap->Width; ++x) {
      TFColorA& p = row[x];
      p.B = p.G = p.R = static_cast<uint8_t>((p.B + p.G + p.R) / 3);
      // Quarters the opacity: 255 becomes 63.
      if (fade) p.A = static_cast<uint8_t>(p.A >> 2);
    }
  }
}

}  // namespace

void GrayscaleBitmap32(TSysBitmap* bitmap) { Grayscale(bitmap, false); }
void GrayscaleFadeBitmap32(TSysBitmap* bitmap) { Grayscale(bitmap, true); }

// ---- rotations --------------------------------------------------------------------------------

namespace {

template <class T>
void Rotate180(TSysBitmap* bitmap) {
  AssertDepth(bitmap, int32_t(sizeof(T)));
  const int32_t w = bitmap->Width, h = bitmap->Height;
  if (w < 1 || h < 1) return;
  // Rows are exchanged in pairs.
  TRowProgress progress(bitmap, 2.0f / float(h));
  // Works in place from both ends; with an odd height, i and j meet on the middle row.
  for (int32_t i = 0, j = h - 1; i <= j; ++i, --j) {
    if (!progress.Next()) return;
    T* a = reinterpret_cast<T*>(bitmap->Row8(i));
    T* b = reinterpret_cast<T*>(bitmap->Row8(j));
    // The middle row is swapped with itself, so it may go only halfway: a full pass would exchange
    // each pair twice and undo the turn. For w = 5 it ends at x = 2, the pixel that stays.
    const int32_t last = i < j ? w - 1 : (w - 1) / 2;
    for (int32_t x = 0; x <= last; ++x) std::swap(a[x], b[w - 1 - x]);
  }
  progress.Finish();
}

// target(x, y) = source(sourceX(x, y), sourceY(x, y)).
template <class T, bool Clockwise>
void RotateQuarter(TSysBitmap* source, TSysBitmap* target) {
  AssertDepth(source, int32_t(sizeof(T)));
  AssertDepth(target, int32_t(sizeof(T)));
  const int32_t w = source->Width, h = source->Height;
  // A quarter turn exchanges width and height. The target is written while the source is still
  // being read, so the two must not share pixels.
  QEL_ASSERT(target->Width == h && target->Height == w, "");
  for (int32_t y = 0; y < target->Height; ++y) {
    T* out = reinterpret_cast<T*>(target->Row8(y));
    for (int32_t x = 0; x < target->Width; ++x) {
      // Target row y is source column y read from the bottom up, or for the other direction column
      // w - 1 - y read from the top down. With a 3 x 2 source, target pixel (0, 0) comes from row
      // 1, column 0 or from row 0, column 2.
      if (Clockwise)
        out[x] = reinterpret_cast<const T*>(source->Row8(h - 1 - x))[y];
      else
        out[x] = reinterpret_cast<const T*>(source->Row8(x))[w - 1 - y];
    }
  }
}

}  // namespace

void RotateBitmap180_32(TSysBitmap* bitmap) { Rotate180<TFColorA>(bitmap); }
void RotateBitmap180_24(TSysBitmap* bitmap) { Rotate180<TFColor>(bitmap); }
void RotateBitmapRight32(TSysBitmap* source, TSysBitmap* target) { RotateQuarter<TFColorA, true>(source, target); }
void RotateBitmapRight24(TSysBitmap* source, TSysBitmap* target) { RotateQuarter<TFColor, true>(source, target); }
void RotateBitmapLeft32(TSysBitmap* source, TSysBitmap* target) { RotateQuarter<TFColorA, false>(source, target); }
void RotateBitmapLeft24(TSysBitmap* source, TSysBitmap* target) { RotateQuarter<TFColor, false>(source, target); }

// ---- tiling -----------------------------------------------------------------------------------

void TileBitmapClipped(TSysBitmap* target, TSysBitmap* source, const TRect& targetRect, const TRect& sourceRect,
                       const TRect& clipRect) {
  AssertDepth(target, 4);
  AssertDepth(source, 4);
  const TRect r = IntersectRects(targetRect, clipRect);
  const int32_t tw = sourceRect.Right - sourceRect.Left, th = sourceRect.Bottom - sourceRect.Top;
  if (RectIsEmpty(r) || tw < 1 || th < 1) return;
  // Skips whole tiles left of the clip but keeps the grid anchored at targetRect. With Left 10,
  // tiles 16 wide and a clip starting at 50, the first tile begins at 10 + 40 / 16 * 16 = 42.
  const int64_t firstX = targetRect.Left + int64_t(r.Left - targetRect.Left) / tw * tw;
  const int64_t firstY = targetRect.Top + int64_t(r.Top - targetRect.Top) / th * th;
  for (int64_t ty = firstY; ty < r.Bottom; ty += th)
    for (int64_t tx = firstX; tx < r.Right; tx += tw) {
      const TRect tile{int32_t(tx), int32_t(ty), int32_t(std::min<int64_t>(tx + tw, INT32_MAX)),
                       int32_t(std::min<int64_t>(ty + th, INT32_MAX))};
      const TRect part = IntersectRects(tile, r);
      if (RectIsEmpty(part)) continue;
      // A cut tile starts reading as far inside sourceRect as its visible part starts inside the
      // tile: 8 pixels for the tile at 42 clipped to 50.
      target->CopyRect(part, source,
                       {sourceRect.Left + (part.Left - tile.Left), sourceRect.Top + (part.Top - tile.Top)}, 0);
    }
}

// ---- alpha blend ------------------------------------------------------------------------------

namespace {

// Null until the first blend; the entry for a pair of alphas is at dest alpha * 256 + source
// alpha.
std::atomic<TBlendEntry*> g_blendTable{nullptr};

TBlendEntry* BuildBlendTable() {
  auto* table = new TBlendEntry[65536];
  for (int32_t da = 0; da < 256; ++da)
    for (int32_t sa = 0; sa < 256; ++sa) {
      TBlendEntry& e = table[da * 256 + sa];
      // The result's alpha is what the two transparencies leave over, and DestWeight is the share
      // of the destination's alpha that shows through the source.
      e.OutAlpha = 255 - ((255 - da) * (255 - sa)) / 255;
      e.DestWeight = ((255 - sa) * da) / 255;
      e.Reciprocal = 0.0f;
      e.Multiplier = 0;
      // Only when both alphas are 0; the entry keeps its zeros and the divisions below are
      // avoided.
      if (e.OutAlpha == 0) continue;
      e.Reciprocal = 1.0f / float(e.OutAlpha);
      // A fixed-point reciprocal with 20 fraction bits, so that a blend multiplies and shifts
      // instead of dividing. For OutAlpha 255 it rounds to 4112, with which 65025 * 4112 shr 20
      // would give 254; 4113 gives 255.
      e.Multiplier = static_cast<int32_t>(std::nearbyint(1048576.0 / e.OutAlpha));
      // Full-intensity channels of an opaque result stay 255 after the shift by 20.
      if (e.Multiplier == 4112) e.Multiplier = 4113;
    }
  return table;
}

// Expects straight, not premultiplied, colours on both sides: each channel is weighted by its
// alpha share and divided by the resulting alpha.
void BlendRow32(uint8_t* dest, const uint8_t* source, int32_t count, const TBlendEntry* table) {
  for (int32_t i = 0; i < count; ++i, dest += 4, source += 4) {
    const uint32_t sa = source[3], da = dest[3];
    if (sa == 0) continue;
    // An opaque source or an empty destination makes the result the source pixel itself, copied
    // without rounding loss.
    if (sa == 255 || da == 0) {
      std::memcpy(dest, source, 4);
      continue;
    }
    const TBlendEntry& e = table[da * 256 + sa];
    for (int32_t c = 0; c < 3; ++c)
      dest[c] = static_cast<uint8_t>(
          ((int64_t(dest[c]) * e.DestWeight + int64_t(source[c]) * int64_t(sa)) * e.Multiplier) >> 20);
    dest[3] = static_cast<uint8_t>(e.OutAlpha);
  }
}

}  // namespace

// The pointer stays valid until ReleaseBlendTable. The acquire load ensures that a thread seeing
// the pointer also sees the finished entries.
const TBlendEntry* GetBlendTable() {
  TBlendEntry* table = g_blendTable.load(std::memory_order_acquire);
  if (table) return table;
  // Blends starting together may each build one; the first published wins.
  TBlendEntry* built = BuildBlendTable();
  // On failure the exchange loads the other thread's pointer into table, which is returned after
  // this copy is deleted.
  if (g_blendTable.compare_exchange_strong(table, built, std::memory_order_acq_rel)) return built;
  delete[] built;
  return table;
}

// No blend may still be using the table. Calling it twice does no harm, and a later blend builds a
// new table.
void ReleaseBlendTable() { delete[] g_blendTable.exchange(nullptr); }

// Answers false when clipping leaves nothing to blend, in which case the target is unchanged.
bool BlendBitmap32(TSysBitmap* target, int32_t x, int32_t y, int32_t w, int32_t h, TSysBitmap* source, int32_t sx,
                   int32_t sy) {
  AssertDepth(target, 4);
  AssertDepth(source, 4);
  const TBlendEntry* table = GetBlendTable();
  if (!ClipCopyRect(x, y, w, h, sx, sy, {target->Width, target->Height}, {source->Width, source->Height}))
    return false;
  for (int32_t i = 0; i < h; ++i)
    BlendRow32(target->Row8(y + i) + size_t(x) * 4, source->Row8(sy + i) + size_t(sx) * 4, w, table);
  return true;
}

}  // namespace qel
