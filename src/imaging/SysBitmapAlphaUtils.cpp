/*
 * Restores straight colours from premultiplied ones through a lookup table, and supplies the row
 * blend that SysBitmapAlphaUtilsInit must install before anything calls through RowLerpHook.
 */
#include "imaging/SysBitmapAlphaUtils.h"

#include "foundation/zuExceptions.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysPixelFormat.h"

namespace qel {

static constexpr const char* kUnitName = "SysBitmapAlphaUtils";

void UnpremultiplyAlpha(TSysBitmap* bitmap, uint32_t value) {
  if (!bitmap || bitmap->PixelFormat != pfA8R8G8B8) AssertFailed("", kUnitName, 141);
  const uint32_t* table = UnpremultiplyTable();
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    uint8_t* p = bitmap->Row8(y);
    for (int32_t x = 0; x < bitmap->Width; ++x, p += 4) {
      const uint32_t pixel = LoadPixel32(p);
      const uint32_t a = pixel >> 24;
      if (a == 0)
        StorePixel32(p, value);
      else if (a < 255)
        StorePixel32(p, UnpremultiplyPixel(pixel, table));
    }
  }
}

void LerpBytes(uint8_t* dest, const uint8_t* a, const uint8_t* b, int32_t count, int32_t t) {
  for (int32_t i = 0; i < count; ++i) {
    const int32_t lo = b[i];
    // The difference is signed, so falling values truncate toward b: b = 10, a = 5, t = 128 gives
    // 10 + (-640 / 256) = 8.
    dest[i] = static_cast<uint8_t>(lo + t * (int32_t(a[i]) - lo) / 256);
  }
}

void SysBitmapAlphaUtilsInit() { RowLerpHook = LerpBytes; }

}  // namespace qel
