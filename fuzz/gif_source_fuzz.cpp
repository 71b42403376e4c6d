// Feeds arbitrary bytes to the GIF frame source as an animation on a slide: frames composed in
// order, straight to later ones (through the key pictures) and back, into a bitmap and into a YUV
// image's RGBA plane, and every pixel read.
#include <cstddef>
#include <cstdint>

#include "FuzzPictures.h"
#include "FuzzSupport.h"
#include "FuzzUnits.h"
#include "GifFuzzSupport.h"
#include "imaging/SysBitmap.h"
#include "media/GifVideoSource.h"

namespace {

// Every work picture is a whole screen, and a key picture is kept every ten frames.
constexpr int64_t kFuzzMaxScreenPixels = 4096;

class TFuzzYUVImage : public qel::TYUVImage {
  QEL_CLASS(TFuzzYUVImage, qel::TYUVImage)
  TFuzzYUVImage(int32_t w, int32_t h) : TYUVImage(w, h), Plane(qel::CreateSysBitmap(w, h, qel::pfA8R8G8B8)) {
    RGBAMode = 1;
  }
  qel::Ref<qel::TBitmap> LockPlane(int32_t index) override {
    return index == 4 ? qel::Ref<qel::TBitmap>(Plane) : nullptr;
  }
  bool UnlockPlane(int32_t, qel::Ref<qel::TBitmap>& plane) override {
    plane.reset();
    return true;
  }
  void FlushPlanes() override {}
  qel::Ref<qel::TSysBitmap> Plane;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qel;
  Ref<TMemoryStream> stream = fuzz::SmallGifInput(data, size, kFuzzMaxScreenPixels);
  if (!stream) return 0;
  Ref<TFrameSource> source = CreateFrameSource(stream, u"anim.gif", false, false);
  if (!source) return 0;
  const TVideoParams& p = source->Params;
  Ref<TSysBitmap> bitmap = CreateSysBitmap(p.Width, p.Height, pfA8R8G8B8);
  auto image = MakeRef<TFuzzYUVImage>(p.Width, p.Height);
  unsigned sum = 0;
  for (int32_t n : {1, 2, 25, 3, 11, 0, 40, 39, p.FrameCount - 1, p.FrameCount, int32_t(size)}) {
    source->SeekToFrame(n);
    if (source->RenderToBitmap(*bitmap)) sum += fuzz::TouchPixels(bitmap.get());
    if (source->RenderToYUV(*image)) sum += fuzz::TouchPixels(image->Plane.get());
  }
  if (sum == 0xFFFFFFFFu) __builtin_trap();
  return 0;
}
