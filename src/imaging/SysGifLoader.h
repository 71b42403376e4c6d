// GIF files as pictures of a slide: the first frame as a still, or every frame composed on the
// logical screen and laid side by side in one wide bitmap (the frames atlas), with a tiles tag
// that says how long each frame lasts. Also the record that describes an animated picture on a
// slide, with its parser of per-frame duration percentages.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/kvByteString.h"
#include "foundation/kvFloatTypes.h"
#include "imaging/SysImage.h"
#include "imaging/kvReadGIF.h"

namespace qel {

// An atlas holds at most this many pixels (200 MiB at 4 bytes each): frames are taken while
// screen width x height x (frames taken + 1) stays within it. A logical screen larger than this
// on its own gives no atlas at all; the picture is then its first frame.
constexpr int64_t kGifAtlasMaxPixels = int64_t{50} << 20;

// A delay of 0 hundredths plays as this many milliseconds.
constexpr int32_t kGifZeroDelayMs = 50;

// The duration in milliseconds of the frame the reader read last.
int32_t GifFrameDuration(const TGifReader& reader);

// The loader behind the three GIF names: the first frame at its own size (atlas false), or the
// frames atlas with a TTilesTag when the file is animated (atlas true; a still file gives its
// only frame and no tag). Declines what is not a GIF or has no readable first frame.
Ref<TBitmapStore> LoadGifStore(TStream* stream, const UString& name,
                               const TLevelHookFactory& hookFactory, bool atlas);

// ---- animation parameters of a slide picture ---------------------------------------------------

struct TImageAnimationParams {
  uint8_t Enabled = 0;
  int32_t Columns = 1;
  int32_t Rows = 1;
  int32_t Count = 1;  // frames
  // Percentages of the nominal frame duration, one per frame.
  std::vector<int32_t> Intervals;
  int32_t RepeatCount = 0;
  double Offset = 0.0;
};

inline const TImageAnimationParams DefaultAnimationParams{};

// Intervals gets Count entries: the text's comma-separated items as strict decimal integers (0
// for a malformed or empty item), the last item repeated up to Count; an empty text gives 100
// for every frame.
void ParseFramePercents(const TByteString& text, TImageAnimationParams& params);

// Every field equal; Offset compared exactly, so a NaN never equals anything.
bool SameAnimationParams(const TImageAnimationParams& a, const TImageAnimationParams& b);

// The tile at (column, row) of a width x height picture cut into columns x rows, worked out in
// double precision and rounded to single.
TFloatRect AnimationFrameRect(double width, double height, int32_t columns, int32_t rows, int32_t column,
                              int32_t row);

// Registers ".gif", ".gif_first_frame" and ".gif|framesatlas", in that order.
void GifLoaderInit();

}  // namespace qel
