// Bilinear resizing of a whole bitmap into another of the same format, corner to corner (the
// first and last source pixels land on the first and last destination pixels), for 8-, 24- and
// 32-bit pixels, in integer arithmetic with 8-bit weights.
//
// Works on the bitmaps it is given only; any thread may resize bitmaps it holds.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/SysBitmap.h"

namespace qel {

// A whole bitmap or, for a rectangle, rows starting at the rectangle's left pixel.
struct TBitmapParams {
  int32_t Width = 0, Height = 0, BitsPerPixel = 0;
  TScanLines ScanLines;
};

// A destination pixel's source pixel and the weight 0..256 of the pixel after it.
struct TBilinearMapEntry {
  int32_t Index;
  int32_t Weight;
};

// Writes count destination pixels from a source row through the map.
using TBilinearRowProc = void (*)(uint8_t* dest, const uint8_t* source, const TBilinearMapEntry* map, int32_t count);

struct TBilinearParams {
  TBilinearRowProc RowProc = nullptr;
  std::vector<uint8_t> Buffer;
  std::vector<TBilinearMapEntry> Map;
  int32_t DestWidth = -1, SourceWidth = -1;  // the map's
};

// Blends two rows: dest[i] = upper[i] + trunc(t * (lower[i] - upper[i]) / 256), t in 0..256.
using TRowLerpProc = void (*)(uint8_t* dest, const uint8_t* lower, const uint8_t* upper, int32_t count, int32_t t);
extern TRowLerpProc RowLerpHook;

// False unless both are system or direct bitmaps of the same format object of 8, 24 or 32 bits;
// otherwise resizes and answers true.
bool ResizeBilinear(TBitmap* dest, TBitmap* source);
// The depths must lie in 1..8, 17..24 and 25..32 bits (else an assertion failure).
void ResizeBilinear8(const TBitmapParams& dest, const TBitmapParams& source);
void ResizeBilinear24(const TBitmapParams& dest, const TBitmapParams& source);
void ResizeBilinear32(const TBitmapParams& dest, const TBitmapParams& source);

void GetBitmapParams(TBitmapParams& params, const TSysBitmap* bitmap);
void GetDirectBitmapParams(TBitmapParams& params, TDirectBitmap* bitmap);
// The rectangle clipped to the bitmap; an empty one gives 0 x 0.
void GetBitmapParamsRect(TBitmapParams& params, TDirectBitmap* bitmap, const TRect& rect);
// False for a bitmap that is neither a system nor a direct bitmap.
bool BitmapParamsOf(TBitmap* bitmap, TBitmapParams& params);
// Parameters over buffer, made a zeroed block of width x height pixels (negative sizes count as
// 0, a depth below 1 as 1).
void AllocBitmapParams(TBitmapParams& params, int32_t width, int32_t height, int32_t bitsPerPixel,
                       std::vector<uint8_t>& buffer);

}  // namespace qel
