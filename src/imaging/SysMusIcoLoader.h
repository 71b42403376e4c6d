// Music files shown as pictures: a built-in page icon with the file's extension written across
// its lower part (MP3, FLAC). The file itself is never read. One store per extension is shared
// by every file of that extension while any of them is in use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/SysImage.h"

namespace qel {

// The built-in artwork: a 256 x 256 PNG with transparency.
extern const uint8_t kMusicIconPng[];
extern const size_t kMusicIconPngSize;

// The extensions the loader serves, as registered.
inline constexpr const char16_t* kMusicIconExtensions[] = {u"mp3", u"wma", u"ogg", u"wav", u"m4a", u"flac"};

// The image loader: the shared store of the name's extension. Declines (the stream untouched)
// a name that does not end in one of the music extensions; otherwise never reads the stream.
// Any thread.
Ref<TBitmapStore> LoadMusIcon(TStream* stream, const UString& name,
                              const TLevelHookFactory& hookFactory);

class TMusIcoStore : public TSysBitmapStore {
  QEL_CLASS(TMusIcoStore, TSysBitmapStore)
 public:
  using TSysBitmapStore::TSysBitmapStore;

  // Level 0 is the icon with the extension written over it, made on the first request; deeper
  // levels are reductions of it. Runs under the store's cache lock.
  void GetSourceBitmap(TMipLevelResult& result, int32_t level) override;

  int32_t Index = 0;  // its slot in the cache
  Ref<TImage> Icon;  // a clone of the base icon
  TBitmap* Bitmap = nullptr;  // the finished picture (a system view owning a direct bitmap)

 protected:
  void Dispose() override;
};

// Draws the extension written over the icon (RenderExtensionText). Text is drawn in a room above
// this one, which sets the hook at its start; the loaders run only after every start step.
using TMusIconTextRenderer = Ref<TImage> (*)(const UString& text);
extern TMusIconTextRenderer MusIconTextRenderer;

// Empties the cache and releases the base icon; stores still in use keep their own pictures.
void ClearMusIconCache();

// Registers the loader for the music extensions.
void MusIconLoaderInit();
void MusIconLoaderDone();

}  // namespace qel
