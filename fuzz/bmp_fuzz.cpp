// Feeds arbitrary bytes to the BMP file decoder (both alpha settings, as the BMP loader and a
// packed picture under a PNG name call it) and to the icon DIB decoder, touching every pixel of
// what comes out.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "FuzzUnits.h"
#include "imaging/kvBmpFile.h"

namespace {

// Pictures up to the decoder's cap are valid, but filling hundreds of megabytes per input would
// only slow the search; such inputs are passed by.
constexpr int64_t kFuzzMaxPixels = int64_t{1} << 20;

bool SmallAt(const uint8_t* data, size_t size, size_t at) {
  if (size < at + 8) return true;
  int32_t w, h;
  std::memcpy(&w, data + at, 4);
  std::memcpy(&h, data + at + 4, 4);
  const int64_t pixels = int64_t(w) * (h < 0 ? -int64_t(h) : int64_t(h));
  return pixels <= kFuzzMaxPixels && pixels >= -kFuzzMaxPixels;
}

unsigned Touch(qel::TDirectBitmap* b) {
  unsigned sum = 0;
  if (!b) return sum;
  for (int32_t y = 0; y < b->Height; ++y) {
    const uint8_t* row = b->RowBytes(y);
    for (int32_t i = 0; i < b->Width * b->BytesPerPixel(); ++i) sum += row[i];
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qel;
  unsigned sum = 0;
  if (SmallAt(data, size, 18)) {
    for (bool opaque : {true, false}) {
      Ref<TMemoryStream> stream = fuzz::InputStream(data, size);
      Ref<TDirectBitmap> b = LoadBmpFromStream(stream.get(), opaque);
      if (!b && stream->GetPosition() != 0) __builtin_trap();
      sum += Touch(b.get());
    }
  }
  if (SmallAt(data, size, 4)) {
    Ref<TMemoryStream> stream = fuzz::InputStream(data, size);
    Ref<TDirectBitmap> b = LoadDibFromStream(stream.get());
    if (!b && stream->GetPosition() != 0) __builtin_trap();
    sum += Touch(b.get());
  }
  if (sum == 0xFFFFFFFFu) __builtin_trap();
  return 0;
}
