// Pixel glyphs of themed controls: small arrow triangles and the classic sunken or raised box.
#pragma once

#include <cstdint>

#include "imaging/kvColorUtils.h"

namespace qel {

class TDirectBitmap;

// A triangle of height size: rows j and size - 1 - j (j below size div 2) get j + 1 pixels from
// x, or ending at x + size div 2 when pointing left; the middle row gets size div 2 pixels.
void DrawArrowGlyph(TDirectBitmap& bitmap, int32_t x, int32_t y, int32_t size, TColor32 color, bool pointsRight);
// The two-pixel frame over the whole bitmap, dark lines over light ones at the corners, and the
// face inside.
void Draw3DBox(TDirectBitmap& bitmap, TColor32 outerLight, TColor32 innerLight, TColor32 outerDark, TColor32 innerDark,
               TColor32 face);

}  // namespace qel
