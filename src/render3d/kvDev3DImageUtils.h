// The tiled textures the form drawer keeps per picture: one per texture manager, listed in a tag
// of the picture's bitmap store so that they go with the picture.
//
// Threads: the UI thread only (the form drawer); the list has no lock of its own.
#pragma once

#include <cstdint>

#include "foundation/kvLists.h"
#include "imaging/kvImage.h"
#include "render3d/Dev3DExt2.h"

namespace qel {

class TImageTexStore;

class TImageTex : public TMultiTexture6 {
  QEL_CLASS(TImageTex, TMultiTexture6)
  TImageTex(TTextureManager6* manager, TImageTexStore* store) : TMultiTexture6(manager), Store(store) {}

  TImageTexStore* Store;  // the list it is in; nil once detached
  int32_t StoreIndex = -1;

 protected:
  void Dispose() override;
};

// The picture's TImageTex entries; the list holds one reference to each.
class TImageTexStore : public TList {
  QEL_CLASS(TImageTexStore, TList)

  // Takes the entry out by moving the last entry into its slot.
  void RemoveEntry(TImageTex* entry);

 protected:
  void Dispose() override;
};

// Nil for a nil image; otherwise the picture's store, made on first use. Belongs to the picture.
TImageTexStore* GetImageTexStore(TImage* image);

// The store's texture for the manager, made when missing; entries whose manager went are pruned
// on the way. Belongs to the store.
TImageTex* GetImageTex(TImageTexStore* store, TTextureManager6* manager, TImage* image);

// Level 0 of the picture as a system bitmap in "R8G8B8" when alpha is not wanted or the picture
// has none, else "A8r8g8b8" when premultiplication is forced, or wanted and the picture's own,
// else "A8R8G8B8". Belongs to the picture's store.
TSysBitmap* GetImageBitmap(TImage* image, bool useAlpha, bool usePremultiplied, bool forcePremultiplied);

}  // namespace qel
