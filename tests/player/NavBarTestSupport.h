// Navigation bar test helpers: the skins of tests/data/navskin loaded into a bar whose callbacks
// record what the bar asks of the player, and bar pictures written out for a person to look at.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ReviewFolder.h"
#include "foundation/UString.h"
#include "imaging/kvImage.h"
#include "imaging/kvImageLoaders.h"
#include "player/NavBarSkin.h"
#include "qelfx/PngFile.h"

namespace navbartest {

using namespace qel;

inline const std::string kSkinFolder = std::string(QEL_TEST_DATA) + "/navskin/skin/";

inline Ref<TIniFile> LoadSkin(const std::string& name) {
  auto skin = MakeRef<TIniFile>();
  EXPECT_TRUE(skin->LoadFromFile(Utf8ToU(kSkinFolder + name)));
  return skin;
}

// What the bar told the player, in order: "click N", "seek MS", "volume V", "toggle", and the
// image-changed calls counted apart.
struct TBarLog {
  std::vector<std::string> Calls;
  std::vector<std::string> Loaded;  // file names the bar asked for
  int FirstChanged = 0, SecondChanged = 0;
  bool Playing = true;
  bool UpperHalf = false;
  double Duration = 0;

  std::vector<std::string> Take() { return std::exchange(Calls, {}); }

  void Attach(TCustomNavBar& bar, bool withExit) {
    bar.LoadImage = [this](const UString& name) -> Ref<TSysBitmap> {
      Loaded.push_back(UToUtf8(name));
      Ref<TImage> image = LoadImageFromFile(name);
      TBitmap* bitmap = image ? image->GetBitmap() : nullptr;
      return bitmap ? CopyAs32(*bitmap) : nullptr;
    };
    bar.OnFirstImageChanged = [this](const TRect&) { FirstChanged++; };
    bar.OnButtonClicked = [this](int32_t i) { Calls.push_back("click " + std::to_string(i)); };
    bar.IsPlaying = [this] { return Playing; };
    bar.GetDuration = [this] { return Duration; };
    bar.Seek = [this](double ms) { Calls.push_back("seek " + std::to_string(int64_t(ms))); };
    bar.ChangeVolume = [this](double v) { Calls.push_back("volume " + std::to_string(int(v * 100 + 0.5))); };
    bar.TogglePause = [this] { Calls.push_back("toggle"); };
    if (withExit) {
      bar.OnSecondImageChanged = [this](const TRect&) { SecondChanged++; };
      bar.PointerInUpperHalf = [this] { return UpperHalf; };
    }
  }
};

// RGB over a checked grey paper, so that transparency shows.
inline std::string ToRgbOnChecks(const TBitmap& b) {
  std::string rgb(size_t(b.Width) * size_t(b.Height) * 3, '\0');
  std::vector<TFColorA> row(size_t(b.Width));
  for (int32_t y = 0; y < b.Height; ++y) {
    b.GetPixels32(row, 0, 0, y, b.Width);
    for (int32_t x = 0; x < b.Width; ++x) {
      const TFColorA c = row[size_t(x)];
      const int paper = ((x / 4 + y / 4) % 2) ? 200 : 150;
      const uint8_t s[3] = {c.R, c.G, c.B};
      for (int k = 0; k < 3; ++k)
        rgb[(size_t(y) * size_t(b.Width) + size_t(x)) * 3 + size_t(k)] = char((s[k] * c.A + paper * (255 - c.A) + 127) / 255);
    }
  }
  return rgb;
}

inline void WriteReview(const TBitmap* b, const std::string& name) {
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(qelfx::WritePngFile(qeltest::ReviewFolder("navbars") + name, b->Width, b->Height, 3, ToRgbOnChecks(*b)));
}

inline TFColorA PixelAt(const TBitmap& b, int32_t x, int32_t y) {
  TFColorA c{};
  b.GetPixels32(std::span<TFColorA>(&c, 1), 0, x, y, 1);
  return c;
}

}  // namespace navbartest
