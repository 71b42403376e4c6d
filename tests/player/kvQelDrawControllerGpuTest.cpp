// The root item drawn on the GPU through the draw controller's drawer, off screen.
#include <gtest/gtest.h>

#include "PlayerTestSupport.h"
#include "render3d/DrawerTestSupport.h"

using namespace qel;

namespace {

constexpr int kSize = 128;

// A red slide A giving way to a green slide B through a 1 s cross-fade at 3 s; the 128 x 72 slide
// rectangle sits in the middle of the 128 x 128 screen.
class RootItemGpuTest : public qeltest::DrawerSuite {
 protected:
  RootItemGpuTest() : DrawerSuite(kSize) {}

  void SetUp() override {
    DrawerSuite::SetUp();
    if (HasFatalFailure()) return;
    producer->CurrentTiming = clock;
    producer->SetViewSize({kSize, 72}, 100, 100, false);
    for (int i = 0; i < 2; i++) {
      slides[i] = producer->ProduceSlide(i);
      slides[i]->EffectOut = i == 0 ? 1000 : 0;
      slides[i]->EffectIn = i == 1 ? 1000 : 0;
      slides[i]->Transition->Effect = MakeRef<TQelEffect>(kEffectDissolve);
      slides[i]->Transition->Duration = 1000;
    }
    controller = MakeRef<TQelDrawController>(screen.get());
    controller->EnsureDrawer();
    controller->Drawer->OffScreen = 1;
    root->View.Viewport = {0, 0, kSize, kSize};
    root->View.DrawRect = {0, 28, float(kSize), 100};
    root->HiderColor = {255, 0, 0};  // blue
  }

  void TearDown() override {
    controller.reset();
    DrawerSuite::TearDown();
  }

  Ref<TDirectBitmap> Frame(double t, const std::string& png) {
    clock->Value = t;
    EXPECT_TRUE(root->Prepare(slides, 2, nullptr));
    EXPECT_TRUE(controller->Draw(root.get(), root->View));
    auto b = MakeRef<TDirectBitmap>(kSize, kSize, pfA8R8G8B8);
    EXPECT_TRUE(controller->Drawer->ReadBack(b.get()));
    qeltest::WritePng(*b, png);
    return b;
  }

  static bool Near(uint32_t p, uint32_t q, int tolerance) {
    for (int s = 0; s < 32; s += 8)
      if (std::abs(int(p >> s & 255) - int(q >> s & 255)) > tolerance) return false;
    return true;
  }

  playertest::TestShow show{playertest::SolidShowText(2)};
  Ref<TSlideProducer> producer = MakeRef<TSlideProducer>(show.source, nullptr, nullptr);
  Ref<TTiming> clock = MakeRef<TTiming>();
  Ref<TDrawContainer> slides[2];
  Ref<TQelDrawController> controller;
  Ref<TRootItem> root = MakeRef<TRootItem>(true);
};

TEST_F(RootItemGpuTest, SlidesCrossFadeInsideHiderBars) {
  struct {
    double t;
    const char* png;
    uint32_t slide;
  } cases[] = {
      {1500, "root-slide-a", 0xFFFF0000},
      {3500, "root-crossfade-half", 0xFF808000},
      {4500, "root-slide-b", 0xFF00FF00},
  };
  for (const auto& c : cases) {
    auto b = Frame(c.t, c.png);
    for (auto [x, y] : {std::pair{1, 29}, {64, 64}, {126, 98}})
      EXPECT_TRUE(Near(qeltest::PixelOf(*b, x, y), c.slide, 2))
          << c.t << " at " << x << "," << y << ": " << std::hex << qeltest::PixelOf(*b, x, y);
    // The bars above and below the slide take the hider colour.
    for (auto [x, y] : {std::pair{64, 2}, {0, 27}, {64, 101}, {127, 127}})
      EXPECT_EQ(qeltest::PixelOf(*b, x, y), 0xFF0000FFu) << c.t << " at " << x << "," << y;
  }
}

}  // namespace
