// Pictures for the native window controls: a cached image drawn into a new DIB of a given box,
// keeping its aspect ratio.
//
// Any thread; the DIB made belongs to the caller.
#pragma once

#include <cstdint>

#include "foundation/kvFloatTypes.h"
#include "imaging/FastDIB.h"
#include "imaging/kvImage.h"

namespace qel {

// The size of a w x h picture fitted into a width x height box, keeping its aspect ratio: the
// side that fills the box takes the box's size, the other its rounded share, never below 1.
TPoint FitSize(int32_t w, int32_t h, int32_t width, int32_t height);

// The image fitted into the box (FitSize; with noUpscale a picture smaller than that in both
// directions keeps its size), from the mip level nearest above that size. A picture without
// alpha, or any with forceOpaque, becomes a 24-bit DIB (a picture with alpha composed over the
// background colour); otherwise a 32-bit DIB with alpha, fully transparent pixels taking the
// background colour at alpha 0. Nil without an image or a bitmap for it; a width or height below
// 1 is an assertion failure.
Ref<TFastDIB> ImageToFastDib(TImage* image, int32_t width, int32_t height, TFColor background, bool noUpscale,
                             bool forceOpaque);

}  // namespace qel
