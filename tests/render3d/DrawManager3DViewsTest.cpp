// Masked views, motion blur and layers of the drawing manager, drawn off screen, with pictures
// under /tmp/qel-render3d.
#include <cstdlib>
#include <functional>

#include "DrawerTestSupport.h"
#include "render3d/DrawManager3DViews.h"

namespace qeltest {
namespace {

constexpr int kSize = kDrawerSize;

class TFnItem : public TDrawItem {
  QEL_CLASS(TFnItem, TDrawItem)
  explicit TFnItem(std::function<void(T3DDrawer*)> fn) : Fn(std::move(fn)) {}
  std::function<void(T3DDrawer*)> Fn;
  void Draw(T3DDrawer* d) override { Fn(d); }
};

// One that also covers the screen around its view.
class TOutsideItem : public TFnItem {
  QEL_CLASS(TOutsideItem, TFnItem)
  using TFnItem::TFnItem;
  bool DrawOutsideRect() override { return true; }
};

// Opaque boxes; none draws nothing.
std::function<void(T3DDrawer*)> Boxes(std::vector<std::pair<TRect, uint32_t>> boxes) {
  return [boxes](T3DDrawer* d) {
    for (auto& [r, c] : boxes) {
      TBoxDrawParams b;
      b.Color1 = c;
      b.Width = float(r.Right - r.Left);
      b.Height = float(r.Bottom - r.Top);
      d->DrawBox({float(r.Left), float(r.Top), 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, b);
    }
  };
}

int Channel(uint32_t p, int shift) { return int(p >> shift & 255); }

class DrawViews : public DrawerSuite {
 protected:
  // One frame over opaque black, drawn by fn.
  Ref<TDirectBitmap> Frame(std::function<void(T3DDrawer*)> fn, const std::string& png) {
    auto root = MakeRef<TFnItem>([fn](T3DDrawer* d) {
      d->Screen->Clear(0xFF000000, false);
      fn(d);
    });
    EXPECT_TRUE(drawer->DrawWithView(root.get(), view));
    auto b = MakeRef<TDirectBitmap>(kSize, kSize, pfA8R8G8B8);
    EXPECT_TRUE(drawer->ReadBack(b.get()));
    if (!png.empty()) WritePng(*b, png);
    EXPECT_EQ(screen->DrawNesting, 0);
    return b;
  }
};

TEST_F(DrawViews, StencilBrightnessIsTheContentsCoverage) {
  auto content = MakeRef<TFnItem>(Boxes({{{0, 0, kSize, kSize}, 0xFFFF0000}}));
  const struct {
    const char* name;
    std::vector<std::pair<TRect, uint32_t>> stencil;
    int32_t maskMode;
    float opacity;
    int red;
  } cases[] = {
      {"grey", {{{0, 0, kSize, kSize}, 0xFF808080}}, 0, 100, 128},
      {"white", {{{0, 0, kSize, kSize}, 0xFFFFFFFF}}, 0, 100, 255},
      {"white_half_opacity", {{{0, 0, kSize, kSize}, 0xFFFFFFFF}}, 0, 50, 128},
      {"none", {}, 0, 100, 0},  // the stencil target starts opaque black: nothing shows
      // A negative mode starts from the flat normal (0.5, 0.5, 1): full coverage, tinted to
      // 0.625 red by its colour.
      {"negative_mode", {}, -1, 100, 160},
  };
  for (const auto& c : cases) {
    auto stencil = MakeRef<TFnItem>(Boxes(c.stencil));
    auto b = Frame([&](T3DDrawer* d) { d->DrawView(stencil.get(), content.get(), nullptr, c.opacity, c.maskMode, {0, 0}); },
                   std::string("views_stencil_") + c.name);
    const uint32_t p = PixelOf(*b, 32, 32);
    EXPECT_NEAR(Channel(p, 16), c.red, 2) << c.name;
    EXPECT_EQ(Channel(p, 8), 0) << c.name;
  }
}

TEST_F(DrawViews, AFlatNormalMapLeavesTheContentInPlace) {
  auto content = MakeRef<TFnItem>(Boxes({{{16, 16, 48, 48}, 0xFFFF0000}}));
  auto flat = MakeRef<TFnItem>(Boxes({}));  // the stencil keeps its flat-normal clear colour
  for (int32_t mode : {1, 7})
    for (TFlatVector shift : {TFlatVector{0, 0}, TFlatVector{6, 6}}) {
      auto b = Frame([&](T3DDrawer* d) { d->DrawView(flat.get(), content.get(), nullptr, 100, mode, shift); },
                     "views_flat_normal");
      for (int y = 12; y < 52; ++y)
        for (int x = 12; x < 52; ++x) {
          const bool inside = x >= 16 && x < 48 && y >= 16 && y < 48;
          // 0x80 is a hair above the middle: a displaced view may move by a hundredth of a pixel.
          EXPECT_NEAR(Channel(PixelOf(*b, x, y), 16), inside ? 255 : 0, 8) << mode << " " << shift.X << " " << x << "," << y;
        }
    }
}

TEST_F(DrawViews, MotionBlurOfIdenticalFramesIsTheFrame) {
  const auto scene = Boxes({{{4, 4, 30, 30}, 0xFFFF0000}, {{20, 20, 60, 44}, 0xFF3080C0}, {{8, 40, 24, 60}, 0xFF7F7F7F}});
  auto plain = Frame(scene, "views_motion_plain");
  // The accumulation target holds 0..1: exposures from samples - 1 up keep the running sum in it.
  for (auto [samples, exposure] : {std::pair{2, 2.0}, {5, 4.0}, {5, 5.0}}) {
    auto blurred = Frame(
        [&](T3DDrawer* d) {
          d->BeginMotionBlur();
          for (const TMotionBlurStep& step : MotionBlurSchedule(samples, 1.0, exposure)) {
            d->Screen->Clear(0xFF000000, false);
            scene(d);
            d->AccumulateMotionBlur(step.A, step.B);
          }
          d->EndMotionBlur();
        },
        "views_motion_blurred");
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x)
        for (int s : {0, 8, 16})
          ASSERT_NEAR(Channel(PixelOf(*blurred, x, y), s), Channel(PixelOf(*plain, x, y), s), 1)
              << samples << " " << exposure << " " << x << "," << y;
  }
  // Ended right after it began, the single rendering shows as it is.
  auto single = Frame(
      [&](T3DDrawer* d) {
        d->BeginMotionBlur();
        scene(d);
        d->EndMotionBlur();
      },
      "views_motion_single");
  EXPECT_EQ(PixelOf(*single, 10, 10), PixelOf(*plain, 10, 10));
  EXPECT_EQ(PixelOf(*single, 40, 30), PixelOf(*plain, 40, 30));
  EXPECT_FALSE(drawer->MotionAccumulation);
  EXPECT_FALSE(drawer->MotionPrevious);
}

TEST_F(DrawViews, EachMotionRenderingStartsFromAClearFrame) {
  // A slide without a background of its own: a box that moves between the two renderings is
  // counted once at each place, not once more where an earlier rendering left it.
  auto b = Frame(
      [&](T3DDrawer* d) {
        d->BeginMotionBlur();
        int32_t i = 0;
        for (const TMotionBlurStep& step : MotionBlurSchedule(2, 1.0, 2.0)) {
          Boxes({{{i * 32, 0, i * 32 + 16, 16}, 0xFFFF0000}})(d);
          d->AccumulateMotionBlur(step.A, step.B);
          ++i;
        }
        d->EndMotionBlur();
      },
      "views_motion_moving");
  EXPECT_NEAR(Channel(PixelOf(*b, 8, 8), 16), 128, 2);
  EXPECT_NEAR(Channel(PixelOf(*b, 40, 8), 16), 128, 2);
  EXPECT_EQ(PixelOf(*b, 24, 8), 0xFF000000u);
}

TEST(DrawViewsPlan, MotionBlurScheduleAveragesTheSamples) {
  const auto steps = MotionBlurSchedule(4, 2.0, 2.0);
  ASSERT_EQ(steps.size(), 4u);
  double weight = 0;  // what one rendering contributes to the end result
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_DOUBLE_EQ(steps[i].Offset, 0.5 * double(i));
    EXPECT_DOUBLE_EQ(steps[i].A, 0.5);
    weight = (weight + steps[i].A) * steps[i].B;
  }
  EXPECT_DOUBLE_EQ(steps.back().B, 0.5);
  EXPECT_DOUBLE_EQ(weight, 1.0);
  for (auto [samples, shutter, exposure] : {std::tuple{1, 1.0, 1.0}, {4, 0.0, 1.0}, {4, 1.0, 0.0}, {4, 1.0, -1.0}})
    EXPECT_TRUE(MotionBlurSchedule(samples, shutter, exposure).empty()) << samples << " " << shutter << " " << exposure;
}

TEST_F(DrawViews, ALayerDrawsBackAtItsOpacity) {
  for (auto [opacity, red] : {std::pair{uint8_t(128), 128}, {uint8_t(255), 255}, {uint8_t(0), 0}}) {
    auto b = Frame(
        [&](T3DDrawer* d) {
          Ref<TRenderTargetTexture> layer = d->BeginLayer();
          Boxes({{{8, 8, 40, 40}, 0xFFFF0000}})(d);
          d->EndLayer();
          const uint8_t before = layer->Opacity;
          TRenderTargetTexture* t = layer.get();
          d->DrawLayer(std::move(layer), opacity, view);
          EXPECT_EQ(t->Opacity, before);
          EXPECT_EQ(t->Pool, nullptr);  // back in pool A's free list
        },
        "views_layer");
    EXPECT_NEAR(Channel(PixelOf(*b, 20, 20), 16), red, 2) << int(opacity);
    EXPECT_EQ(PixelOf(*b, 50, 50), 0xFF000000u) << int(opacity);
  }
}

TEST_F(DrawViews, AFlatDisplacementOfAPartViewLooksLikeTheContentDrawnPlainly) {
  // A view on part of the screen, its content also covering the screen around it.
  auto content = MakeRef<TOutsideItem>(
      Boxes({{{0, 0, kSize, kSize}, 0xFFFF0000}, {{20, 20, 28, 28}, 0xFF00FF00}, {{4, 4, 8, 8}, 0xFF0000FF}}));
  auto flat = MakeRef<TFnItem>(Boxes({}));
  view.DrawRect = {16, 16, 48, 48};
  auto plain = Frame([&](T3DDrawer* d) { content->Draw(d); }, "views_outside_plain");
  auto shown = Frame([&](T3DDrawer* d) { d->DrawView(flat.get(), content.get(), nullptr, 100, 1, {0, 0}); },
                     "views_outside");
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x)
      for (int s : {0, 8, 16})
        ASSERT_NEAR(Channel(PixelOf(*shown, x, y), s), Channel(PixelOf(*plain, x, y), s), 3) << x << "," << y;
}

}  // namespace
}  // namespace qeltest
