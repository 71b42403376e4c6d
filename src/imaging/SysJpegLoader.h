// JPEG files as picture stores: the loader of the registry for ".jpg", ".jpeg", ".jpe" and
// ".jfif", a store that decodes levels 0 to 3 straight at 1/1, 1/2, 1/4 and 1/8 size from the
// file bytes it keeps, and the reader of the embedded colour profile. Every level is 24-bit
// "R8G8B8"; the store attaches the profile but converts nothing, and leaves turning the picture to
// the level hook its base class gets from the hook factory.
#pragma once

#include <cstdint>

#include "imaging/SysImage.h"
#include "imaging/kvJpegLoader.h"

namespace qel {

class TJpegBitmapStore : public TSysBitmapStore {
  QEL_CLASS(TJpegBitmapStore, TSysBitmapStore)
  // Takes over the caller's reference on the loader; a nil loader is an assertion failure.
  TJpegBitmapStore(UString fileName, TJpegLoader* loader, TLevelHookFactory hookFactory);

  // Levels 0..3 decoded at their scale (owned); nil for others, which the base class reduces.
  // libjpeg's fatal errors reach the caller. Called under the store's cache lock.
  void GetSourceBitmap(TMipLevelResult& result, int32_t level) override;
  // Levels 0..3 of a picture in colour or grey, decoded band by band; nil for others.
  void GetSourceBitmapInBands(TMipLevelResult& result, int32_t level, TLevelRowsSink& sink) override;

  // Holds the file's bytes for the store's whole life, so a dropped level can be decoded again.
  Ref<TJpegLoader> Loader;

 protected:
  void Dispose() override;

 private:
  Ref<TDibBitmap> DecodeJpegLevel(int32_t scale);
  void ReportProgress(float fraction) const;
};

// The registry's loader: a store, or nil with the stream back where it was (a stream that does
// not begin with FF D8, a header libjpeg rejects, a size of 0 or over kJpegMaxPixels). The stream is
// only borrowed: the store keeps the header it read.
Ref<TBitmapStore> LoadJpegStore(TStream* stream, const UString& fileName,
                                const TLevelHookFactory& hookFactory);
// The embedded profile named with the file name, or nil.
Ref<TColorProfile> ReadJpegColorProfile(TStream& stream, const UString& fileName);

// Unit start-up: the image loader and the profile loader for the JPEG extensions.
void RegisterJpegLoader();

}  // namespace qel
