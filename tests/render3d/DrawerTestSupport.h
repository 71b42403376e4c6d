// A drawing manager on an off-screen screen of 64 x 64 pixels, frames rendered off screen, and a
// view that covers the whole screen.
#pragma once

#include "RenderTestSupport.h"
#include "render3d/DrawManager3D3.h"

namespace qeltest {

inline constexpr int kDrawerSize = 64;

class DrawerSuite : public VideoSuite {
 protected:
  explicit DrawerSuite(int size = kDrawerSize) : size_(size) {}

  void SetUp() override {
    if (!Is3DEngineAvailableHook()) GTEST_FAIL() << "no GPU device";
    MakeOffscreenScreen(size_, device, screen);
    if (HasFatalFailure()) return;
    drawer = MakeRef<T3DDrawer>(screen.get());
    drawer->LoadShaders();
    drawer->OffScreen = 1;
    view.Viewport = {0, 0, size_, size_};
    view.DrawRect = {0, 0, float(size_), float(size_)};
    view.DrawSize = {float(size_), float(size_)};
  }

  void TearDown() override {
    drawer.reset();
    screen.reset();
    device.reset();
  }

  Ref<TRendererDevice> device;
  Ref<T3DScreen> screen;
  Ref<T3DDrawer> drawer;
  TViewSettings view{};
  int size_;
};

}  // namespace qeltest
