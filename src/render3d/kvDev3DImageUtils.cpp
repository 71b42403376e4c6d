// The form drawer's per-picture textures.
#include "render3d/kvDev3DImageUtils.h"

#include "foundation/zuExceptions.h"
#include "imaging/SysBitmap.h"
#include "render3d/Dev3DTexStore.h"

namespace qel {

namespace {
constexpr const char* kUnit = "kvDev3DImageUtils";
}

void TImageTex::Dispose() {
  if (Store) {
    // A set Store means the entry is still listed, so its slot must hold this very object before
    // RemoveEntry relies on the index.
    if (Store->Get(StoreIndex) != this) AssertFailed(std::string_view(), kUnit, 85);
    Store->RemoveEntry(this);
    Store = nullptr;
  }
  inherited::Dispose();
}

// With four entries, removing index 1 moves entry 3 into slot 1, renumbers it to 1 and deletes
// slot 3. The entry's Store is left for the caller to clear.
void TImageTexStore::RemoveEntry(TImageTex* entry) {
  const int32_t index = entry->StoreIndex, last = Count() - 1;
  if (index != last) {
    Exchange(index, last);
    static_cast<TImageTex*>(Get(index))->StoreIndex = index;
  }
  Delete(last);
  entry->StoreIndex = -1;
}

void TImageTexStore::Dispose() {
  // Entries are detached first, so that a texture disposed of afterwards does not reach back into
  // this list.
  for (int32_t i = 0; i < Count(); ++i) static_cast<TImageTex*>(Get(i))->Store = nullptr;
  Clear();
  inherited::Dispose();
}

TImageTexStore* GetImageTexStore(TImage* image) {
  return image ? FindOrAddStoreTag<TImageTexStore>(image) : nullptr;
}

TImageTex* GetImageTex(TImageTexStore* store, TTextureManager6* manager, TImage* image) {
  for (int32_t i = 0; i < store->Count();) {
    auto* entry = static_cast<TImageTex*>(store->Get(i));
    if (!entry->LiveManager()) {
      // Its manager went: the entry is dropped, and the one moved into its slot looked at next.
      store->RemoveEntry(entry);
      entry->Store = nullptr;
      TRefObject::Release(entry);
      continue;
    }
    if (entry->BelongsTo(manager)) return entry;
    ++i;
  }
  // Detach hands the new reference to the list; callers only borrow the pointer. A later hit
  // returns above without setting the source again.
  auto* texture = MakeRef<TImageTex>(manager, store).Detach();
  texture->StoreIndex = store->Add(texture);
  TSysBitmap* b = GetImageBitmap(image, true, true, true);
  texture->SetSource(b, 0, {0, 0, image->Params.Size.X, image->Params.Size.Y}, 1, 1,
                     b && b->PixelFormat->Premultiplied, false);
  return texture;
}

TSysBitmap* GetImageBitmap(TImage* image, bool useAlpha, bool usePremultiplied, bool forcePremultiplied) {
  // A store without a pixel format counts as having no alpha and gets pfR8G8B8.
  const TPixelFormat* own = image->Store->Params.PixelFormat;
  const bool alpha = own && own->HasAlpha, premultiplied = own && own->Premultiplied;
  TPixelFormat* format = pfR8G8B8;
  if (useAlpha && alpha) format = forcePremultiplied || (usePremultiplied && premultiplied) ? pfA8r8g8b8 : pfA8R8G8B8;
  return As<TSysBitmap>(image->Store->GetBitmap(0, format, &TSysBitmap::StaticClassInfo()));
}

}  // namespace qel
