// The per-picture store of tiled textures.
#include "render3d/Dev3DTexStore.h"

#include "foundation/zuExceptions.h"
#include "imaging/SysBitmap.h"
#include "imaging/zuLoadCallBack.h"

namespace qel {

namespace {
constexpr const char* kUnit = "Dev3DTexStore";

// The first match in the key's bucket; called under the store's lock.
TTexItem* FindItem(TTexStore& store, TTextureManager6* manager, const TTileTextureKey& key) {
  for (TTexItem* item = store.Buckets[key.ScaleLevel % TTexStore::kBuckets].get(); item; item = item->Next.get())
    if (TexKeyMatches(item, manager, key)) return item;
  return nullptr;
}

// A texture's tiles made as its picture's level begins and each painted and sent up once the
// level's rows it holds are in.
class TTilesAsRowsCome final : public TLevelRowsSink {
 public:
  TTilesAsRowsCome(TMultiTexture6& texture, bool premultiplied, bool baseLevelFirst)
      : texture_(texture), premultiplied_(premultiplied), baseLevelFirst_(baseLevelFirst) {}

  void Begin(TBitmap* level) override {
    auto* bitmap = As<TSysBitmap>(level);
    if (!bitmap || bitmap->Width <= 0 || bitmap->Height <= 0) return;
    texture_.SetSource(bitmap, 0, bitmap->BoundsRect(), 1, 1, premultiplied_, false);
    // The device textures are made while the first rows decode.
    texture_.PrepareTilesNow(baseLevelFirst_, 0);
    began_ = true;
  }
  bool Rows(int32_t done) override {
    if (!LoadCallBack()) return false;
    if (began_) texture_.PrepareTilesNow(baseLevelFirst_, done);
    return true;
  }
  bool Began() const { return began_; }

 private:
  TMultiTexture6& texture_;
  bool premultiplied_, baseLevelFirst_;
  bool began_ = false;
};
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
  return FindOrMake(image, key, nullptr);
}

TMultiTexture6* TTextureSource::GetPreparedTexture(TImage* image, const TTileTextureKey& key, bool baseLevelFirst) {
  TMultiTexture6* texture = FindOrMake(image, key, &baseLevelFirst);
  // Set once: the drawing thread may draw this picture's texture for another copy of the slide,
  // and a flag both only read after that needs no lock.
  if (!texture->MipMapped) texture->MipMapped = 1;
  texture->PrepareTilesNow(baseLevelFirst);
  return texture;
}

TMultiTexture6* TTextureSource::FindOrMake(TImage* image, const TTileTextureKey& key, bool* baseLevelFirst) {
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
  auto texture = MakeRef<TMultiTexture6>(manager);
  bool sourced = false;
  // Only for a picture the viewer waits for with nothing on the screen: the decode takes a second
  // thread, which a playing show's frames would have to share.
  if (baseLevelFirst && LoadIsUrgent() && !format && !key.Sprite) {
    // Still no other thread's: the tiles go up as the decode goes on.
    texture->MipMapped = 1;
    TTilesAsRowsCome sink(*texture, key.Premultiplied, *baseLevelFirst);
    bitmaps->GetBitmapInBands(key.ScaleLevel, format, &TSysBitmap::StaticClassInfo(), sink);
    sourced = sink.Began();
  }
  if (!sourced) {
    auto* bitmap = As<TSysBitmap>(bitmaps->GetBitmap(key.ScaleLevel, format, &TSysBitmap::StaticClassInfo()));
    texture->SetSource(bitmap, 0, bitmap ? bitmap->BoundsRect() : TRect{0, 0, 0, 0}, key.GridColumns, key.GridRows,
                       key.Premultiplied, key.Sprite);
  }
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
