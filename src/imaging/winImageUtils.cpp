/*
 * Scales a picture into a new DIB that fits a given box. ImageToFastDib fetches one mip level as a
 * bitmap, FitSize turns its dimensions and the box into the output size, and the pixels then go
 * through TBilinearDrawer into 24 bits, or through StretchBilinear32 into 32 bits when alpha is
 * kept. Both draw through a TDibBitmap wrapped round the DIB that is returned.
 */
#include "imaging/winImageUtils.h"

#include <algorithm>
#include <cmath>

#include "foundation/zuExceptions.h"
#include "imaging/SysBilinearDrawer.h"
#include "imaging/SysBitmapResize.h"
#include "imaging/kvPixelFormat.h"

namespace qel {

static constexpr const char* kUnitName = "winImageUtils";

// The smaller scale factor decides which side fills the box: 400 x 300 into 100 x 100 gives e =
// 0.333 and f = 0.25, so the width is 100 and the height 300 * 0.25 = 75. Neither w nor h may be
// 0.
TPoint FitSize(int32_t w, int32_t h, int32_t width, int32_t height) {
  const double e = double(height) / h, f = double(width) / w;
  // A share rounding to 0 (a picture hundreds of times wider than high) still gets one pixel.
  auto share = [](double v, int32_t limit) {
    return std::clamp<int32_t>(int32_t(std::min(std::nearbyint(v), double(limit))), 1, limit);
  };
  if (e > f) return {width, share(h * f, height)};
  return {share(w * e, width), height};
}

Ref<TFastDIB> ImageToFastDib(TImage* image, int32_t width, int32_t height, TFColor background, bool noUpscale,
                             bool forceOpaque) {
  QEL_ASSERT(width >= 1 && height >= 1, "");
  if (!image || !image->Store) return nullptr;
  const bool alpha = image->Params.PixelFormat && image->Params.PixelFormat->HasAlpha;
  const int32_t level = MipLevelForSize(image->Params.Size, width, height);
  // The store keeps the bitmap; the image holds the store for the whole call.
  auto* bitmap = dynamic_cast<TSysBitmap*>(
      image->Store->GetBitmap(level, alpha ? pfA8R8G8B8 : pfR8G8B8, &TSysBitmap::StaticClassInfo()));
  if (!bitmap || bitmap->Width < 1 || bitmap->Height < 1) return nullptr;

  // Fitted from the level's own size, which noUpscale compares too: a 50 x 40 level in a 100 x 100
  // box fits as 100 x 80, but stays 50 x 40 with noUpscale.
  TPoint size = FitSize(bitmap->Width, bitmap->Height, width, height);
  if (noUpscale && bitmap->Width < size.X && bitmap->Height < size.Y) size = {bitmap->Width, bitmap->Height};
  // Packed as 0x00RRGGBB: the alpha byte stays 0 for the 32-bit branch, and the opaque fill adds
  // 0xFF.
  const uint32_t color = uint32_t(background.R) << 16 | uint32_t(background.G) << 8 | background.B;
  const TRect whole{0, 0, size.X, size.Y};

  auto dib = MakeRef<TFastDIB>();
  if (!alpha || forceOpaque) {
    dib->SetSize(size.X, size.Y, 24);
    Ref<TDibBitmap> target = WrapFastDIB(dib.get());
    if (alpha) target->FillRect(whole, 0xFF000000u | color);
    auto drawer = MakeRef<TBilinearDrawer>(8, 8);
    drawer->SetImage(bitmap);
    drawer->SetTransform(whole, {0, 0}, {float(double(size.X) / bitmap->Width), 0},
                         {0, float(double(size.Y) / bitmap->Height)});
    drawer->Draw(target.get());
  } else {
    dib->SetSize(size.X, size.Y, 32);
    Ref<TDibBitmap> target = WrapFastDIB(dib.get());
    StretchBilinear32(target.get(), bitmap, whole, {0, 0, bitmap->Width, bitmap->Height}, color);
  }
  return dib;
}

}  // namespace qel
