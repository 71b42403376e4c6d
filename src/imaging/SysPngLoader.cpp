/*
 * Turns a PNG stream into a bitmap store and reads the colour profile from the same bytes.
 * LoadPngStore decodes the picture, wraps it in a TPngBitmapStore, then goes back over the stream
 * for the profile. The store copies its rows into a system bitmap only when GetSourceBitmap is
 * asked for level 0.
 */
#include "imaging/SysPngLoader.h"

#include "imaging/SysPngUtils.h"
#include "imaging/kvImageLoaders.h"

namespace qel {

static constexpr const char* kUnitName = "SysPngLoader";

namespace {

TPNGObject* RequirePng(const std::unique_ptr<TPNGObject>& png) {
  if (!png) AssertFailed("", kUnitName, __LINE__);
  return png.get();
}

TPoint PngSize(const TPNGObject& png) {
  return {static_cast<int32_t>(png.PngWidth()), static_cast<int32_t>(png.PngHeight())};
}

}  // namespace

// The base is built before Png takes the pointer over, so its size and format are still read from
// the caller's png.
TPngBitmapStore::TPngBitmapStore(UString fileName, std::unique_ptr<TPNGObject> png, TLevelHookFactory hookFactory)
    : TSysBitmapStore(std::move(fileName), PngSize(*RequirePng(png)), ChoosePngPixelFormat(*RequirePng(png), false),
                      hookFactory),
      Png(std::move(png)) {}

void TPngBitmapStore::GetSourceBitmap(TMipLevelResult& result, int32_t level) {
  result = {};
  // Once the PNG has been handed over, a further request for level 0 gets an empty result too.
  if (level != 0 || !Png) return;
  TPixelFormat* format = ChoosePngPixelFormat(*Png, false);
  // The PNG's own size, not the store's: an orientation hook may have swapped the store's, and
  // it turns whatever this returns.
  const TPoint size = PngSize(*Png);
  Ref<TSysBitmap> bitmap;
  try {
    bitmap = CreateSysBitmapOfSize(size, format);
    if (CopyPngToBitmap(*Png, bitmap.get()))
      Png.reset();
    else
      bitmap = nullptr;
  } catch (const Exception& e) {
    PictureDataFailed(Params.Name, e);
    bitmap = nullptr;
  }
  // A copy that raised halfway, for instance on a palette index beyond the palette, leaves no
  // half-filled bitmap behind; Png is kept in that case.
  if (!bitmap) bitmap = CreateSysBitmapOfSize(size, format);
  result = {std::move(bitmap), 0};
}

void TPngBitmapStore::Dispose() {
  Png.reset();
  inherited::Dispose();
}

Ref<TColorProfile> ReadPngColorProfile(TStream& stream, const UString& fileName) {
  TByteDynArray bytes = ReadPngIccProfile(stream);
  if (bytes.empty()) return nullptr;
  return CreateColorProfile(TByteString(std::span<const uint8_t>(bytes)), fileName);
}

Ref<TBitmapStore> LoadPngStore(TStream* stream, const UString& fileName,
                               const TLevelHookFactory& hookFactory) {
  if (!stream) return nullptr;
  const int64_t start = stream->GetPosition();
  try {
    auto png = std::make_unique<TPNGObject>();
    png->LoadPngFromStream(*stream);
    if (png->PngWidth() == 0 || png->PngHeight() == 0 || !ChoosePngPixelFormat(*png, false)) {
      stream->SetPosition(start);
      return nullptr;
    }
    auto store = MakeRef<TPngBitmapStore>(fileName, std::move(png), hookFactory);
    // The profile reader must start at the PNG's first byte, while the caller is to find the
    // stream behind the picture.
    const int64_t after = stream->GetPosition();
    stream->SetPosition(start);
    store->ColorProfile = ReadPngColorProfile(*stream, fileName);
    stream->SetPosition(after);
    return store;
  } catch (const Exception& e) {
    stream->SetPosition(start);
    PictureDataFailed(fileName, e);
    return nullptr;
  }
}

void RegisterPngLoader() {
  RegisterImageLoader(LoadPngStore, {u".png"});
  static const UString kExtensions[] = {u".png"};
  RegisterProfileLoader(ReadPngColorProfile, kExtensions);
}

}  // namespace qel
