// Nine-patch stretching of skin pictures (button faces, the video navigation bar): four margins
// cut a picture into a 3 x 3 grid whose corners keep their size, whose edges stretch along one
// axis and whose centre stretches along both, drawn with bilinear stretching and source-over
// blending. All bitmaps are A8R8G8B8 with straight alpha; rectangles exclude right and bottom.
//
// No shared state; a patch and a target are used by one thread at a time.
#pragma once

#include <cstdint>

#include "foundation/kvFloatTypes.h"
#include "imaging/kvBitmap.h"
#include "imaging/kvColorUtils.h"

namespace qel {

// Flags bit 0: the centre cell is one colour, drawn as a fill.
constexpr int32_t kNinePatchUniformCentre = 1;

struct T9Patch {
  Ref<TDirectBitmap> Bitmap;  // the patch's own copy; nil for an empty patch
  TRect Source{0, 0, 0, 0};   // (0, 0, width, height) of Bitmap
  TRect Margins{0, 0, 0, 0};  // left, top, right, bottom in patch pixels
  int32_t Flags = 0;
};

// One column or row of a stretch: the two source indices and the 16.16 fraction between them.
struct TMap {
  int32_t First, Second, Fraction;
};

// Copies the rectangle of the source into the patch (any format; nil or an empty rectangle makes
// the patch empty); the caller keeps its bitmap.
void SetNinePatch(T9Patch& patch, const TBitmap* source, const TRect& rect, int32_t left, int32_t top, int32_t right,
                  int32_t bottom);
void SetNinePatchFull(T9Patch& patch, const TBitmap* source, int32_t left, int32_t top, int32_t right, int32_t bottom);
void Clear9Patch(T9Patch& patch);

// Draws the patch stretched to dest, only inside clip and the target. A target or patch bitmap
// of another format is an assertion failure; an empty patch draws nothing.
void DrawNinePatch(TDirectBitmap* target, const TRect& dest, const TRect& clip, const T9Patch& patch);
void Draw9PatchToBitmap(TDirectBitmap* target, const T9Patch& patch);

// Grid line k (0..3) between lo and hi; where the margins together exceed the area the two inner
// lines meet at the midpoint. A negative margin counts as 0.
int32_t PatchCoord(int32_t k, int32_t lo, int32_t hi, int32_t m1, int32_t m2);
void CellRect(TRect& r, int32_t column, int32_t row, const TRect& area, const TRect& margins);
// Every pixel of the rectangle equals its top-left one (32-bit); false for an empty rectangle.
bool IsUniformRect(const TDirectBitmap* bitmap, const TRect& rect);
// A colour of alpha 0 draws nothing; 255 fills; anything between blends.
void FillRectColor(TDirectBitmap* target, const TRect& rect, TColor32 colour);

}  // namespace qel
