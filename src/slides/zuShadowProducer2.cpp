/*
 * Paints a picture in one fixed colour whose alpha follows a blurred one-byte mask. Process hands
 * the silhouette's 32-bit bitmap to DropShadow, which leaves its result in Mask, so Radius and the
 * curves must be set before the call. The path helpers at the end work on plain text and share
 * nothing with the producer.
 */
#include "slides/zuShadowProducer2.h"

#include "foundation/zuExceptions.h"
#include "imaging/kvColorUtils.h"
#include "imaging/kvPixelFormat.h"

namespace qel {

namespace {
constexpr const char* kUnitName = "zuShadowProducer2";

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }
}  // namespace

TShadowProducer::TShadowProducer(TShadowProgress progress)
    : DropShadow(MakeRef<TDropShadow>(progress)), Progress(progress) {}

void TShadowProducer::Dispose() {
  DropShadow.reset();
  inherited::Dispose();
}

Ref<TImage> TShadowProducer::Process(TImage* image) {
  TBitmap* source = image && image->Store ? image->Store->GetBitmap(0, pfA8R8G8B8, nullptr) : nullptr;
  QEL_ASSERT(source && source->BytesPerPixel() == 4, "");
  DropShadow->SetRadius(Radius);
  DropShadow->Execute(source);
  TSysBitmap* mask = DropShadow->Mask.get();
  if (!mask) return nullptr;
  QEL_ASSERT(mask->BytesPerPixel() == 1, "");
  Ref<TSysBitmap> shadow = CreateSysBitmap(mask->Width, mask->Height, pfA8R8G8B8);
  // Color holds blue in its low byte: 0x80FF0000 gives B 0, G 0, R 255, A 128. A mask byte of 100
  // then yields alpha 128 * 100 / 255 = 50.
  const TFColorA c{uint8_t(Color), uint8_t(Color >> 8), uint8_t(Color >> 16), uint8_t(Color >> 24)};
  const TFColorA clear{c.B, c.G, c.R, 0};
  for (int32_t y = 0; y < mask->Height; y++) {
    const uint8_t* m = mask->Row8(y);
    TFColorA* out = shadow->Row32(y);
    for (int32_t x = 0; x < mask->Width; x++)
      out[x] = m[x] == 0 ? clear : m[x] == 255 ? c : TFColorA{c.B, c.G, c.R, uint8_t(c.A * m[x] / 255)};
    bool stop = false;
    if (Progress) Progress(this, stop);
    if (stop) break;
  }
  return ImageFromBitmap(Ref<TBitmap>(std::move(shadow)), image->Params.Name);
}

UString LastPathPart(UStringView path) {
  if (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1])) i--;
  return UString(path.substr(i));
}

UString ParentPath(UStringView path, bool keepSeparator) {
  // An empty path must leave here, because size() - 1 would wrap around.
  if (path.size() < 2) return {};
  // The search starts at the second-last character: "a\b\" gives "a", or "a\" with keepSeparator.
  for (size_t i = path.size() - 1; i-- > 0;)
    if (IsSeparator(path[i])) return UString(path.substr(0, keepSeparator ? i + 1 : i));
  return {};
}

}  // namespace qel
