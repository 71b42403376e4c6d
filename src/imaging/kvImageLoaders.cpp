/*
 * Keeps the list of picture loaders and turns a name and a stream into a store or an image. The
 * name's extension picks the candidates, which are tried in list order until one returns a store.
 * LoadImage wraps that store, and the file and string variants funnel into it. Exceptions pass
 * through LoadBitmapStore and LoadImage; only those two outer variants catch them, handing them to
 * PictureDataFailed.
 */
#include "imaging/kvImageLoaders.h"

#include <array>

#include "foundation/kvCaseFolding.h"
#include "foundation/kvDecodeFailure.h"
#include "foundation/zuLog.h"

namespace qel {

namespace {

std::vector<TImageLoader>& Registry() {
  // Built on the first call, so units may register during static initialisation in whatever order
  // they run.
  static std::vector<TImageLoader> loaders;
  return loaders;
}

bool LoaderServes(const TImageLoader& loader, UStringView extension) {
  for (const UString& e : loader.Extensions)
    if (SameTextFolded(e, extension)) return true;
  return false;
}

}  // namespace

UString NormaliseImageExtension(UStringView extension) {
  size_t i = 0;
  while (i < extension.size() && extension[i] <= 32) ++i;
  // For " *.jpg" i stops at 1, moves to 2 past the star, and ".jpg" remains; "gif" becomes ".gif".
  // A second star would stay in the text.
  if (i < extension.size() && extension[i] == u'*') ++i;
  UString out(extension.substr(i));
  // An entry of blanks or a lone "*" ends here, before the first character is looked at.
  if (out.empty()) return out;
  if (out[0] != u'.') out.insert(out.begin(), u'.');
  return out;
}

void RegisterImageLoader(TImageLoadFunc load, std::initializer_list<UStringView> extensions) {
  auto& loaders = Registry();
  if (loaders.capacity() == 0) loaders.reserve(8);
  TImageLoader entry;
  entry.Load = load;
  for (UStringView e : extensions) entry.Extensions.push_back(NormaliseImageExtension(e));
  loaders.push_back(std::move(entry));
}

const std::vector<TImageLoader>& ImageLoaders() { return Registry(); }

void TruncateImageLoaders(size_t count) {
  auto& loaders = Registry();
  // The test keeps resize from growing the list: added entries would have a nil Load, which
  // LoadBitmapStore calls for a name without an extension.
  if (count < loaders.size()) loaders.resize(count);
}

UString ImageLoaderExtension(UStringView fileName) {
  size_t dot = fileName.rfind(u'.');
  if (dot == UStringView::npos) return {};
  // Only a backslash ends the search; a "/" after the dot still leaves it the extension.
  if (fileName.find(u'\\', dot) != UStringView::npos) return {};
  return UString(fileName.substr(dot));
}

void PictureDataFailed(const UString& name, const Exception& error) {
  // The bare throw raises the exception being handled with its own type, so it needs an active
  // handler; outside one it would end the program.
  if (dynamic_cast<const EAssertionFailed*>(&error) || dynamic_cast<const EInvalidCast*>(&error)) throw;
  // A caller that reports the picture itself takes the message along.
  if (CaptureDecodeFailure(error.Message())) return;
  GetLog()->WriteLine(u"Picture \"" + name + u"\" not read: " + error.Message());
}

bool IsPngStream(TStream* stream) {
  static constexpr std::array<uint8_t, 8> kSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (!stream) return false;
  std::array<uint8_t, 8> head{};
  int32_t got = stream->ReadBytes(head, 0, 8);
  // Steps back by what was really read: a 5-byte stream goes back 5 and then fails the test for 8.
  if (got > 0) stream->SetPosition(stream->GetPosition() - got);
  return got == 8 && head == kSignature;
}

bool ImageExtensionRegistered(UStringView fileName) {
  const UString extension = ImageLoaderExtension(fileName);
  // Differs from LoadBitmapStore, where a name without an extension is offered to every loader.
  if (extension.empty()) return false;
  for (const TImageLoader& loader : Registry())
    if (LoaderServes(loader, extension)) return true;
  return false;
}

Ref<TBitmapStore> LoadBitmapStore(TStream* stream, const UString& fileName,
                                  const TLevelHookFactory& hookFactory) {
  UString extension = ImageLoaderExtension(fileName);
  // A PNG saved under a ".bmp" name reaches the PNG loaders, whatever the name's case: the BMP
  // loaders would refuse it and the picture would be lost.
  if (SameTextFolded(extension, u".bmp") && IsPngStream(stream)) extension = u".png";
  for (const TImageLoader& loader : Registry()) {
    if (!extension.empty() && !LoaderServes(loader, extension)) continue;
    // A nil moves on to the next loader, which relies on the stream being back in place; an
    // exception ends the search.
    if (Ref<TBitmapStore> store = loader.Load(stream, fileName, hookFactory)) return store;
  }
  return nullptr;
}

Ref<TImage> LoadImage(TStream* stream, const UString& fileName) {
  Ref<TBitmapStore> store = LoadBitmapStore(stream, fileName, {});
  if (!store) return nullptr;
  // The image takes its own reference; ours goes when store leaves scope.
  return MakeRef<TImage>(store.get());
}

Ref<TImage> LoadImageEx(Ref<TStream> stream, const UString& fileName) { return LoadImage(stream.get(), fileName); }

Ref<TImage> LoadImageFromFile(const UString& fileName) {
  try {
    Ref<TStream> stream = ReadFile(fileName);
    if (!stream) return nullptr;
    return LoadImage(stream.get(), fileName);
  } catch (const Exception& e) {
    PictureDataFailed(fileName, e);
    // Reached only for data failures, since PictureDataFailed raises assertions and invalid casts
    // again.
    return nullptr;
  }
}

Ref<TImage> LoadImageFromString(std::string bytes, const UString& fileName) {
  try {
    auto stream = MakeRef<TStringStream>(std::move(bytes));
    return LoadImage(stream.get(), fileName);
  } catch (const Exception& e) {
    PictureDataFailed(fileName, e);
    return nullptr;
  }
}

// From here on every load gives nil until something registers again.
void ImageLoadersDone() { Registry().clear(); }

}  // namespace qel
