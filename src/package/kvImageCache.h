// The process-wide image cache: one decoded store per file name and source, decoded once and
// shared by every user through light TCachedQelImage handles; a drawn placeholder stands in for a
// missing or undecodable picture. An entry lives while some image refers to it.
//
// Locks: one global lock for the index and every entry's count of users, one lock per entry held
// while it loads. They are never nested: the global lock is let go before an entry's lock is
// taken. The last user leaving removes the entry from the index under the global lock, so a
// lookup can never hand out an entry that is being freed.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "imaging/kvImage.h"
#include "package/kvFileAccessor.h"

namespace qel {

// One file of one source in the cache. Its users are counted under the cache lock, not through
// the object's reference count, which stays the cache's own until the entry goes.
class TImageHandle : public TRefObject {
  QEL_CLASS(TImageHandle, TRefObject)

 public:
  UString Key;  // the file name in upper case
  int32_t SourceId = 0;
  std::mutex LoadLock;  // held for the whole first load
  Ref<TBitmapStore> Store;  // nil until loaded; written once under LoadLock
  bool Loaded = false;

 protected:
  void Dispose() override;

 private:
  friend void AcquireImageHandle(TImageHandle* entry);
  friend void ReleaseImageHandle(TImageHandle* entry);
  friend TImageHandle* FindOrAddImageHandle(const UString& key, int32_t sourceId);
  int32_t Users = 0;  // under the cache lock
};

// The image handed out by the cache; holds one use of its entry.
class TCachedQelImage : public TImage {
  QEL_CLASS(TCachedQelImage, TImage)

 public:
  // The entry must be loaded with a store; the caller holds a use of it for the time of the call.
  explicit TCachedQelImage(TImageHandle* entry);

  Ref<TImage> Clone() override;
  TImageHandle* Entry() const { return CacheEntry; }

 protected:
  void Dispose() override;

 private:
  TImageHandle* CacheEntry = nullptr;
};

// The decoded image of the name from the source: generators first, then the file through the
// image loaders with the source's image-load method, else a placeholder. Any thread.
Ref<TImage> GetCachedImage(TFileSource* source, const UString& name);

// Entries alive now.
int32_t LiveImageEntryCount();

// ---- placeholders ---------------------------------------------------------------------------------

constexpr const char16_t* kImageNotFound = u"Image not found";
constexpr const char16_t* kImageLoadError = u"Image load error:";
constexpr const char16_t* kVideoNotFound = u"Video not found";
constexpr const char16_t* kVideoLoadError = u"Video load error:";

// Colours of the placeholder's text and background, opaque ARGB.
constexpr uint32_t kPlaceholderTextColor = 0xFFE6E6E6u;
constexpr uint32_t kPlaceholderBackground = 0xFF646464u;

// The two lines of a placeholder, each with a space before and after: what went wrong, and the
// last path element of the name (one trailing separator ignored).
std::vector<UString> PlaceholderLines(UStringView name, bool loadError, bool video);

// Renders lines of text in the default font with the given colours at a scale; installed by the
// text system. Until then placeholders are plain panels of the background colour, sized for the
// text.
using TPlaceholderTextRenderer = Ref<TImage> (*)(const std::vector<UString>& lines, uint32_t textColor,
                                                 uint32_t background, double scale);
extern TPlaceholderTextRenderer PlaceholderTextRenderer;

// The placeholder image, its parameters named after the file.
Ref<TImage> CreatePlaceholderImage(UStringView name, bool loadError, bool video);

void ImageCacheDone();

}  // namespace qel
