// What the GIF fuzz targets share: the walk that passes by inputs whose frames are too large to
// be worth decoding in a fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/kvReadGIF.h"

namespace qel::fuzz {

// Inputs with larger frames are passed by: the reader accepts up to its cap, and filling hundreds
// of megabytes per input would only slow the search down.
inline constexpr int64_t kFuzzMaxFramePixels = int64_t{1} << 22;

// Walks the frames with SkipFrame; false when one is too large for the fuzzer.
inline bool GifFramesAreSmall(qel::TStream& stream, const uint8_t* data, size_t size) {
  if (size < qel::kGifHeaderSize) return true;
  int64_t start = qel::kGifHeaderSize;
  if (data[10] & qel::kGifColorTable) start += 3 * (int64_t{2} << (data[10] & 7));
  stream.SetPosition(start);
  qel::Ref<qel::TGifReader> reader = qel::MakeRef<qel::TGifReader>();
  for (size_t i = 0; i <= size; ++i) {
    const bool more = reader->SkipFrame(stream);
    if (int64_t{reader->Descriptor.Width} * reader->Descriptor.Height > kFuzzMaxFramePixels) return false;
    if (!more) break;
  }
  return true;
}

}  // namespace qel::fuzz
