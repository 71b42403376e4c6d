// Feeds arbitrary bytes to the JPEG store as the loader registry would, then decodes levels 3 to
// 0 straight from the source, the way the slide loader asks for them, and touches every pixel.
// The store must refuse or decode; only the JPEG error may come out of a level.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "imaging/SysJpegLoader.h"

namespace {

// Larger pictures are passed by: the decoder takes up to kJpegMaxPixels, and filling hundreds of
// megabytes per input would only slow the search down.
constexpr int64_t kFuzzMaxPixels = int64_t{1} << 22;

unsigned TouchPixels(qel::TBitmap* bitmap) {
  unsigned sum = 0;
  auto* b = qel::As<qel::TSysBitmap>(bitmap);
  if (!b) __builtin_trap();
  for (int32_t y = 0; y < b->Height; ++y)
    for (int32_t x = 0; x < b->Width * 3; ++x) sum += b->Row8(y)[x];
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return qel::fuzz::StartUnits(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qel;
  Ref<TMemoryStream> stream = fuzz::InputStream(data, size);
  Ref<TBitmapStore> store = LoadJpegStore(stream.get(), u"fuzz.jpg", {});
  if (!store) return 0;
  auto* jpeg = static_cast<TJpegBitmapStore*>(store.get());
  const TPoint full = jpeg->Params.Size;
  if (int64_t{full.X} * full.Y > kFuzzMaxPixels) return 0;
  unsigned sum = 0;
  for (int32_t level = 3; level >= 0; --level) {
    TMipLevelResult result;
    try {
      jpeg->GetSourceBitmap(result, level);
    } catch (const EAssertionFailed&) {
      continue;
    }
    const int32_t divisor = 1 << level;
    if (!result.Bitmap || result.Bitmap->Width != (full.X + divisor - 1) / divisor ||
        result.Bitmap->Height != (full.Y + divisor - 1) / divisor)
      __builtin_trap();
    sum += TouchPixels(result.Bitmap.get());
  }
  if (sum == 0xFFFFFFFFu) __builtin_trap();
  return 0;
}
