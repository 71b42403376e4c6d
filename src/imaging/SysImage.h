// The bitmap store of the system bitmap layer: level 0 (and, for some pictures, deeper levels)
// from a source each subclass supplies, further levels by 2:1 reduction of the level above,
// each taken bitmap passed through an optional level hook; the store over one existing bitmap;
// the hooks that turn the levels of photographs by their EXIF orientation; and the making of an
// image from any bitmap.
#pragma once

#include <cstdint>

#include "foundation/kvEventUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvImage.h"

namespace qel {

class TSysBitmapStore;

// Reads and may change a level's result, replacing its bitmap (releasing an owned one).
using TLevelHook = void (*)(TSysBitmapStore* store, TMipLevelResult& result);
// Called once per store with its parameters, which it may change (a quarter turn swaps the
// size); answers the store's level hook or nil.
using TLevelHookFactory = TEventMethod<TLevelHook(TImageParams& params)>;

class TSysBitmapStore : public TBitmapStore {
  QEL_CLASS(TSysBitmapStore, TBitmapStore)
  TSysBitmapStore(UString name, TPoint size, TPixelFormat* format, TLevelHookFactory hookFactory = {});

  // The source's bitmap through the level hook, or a 2:1 reduction of the level above. Levels
  // with alpha are reduced premultiplied and made "A8R8G8B8" unless "A8r8g8b8" is asked for;
  // levels without alpha are "R8G8B8". A negative level is an assertion failure.
  void GetMipLevel(TMipLevelResult& result, int32_t level, TPixelFormat* format,
                   const ClassInfo* bitmapClass) override;
  // Also serves a direct bitmap asked for from a system view of one.
  TBitmap* AcceptBitmap(TBitmap* bitmap, const ClassInfo* bitmapClass, TPixelFormat* format) override;

  // The source's level band by band when the subclass decodes it so and no level hook turns it;
  // otherwise as GetMipLevel.
  void GetMipLevelInBands(TMipLevelResult& result, int32_t level, TPixelFormat* format, const ClassInfo* bitmapClass,
                          TLevelRowsSink& sink) override;

  // The subclass's own bitmap for the level, or a nil Bitmap when it has none.
  virtual void GetSourceBitmap(TMipLevelResult& result, int32_t level) = 0;
  // The same bitmap made band by band with the sink told of its rows, or a nil Bitmap when the
  // subclass does not decode this level so (the sink then has heard nothing).
  virtual void GetSourceBitmapInBands(TMipLevelResult& result, int32_t level, TLevelRowsSink& sink);

  TLevelHook LevelHook = nullptr;
};

// A store over one bitmap, which serves level 0.
class TWrapperBitmapStore : public TSysBitmapStore {
  QEL_CLASS(TWrapperBitmapStore, TSysBitmapStore)
  // A nil bitmap is an assertion failure. A Ref hands the bitmap to the store, a pointer lends it.
  TWrapperBitmapStore(UString name, RefOrBorrow<TBitmap> bitmap, TLevelHookFactory hookFactory = {});

  void GetSourceBitmap(TMipLevelResult& result, int32_t level) override;

  RefOrBorrow<TBitmap> Bitmap;

 protected:
  void Dispose() override;
};

// The level hooks of EXIF orientations 3, 6 and 8, installed by the start-up: a half turn, a
// quarter turn clockwise and one counter-clockwise. The result becomes an owned "A8R8G8B8"
// (source with alpha) or "R8G8B8" system bitmap.
extern TLevelHook Rotate180Hook;
extern TLevelHook Rotate90CWHook;
extern TLevelHook Rotate90CCWHook;

// The ImageFromBitmap the start-up installs: a direct bitmap goes into a system view, any other
// bitmap that is not a system bitmap is copied into one.
Ref<TImage> SysImageFromBitmap(RefOrBorrow<TBitmap> bitmap, const UString& name);

void SysImageInit();
void SysImageDone();

}  // namespace qel
