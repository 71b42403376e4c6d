// Bilinear stretch of a rectangle of a 32-bit bitmap onto a rectangle of another, with 16-bit
// weights, clipped to the destination; fully transparent results take a background colour.
#pragma once

#include <cstdint>

#include "imaging/kvBitmap.h"

namespace qel {

// Both bitmaps "A8R8G8B8", each a system or a direct bitmap (else an assertion failure). Only the
// part of destRect inside dest is written, sampled as if the whole rectangle were; the corners of
// sourceRect land on the corners of destRect. An empty source rectangle draws nothing.
void StretchBilinear32(TBitmap* dest, TBitmap* source, const TRect& destRect, const TRect& sourceRect,
                       uint32_t background);

}  // namespace qel
