/*
 * Bounds the sizes a bar's skin asks for and brings the pictures its loader returns into one
 * 32-bit format.
 */
#include "player/NavBarSkin.h"

#include <algorithm>

#include "imaging/kvPixelFormat.h"

namespace qel {

// Clamping in 64 bits before narrowing makes 5000000000 come out as 2048 instead of wrapping.
int32_t CapNavSize(int64_t value) { return int32_t(std::clamp<int64_t>(value, 0, kMaxNavSkinSize)); }

int32_t ReadNavSize(TIniList* section, UStringView key) {
  return CapNavSize(TIniItem::GetInt(TIniList::FindKey(section, key), 0));
}

Ref<TSysBitmap> CopyAs32(const TBitmap& source) {
  Ref<TSysBitmap> copy = CreateDirectSysBitmap(source.Width, source.Height, pfA8R8G8B8);
  copy->Assign(&source);
  return copy;
}

Ref<TSysBitmap> LoadNavBarImage(TCustomNavBar& bar, const UString& fileName) {
  if (!bar.LoadImage) return nullptr;
  Ref<TSysBitmap> bitmap = bar.LoadImage(fileName);
  if (!bitmap || bitmap->Width < 1 || bitmap->Height < 1) return nullptr;
  // A picture already in this format is passed on without a copy, so its pixels stay shared with
  // the loader's.
  if (bitmap->PixelFormat == pfA8R8G8B8) return bitmap;
  return CopyAs32(*bitmap);
}

}  // namespace qel
