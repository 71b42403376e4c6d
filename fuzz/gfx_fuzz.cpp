// Feeds arbitrary bytes to the packed graphics loader under a container name and a PNG name: a
// refusal must leave the stream where it was, and an accepted container must give level 0 (the
// picture, or the green placeholder) and its first reduced level.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "FuzzUnits.h"
#include "imaging/kvGfxImage.h"

namespace {

// Declared sizes up to the cap are valid and give placeholders that large; filling hundreds of
// megabytes per input would only slow the search, so such inputs are passed by.
constexpr int64_t kFuzzMaxPixels = int64_t{1} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qel;
  {
    Ref<TMemoryStream> stream = fuzz::InputStream(data, size);
    auto header = MakeRef<TGfxImage>();
    if (header->Load(stream.get(), u"h.kvgfx", true) &&
        int64_t(header->Size.X) * header->Size.Y > kFuzzMaxPixels)
      return 0;
  }
  unsigned sum = 0;
  for (const char16_t* name : {u"fuzz.kvgfx", u"fuzz.png"}) {
    Ref<TMemoryStream> stream = fuzz::InputStream(data, size);
    Ref<TBitmapStore> store = LoadGfxImage(stream.get(), name, {});
    if (!store) {
      if (stream->GetPosition() != 0) __builtin_trap();
      continue;
    }
    TBitmap* level0 = store->GetBitmap(0, pfA8R8G8B8, nullptr);
    sum += uint32_t(level0->Width) + uint32_t(level0->Height);
    sum += uint32_t(store->GetBitmap(1, nullptr, nullptr)->Width);
  }
  if (sum == 0xFFFFFFFFu) __builtin_trap();
  return 0;
}
