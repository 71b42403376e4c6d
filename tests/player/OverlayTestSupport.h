// Overlay test helpers: a navigation bar that records what the panel asks of it, a clock the
// overlay's fades and the move detector run on, and pictures written as BMP files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ScopedHook.h"
#include "foundation/kvStream.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvBitmapSaver.h"
#include "player/CustomNavBar.h"
#include "slides/MouseMoveDetection.h"

namespace overlaytest {

using namespace qel;

// A bar of ButtonWidth-pixel buttons, one per id the panel gives it, ButtonHeight high; a release
// over a button clicks it. The last bar made is Last.
class TFakeNavBar : public TCustomNavBar {
 public:
  static constexpr int32_t ButtonWidth = 50, ButtonHeight = 40;
  static inline TFakeNavBar* Last = nullptr;
  static inline std::vector<UString> Kinds;

  void Load(TIniFile*, const UString& folder) override {
    Folder = folder;
    ButtonNames = {u"home", u"backward", u"forward", u"pause", u"print", u"help", u"exit"};
  }
  void SetButtons(const std::vector<int32_t>& ids) override {
    TCustomNavBar::SetButtons(ids);
    const int32_t w = ButtonWidth * std::max<int32_t>(int32_t(ids.size()), 1);
    FirstImage = CreateSysBitmap(w, ButtonHeight, pfA8R8G8B8);
    FirstImage->FillRect({0, 0, w, ButtonHeight}, 0xFF3060C0);
    if (OnFirstImageChanged) OnFirstImageChanged({0, 0, w, ButtonHeight});
  }
  void MouseEvent(int32_t button, uint32_t, int32_t x, int32_t y, int32_t kind) override {
    Events.push_back({button, x, y, kind});
    if (kind == nmk_Up && OnButtonClicked && y >= 0 && y < ButtonHeight && x >= 0 &&
        x < ButtonWidth * int32_t(ButtonIds.size()))
      OnButtonClicked(x / ButtonWidth);
  }
  void SetPosition(double time) override { Position = time; }
  void SetVolume(double value) override { Volume = value; }
  void SetWidth(int32_t width) override { Width = width; }
  void SetHeight(int32_t height) override { Height = height; }
  void SetScale(double factor) override { Scale = factor; }

  struct Event {
    int32_t Button, X, Y, Kind;
    bool operator==(const Event&) const = default;
  };
  UString Folder;
  std::vector<Event> Events;
  double Position = -1, Volume = -1, Scale = 0;
  int32_t Width = 0, Height = 0;
};

inline Ref<TCustomNavBar> MakeFakeBar(const UString& kind) {
  auto bar = MakeRef<TFakeNavBar>();
  TFakeNavBar::Last = bar.get();
  TFakeNavBar::Kinds.push_back(kind);
  return bar;
}

// The fake bar for every kind while the guard lives.
struct FakeBars {
  FakeBars() {
    TFakeNavBar::Last = nullptr;
    TFakeNavBar::Kinds.clear();
  }
  qeltest::ScopedHook<TNavBarFactory> hook{NavBarFactory, MakeFakeBar};
};

// The tick of the move detector and the overlay's fades, moved by the test.
struct FakeClock {
  static inline uint32_t Now = 0;
  static uint32_t Tick() { return Now; }
  explicit FakeClock(uint32_t start) {
    Now = start;
    SetMoveDetectorTickSource(Tick);
  }
  ~FakeClock() { SetMoveDetectorTickSource(nullptr); }
};

inline std::string WriteText(const std::string& name, const std::string& text) {
  const std::string path = testing::TempDir() + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return path;
}

// A solid 24-bit BMP of that size.
inline std::string WriteBmp(const std::string& name, int32_t width, int32_t height, uint32_t colour) {
  const std::string path = testing::TempDir() + name;
  Ref<TSysBitmap> b = CreateSysBitmap(width, height, pfR8G8B8);
  b->FillRect({0, 0, width, height}, colour);
  EXPECT_TRUE(SaveBitmapToBmpFile(b.get(), Utf8ToU(path)));
  return path;
}

}  // namespace overlaytest
