// Feeds arbitrary bytes as a clipboard picture block (info header, colour table or masks, pixel
// rows or run-length data) to the clipboard's picture decoder, touching every pixel of the image
// that comes out.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "FuzzPictures.h"
#include "FuzzUnits.h"
#include "app/winClipbrd.h"

namespace {

// Pictures up to the DIB cap are valid, but filling hundreds of megabytes per input would only
// slow the search; such inputs are passed by.
constexpr int64_t kFuzzMaxPixels = int64_t{1} << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qel;
  if (size >= 12) {
    int32_t w, h;
    std::memcpy(&w, data + 4, 4);
    std::memcpy(&h, data + 8, 4);
    const int64_t pixels = int64_t(w) * (h < 0 ? -int64_t(h) : int64_t(h));
    if (pixels > kFuzzMaxPixels || pixels < -kFuzzMaxPixels) return 0;
  }
  Ref<TImage> image = ClipboardDibToImage(std::span<const uint8_t>(data, size));
  const unsigned sum = image ? fuzz::TouchPixels(image->GetBitmap()) : 0;
  if (sum == 0xFFFFFFFFu) __builtin_trap();
  return 0;
}
