// The hand-over of a decoded PNG into the program's bitmaps: which pixel format the picture
// needs, and the copy of its rows into a system bitmap of that format.
#pragma once

#include "imaging/SysBitmap.h"
#include "imaging/SysPng.h"

namespace qel {

// "A8R8G8B8" for palette images, grey or colour with alpha, and grey or RGB images whose tRNS
// colour key was applied while decoding; otherwise "R8G8B8", or "A8R8G8B8" when want32 is set.
// Nil without a header or for a colour type the decoder does not know.
TPixelFormat* ChoosePngPixelFormat(const TPNGObject& png, bool want32);

// Writes the picture into the bitmap, row for row. False when the bitmap is nil, of another
// size, or not in the format ChoosePngPixelFormat gives for its depth. A palette index beyond
// the palette raises EPngError; a palette depth above 8 is an assertion failure.
bool CopyPngToBitmap(const TPNGObject& png, TSysBitmap* bitmap);

}  // namespace qel
