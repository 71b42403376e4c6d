/*
 * Drives the 3D renderer against real SDL windows on an Xvfb display. One test presents a
 * two-colour frame and reads the pixels back from the screen; the other creates textures from
 * several threads that stay alive together, while the main thread keeps drawing. Both build
 * window, engine, device and renderer in that order, and let go of the renderer and device before
 * destroying the window they draw to.
 */
#include <SDL2/SDL.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "RenderTestSupport.h"
#include "common/XvfbServer.h"

namespace qeltest {
namespace {

TEST(WindowRendererX11, PresentedFrameReachesTheWindowTopUp) {
  const std::string& display = XvfbServer::Display();
  if (display.empty()) GTEST_FAIL() << "no Xvfb";
  setenv("SDL_VIDEODRIVER", "x11", 1);
  constexpr int kW = 64, kH = 48;
  void* window = plat::gpu::CreateSdlGlWindow("render test", kW, kH);
  ASSERT_TRUE(window);
  {
    Ref<T3DEngine> engine = Create3DEngineHook();
    auto device = MakeRef<TDrawDevice>(plat::gpu::HandleOfSdlWindow(window));
    device->SetBounds({0, 0, kW, kH}, {0, 0}, 0);
    Ref<T3DRenderer> renderer = engine->CreateRenderer(device.get(), 0);
    ASSERT_TRUE(renderer);
    for (int frame = 0; frame < 3; ++frame) {
      ASSERT_TRUE(renderer->BeginScene());
      renderer->SetViewport({0, 0, kW, kH}, 0, 1);
      const TRect all{0, 0, kW, kH}, topLeft{0, 0, kW / 2, kH / 2};
      renderer->Clear(std::span(&all, 1), 1, 0xFF2040C0);
      // Red covers only the top left quarter, so a frame flipped in either direction puts it under
      // a different sample point.
      renderer->Clear(std::span(&topLeft, 1), 1, 0xFFFF0000);
      renderer->EndScene();
      EXPECT_TRUE(renderer->Present(all, 0, all, 0, 1));
      SDL_PumpEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(renderer->IsDeviceLost());
    int x = 0, y = 0;
    SDL_GetWindowPosition(static_cast<SDL_Window*>(window), &x, &y);
    const std::vector<uint8_t> px = ScreenPixels(display, x, y, kW, kH);
    ASSERT_FALSE(px.empty());
    auto at = [&](int cx, int cy) {
      // Three bytes per pixel in rows from the top: (4, 4) is at (4 * 64 + 4) * 3 = 780. The
      // result has no alpha, unlike the colours given to Clear.
      const uint8_t* p = &px[size_t(cy * kW + cx) * 3];
      return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    EXPECT_EQ(at(4, 4), 0xFF0000u);
    EXPECT_EQ(at(kW - 4, kH - 4), 0x2040C0u);
    EXPECT_EQ(at(kW - 4, 4), 0x2040C0u);
    renderer.reset();
    device.reset();
  }
  plat::gpu::DestroySdlGlWindow(window);
}


// A window's device keeps only a few GL contexts ready for other threads: more threads than that,
// alive at once, still each get one as long as the UI thread uses the device in between.
TEST(WindowRendererThreaded, MoreThreadsThanReadyContextsEachGetOne) {
  if (XvfbServer::Display().empty()) GTEST_FAIL() << "no Xvfb";
  setenv("SDL_VIDEODRIVER", "x11", 1);
  constexpr int kW = 32, kH = 32, kThreads = 7;
  void* window = plat::gpu::CreateSdlGlWindow("render threads", kW, kH);
  ASSERT_TRUE(window);
  {
    Ref<T3DEngine> engine = Create3DEngineHook();
    auto device = MakeRef<TDrawDevice>(plat::gpu::HandleOfSdlWindow(window));
    device->SetBounds({0, 0, kW, kH}, {0, 0}, 0);
    Ref<T3DRenderer> renderer = engine->CreateRenderer(device.get(), 0);
    ASSERT_TRUE(renderer);
    // Sized up front, so each thread writes its own element and the vector never reallocates under
    // them.
    std::vector<Ref<T3DTexture>> made(kThreads);
    std::atomic<int> done{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        made[size_t(i)] = renderer->CreateTexture(0, {16, 16}, {16, 16}, false);
        // Counted only once the texture is stored; the main thread waits for i + 1 before it draws
        // and starts the next thread, so creations never overlap.
        ++done;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        made[size_t(i)].reset();
      });
      while (done < i + 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const TRect all{0, 0, kW, kH};
      ASSERT_TRUE(renderer->BeginScene());
      renderer->Clear(std::span(&all, 1), 1, 0xFF000000);
      renderer->EndScene();
    }
    // Checked before release is set, because each thread drops its own texture as soon as it sees
    // the flag.
    for (int i = 0; i < kThreads; ++i) {
      auto* t = As<TDX11Texture>(made[size_t(i)].get());
      EXPECT_TRUE(t && t->Texture2D) << "thread " << i;
    }
    release = true;
    for (auto& t : threads) t.join();
    renderer.reset();
    device.reset();
  }
  plat::gpu::DestroySdlGlWindow(window);
}

}  // namespace
}  // namespace qeltest
