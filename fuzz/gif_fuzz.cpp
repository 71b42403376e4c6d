// Feeds arbitrary bytes to the GIF reader: frames are walked once with SkipFrame, then read one
// by one the way the animation callers do, going on after failed and refused frames, and every
// pixel of each frame that came out is touched.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "FuzzUnits.h"
#include "GifFuzzSupport.h"
#include "imaging/kvReadGIF.h"

namespace {

unsigned TouchPixels(qel::TBitmap* frame) {
  unsigned sum = 0;
  if (!frame) return sum;
  auto* bitmap = qel::As<qel::TDirectBitmap>(frame);
  for (int32_t y = 0; y < bitmap->Height; ++y)
    for (const qel::TFColorA& c : bitmap->ColorARows[size_t(y)]) sum += c.A + c.R;
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qel;
  Ref<TMemoryStream> stream = fuzz::InputStream(data, size);
  if (!qel::fuzz::GifFramesAreSmall(*stream, data, size)) return 0;
  stream->SetPosition(0);
  Ref<TGifReader> reader = MakeRef<TGifReader>();
  reader->CheckFormat(*stream);
  unsigned sum = 0;
  Ref<TBitmap> frame;
  try {
    reader->ReadFirstFrame(*stream, frame);
  } catch (const Exception&) {
  }
  sum += TouchPixels(frame.get());
  // Every call moves on by at least one byte or ends, so the input's size bounds the loop.
  for (size_t i = 0; i <= size; ++i) {
    try {
      const bool ok = reader->ReadFrame(*stream, frame);
      if (!ok && !frame && reader->FrameError.empty()) break;
    } catch (const Exception&) {
    }
    sum += TouchPixels(frame.get());
  }
  if (sum == 0xFFFFFFFFu) __builtin_trap();
  return 0;
}
