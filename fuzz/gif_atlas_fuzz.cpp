// Feeds arbitrary bytes to the GIF loader under its three names: the first frame alone and the
// frames atlas composed on the logical screen, and reads every pixel of what comes out.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzPictures.h"
#include "FuzzSupport.h"
#include "FuzzUnits.h"
#include "GifFuzzSupport.h"
#include "imaging/SysGifLoader.h"

namespace {

// Larger screens are passed by: every atlas cell is a whole screen, and a few frames of a large
// one would fill hundreds of megabytes per input.
constexpr int64_t kFuzzMaxScreenPixels = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qel;
  Ref<TMemoryStream> stream = fuzz::SmallGifInput(data, size, kFuzzMaxScreenPixels);
  if (!stream) return 0;
  unsigned sum = 0;
  for (bool atlas : {false, true}) {
    stream->SetPosition(0);
    Ref<TBitmapStore> store = LoadGifStore(stream.get(), u"f.gif", {}, atlas);
    if (!store && stream->GetPosition() != 0) __builtin_trap();
    if (store) sum += fuzz::TouchPixels(store->GetBitmap(0, nullptr, nullptr));
  }
  if (sum == 0xFFFFFFFFu) __builtin_trap();
  return 0;
}
