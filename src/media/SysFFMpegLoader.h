// Pictures that have no decoder of their own here (TIFF, WebP) decoded by FFmpeg as a video of
// one frame. The start-up of the player and of its review tool registers the loader
// (RegisterStillImageLoaders); nothing else does.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "imaging/SysImage.h"

namespace qel {

// The FFmpeg frame description the bitmap is sized from.
struct TFFMpegFrameFormat {
  int32_t PixelFormat = -1;  // FFmpeg's pixel format number
  int32_t Width = 0;
  int32_t Height = 0;
};

// Registers LoadFFMpegStill for the extensions.
void RegisterFFMpegImageLoader(std::initializer_list<UStringView> extensions);

// The first frame of the stream's container in a store named by the name: "A8R8G8B8" when the
// frame's pixel format carries alpha, else "R8G8B8". Declines, with the stream back where it was,
// when FFmpeg is not available or anything fails on the way.
Ref<TBitmapStore> LoadFFMpegStill(TStream* stream, const UString& name,
                                  const TLevelHookFactory& hookFactory);

// A system bitmap of the format's size (the one given when it already has it, else a new one
// replacing it); with no size, the bitmap is released and nil. Answers whether there is one.
bool PrepareFrameBitmap(Ref<TSysBitmap>& bitmap, const TFFMpegFrameFormat& format);

}  // namespace qel
