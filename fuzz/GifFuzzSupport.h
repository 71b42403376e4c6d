// What the GIF fuzz targets share: the walk that passes by inputs whose frames are too large to
// be worth decoding in a fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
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

// The input as a stream at position 0, or nil when its logical screen is larger than maxScreen
// pixels or a frame is too large for the fuzzer.
inline qel::Ref<qel::TMemoryStream> SmallGifInput(const uint8_t* data, size_t size, int64_t maxScreen) {
  if (size >= qel::kGifHeaderSize && int64_t(data[6] | data[7] << 8) * (data[8] | data[9] << 8) > maxScreen)
    return nullptr;
  qel::Ref<qel::TMemoryStream> stream = InputStream(data, size);
  if (!GifFramesAreSmall(*stream, data, size)) return nullptr;
  stream->SetPosition(0);
  return stream;
}

}  // namespace qel::fuzz
