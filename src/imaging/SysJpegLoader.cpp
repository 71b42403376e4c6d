/*
 * Recognises a JPEG stream, reads its header and returns a store that decodes the picture later,
 * when a level is asked for. LoadJpegStore checks the signature, header and size, then gives its
 * loader to the store and attaches the colour profile. The store decodes levels 0 to 3 from that
 * loader, whole or in bands, and reports progress as a fraction.
 */
#include "imaging/SysJpegLoader.h"

#include <array>
#include <climits>

#include "foundation/zuExceptions.h"
#include "imaging/kvImageLoaders.h"

namespace qel {

static constexpr const char* kUnitName = "SysJpegLoader";

namespace {

// The size is an argument of the base constructor, so the nil check has to run here, before the
// constructor's body could make it.
TPoint RequiredLoaderSize(TJpegLoader* loader) {
  if (!loader) AssertFailed("", kUnitName, __LINE__);
  return loader->GetSize();
}

void JpegStoreProgress(TJpegBitmapStore* store, TJpegLoader*, uint8_t, uint8_t percent, bool, const TRect&,
                       const UString&) {
  if (store->Progress) store->Progress(static_cast<float>(percent) * 0.01f);
}

}  // namespace

// Adopt takes over the reference without adding one, which matches the Detach in LoadJpegStore.
TJpegBitmapStore::TJpegBitmapStore(UString fileName, TJpegLoader* loader, TLevelHookFactory hookFactory)
    : TSysBitmapStore(std::move(fileName), RequiredLoaderSize(loader), pfR8G8B8, hookFactory),
      Loader(Ref<TJpegLoader>::Adopt(loader)) {
  // The callback carries a bare pointer to this store and adds no reference, so store and loader
  // don't keep each other alive.
  Loader->OnProgress = {[](void* self, TJpegLoader* sender, uint8_t stage, uint8_t percent, bool redraw,
                           const TRect& rect, const UString& message) {
                          JpegStoreProgress(static_cast<TJpegBitmapStore*>(self), sender, stage, percent, redraw,
                                            rect, message);
                        },
                        this};
}

void TJpegBitmapStore::Dispose() {
  Loader.reset();
  inherited::Dispose();
}

void TJpegBitmapStore::ReportProgress(float fraction) const {
  if (Progress) Progress(fraction);
}

void TJpegBitmapStore::GetSourceBitmap(TMipLevelResult& result, int32_t level) {
  result = {};
  if (level < 0 || level > 3) return;
  result = {DecodeJpegLevel(level), level};
  // The greyscale loop stops short of 1 (0.995 at the last of 100 rows), so completion is reported
  // here.
  ReportProgress(1.0f);
}

void TJpegBitmapStore::GetSourceBitmapInBands(TMipLevelResult& result, int32_t level, TLevelRowsSink& sink) {
  result = {};
  if (level < 0 || level > 3) return;
  // A nil bitmap leaves the result empty and reports no completion.
  if (Ref<TDibBitmap> decoded = DecodeJpegInBands(Loader.get(), level, sink)) {
    result = {std::move(decoded), level};
    ReportProgress(1.0f);
  }
}

Ref<TDibBitmap> TJpegBitmapStore::DecodeJpegLevel(int32_t scale) {
  const TJPEGData& data = *Loader->JpegData;
  if (data.UnsupportedColorSpace) {
    // A colour space libjpeg cannot turn into colours shows as black, at the level's size as
    // libjpeg would have made it (rounded up).
    Ref<TDibBitmap> black = data.NewLevelBitmap(scale);
    black->FillRect({0, 0, black->Width, black->Height}, 0xFF000000u);
    return black;
  }
  Ref<TDibBitmap> decoded = DecodeJpeg(Loader.get(), scale);
  // Any depth other than 24 bits is read below as one byte per pixel.
  if (decoded->PixelFormat->BitsPerPixel == 24) return decoded;

  // Greyscale: each level v becomes (v, v, v), or the palette entry when one was built.
  const int32_t width = decoded->Width, height = decoded->Height;
  Ref<TDibBitmap> colour = CreateDibBitmap(width, height, 24);
  // Expansion fills the second half of the progress range: with 200 rows the step is 0.0025, and
  // row 100 reports 0.75.
  const float step = 0.5f / static_cast<float>(height);
  for (int32_t y = 0; y < height; ++y) {
    ReportProgress(0.5f + static_cast<float>(y) * step);
    const uint8_t* in = decoded->Row8(y);
    auto* out = reinterpret_cast<uint8_t*>(colour->Row24(y));
    if (Loader->PaletteCount < 1) {
      for (int32_t x = 0; x < width; ++x, out += 3) out[0] = out[1] = out[2] = in[x];
    } else {
      for (int32_t x = 0; x < width; ++x, out += 3) {
        const auto& entry = Loader->Palette[in[x]];
        out[0] = entry[0];
        out[1] = entry[1];
        out[2] = entry[2];
      }
    }
  }
  return colour;
}

Ref<TColorProfile> ReadJpegColorProfile(TStream& stream, const UString& fileName) {
  std::vector<uint8_t> profile = ExtractJpegIccProfile(stream);
  return CreateColorProfile(TByteString(std::span<const uint8_t>(profile)), fileName);
}

Ref<TBitmapStore> LoadJpegStore(TStream* stream, const UString& fileName,
                                const TLevelHookFactory& hookFactory) {
  if (!stream) return nullptr;
  const int64_t start = stream->GetPosition();
  std::array<uint8_t, 2> soi{};
  // A stream shorter than two bytes fails the count test and is declined like any other non-JPEG.
  const bool isJpeg = stream->ReadBytes(soi, 0, 2) == 2 && soi[0] == 0xFF && soi[1] == 0xD8;
  stream->SetPosition(start);
  if (!isJpeg) return nullptr;

  Ref<TJpegLoader> loader = MakeRef<TJpegLoader>();
  loader->BestQuality = false;
  try {
    ReadJpegHeader(loader.get(), *stream, INT_MAX);
  } catch (const std::exception&) {
    stream->SetPosition(start);
    return nullptr;
  }
  const TPoint size = loader->GetSize();
  // The product is taken in 64 bits, since 65535 x 65535 is 4294836225 and would overflow an
  // int32_t.
  if (size.X <= 0 || size.Y <= 0 || int64_t{size.X} * size.Y > kJpegMaxPixels) {
    stream->SetPosition(start);
    return nullptr;
  }
  auto store = MakeRef<TJpegBitmapStore>(fileName, loader.Detach(), hookFactory);

  // The profile reader needs the file from its start. The position after the header is kept and
  // restored below, whether or not the profile could be read.
  const int64_t end = stream->GetPosition();
  stream->SetPosition(start);
  try {
    store->ColorProfile = ReadJpegColorProfile(*stream, fileName);
  } catch (const std::exception&) {
    store->ColorProfile.reset();  // the picture shows without its profile
  }
  stream->SetPosition(end);
  return store;
}

void RegisterJpegLoader() {
  RegisterImageLoader(LoadJpegStore, {u".jpg", u".jpeg", u".jpe", u".jfif"});
  static const UString kExtensions[] = {u".jpg", u".jpeg", u".jpe", u".jfif"};
  RegisterProfileLoader(ReadJpegColorProfile, kExtensions);
}

}  // namespace qel
