// The PNG loader of the image registry: one store per file, holding the decoded PNG until level
// 0 is first asked for, and the reader of a PNG's embedded colour profile.
#pragma once

#include <memory>

#include "imaging/SysImage.h"
#include "imaging/SysPng.h"

namespace qel {

class TPngBitmapStore : public TSysBitmapStore {
  QEL_CLASS(TPngBitmapStore, TSysBitmapStore)
  // Takes over the decoded PNG (nil is an assertion failure).
  TPngBitmapStore(UString fileName, std::unique_ptr<TPNGObject> png, TLevelHookFactory hookFactory = {});

  // Level 0 only: the picture, after which the PNG is freed. A picture that cannot be handed
  // over gives a blank bitmap of the picture's size and format instead; nothing is raised.
  void GetSourceBitmap(TMipLevelResult& result, int32_t level) override;

  // Nil once level 0 has been made. Touched only under the store's cache lock.
  std::unique_ptr<TPNGObject> Png;

 protected:
  void Dispose() override;
};

// The registry's contract: a new store, or nil with the stream back where it was. A decoding
// failure declines with a log line (PictureDataFailed).
Ref<TBitmapStore> LoadPngStore(TStream* stream, const UString& fileName,
                               const TLevelHookFactory& hookFactory);

// The profile of the PNG at the stream's position, named with the file name; nil when there is
// none. Never raises.
Ref<TColorProfile> ReadPngColorProfile(TStream& stream, const UString& fileName);

// Unit start-up: the image loader and the profile loader for ".png".
void RegisterPngLoader();

}  // namespace qel
