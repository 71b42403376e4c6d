// The per-picture store of tiled textures.
#include "render3d/Dev3DTexStore.h"

#include "foundation/zuExceptions.h"
#include "imaging/SysBitmap.h"

namespace qel {

namespace {
constexpr const char* kUnit = "Dev3DTexStore";

// The first match in the key's bucket; called under the store's lock.
TTexItem* FindItem(TTexStore& store, TTextureManager6* manager, const TTileTextureKey& key) {
  for (TTexItem* item = store.Buckets[key.ScaleLevel % TTexStore::kBuckets].get(); item; item = item->Next.get())
    if (TexKeyMatches(item, manager, key)) return item;
  return nullptr;
}
}  // namespace

bool TexKeyMatches(TTexItem* item, TTextureManager6* manager, const TTileTextureKey& key) {
  const TTileTextureKey& k = item->Key;
  if (item->Manager != manager || k.ScaleLevel != key.ScaleLevel || k.Sprite != key.Sprite ||
      k.Premultiplied != key.Premultiplied)
    return false;
  if (key.Sprite && (k.GridColumns != key.GridColumns || k.GridRows != key.GridRows)) return false;
  return item->Texture->BelongsTo(manager);
}

void TTexStore::Dispose() {
  for (Ref<TTexItem>& head : Buckets) {
    // Unlinked one by one: a long chain does not release itself recursively.
    for (Ref<TTexItem> item = std::move(head); item;) item = std::move(item->Next);
  }
  Lock.reset();
  inherited::Dispose();
}

TTexStore* GetTexStore(TImage* image) { return FindOrAddStoreTag<TTexStore>(image); }

TTextureSource::TTextureSource(T3DScreen* screen)
    : Screen(screen), TextureManager(MakeRef<TTextureManager6>(screen)) {}

void TTextureSource::Dispose() {
  TextureManager.reset();
  inherited::Dispose();
}

TMultiTexture6* TTextureSource::GetTexture(TImage* image, const TTileTextureKey& key) {
  if (!image) AssertFailed(std::string_view(), kUnit, 1);
  if (key.ScaleLevel < 0) AssertFailed(std::string_view(), kUnit, 2);
  TTextureManager6* manager = TextureManager.get();
  TTexStore& store = *GetTexStore(image);
  {
    TLockGuard guard(*store.Lock);
    if (TTexItem* item = FindItem(store, manager, key)) return item->Texture.get();
  }
  // Made outside the lock: this is the slow part, and the picture's level may be decoded now.
  TBitmapStore* bitmaps = image->Store.get();
  const TPixelFormat* own = bitmaps->Params.PixelFormat;
  const bool alpha = own && own->HasAlpha;
  TPixelFormat* format = key.ScaleLevel >= 1 && key.Premultiplied && alpha ? pfA8r8g8b8 : nullptr;
  auto* bitmap = As<TSysBitmap>(bitmaps->GetBitmap(key.ScaleLevel, format, &TSysBitmap::StaticClassInfo()));
  auto texture = MakeRef<TMultiTexture6>(manager);
  texture->SetSource(bitmap, 0, bitmap ? bitmap->BoundsRect() : TRect{0, 0, 0, 0}, key.GridColumns, key.GridRows,
                     key.Premultiplied, key.Sprite);
  auto fresh = MakeRef<TTexItem>(manager, std::move(texture), key);
  Ref<TTexItem> loser;
  {
    TLockGuard guard(*store.Lock);
    if (TTexItem* item = FindItem(store, manager, key)) {
      loser = std::move(fresh);  // released outside the lock
      return item->Texture.get();
    }
    Ref<TTexItem>& head = store.Buckets[key.ScaleLevel % TTexStore::kBuckets];
    fresh->Next = std::move(head);
    head = fresh;
    return fresh->Texture.get();
  }
}

}  // namespace qel
