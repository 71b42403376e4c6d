// In-place un-premultiplying of a 32-bit bitmap, and the byte interpolation that the bilinear
// resize blends its rows with.
#pragma once

#include <cstdint>

#include "imaging/SysBitmap.h"

namespace qel {

// "A8R8G8B8" only (else an assertion failure). Each pixel of alpha 0 becomes value; below 255
// each colour byte c becomes (c * (65280 div a)) shr 8, at most 255; alpha 255 stays.
void UnpremultiplyAlpha(TSysBitmap* bitmap, uint32_t value);

// dest[i] = b[i] + (t * (a[i] - b[i])) div 256 for t in 0..256, the division truncating toward
// zero: t = 0 gives b, 256 gives a.
void LerpBytes(uint8_t* dest, const uint8_t* a, const uint8_t* b, int32_t count, int32_t t);

// Installs LerpBytes into RowLerpHook.
void SysBitmapAlphaUtilsInit();

}  // namespace qel
