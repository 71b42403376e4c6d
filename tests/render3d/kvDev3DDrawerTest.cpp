// The GPU form drawer on a private X server: a drawn form paints an image through it, dirty
// rectangles are drawn again in the next frame, and the plain drawer takes over where the GPU is
// switched off or not available.
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "RenderTestSupport.h"
#include "app/AppTestSupport.h"
#include "app/winDrawers.h"
#include "app/winForms.h"
#include "common/XvfbServer.h"
#include "render3d/kvDev3DDrawer.h"

namespace qeltest {
namespace {

// The screen's pixels of a rectangle, as 0xRRGGBB.
std::vector<uint32_t> ShownPixels(int x, int y, int w, int h) {
  const std::vector<uint8_t> raw = ScreenPixels(XvfbServer::Display(), x, y, w, h);
  std::vector<uint32_t> out;
  for (size_t i = 0; i + 2 < raw.size(); i += 3) out.push_back(uint32_t(raw[i]) << 16 | uint32_t(raw[i + 1]) << 8 | raw[i + 2]);
  return out;
}

// A 40 x 30 picture: red on the left, green on the right.
Ref<TImage> Picture() {
  auto b = MakeRef<TDirectBitmap>(40, 30, pfA8R8G8B8);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      b->ColorARows[size_t(y)][size_t(x)] = x < 20 ? TFColorA{0, 0, 255, 255} : TFColorA{0, 255, 0, 255};
  return ImageFromBitmap(std::move(b), u"halves");
}

class TPictureForm : public TDrawForm {
  QEL_CLASS(TPictureForm, TDrawForm)
  explicit TPictureForm(bool accelerated) : TDrawForm(accelerated), Image(Picture()) {}
  void Paint(TDevDrawSurface* s) override {
    s->FillRect({0, 0, s->Drawer->Size.X, s->Drawer->Size.Y}, 0xFF203040);
    TDrawParams params;
    params.Origin = {20, 10};
    s->DrawImage(Image.get(), {0, 0, s->Drawer->Size.X, s->Drawer->Size.Y}, params);
    ++Paints;
  }
  Ref<TImage> Image;
  int Paints = 0;
};

class Dev3DDrawerX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (XvfbServer::Display().empty()) GTEST_FAIL() << "Xvfb is not available";
    if (!Is3DEngineAvailableHook()) GTEST_FAIL() << "no GPU device";
    ASSERT_TRUE(plat::VideoInit("x11"));
    app = std::make_unique<apptest::AppHolder>();
  }
  void TearDown() override {
    app.reset();
    if (!XvfbServer::Display().empty()) ASSERT_TRUE(plat::VideoInit("offscreen"));
  }
  void Pump(int ms) {
    for (int i = 0; i < ms / 5; ++i) {
      (*app)->ProcessMessages(0, 0);
      SDL_Delay(5);
    }
  }
  TPictureForm* Show(bool accelerated) {
    auto* form = new TPictureForm(accelerated);
    form->SetBorderStyle(0);
    form->SetBounds({50, 40, 150, 120});
    form->SetVisible(true);
    Pump(400);
    return form;
  }
  // Closing frees the form.
  void Close(TPictureForm* form) {
    As<TWinFormController>(form->Controller())->Perform(0x0010, 0, 0);
    Pump(50);
  }

  std::unique_ptr<apptest::AppHolder> app;
};

// The screen needs the video system for its monitor.
class Dev3DDrawerFill : public VideoSuite {};

TEST_F(Dev3DDrawerFill, ClearsOnlyForAnOpaqueFillOfTheWholeDrawerAndBlendsOtherwise) {
  if (!Is3DEngineAvailableHook()) GTEST_FAIL() << "no GPU device";
  ASSERT_TRUE(Get3DEngine());
  constexpr int kSize = 64;
  Ref<TRendererDevice> device = Get3DEngine()->CreateOffscreenDevice(kSize, kSize);
  auto drawer = MakeRef<TDev3DDrawer>(device);
  drawer->Init(0, {0, 0, kSize, kSize});
  ASSERT_TRUE(drawer->Screen->CanRender());
  auto frame = [&](const std::vector<std::pair<TRect, uint32_t>>& fills) {
    drawer->BeginDraw({0, 0, kSize, kSize});
    for (const auto& [rect, colour] : fills) drawer->FillRect(rect, colour);
    TRect dirty;
    drawer->EndDraw(dirty);
    auto b = MakeRef<TDirectBitmap>(kSize, kSize, pfA8R8G8B8);
    T3DSurface* back = nullptr;
    EXPECT_TRUE(drawer->Screen->Renderer->GetDefaultRenderTarget(back));
    EXPECT_TRUE(back && back->ReadPixels(b.get()));
    return b;
  };
  const TRect all{0, 0, kSize, kSize}, beyond{-5, -5, kSize + 5, kSize + 5}, part{10, 10, 20, 20};
  struct Case {
    const char* Name;
    std::vector<std::pair<TRect, uint32_t>> Fills;
    uint32_t Inside, Outside;  // at (15, 15) and at (40, 40)
  };
  const Case cases[] = {
      {"opaque over everything clears", {{beyond, 0xFF102030}}, 0xFF102030, 0xFF102030},
      {"alpha 0 draws nothing", {{all, 0xFF000000}, {all, 0x00FFFFFF}}, 0xFF000000, 0xFF000000},
      {"an opaque part", {{all, 0xFF000000}, {part, 0xFF00FF00}}, 0xFF00FF00, 0xFF000000},
      // A translucent fill of the whole drawer is a quad that blends, not a clear to its value.
      {"translucent over everything", {{all, 0xFF000000}, {all, 0x800000FF}}, 0xFF000080, 0xFF000080},
      {"translucent part", {{all, 0xFF000000}, {part, 0x80FF0000}}, 0xFF800000, 0xFF000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto b = frame(c.Fills);
    // Colour only: what blending leaves in the target's alpha is the blend state's business.
    auto near = [](uint32_t got, uint32_t want) {
      for (int shift : {0, 8, 16})
        if (std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > 1) return false;
      return true;
    };
    EXPECT_PRED2(near, PixelOf(*b, 15, 15), c.Inside);
    EXPECT_PRED2(near, PixelOf(*b, 40, 40), c.Outside);
  }
}

TEST_F(Dev3DDrawerX11, AFormPaintsAnImageThroughTheGpu) {
  TPictureForm* form = Show(true);
  EXPECT_TRUE(form->IsAccelerated());
  auto* drawer = As<TDev3DDrawer>(form->Surface()->Drawer.get());
  ASSERT_TRUE(drawer);
  EXPECT_TRUE(drawer->Screen->CanRender());
  EXPECT_EQ(drawer->Size, (TPoint{100, 80}));
  EXPECT_GE(form->Paints, 1);
  form->Surface()->Paint({0, 0, 100, 80});
  Pump(200);
  std::system(("import -display $DISPLAY -window root -crop 100x80+50+40 " + ReviewFolder("qel-render3d") +
               "gpu_form.png 2>/dev/null")
                  .c_str());
  const std::vector<uint32_t> shown = ShownPixels(50, 40, 100, 80);
  ASSERT_EQ(shown.size(), 100u * 80u);
  auto at = [&](int x, int y) { return shown[size_t(y * 100 + x)]; };
  EXPECT_EQ(at(5, 5), 0x203040u);
  EXPECT_EQ(at(25, 20), 0xFF0000u);
  EXPECT_EQ(at(55, 35), 0x00FF00u);
  EXPECT_EQ(at(61, 20), 0x203040u);
  EXPECT_EQ(at(30, 41), 0x203040u);
  Close(form);
}

TEST_F(Dev3DDrawerX11, DirtyRectanglesAreDrawnAgainInTheNextFrame) {
  TPictureForm* form = Show(true);
  auto* drawer = As<TDev3DDrawer>(form->Surface()->Drawer.get());
  ASSERT_TRUE(drawer);
  TRect out;
  // After a change of bounds the whole area keeps coming back dirty for two more frames.
  drawer->Init(drawer->Owner, {0, 0, 100, 80});
  drawer->BeginDraw({0, 0, 0, 0});
  drawer->EndDraw(out);
  for (int frame = 0; frame < 2; ++frame) {
    drawer->BeginDraw({0, 0, 0, 0});
    drawer->EndDraw(out);
    EXPECT_EQ(out, (TRect{0, 0, 100, 80})) << frame;
  }
  drawer->BeginDraw({0, 0, 0, 0});
  drawer->EndDraw(out);
  EXPECT_TRUE(out.Right <= out.Left || out.Bottom <= out.Top) << out.Left << " " << out.Right;
  // A rectangle dirty in frame N is dirty again in N + 1, not in N + 2.
  const TRect r{10, 10, 30, 20};
  const struct {
    bool Add;
    TRect Expected;
  } frames[] = {{true, r}, {false, r}, {false, {0, 0, 0, 0}}};
  for (const auto& f : frames) {
    drawer->BeginDraw({0, 0, 0, 0});
    if (f.Add) drawer->AddDirtyRect(r);
    drawer->EndDraw(out);
    if (f.Expected.Right > f.Expected.Left)
      EXPECT_EQ(out, f.Expected);
    else
      EXPECT_TRUE(out.Right <= out.Left || out.Bottom <= out.Top);
  }
  Close(form);
}

TEST_F(Dev3DDrawerX11, ThePlainDrawerServesWhereTheGpuIsOff) {
  // Switched off by the form's setting.
  TPictureForm* plain = Show(false);
  EXPECT_FALSE(plain->IsAccelerated());
  EXPECT_TRUE(As<TWinDevDrawer>(plain->Surface()->Drawer.get()));
  const std::vector<uint32_t> shown = ShownPixels(50, 40, 100, 80);
  ASSERT_EQ(shown.size(), 100u * 80u);
  const uint32_t red = shown[size_t(20 * 100 + 25)];  // through the plain drawer's colour path
  EXPECT_GE(red >> 16, 0xF0u);
  EXPECT_LE(red & 0xFFFF, 0x0202u);
  Close(plain);
  Pump(100);
  // No engine: asked for the GPU, the form still gets the plain drawer.
  const TIs3DEngineAvailableProc saved = Is3DEngineAvailableHook;
  Is3DEngineAvailableHook = [] { return false; };
  TPictureForm* fallback = Show(true);
  Is3DEngineAvailableHook = saved;
  EXPECT_FALSE(fallback->IsAccelerated());
  EXPECT_TRUE(As<TWinDevDrawer>(fallback->Surface()->Drawer.get()));
  EXPECT_GE(fallback->Paints, 1);
  Close(fallback);
}

}  // namespace
}  // namespace qeltest
