// What both navigation bars need of their skins: limits on the sizes a show's skin may ask for,
// the readers that apply them, and the skin's pictures in the bars' working format.
#pragma once

#include <cstdint>

#include "foundation/UString.h"
#include "foundation/kvIni.h"
#include "imaging/SysBitmap.h"
#include "player/CustomNavBar.h"

namespace qel {

// Largest size in pixels a skin may give any one element (a texture rectangle, a cell, a button,
// a gap) and largest side of a bar's bitmap: a show's numbers are capped to these before anything
// is allocated from them.
constexpr int32_t kMaxNavSkinSize = 2048;
constexpr int32_t kMaxNavBarExtent = 8192;
// Largest number of cell columns and of cell rows of a skinned bar's grid.
constexpr int32_t kMaxNavCells = 64;

// A skin's size in pixels capped to 0..kMaxNavSkinSize, and the size a key of a skin section
// gives that way (0 when missing or not a number).
int32_t CapNavSize(int64_t value);
int32_t ReadNavSize(TIniList* section, UStringView key);

// The picture the bar's loader gives for the name, in A8R8G8B8 (converted when the loader gives
// another format); nil without a loader, without an answer or for an empty picture.
Ref<TSysBitmap> LoadNavBarImage(TCustomNavBar& bar, const UString& fileName);
// A copy of the whole bitmap in A8R8G8B8.
Ref<TSysBitmap> CopyAs32(const TBitmap& source);

// The bar units' start steps: the skinned bar's factory makes it for every kind, the video bar's
// keeps that one and answers "video" itself. The end steps put back what they found.
void NavBarInit();
void NavBarDone();
void VideoNavBarInit();
void VideoNavBarDone();

}  // namespace qel
