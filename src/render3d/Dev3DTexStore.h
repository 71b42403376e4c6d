// The tiled textures of a picture, kept with the picture.
//
// A decoded picture is shared all over the program; its GPU copies are stored as a tag on its
// bitmap store, so that a picture drawn many times, or by several drawing managers, is uploaded
// once per texture manager, and its textures go when the picture goes.
//
// Threads: any thread may ask for a texture (the slide loader preloads while the UI thread draws).
// The store's lock guards its buckets; a missing texture is made outside it, and a second look
// under the lock makes racing callers agree on one texture.
#pragma once

#include <cstdint>

#include "imaging/kvImage.h"
#include "render3d/Dev3DExt2.h"

namespace qel {

struct TTileTextureKey {
  int32_t ScaleLevel = 0;  // >= 0: the picture held at 1 / 2^level of its size
  int32_t GridColumns = 1;
  int32_t GridRows = 1;
  uint8_t Sprite = 0;  // the picture is a sprite sheet cut into GridColumns x GridRows
  uint8_t Premultiplied = 0;
};

class TTexItem : public TRefObject {
  QEL_CLASS(TTexItem, TRefObject)
  TTexItem(TTextureManager6* manager, Ref<TMultiTexture6> texture, const TTileTextureKey& key)
      : Manager(manager), Texture(std::move(texture)), Key(key) {}
  TTextureManager6* Manager;  // not owned
  Ref<TMultiTexture6> Texture;
  TTileTextureKey Key;
  Ref<TTexItem> Next;  // the rest of the bucket
};

class TTexStore : public TRefObject {
  QEL_CLASS(TTexStore, TRefObject)
  static constexpr int32_t kBuckets = 8;
  Ref<TCriticalSection> Lock = MakeRef<TCriticalSection>();
  Ref<TTexItem> Buckets[kBuckets];  // by ScaleLevel mod 8

 protected:
  void Dispose() override;
};

// The item is for this manager and key: scale level, sprite and premultiplication equal, and for
// sprite sheets the grid too. Its texture must still belong to that manager: a manager made later
// at the address of a gone one does not inherit the gone one's textures.
bool TexKeyMatches(TTexItem* item, TTextureManager6* manager, const TTileTextureKey& key);

// The first tag of the class on the picture's bitmap store, made and added when there is none,
// under the store's tag lock. Belongs to the store.
template <class T>
T* FindOrAddStoreTag(TImage* image) {
  TBitmapStore* store = image->Store.get();
  TList* tags = store->LockTags(true);
  int32_t index;
  T* result;
  if (tags->FindByClass<T>(index)) {
    result = static_cast<T*>(tags->Get(index));
  } else {
    result = MakeRef<T>().Detach();
    tags->Add(result);
  }
  store->UnlockTags();
  return result;
}

// The picture's store of tiled textures, made on first use. Belongs to the picture.
TTexStore* GetTexStore(TImage* image);

// The textures a drawing manager asks for, on its screen's own texture manager.
class TTextureSource : public TRefObject {
  QEL_CLASS(TTextureSource, TRefObject)
  explicit TTextureSource(T3DScreen* screen);

  T3DScreen* Screen;  // not owned
  Ref<TTextureManager6> TextureManager;

  // The picture's texture for the key, made when missing; it belongs to the picture's store.
  // A nil image or a negative scale level is an assertion failure.
  TMultiTexture6* GetTexture(TImage* image, const TTileTextureKey& key);
  // The same texture, mip-mapped, with every tile painted and sent up (PrepareTilesNow). In an
  // urgent load (TLoadUrgent), a picture whose level is decoded now band by band has its tiles
  // made before its rows come and each sent up as soon as the rows it holds are in, while a
  // thread of the decode's own decodes the rest.
  TMultiTexture6* GetPreparedTexture(TImage* image, const TTileTextureKey& key, bool baseLevelFirst);

 protected:
  void Dispose() override;

 private:
  TMultiTexture6* FindOrMake(TImage* image, const TTileTextureKey& key, bool* baseLevelFirst);
};

}  // namespace qel
