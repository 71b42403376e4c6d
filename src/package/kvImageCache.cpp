#include "package/kvImageCache.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_map>

#include "foundation/kvDecodeFailure.h"
#include "foundation/zuLog.h"
#include "foundation/zuStringUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvImageLoaders.h"
#include "imaging/kvPixelFormat.h"

namespace qel {

namespace {

constexpr const char* kUnitName = "kvImageCache";

// Keeps lookups short with thousands of pictures.
constexpr size_t kImageCacheBuckets = 9997;

// The placeholder's text is laid out at the screen's scale times this.
constexpr double kPlaceholderScale = 0.5;
// Size of one character cell and one line of the default font at scale 1, for the plain panel.
constexpr int32_t kPanelCharWidth = 16;
constexpr int32_t kPanelLineHeight = 32;

struct ImageCache {
  std::mutex Lock;
  // Key: the file name in upper case; one entry per source.
  std::unordered_map<UString, std::vector<TImageHandle*>> Index{kImageCacheBuckets};
  int32_t Live = 0;
};

// Outlives every image: entries still held at the unit's end release into it safely.
ImageCache& Cache() {
  static auto* cache = new ImageCache;
  return *cache;
}

}  // namespace

TPlaceholderTextRenderer PlaceholderTextRenderer = nullptr;

// ---- entries --------------------------------------------------------------------------------------

void TImageHandle::Dispose() {
  Store.reset();
  inherited::Dispose();
}

TImageHandle* FindOrAddImageHandle(const UString& key, int32_t sourceId) {
  ImageCache& cache = Cache();
  std::lock_guard guard(cache.Lock);
  std::vector<TImageHandle*>& bucket = cache.Index[key];
  for (TImageHandle* entry : bucket) {
    if (entry->SourceId != sourceId) continue;
    ++entry->Users;
    return entry;
  }
  auto entry = MakeRef<TImageHandle>();
  entry->Key = key;
  entry->SourceId = sourceId;
  entry->Users = 1;
  bucket.push_back(entry.get());
  ++cache.Live;
  // The index's pointer carries the only reference; the entry's users keep it there.
  return entry.Detach();
}

void AcquireImageHandle(TImageHandle* entry) {
  std::lock_guard guard(Cache().Lock);
  ++entry->Users;
}

void ReleaseImageHandle(TImageHandle* entry) {
  ImageCache& cache = Cache();
  {
    std::lock_guard guard(cache.Lock);
    if (--entry->Users > 0) return;
    auto found = cache.Index.find(entry->Key);
    QEL_ASSERT(found != cache.Index.end(), "ReleaseImageHandle: entry not in the cache");
    std::vector<TImageHandle*>& bucket = found->second;
    bucket.erase(std::remove(bucket.begin(), bucket.end(), entry), bucket.end());
    if (bucket.empty()) cache.Index.erase(found);
    --cache.Live;
  }
  // Unreachable now: the index's reference goes, and with it the store, outside the lock.
  TRefObject::Release(entry);
}

int32_t LiveImageEntryCount() {
  std::lock_guard guard(Cache().Lock);
  return Cache().Live;
}

// ---- TCachedQelImage ------------------------------------------------------------------------------

TCachedQelImage::TCachedQelImage(TImageHandle* entry) : TImage(entry->Store.get()), CacheEntry(entry) {
  AcquireImageHandle(entry);
}

Ref<TImage> TCachedQelImage::Clone() { return MakeRef<TCachedQelImage>(CacheEntry); }

void TCachedQelImage::Dispose() {
  if (TImageHandle* entry = std::exchange(CacheEntry, nullptr)) ReleaseImageHandle(entry);
  inherited::Dispose();
}

// ---- loading --------------------------------------------------------------------------------------

namespace {

// What went wrong with a picture of the show, told once per show: the slides that show it come
// round on every pass of a repeating show, and its placeholder says the rest.
void ReportPicture(TFileSource* source, const UString& name, const UString& reason) {
  // Kept for the process: a line per failing picture name of each show opened.
  static std::mutex lock;
  static std::set<std::pair<int32_t, UString>> told;
  {
    std::lock_guard hold(lock);
    if (!told.emplace(source->SourceId(), UpperCaseStr(name)).second) return;
  }
  GetLog()->WriteLine(u"Picture \"" + name + u"\" " + reason);
}

// The reason a picture did not decode: the decoder's own message, when it gave one.
UString DecodeFailure(const TDecodeFailureCapture& capture, const UString& fallback) {
  return u"cannot be decoded: " + (capture.Message().empty() ? fallback : capture.Message());
}

// A damaged package entry or picture is shown as a load error, not taken further; programming
// errors go on up.
UString DataFailure(const Exception& e) {
  if (dynamic_cast<const EAssertionFailed*>(&e) || dynamic_cast<const EInvalidCast*>(&e)) throw;
  return u"cannot be decoded: " + e.Message();
}

// The picture a generator makes for the name; nil when none does. failed is set when one raised.
Ref<TImage> Generate(TFileSource* source, const UString& name, bool& failed) {
  failed = false;
  try {
    return source->RunGenerators(name);
  } catch (const Exception& e) {
    ReportPicture(source, name, DataFailure(e));
    failed = true;
    return nullptr;
  }
}

// The decoded store of the file; nil when there is none or it does not decode. found tells the two
// apart.
Ref<TBitmapStore> DecodeFromSource(TFileSource* source, const UString& name, bool& found) {
  found = false;
  TDecodeFailureCapture capture;
  try {
    Ref<TStream> stream = source->OpenStreamWithProgress(name);
    // The slide shows a placeholder; the log says which file it stands for.
    if (!stream) {
      ReportPicture(source, name, u"not found");
      return nullptr;
    }
    found = true;
    // A suffix a loader registered picks that loader's variant (".gif|framesatlas": all frames
    // as one picture); any other suffix would hide the file's own extension from the loaders.
    Ref<TBitmapStore> store = LoadBitmapStore(stream.get(), ImageExtensionRegistered(name) ? name : CutAtBar(name),
                                              source->ImageLoadMethod);
    if (!store) ReportPicture(source, name, DecodeFailure(capture, u"no picture loader reads it"));
    return store;
  } catch (const Exception& e) {
    ReportPicture(source, name, DataFailure(e));
    found = true;
    return nullptr;
  }
}

}  // namespace

Ref<TImage> GetCachedImage(TFileSource* source, const UString& name) {
  QEL_ASSERT(source, "GetCachedImage: no file source");
  // The lookup's use keeps the entry in the index until it is given back below.
  TImageHandle* entry = FindOrAddImageHandle(UpperCaseStr(name), source->SourceId());
  Ref<TImage> result;
  try {
    bool loaded;
    {
      std::lock_guard guard(entry->LoadLock);
      loaded = entry->Loaded;
    }
    // Generators run outside the entry's lock: they hold the source's generator lock and load
    // the pictures they work from, so an entry lock taken around them would wait in the opposite
    // order to a thread decoding one of those pictures. Two threads may then make the same
    // generated picture; the first one kept wins.
    bool failed = false;
    Ref<TImage> generated = loaded ? nullptr : Generate(source, name, failed);
    {
      std::lock_guard guard(entry->LoadLock);
      if (!entry->Loaded) {
        bool found = failed;
        Ref<TBitmapStore> store = generated ? generated->Store : nullptr;
        if (!store && !failed) store = DecodeFromSource(source, name, found);
        if (!store) {
          if (Ref<TImage> placeholder = CreatePlaceholderImage(name, found, false)) store = placeholder->Store;
        }
        // Later work on the store's levels yields to the background-load policy too.
        if (store) store->Progress = LoadYieldStoreProgress();
        entry->Store = std::move(store);
        entry->Loaded = true;
      }
    }
    if (entry->Store) result = MakeRef<TCachedQelImage>(entry);
  } catch (...) {
    ReleaseImageHandle(entry);
    throw;
  }
  ReleaseImageHandle(entry);
  return result;
}

Ref<TImage> TFileAccessor::GetImage(TFileAccessor* accessor, const UString& name) {
  QEL_ASSERT(accessor, u"TFileAccessor not Assigned for fn: \"" + name + u"\"");
  Ref<TImage> image = GetCachedImage(accessor->Source(), name);
  if (!image || accessor->MipLevel < 1) return image;
  TBitmap* level = image->Store->GetBitmap(accessor->MipLevel, nullptr, nullptr);
  Ref<TImage> small = ImageFromBitmap(level, name);
  if (!small) return image;
  // The small image keeps the cached one, and with it the store that owns the level's bitmap.
  small->GetTags()->Add(image.Detach());
  small->Store->Progress = LoadYieldStoreProgress();
  return small;
}

// ---- placeholders ---------------------------------------------------------------------------------

std::vector<UString> PlaceholderLines(UStringView name, bool loadError, bool video) {
  UStringView what = video ? (loadError ? kVideoLoadError : kVideoNotFound)
                           : (loadError ? kImageLoadError : kImageNotFound);
  UStringView file = name;
  if (!file.empty() && (file.back() == u'\\' || file.back() == u'/')) file.remove_suffix(1);
  size_t separator = file.find_last_of(u"\\/");
  if (separator != UStringView::npos) file.remove_prefix(separator + 1);
  return {u" " + UString(what) + u" ", u" " + UString(file) + u" "};
}

Ref<TImage> CreatePlaceholderImage(UStringView name, bool loadError, bool video) {
  std::vector<UString> lines = PlaceholderLines(name, loadError, video);
  if (PlaceholderTextRenderer) {
    Ref<TImage> image = PlaceholderTextRenderer(lines, kPlaceholderTextColor, kPlaceholderBackground, kPlaceholderScale);
    // Named after the file, as the plain panel is.
    if (image) image->Params.Name = image->Store->Params.Name = UString(name);
    return image;
  }
  size_t longest = 0;
  for (const UString& line : lines) longest = std::max(longest, line.size());
  // Names are cut to a sensible panel; the text system lays the real text out.
  longest = std::min<size_t>(longest, 256);
  auto width = static_cast<int32_t>(static_cast<double>(longest) * kPanelCharWidth * kPlaceholderScale);
  auto height = static_cast<int32_t>(static_cast<double>(lines.size()) * kPanelLineHeight * kPlaceholderScale);
  Ref<TSysBitmap> panel = CreateSysBitmap(std::max(width, 1), std::max(height, 1), pfA8R8G8B8);
  panel->FillRect(TRect{0, 0, panel->Width, panel->Height}, kPlaceholderBackground);
  return ImageFromBitmap(std::move(panel), UString(name));
}

void ImageCacheDone() {
  // Entries still held keep their stores; the cache itself stays for their release.
  PlaceholderTextRenderer = nullptr;
}

}  // namespace qel
