// A tiny picture format for the file-source and image-cache tests, decoded by a loader the tests
// register for ".tpx" (and take away again), with a count of the pictures it decoded; and a
// scratch folder whose files the tests name in either separator.
//
// A ".tpx" file: "TPX1", width and height as single bytes, then one byte per pixel (its grey
// level). Anything else is refused, so a damaged file shows as a load error.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "ShowPackageFixture.h"
#include "foundation/FileTestFolder.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "imaging/kvImageLoaders.h"
#include "imaging/kvPixelFormat.h"
#include "package/kvImageCache.h"
#include "package/kvVirtFileSystem.h"

namespace pkgtest {

inline std::atomic<int> g_tpxDecodes{0};

inline qel::Ref<qel::TBitmapStore> LoadTpx(qel::TStream* stream, const qel::UString& fileName,
                                           const qel::TLevelHookFactory& hookFactory) {
  int64_t start = stream->GetPosition();
  Bytes head(6);
  if (stream->Read(head, 6) != 6 || std::string(head.begin(), head.begin() + 4) != "TPX1" || head[4] == 0 ||
      head[5] == 0) {
    stream->SetPosition(start);
    return nullptr;
  }
  int w = head[4], h = head[5];
  Bytes pixels(static_cast<size_t>(w * h));
  if (stream->Read(pixels, w * h) != w * h) {
    stream->SetPosition(start);
    return nullptr;
  }
  auto bitmap = qel::CreateSysBitmap(w, h, qel::pfA8R8G8B8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t g = pixels[static_cast<size_t>(y * w + x)];
      bitmap->Row32(y)[x] = {g, g, g, 255};
    }
  ++g_tpxDecodes;
  return qel::MakeRef<qel::TWrapperBitmapStore>(fileName, std::move(bitmap), hookFactory);
}

inline std::string TpxBytes(int w, int h, uint8_t firstGrey = 0) {
  std::string s = "TPX1";
  s += static_cast<char>(w);
  s += static_cast<char>(h);
  for (int i = 0; i < w * h; ++i) s += static_cast<char>(firstGrey + i);
  return s;
}

// The ".tpx" loader for the length of a test; the registry goes back as it was.
class TpxLoaderScope {
 public:
  TpxLoaderScope() : count_(qel::ImageLoaders().size()) {
    qel::RegisterImageLoader(LoadTpx, {u".tpx"});
    g_tpxDecodes = 0;
  }
  ~TpxLoaderScope() { qel::TruncateImageLoaders(count_); }

 private:
  size_t count_;
};

// Level 0 of an image as the grey level of pixel (x, y) and its size.
inline uint8_t GreyAt(qel::TImage& image, int x, int y) {
  auto* bitmap = qel::As<qel::TSysBitmap>(image.GetBitmap());
  EXPECT_NE(bitmap, nullptr);
  if (!bitmap) return 0;
  if (bitmap->PixelFormat == qel::pfR8G8B8) return bitmap->Row24(y)[x].G;
  return bitmap->Row32(y)[x].G;
}

inline bool IsPlaceholder(qel::TImage& image) {
  auto* bitmap = qel::As<qel::TSysBitmap>(image.GetBitmap());
  return bitmap && bitmap->PixelFormat == qel::pfA8R8G8B8 && bitmap->Row32(0)[0] == qel::TFColorA{100, 100, 100, 255};
}

// A scratch folder whose paths the store code takes with "\" separators.
class StoreFolderTest : public ShowPackageTest {
 protected:
  // The path of a name inside the folder written with "\" separators.
  qel::UString Back(const std::string& relative) const { return qel::ToBackslashes(At(relative)); }
  bool Exists(const std::string& relative) const { return std::filesystem::exists(Native(relative)); }

  void TearDown() override {
    qel::FreeStoreChain();
    ShowPackageTest::TearDown();
  }
};

}  // namespace pkgtest
