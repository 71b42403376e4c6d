// The registry of image loaders: every picture of a show is opened by name through it. Each
// loader unit registers the extensions it serves at start-up; the order of registration is the
// order of trial, so an earlier loader sees a stream before a later one.
#pragma once

#include <initializer_list>
#include <string>

#include "foundation/kvStream.h"
#include "imaging/SysImage.h"

namespace qel {

// Makes a store from the stream or declines (nil). The stream is only borrowed: it stays the
// caller's whatever happens, and a store that needs it later takes a reference of its own.
// - Success: a new store, one reference for the caller; a TSysBitmapStore is built with the hook
//   factory given.
// - Refusal: nil, the stream back where it was found.
// - Damaged data may raise; LoadBitmapStore lets it through.
using TImageLoadFunc = Ref<TBitmapStore> (*)(TStream* stream, const UString& fileName,
                                             const TLevelHookFactory& hookFactory);

struct TImageLoader {
  TImageLoadFunc Load = nullptr;
  std::vector<UString> Extensions;  // normalised
};

// Blanks and one "*" dropped from the front, a "." put in front; a blank entry becomes "".
UString NormaliseImageExtension(UStringView extension);

// Start-up only (units and the main program before any show opens); read without a lock after.
void RegisterImageLoader(TImageLoadFunc load, std::initializer_list<UStringView> extensions);
// The registrations in order of trial.
const std::vector<TImageLoader>& ImageLoaders();
// Drops every registration from the index on (tests put the registry back as they found it).
void TruncateImageLoaders(size_t count);

// The extension the registry matches: from the last "." to the end, unless a "\" follows it.
UString ImageLoaderExtension(UStringView fileName);
// Whether a loader registered the name's extension as the registry matches it (".gif|framesatlas"
// included).
bool ImageExtensionRegistered(UStringView fileName);

// Offers the stream to each loader whose extensions hold the name's (every loader when the name
// has no extension); nil when none accepts. The stream stays the caller's.
Ref<TBitmapStore> LoadBitmapStore(TStream* stream, const UString& fileName,
                                  const TLevelHookFactory& hookFactory);
// LoadBitmapStore without a hook factory, as an image holding the store's only reference. The
// stream handed over goes when the load is done, whatever its outcome.
Ref<TImage> LoadImageEx(Ref<TStream> stream, const UString& fileName);
// The stream stays the caller's.
Ref<TImage> LoadImage(TStream* stream, const UString& fileName);
// Through the ReadFile hook ("RES:" names open embedded resources); any failure gives nil.
Ref<TImage> LoadImageFromFile(const UString& fileName);
// Over a copy of the bytes; any failure gives nil.
Ref<TImage> LoadImageFromString(std::string bytes, const UString& fileName);

// The one rule of every loader and store for what goes wrong while a picture is read. Call it
// from a handler of the system's exceptions: damaged or refused data (a stream, decoder or zlib
// failure) is logged, one line naming the picture, and the caller goes on to its documented
// result (nil, a placeholder); programming errors (assertions, invalid casts) are raised again.
// Out of memory is no Exception and never reaches it.
void PictureDataFailed(const UString& name, const Exception& error);

// True when the next 8 bytes are the PNG signature; the stream ends where it was.
bool IsPngStream(TStream* stream);

void ImageLoadersDone();

}  // namespace qel
