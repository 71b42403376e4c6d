// An off-screen renderer for the tests, quads drawn in pixel coordinates, the picture read back,
// and PNG files of what was drawn (under /tmp/qel-render3d) to look at.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/LogCapture.h"
#include "common/ReviewFolder.h"
#include "foundation/zuLog.h"
#include "qelfx/PngFile.h"
#include "imaging/SysBitmap.h"
#include "platform/win/win.h"
#include "render3d/DX11Wrapper.h"
#include "render3d/Dev3DApp2.h"

namespace qeltest {

using namespace qel;

inline uint32_t PixelOf(const TDirectBitmap& b, int x, int y) {
  const TFColorA c = b.ColorARows[size_t(y)][size_t(x)];
  return uint32_t(c.A) << 24 | uint32_t(c.R) << 16 | uint32_t(c.G) << 8 | c.B;
}

// Writes an A8R8G8B8 bitmap as an RGBA PNG into the review folder.
inline void WritePng(const TDirectBitmap& b, const std::string& name) {
  const std::string dir = ReviewFolder("qel-render3d");
  std::string rgba;
  rgba.reserve(size_t(b.Width) * size_t(b.Height) * 4);
  for (int y = 0; y < b.Height; ++y)
    for (int x = 0; x < b.Width; ++x) {
      const uint32_t p = PixelOf(b, x, y);
      rgba += {char(p >> 16), char(p >> 8), char(p), char(p >> 24)};
    }
  qelfx::WritePngFile(dir + name + ".png", b.Width, b.Height, 4, rgba);
}

// Pixel coordinates (origin top left, y down) to clip space, as a row-vector matrix.
inline void PixelProjection(float m[4][4], int width, int height) {
  const float p[4][4] = {{2.0f / width, 0, 0, 0}, {0, -2.0f / height, 0, 0}, {0, 0, 1, 0}, {-1, 1, 0, 1}};
  std::memcpy(m, p, sizeof p);
}

inline void QuadVertices(TVertexParams v[6], float x0, float y0, float x1, float y1, float u0 = 0, float v0 = 0,
                         float u1 = 1, float v1 = 1, uint32_t color = 0xFFFFFFFF) {
  const float c[6][4] = {{x0, y0, u0, v0}, {x0, y1, u0, v1}, {x1, y1, u1, v1},
                         {x0, y0, u0, v0}, {x1, y1, u1, v1}, {x1, y0, u1, v0}};
  for (int i = 0; i < 6; ++i) {
    v[i] = TVertexParams{};
    v[i].X = c[i][0];
    v[i].Y = c[i][1];
    v[i].TexCoord[0] = c[i][2];
    v[i].TexCoord[1] = c[i][3];
    v[i].Color = color;
  }
}

// A colour cube of 32 entries a side (red along x, green along y, blue along z), the identity or
// its inverse, filtered linearly; its entries in x, y, z order go to `entries` when given.
inline Ref<T3DTexture> MakeColourCube(T3DRenderer& renderer, bool inverse, std::vector<uint32_t>* entries = nullptr) {
  constexpr int n = 32;
  Ref<T3DTexture> cube = renderer.CreateVolumeTexture(n, n, n);
  auto* surface = static_cast<TVolumeSurface*>(cube->GetSurface(0));
  Ref<TBitmap> box = surface->LockBox(0, 0, 0, 0, n, n, n);
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        auto q = [&](int i) { return uint8_t(inverse ? 255 - std::lround(i * 255.0 / 31) : std::lround(i * 255.0 / 31)); };
        static_cast<TSysBitmap*>(box.get())->Row32(z * n + y)[x] = {q(z), q(y), q(x), 255};
        if (entries) entries->push_back(0xFF000000u | uint32_t(q(x)) << 16 | uint32_t(q(y)) << 8 | q(z));
      }
  EXPECT_TRUE(surface->UnlockBox(0, box));
  cube->SetAddressMode(1, 1);
  cube->SetFilter(1);
  return cube;
}

class OffscreenRenderer : public ::testing::Test {
 protected:
  static constexpr int kSize = 64;

  void SetUp() override {
    if (!Is3DEngineAvailableHook()) GTEST_FAIL() << "no GPU device";
    engine = Create3DEngineHook();
    device = engine->CreateOffscreenDevice(kSize, kSize);
    renderer = Ref<TDX11Renderer>::Adopt(static_cast<TDX11Renderer*>(engine->CreateRenderer(device.get(), 0).Detach()));
    ASSERT_TRUE(renderer);
    ASSERT_TRUE(renderer->BeginScene());
    ASSERT_TRUE(renderer->SetViewport({0, 0, kSize, kSize}, 0, 1));
    float m[4][4];
    PixelProjection(m, kSize, kSize);
    float id[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    renderer->SetTransform(0, id);
    renderer->SetTransform(1, id);
    ASSERT_TRUE(renderer->SetTransform(2, m));
    list = renderer->CreateVertexList(0, 0, 0);
  }

  void TearDown() override {
    list.reset();
    renderer.reset();
    device.reset();
    engine.reset();
  }

  // A texture of the format filled through Lock and Unlock from A8R8G8B8 pixels, row by row.
  Ref<T3DTexture> MakeTexture(uint8_t format, int w, int h, const std::vector<uint32_t>& pixels) {
    Ref<T3DTexture> t = renderer->CreateTexture(format, {w, h}, {w, h}, false);
    Ref<TBitmap> locked = t->GetSurface(0)->Lock({0, 0, w, h}, false);
    EXPECT_TRUE(locked);
    if (!locked) return t;
    auto src = MakeRef<TDirectBitmap>(w, h, pfA8R8G8B8);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t p = pixels[size_t(y * w + x)];
        src->ColorARows[size_t(y)][size_t(x)] = {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24)};
      }
    static_cast<TSysBitmap*>(locked.get())->CopyRect({0, 0, w, h}, src.get(), {0, 0}, 0);
    EXPECT_TRUE(t->GetSurface(0)->Unlock(locked));
    EXPECT_FALSE(locked);
    return t;
  }

  void DrawQuad(T3DTexture* texture, TDrawOperator* shader, float x0, float y0, float x1, float y1, float u0 = 0,
                float v0 = 0, float u1 = 1, float v1 = 1, uint32_t color = 0xFFFFFFFF) {
    TVertexParams v[6];
    QuadVertices(v, x0, y0, x1, y1, u0, v0, u1, v1, color);
    ASSERT_TRUE(list->SetPrimitives(0, 2, 3));
    ASSERT_TRUE(list->SetVertices(0, v, 0, 6));
    T3DTexture* textures[] = {texture};
    ASSERT_TRUE(renderer->Draw(std::span(textures, texture ? 1 : 0), texture ? 1 : 0, list.get(), shader));
  }

  Ref<TDirectBitmap> ReadBack(const std::string& pngName = {}) {
    renderer->EndScene();
    auto b = MakeRef<TDirectBitmap>(kSize, kSize, pfA8R8G8B8);
    T3DSurface* back = nullptr;
    EXPECT_TRUE(renderer->GetDefaultRenderTarget(back));
    EXPECT_TRUE(back->ReadPixels(b.get()));
    if (!pngName.empty()) WritePng(*b, pngName);
    renderer->BeginScene();
    return b;
  }

  Ref<TDrawOperator> Shader(const TByteString& code, uint8_t blend, int params = 0) {
    return renderer->CreatePixelShader(code, blend, params);
  }

  Ref<T3DEngine> engine;
  Ref<TRendererDevice> device;
  Ref<TDX11Renderer> renderer;
  Ref<T3DVertexList> list;
};

// Suites that draw through a scene owner on an off-screen device. The engine reads monitors
// through the video driver: what the suite starts it stops, so that later suites may choose
// another driver.
class VideoSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startedVideo = plat::VideoDriver().empty() && plat::VideoInit(); }
  static void TearDownTestSuite() {
    if (!startedVideo) return;
    plat::VideoQuit();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    startedVideo = false;
  }

  // The screen's window-sized target read back (and written to a PNG when named).
  static Ref<TDirectBitmap> ReadBackScreen(T3DScreen& screen, int size, const std::string& png = {}) {
    auto b = MakeRef<TDirectBitmap>(size, size, pfA8R8G8B8);
    T3DSurface* back = nullptr;
    EXPECT_TRUE(screen.Renderer->GetDefaultRenderTarget(back));
    EXPECT_TRUE(back && back->ReadPixels(b.get()));
    if (!png.empty()) WritePng(*b, png);
    return b;
  }

  static inline bool startedVideo = false;
};

// A scene owner on an off-screen device of size x size; the screen can render.
inline void MakeOffscreenScreen(int size, Ref<TRendererDevice>& device, Ref<T3DScreen>& screen) {
  ASSERT_TRUE(Get3DEngine());
  device = Get3DEngine()->CreateOffscreenDevice(size, size);
  screen = MakeRef<T3DScreen>();
  screen->SetDrawDevice(device.get());
  ASSERT_TRUE(screen->CanRender());
}

// The screen's pixels of a rectangle, read from the X server as R, G, B bytes.
inline std::vector<uint8_t> ScreenPixels(const std::string& display, int x, int y, int w, int h) {
  const std::string cmd = "import -display " + display + " -window root -crop " + std::to_string(w) + "x" +
                          std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y) +
                          " +repage -depth 8 rgb:- 2>/dev/null";
  std::vector<uint8_t> out(size_t(w) * size_t(h) * 3);
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  const size_t n = std::fread(out.data(), 1, out.size(), p);
  pclose(p);
  if (n != out.size()) out.clear();
  return out;
}

}  // namespace qeltest
