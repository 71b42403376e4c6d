// Pixel-level operations on decoded 24- and 32-bit system bitmaps (B, G, R bytes, then A for
// 32 bits, straight alpha): the 2:1 reduction behind mip levels and shadows, right-angle
// rotations, the opaque test, black-to-alpha, grey and faded looks, alpha rectangles, tiling
// and a table-driven alpha blend.
//
// Long operations report progress through the bitmap's progress method: a fraction before each
// row, rising from 0 in equal steps, and 1 at the end; a false answer stops the operation where
// it is. Depths are assertions. Each operation touches only the bitmaps it is given; the blend
// table is built once, by whichever blend comes first.
#pragma once

#include <cstdint>

#include "imaging/SysBitmap.h"

namespace qel {

// Byte A of every pixel of the rectangle, clipped to the bitmap (32-bit).
void SetBitmapAlphaRect(TSysBitmap* bitmap, const TRect& rect, uint8_t alpha);

// The target filled with the source reduced 2:1 through the 3 x 3 binomial kernel centred on the
// even source pixels, source coordinates clamped at the borders; target columns and rows beyond
// half the source come from the clamped last column and row. Progress on the source.
void HalveBitmap32(TSysBitmap* source, TSysBitmap* target);
void HalveBitmap24(TSysBitmap* source, TSysBitmap* target);

// False for nil; true without alpha in the format; else whether every pixel's alpha is 255.
bool IsBitmapOpaque(TSysBitmap* bitmap);

// "A8R8G8B8": an image on black becomes an image with alpha. Alpha becomes the largest channel
// and each channel moves towards white by the pixel's greyness (exact greys become white).
void BlackToAlpha(TSysBitmap* bitmap);

// In place by 180 degrees.
void RotateBitmap180_32(TSysBitmap* bitmap);
void RotateBitmap180_24(TSysBitmap* bitmap);
// Into a target of swapped size: target(x, y) = source(y, H - 1 - x), a quarter turn clockwise.
void RotateBitmapRight32(TSysBitmap* source, TSysBitmap* target);
void RotateBitmapRight24(TSysBitmap* source, TSysBitmap* target);
// target(x, y) = source(W - 1 - y, x), a quarter turn counter-clockwise.
void RotateBitmapLeft32(TSysBitmap* source, TSysBitmap* target);
void RotateBitmapLeft24(TSysBitmap* source, TSysBitmap* target);

// B, G, R := (B + G + R) div 3; nothing for nil or other than 4 bytes per pixel. The fade also
// quarters alpha.
void GrayscaleBitmap32(TSysBitmap* bitmap);
void GrayscaleFadeBitmap32(TSysBitmap* bitmap);

// Repeats the source rectangle over the target rectangle, within the clip rectangle; the tiles
// stay anchored at the target rectangle's origin. Both 32-bit.
void TileBitmapClipped(TSysBitmap* target, TSysBitmap* source, const TRect& targetRect, const TRect& sourceRect,
                       const TRect& clipRect);

// Source-over blend of the w x h block at (sx, sy) of the source onto (x, y) of the target, both
// 32-bit with straight alpha; false when nothing of the block is visible.
bool BlendBitmap32(TSysBitmap* target, int32_t x, int32_t y, int32_t w, int32_t h, TSysBitmap* source, int32_t sx,
                   int32_t sy);

// The blend table's entry for target alpha da and source alpha sa (index da * 256 + sa).
struct TBlendEntry {
  int32_t OutAlpha;  // 255 - ((255 - da) * (255 - sa)) div 255
  int32_t DestWeight;  // ((255 - sa) * da) div 255
  float Reciprocal;  // 1 / OutAlpha
  int32_t Multiplier;  // round(2^20 / OutAlpha), 4113 where that is 4112
};
// Built on first use (by a blend or here).
const TBlendEntry* GetBlendTable();
void ReleaseBlendTable();

}  // namespace qel
