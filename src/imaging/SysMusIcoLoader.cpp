#include "imaging/SysMusIcoLoader.h"

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/kvCaseFolding.h"
#include "foundation/kvHashUtils.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuStringUtils.h"
#include "foundation/zuThreads2.h"
#include "imaging/kvColorUtils.h"
#include "imaging/kvImageLoaders.h"

namespace qel {

static constexpr const char* kUnitName = "SysMusIcoLoader";

namespace {

// How far the text's bottom edge stays above the icon's.
constexpr int32_t kTextBottomGap = 21;
constexpr int32_t kIconSize = 256;
constexpr const char* kNoPngLoader = "The PNG image loader must be part of the program for the music icons";

// The base icon, the extension → slot index and the live store of each slot (no reference of
// its own: a store clears its slot as it goes).
struct TMusIconCache {
  Ref<TCriticalSection> Lock = MakeRef<TCriticalSection>();
  Ref<TImage> BaseIcon;
  TIntHashList Slots;
  std::vector<TMusIcoStore*> Stores;
};

TMusIconCache& Cache() {
  static TMusIconCache cache;
  return cache;
}

struct TCacheLock {
  TCacheLock() { Cache().Lock->Enter(); }
  ~TCacheLock() { Cache().Lock->Leave(); }
};

bool IsMusicExtension(UStringView extension) {
  for (const char16_t* e : kMusicIconExtensions)
    if (extension.size() > 1 && SameTextFolded(extension.substr(1), e)) return true;
  return false;
}

TDirectBitmap* DirectLevel0(TImage* image) {
  return As<TDirectBitmap>(image->Store->GetBitmap(0, pfA8R8G8B8, &TDirectBitmap::StaticClassInfo()));
}

}  // namespace

TMusIconTextRenderer MusIconTextRenderer = nullptr;

Ref<TBitmapStore> LoadMusIcon(TStream*, const UString& name,
                              const TLevelHookFactory& hookFactory) {
  const UString extension = ImageLoaderExtension(name);
  // Only music files become page icons: a stream of any other name (or of none) that reached
  // this loader is not a music file, and must stay free for the loaders after this one.
  if (!IsMusicExtension(extension)) return nullptr;
  Ref<TBitmapStore> store;
  {
    TCacheLock lock;
    TMusIconCache& cache = Cache();
    if (!cache.BaseIcon) {
      cache.BaseIcon = LoadImageFromString(
          std::string(reinterpret_cast<const char*>(kMusicIconPng), kMusicIconPngSize), u".png");
      if (!cache.BaseIcon) AssertFailed(kNoPngLoader, kUnitName, __LINE__);
    }
    const std::string key = UToUtf8(UpperCaseStr(extension));
    int32_t slot = cache.Slots.GetValue(key, -1);
    if (slot < 0) {
      slot = int32_t(cache.Stores.size());
      cache.Stores.push_back(nullptr);
      cache.Slots.SetValue(key, slot);
    }
    TMusIcoStore*& live = cache.Stores[size_t(slot)];
    // A store whose last reference is being released right now is left to its Dispose, which
    // finds the slot taken by the new one.
    if (TRefObject::AddRefIfAlive(live)) {
      store = Ref<TBitmapStore>::Adopt(live);
    } else {
      auto made = MakeRef<TMusIcoStore>(name, TPoint{kIconSize, kIconSize}, pfA8R8G8B8, hookFactory);
      made->Index = slot;
      made->Icon = cache.BaseIcon->Clone();
      live = made.get();
      store = std::move(made);
    }
  }
  return store;
}

void TMusIcoStore::GetSourceBitmap(TMipLevelResult& result, int32_t level) {
  result = {};
  if (level != 0) return;
  if (!Bitmap) {
    if (!Icon) AssertFailed(kNoPngLoader, kUnitName, __LINE__);
    TBitmap* icon = Icon->GetBitmap();
    auto page = MakeRef<TDirectBitmap>(icon->Width, icon->Height, pfA8R8G8B8);
    page->Assign(icon);
    UString text = UpperCaseStr(ImageLoaderExtension(Params.Name));
    if (!text.empty()) text.erase(0, 1);
    if (Ref<TImage> image = MusIconTextRenderer ? MusIconTextRenderer(text) : nullptr) {
      if (TDirectBitmap* glyphs = DirectLevel0(image.get())) {
        const int32_t left = std::max((page->Width - glyphs->Width) / 2, 0);
        const int32_t top = std::max(page->Height - glyphs->Height - kTextBottomGap, 0);
        const int32_t w = std::min(glyphs->Width, page->Width - left);
        const int32_t h = std::min(glyphs->Height, page->Height - top);
        for (int32_t y = 0; y < h; ++y) {
          TFColorA* out = page->ColorARows[size_t(top + y)].data() + left;
          const TFColorA* in = glyphs->ColorARows[size_t(y)].data();
          for (int32_t x = 0; x < w; ++x)
            BlendColorToPixel(out[x], TColor32(in[x].A) << 24 | TColor32(in[x].R) << 16 |
                                          TColor32(in[x].G) << 8 | in[x].B);
        }
      }
    }
    Bitmap = MakeRef<TSysDirectWrapper>(std::move(page)).Detach();
  }
  result = {Bitmap, 0};
}

void TMusIcoStore::Dispose() {
  {
    TCacheLock lock;
    TMusIconCache& cache = Cache();
    if (Index >= 0 && size_t(Index) < cache.Stores.size() && cache.Stores[size_t(Index)] == this)
      cache.Stores[size_t(Index)] = nullptr;
  }
  Icon.reset();
  TRefObject::Free(std::exchange(Bitmap, nullptr));
  inherited::Dispose();
}

void ClearMusIconCache() {
  TCacheLock lock;
  TMusIconCache& cache = Cache();
  cache.Stores.clear();
  cache.Slots.Clear();
  cache.BaseIcon.reset();
}

void MusIconLoaderInit() {
  RegisterImageLoader(LoadMusIcon, {kMusicIconExtensions[0], kMusicIconExtensions[1], kMusicIconExtensions[2],
                                    kMusicIconExtensions[3], kMusicIconExtensions[4], kMusicIconExtensions[5]});
}

void MusIconLoaderDone() {
  if (Cache().BaseIcon) ClearMusIconCache();
}

}  // namespace qel
