// Shadows drawn on the GPU off screen: where they land for a distance and an angle, and how a
// normalised rectangle shadow stretches back to its box.
#include <gtest/gtest.h>

#include <functional>

#include "render3d/DrawerTestSupport.h"
#include "slides/GeneratorTestHost.h"
#include "slides/ShadowGenerator2.h"

namespace {

using namespace qel;

constexpr int kSize = 64;

class TDrawCall : public TDrawItem {
  QEL_CLASS(TDrawCall, TDrawItem)

 public:
  void Draw(T3DDrawer* d) override {
    d->Screen->Clear(0xFFFFFFFF, false);
    OnDraw(d);
  }
  std::function<void(T3DDrawer*)> OnDraw;
};

class ShadowDrawTest : public qeltest::DrawerSuite {
 protected:
  ShadowDrawTest() : DrawerSuite(kSize) {}

  Ref<TDirectBitmap> Render(const std::function<void(T3DDrawer*)>& draw, const char* png) {
    Ref<TDrawCall> item = MakeRef<TDrawCall>();
    item->OnDraw = draw;
    EXPECT_TRUE(drawer->DrawWithView(item.get(), view));
    Ref<TDirectBitmap> b = MakeRef<TDirectBitmap>(kSize, kSize, pfA8R8G8B8);
    EXPECT_TRUE(drawer->ReadBack(b.get()));
    qeltest::WritePng(*b, png);
    return b;
  }

  // How far the row's pixels are pulled from white towards the shadow colour, summed, and where
  // their middle lies.
  static double RowCentre(const TDirectBitmap& b, int y) {
    double sum = 0, at = 0;
    for (int x = 0; x < kSize; x++) {
      const double w = 255 - (qeltest::PixelOf(b, x, y) >> 8 & 255);  // green falls under red
      sum += w;
      at += w * x;
    }
    return sum > 0 ? at / sum : -1;
  }

  qeltest::GeneratorTestHost files;
};

TEST_F(ShadowDrawTest, ObjectShadowLandsAtItsDistanceAndAngle) {
  // A 20 x 20 opaque square at (20, 20); blur 2 (pad 8) and a distance of 10 % of a base of 100.
  Ref<TSysBitmap> square = CreateSysBitmap(20, 20, pfA8R8G8B8);
  square->FillRect(square->BoundsRect(), 0xFF000000);
  files.Add(u"square.png", square);
  Ref<TImage> picture = TFileAccessor::GetImage(files.Accessor.get(), u"square.png");
  TShadowParams p;
  p.SetRect(0, 0, 20, 20);
  p.SetSize(2);
  Ref<TShadow> shadow = CreateObjectShadow(picture.get(), u"square.png", p, 1, files.Accessor.get());
  ASSERT_NE(shadow->Image, nullptr);
  EXPECT_EQ(shadow->Image->Params.Size.X, 36);
  shadow->DistanceBase = 100;
  const TFColor red{0, 0, 255};
  for (double angle : {0.0, 90.0}) {
    Ref<TDirectBitmap> b = Render(
        [&](T3DDrawer* d) { shadow->Draw(d, {20, 20, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, 10, angle, 100, red); },
        angle == 0 ? "shadow-object-0" : "shadow-object-90");
    // The middle of the square's shadow moves from (30, 30) to (40, 30) or (30, 40).
    const int row = angle == 0 ? 30 : 40;
    EXPECT_NEAR(RowCentre(*b, row), angle == 0 ? 40 : 30, 0.75) << angle;
    const uint32_t centre = qeltest::PixelOf(*b, angle == 0 ? 40 : 30, row);
    EXPECT_GE(centre >> 16 & 255, 0xF0) << std::hex << centre;  // red over white keeps red
    EXPECT_LE(centre >> 8 & 255, 0x20) << std::hex << centre;
    EXPECT_EQ(qeltest::PixelOf(*b, 2, 2), 0xFFFFFFFFu);
  }
  // Nothing at all without opacity.
  Ref<TDirectBitmap> none =
      Render([&](T3DDrawer* d) { shadow->Draw(d, {20, 20, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, 10, 0, 0, red); }, "shadow-none");
  EXPECT_EQ(qeltest::PixelOf(*none, 40, 30), 0xFFFFFFFFu);
}

TEST_F(ShadowDrawTest, NormalisedRectangleStretchesToItsBox) {
  // A 40 x 20 box at (12, 22): its axes span the whole box, the shadow's picture is about
  // 40,000 pixels and comes back to the box's size.
  TShadowParams p;
  p.SetRect(0, 0, 40, 20);
  p.SetSize(4);
  Ref<TShadow> shadow = CreateRectShadow(p, files.Accessor.get());
  ASSERT_NE(shadow->Image, nullptr);
  EXPECT_GT(shadow->Image->Params.Size.X, 280);
  const TFColor black{0, 0, 0};
  Ref<TDirectBitmap> b = Render(
      [&](T3DDrawer* d) { shadow->Draw(d, {12, 22, 0}, {0, 0}, {40, 0, 0}, {0, 20, 0}, 0, 0, 100, black); },
      "shadow-rect-normalised");
  EXPECT_NEAR(RowCentre(*b, 32), 32, 0.75);
  EXPECT_LE(qeltest::PixelOf(*b, 32, 32) & 255, 0x10u);
  EXPECT_LE(qeltest::PixelOf(*b, 14, 32) & 255, 0x60u);
  EXPECT_EQ(qeltest::PixelOf(*b, 2, 2), 0xFFFFFFFFu);
  EXPECT_EQ(qeltest::PixelOf(*b, 32, 60), 0xFFFFFFFFu);
}

}  // namespace
