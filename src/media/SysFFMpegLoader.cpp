/*
 * Reads a still picture by opening its stream as a video, decoding frame 0 and copying it into a
 * system bitmap, which then goes into a store. The bitmap is the one sign of success: each failing
 * step leaves it null, and that ends in a rewound stream and a null result.
 */
#include "media/SysFFMpegLoader.h"

#include "imaging/kvImageLoaders.h"
#include "media/FFMpegDll2.h"
#include "media/FFMpegUtils2.h"

namespace qel {

void RegisterFFMpegImageLoader(std::initializer_list<UStringView> extensions) {
  RegisterImageLoader(LoadFFMpegStill, extensions);
}

bool PrepareFrameBitmap(Ref<TSysBitmap>& bitmap, const TFFMpegFrameFormat& format) {
  if (format.Width <= 0 || format.Height <= 0) {
    bitmap.reset();
    return false;
  }
  TPixelFormat* pixels = HasAlphaFormat(format.PixelFormat) ? pfA8R8G8B8 : pfR8G8B8;
  // A bitmap of the same size and pixel format is kept, so a caller passing it again for equal
  // frames causes no new allocation.
  if (!bitmap || bitmap->Width != format.Width || bitmap->Height != format.Height || bitmap->PixelFormat != pixels)
    bitmap = CreateSysBitmap(format.Width, format.Height, pixels);
  return bitmap != nullptr;
}

Ref<TBitmapStore> LoadFFMpegStill(TStream* stream, const UString& name,
                                  const TLevelHookFactory& hookFactory) {
  if (!stream || !InitFFMpeg()) return nullptr;
  const int64_t start = stream->GetPosition();
  Ref<TSysBitmap> bitmap;
  try {
    auto video = MakeRef<TFFMpegVideo>();
    video->HWWanted = false;
    if (video->Open(stream, ImageLoaderExtension(name)) && video->DecodeFrame(0)) {
      const TFrameInfo& info = video->FrameInfo;
      // When the copy fails the bitmap is dropped, so a partly filled picture cannot reach the
      // store.
      if (PrepareFrameBitmap(bitmap, {info.PixelFormat, info.Width, info.Height}) &&
          !video->CopyFrameToBitmap(bitmap.get()))
        bitmap.reset();
    }
    video->Close();
  } catch (const Exception& e) {
    PictureDataFailed(name, e);
    bitmap.reset();
  }
  if (!bitmap) {
    stream->SetPosition(start);
    return nullptr;
  }
  Ref<TBitmapStore> store = MakeRef<TWrapperBitmapStore>(name, std::move(bitmap), hookFactory);
  return store;
}

}  // namespace qel
