/*
 * Checks how a box generator turns a fill, a frame and a radius into a cached view, and how that
 * view paints and answers hits. The tests build a generator through one helper, ask it for a view
 * of a given size, and read single pixels of the view's image. The style decides which pixel
 * format the image gets, so many tests check the format together with the pixels. A view holds no
 * image until GetImage is called, and it still needs its generator at that moment. Coordinates are
 * pixels of the view, with the right and bottom edges outside.
 */
#include "app/kvControlStylesUtils.h"

#include <gtest/gtest.h>

#include "StyleTestUtils.h"
#include "foundation/zuExceptions.h"
#include "imaging/kvPixelFormat.h"

using namespace qel;
using qeltest::PixelAt;

namespace {

Ref<TBoxGenerator> Box(TColor32 fone, TColor32 color, float frame, float radius, float scale = 1.0f) {
  auto g = MakeRef<TBoxGenerator>(scale);
  g->Fone = fone;
  g->Color = color;
  g->FrameWidth = frame;
  g->Radius = radius;
  return g;
}

struct HitCase {
  int32_t X, Y;
  bool Hit;
};

}  // namespace

TEST(BoxImages, RoundedBoxIsAntiAliasedAndCornersDoNotHit) {
  // Radius 2 leaves the corner pixels mostly outside the arc, so the image needs alpha and the hit
  // test can't simply accept the whole rectangle.
  auto g = Box(0xFF383838u, 0xFFF0F0F0u, 1, 2);  // [default] "def" of the dark scheme
  Ref<TStageView> v = g->GetView(85, 23);
  EXPECT_FALSE(v->WholeRectHit);
  TImage* image = v->GetImage();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetBitmap()->PixelFormat, pfA8R8G8B8);
  // The corner is partly covered, so the check allows a low alpha instead of demanding zero.
  EXPECT_LT(PixelAt(image, 0, 0) >> 24, 64u);
  EXPECT_EQ(PixelAt(image, 42, 11), 0xFF383838u);
  EXPECT_EQ(PixelAt(image, 42, 0) >> 24, 0xFFu);  // the frame on the top edge
  // In an 85 x 23 view the last pixel is (84, 22), so 85 and 23 are already outside, just like -1.
  for (const HitCase& c : {HitCase{0, 0, false}, {84, 22, false}, {84, 0, false}, {42, 11, true}, {42, 0, true},
                           {-1, 5, false}, {85, 5, false}, {5, 23, false}})
    EXPECT_EQ(TStageView::HitTest(v.get(), c.X, c.Y), c.Hit) << c.X << "," << c.Y;
}

TEST(BoxImages, SquareWholePixelBoxIsPlainFills) {
  auto g = Box(0xFFE1E1E1u, 0xFFADADADu, 1, 0);  // [light_btn] "def"
  Ref<TStageView> v = g->GetView(85, 23);
  // Without rounding every pixel of the rectangle belongs to the box, so a hit needs no look at
  // the image.
  EXPECT_TRUE(v->WholeRectHit);
  TImage* image = v->GetImage();
  // Opaque colours and a frame of exactly one pixel leave no partly covered pixels, so a format
  // without alpha is enough.
  EXPECT_EQ(image->GetBitmap()->PixelFormat, pfR8G8B8);
  for (auto [x, y] : {std::pair{0, 0}, {84, 22}, {42, 0}, {0, 11}, {84, 11}, {42, 22}})
    EXPECT_EQ(PixelAt(image, x, y), 0xFFADADADu) << x << "," << y;
  for (auto [x, y] : {std::pair{1, 1}, {83, 21}, {42, 11}}) EXPECT_EQ(PixelAt(image, x, y), 0xFFE1E1E1u);
  EXPECT_TRUE(TStageView::HitTest(v.get(), 0, 0));
  EXPECT_FALSE(TStageView::HitTest(v.get(), 85, 0));
  // HitTest is static so that a missing view can be passed; it then answers false.
  EXPECT_FALSE(TStageView::HitTest(nullptr, 1, 1));
}

TEST(BoxImages, FramesAtScaleAndFractionalFramesChooseTheirPath) {
  // Frame 2 at scale 1.5 rounds to 3 pixels (2 x 1.5 = 3).
  auto wide = Box(0xFF000000u, 0xFFFFFFFFu, 2, 0, 1.5f);
  Ref<TStageView> v = wide->GetView(20, 20);
  // The frame takes columns 0 to 2, so column 3 is the first one with the fill.
  EXPECT_EQ(PixelAt(v->GetImage(), 2, 10), 0xFFFFFFFFu);
  EXPECT_EQ(PixelAt(v->GetImage(), 3, 10), 0xFF000000u);
  // A frame that ends inside a pixel needs partial coverage, so even a square opaque box gets the
  // format with alpha.
  for (float frame : {1.5f, 1.2f}) {
    auto g = Box(0xFFF0F0F0u, 0xFF101010u, frame, 0);
    EXPECT_EQ(g->GetView(13, 13)->GetImage()->GetBitmap()->PixelFormat, pfA8R8G8B8) << frame;
  }
}

TEST(BoxImages, TransparentFillWithFrameIsPremultipliedRing) {
  auto g = Box(0x00000000u, 0xFF0000FFu, 2, 0);
  Ref<TStageView> v = g->GetView(10, 8);
  TImage* image = v->GetImage();
  // The format with lower-case colour letters holds premultiplied pixels, where colour is already
  // multiplied by alpha.
  EXPECT_EQ(image->GetBitmap()->PixelFormat, pfA8r8g8b8);
  EXPECT_EQ(PixelAt(image, 1, 4), 0xFF0000FFu);
  // With a frame of 2 on a 10 x 8 view, columns 8 and 9 and rows 6 and 7 are frame, so (7, 5) is
  // the last hollow pixel towards this corner.
  EXPECT_EQ(PixelAt(image, 8, 7), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(image, 2, 2) >> 24, 0u);
  EXPECT_EQ(PixelAt(image, 7, 5) >> 24, 0u);
}

TEST(BoxImages, HalfTransparentBandBlendsOverThePixels) {
  TDirectBitmap rgb(4, 4, pfR8G8B8);
  rgb.FillRect({0, 0, 4, 4}, 0xFF000000u);
  // The band covers columns 0 and 1, so column 3 must keep its black.
  BlendBand(rgb, {0, 0, 2, 4}, 0x80FFFFFFu);
  EXPECT_EQ(qeltest::PixelOf(&rgb, 0, 0), 0xFF808080u);  // 0 * 127 div 256 + 255 * 128 div 255
  EXPECT_EQ(qeltest::PixelOf(&rgb, 3, 0), 0xFF000000u);
  TDirectBitmap pm(2, 1, pfA8r8g8b8);
  pm.FillRect({0, 0, 1, 1}, 0x00000000u);
  pm.FillRect({1, 0, 2, 1}, 0xFF000000u);
  BlendBand(pm, {0, 0, 2, 1}, 0x80FFFFFFu);
  EXPECT_EQ(qeltest::PixelOf(&pm, 0, 0), 0x80808080u);  // an empty pixel takes the colour as it is
  EXPECT_EQ(qeltest::PixelOf(&pm, 1, 0), 0xFE808080u);  // alpha 255 * 127 div 256 + 128
  // Straight alpha is not a format BlendBand can blend into; it throws rather than write wrong
  // pixels.
  TDirectBitmap other(2, 2, pfA8R8G8B8);
  EXPECT_THROW(BlendBand(other, {0, 0, 2, 2}, 0x80FFFFFFu), EAssertionFailed);
}

TEST(BoxImages, RadiusIsLimitedByWidthAndHeight) {
  // A circle of 13 x 13 ([radiobtn] "def"): radius 100 limited to (13 - 1.2) / 2.
  auto radio = Box(0xFFF0F0F0u, 0xFF101010u, 1.2f, 100);
  Ref<TStageView> circle = radio->GetView(13, 13);
  // Pixel (1, 1) lies about 7.1 from the centre and misses the outer radius of 6.5, while (6, 0)
  // lies 6 away and hits.
  for (const HitCase& c : {HitCase{0, 0, false}, {12, 12, false}, {12, 0, false}, {1, 1, false}, {6, 6, true},
                           {6, 0, true}, {0, 6, true}})
    EXPECT_EQ(TStageView::HitTest(circle.get(), c.X, c.Y), c.Hit) << c.X << "," << c.Y;
  // A tall narrow capsule: the width limits the radius, so the outline stays one shape and the
  // whole middle column is filled.
  auto tall = Box(0xFF00FF00u, 0xFF0000FFu, 1, 100);
  Ref<TStageView> v = tall->GetView(9, 60);
  // Rows 5 to 54 stay clear of the round caps, so the outline is straight there.
  for (int32_t y = 5; y < 55; ++y) {
    EXPECT_EQ(PixelAt(v->GetImage(), 4, y), 0xFF00FF00u) << y;
    // The mask drops alpha, so this compares the frame's colour alone.
    EXPECT_EQ(PixelAt(v->GetImage(), 0, y) & 0xFFFFFFu, 0x0000FFu) << y;
  }
  EXPECT_FALSE(TStageView::HitTest(v.get(), 0, 0));
}

TEST(BoxImages, ViewsAreSharedPerSizeAndMadeAgainAfterRelease) {
  auto g = Box(0xFFF0F0F0u, 0xFF101010u, 1, 2);
  Ref<TStageView> a = g->GetView(40, 20);
  Ref<TStageView> b = g->GetView(40, 20);
  EXPECT_EQ(a.get(), b.get());
  // The two references are a and b: the generator finds the view again without holding a counted
  // reference to it.
  EXPECT_EQ(a->RefCount(), 2);
  // Sizes whose sums differ by 64 share a bucket and stay distinct.
  Ref<TStageView> small = g->GetView(10, 10), large = g->GetView(50, 34);
  EXPECT_NE(small.get(), large.get());
  EXPECT_EQ(small->Width, 10);
  EXPECT_EQ(large->Width, 50);
  // Dropping one view must take just its own entry out of the shared bucket, so the larger one is
  // still found.
  small.reset();
  EXPECT_EQ(g->GetView(50, 34).get(), large.get());
  a.reset();
  b.reset();
  Ref<TStageView> again = g->GetView(40, 20);
  // The flag shows that this view is a new one; comparing addresses would prove nothing, as freed
  // memory can be used again.
  EXPECT_FALSE(again->Rendered);
  EXPECT_NE(again->GetImage(), nullptr);
}

TEST(BoxImages, NothingToDrawGivesNoImage) {
  auto g = Box(0, 0, 1, 2);
  Ref<TStageView> round = g->GetView(20, 10);
  // With fill and frame both fully transparent there is no image, and a rounded box then has
  // nothing to hit.
  EXPECT_EQ(round->GetImage(), nullptr);
  EXPECT_FALSE(TStageView::HitTest(round.get(), 10, 5));
  auto square = Box(0, 0, 1, 0);
  // The square box still hits, because its answer comes from the rectangle and not from pixels.
  EXPECT_TRUE(TStageView::HitTest(square->GetView(20, 10).get(), 10, 5));
}

TEST(BoxImages, ViewOutlivingItsGeneratorForgetsIt) {
  Ref<TStageView> v;
  {
    auto g = Box(0xFFF0F0F0u, 0xFF101010u, 1, 2);
    v = g->GetView(12, 12);
  }
  // The view's link to its generator doesn't keep it alive, so it must be cleared when the
  // generator goes; a view not yet drawn then gives no image.
  EXPECT_EQ(v->Generator, nullptr);
  EXPECT_EQ(v->GetImage(), nullptr);
}
