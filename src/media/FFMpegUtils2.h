// Decoded FFmpeg frames handed to the program's bitmaps, and what the program asks about FFmpeg's
// pixel formats.
#pragma once

#include <cstdint>

#include "imaging/SysBitmap.h"

struct AVFrame;

namespace qel {

// Whether FFmpeg's pixel format carries alpha, as the loaded library's description of the
// format says; false for an unknown format and while FFmpeg is not loaded.
bool PixelFormatHasAlpha(int32_t format);

// Converts the frame (of FFmpeg pixel format) into the bitmap, which must have the frame's size
// and 3 ("R8G8B8") or 4 ("A8R8G8B8") bytes per pixel; false otherwise and when the conversion
// cannot be made. FFmpeg must be loaded.
bool FrameToBitmap(TSysBitmap* bitmap, const AVFrame* frame);

}  // namespace qel
