// The drawing manager: group opacity and grade masks composited through pooled targets, blurred
// items, the frame bracket around off-screen passes, read-back, and the drawing primitives, with
// pictures under /tmp/qel-render3d.
#include <cmath>
#include <cstdlib>
#include <functional>
#include <tuple>

#include "DrawerTestSupport.h"
#include "effects/kvTransitionFactory.h"
#include "player/kvTransitionState.h"
#include "render3d/kvDrawFilter.h"
#include "render3d/kvDrawFilter2.h"

namespace qeltest {
namespace {

constexpr int kSize = kDrawerSize;

// An item whose drawing and answers the test chooses.
class TTestItem : public TDrawItem {
  QEL_CLASS(TTestItem, TDrawItem)
  std::function<void(T3DDrawer*)> OnDraw;
  float Opacity = 100, Blur = 0;
  bool Group = false, Mask = false;
  TDrawMaskInfo MaskInfo;
  int32_t DoneCount = 0;
  int32_t AfterCount = 0;

  void Draw(T3DDrawer* d) override {
    if (OnDraw) OnDraw(d);
  }
  float GetOpacity() override { return Opacity; }
  bool UsesOpacity() override { return Group; }
  bool HasMask() override { return Mask; }
  float GetBlur() override { return Blur; }
  void GetMask(TDrawMaskInfo& m, T3DDrawer*) override { m = MaskInfo; }
  void DrawDone() override { ++DoneCount; }
  void DrawAfterTransition() override { ++AfterCount; }
};

// A device texture made elsewhere, handed to the drawer as a grade table.
class TFixedTexture : public TCustomTexture {
  QEL_CLASS(TFixedTexture, TCustomTexture)
  TFixedTexture(T3DScreen* screen, Ref<T3DTexture> t) : TCustomTexture(screen), Fixed(std::move(t)) {}
  Ref<T3DTexture> Fixed;
  T3DTexture* GetTexture() override { return Fixed.get(); }
  void Paint(TSysBitmap*) override {}
};

TBoxDrawParams Solid(uint32_t colour, float w, float h) {
  TBoxDrawParams b;
  b.Color1 = colour;
  b.Width = w;
  b.Height = h;
  return b;
}

class DrawManager : public DrawerSuite {
 protected:
  // A root item that clears the frame and draws the children.
  Ref<TTestItem> Root(uint32_t background, std::vector<TDrawItem*> children) {
    auto root = MakeRef<TTestItem>();
    root->OnDraw = [background, children](T3DDrawer* d) {
      d->Screen->Clear(background, false);
      for (TDrawItem* c : children) d->DrawItem(c);
    };
    return root;
  }

  Ref<TTestItem> Boxes(std::vector<std::pair<TRect, uint32_t>> boxes) {
    auto item = MakeRef<TTestItem>();
    item->OnDraw = [boxes](T3DDrawer* d) {
      for (auto& [r, c] : boxes)
        d->DrawBox({float(r.Left), float(r.Top), 0}, {0, 0}, {1, 0, 0}, {0, 1, 0},
                   Solid(c, float(r.Right - r.Left), float(r.Bottom - r.Top)));
    };
    return item;
  }

  Ref<TDirectBitmap> Frame(TDrawItem* item, const std::string& png) {
    EXPECT_TRUE(drawer->DrawWithView(item, view));
    auto b = MakeRef<TDirectBitmap>(kSize, kSize, pfA8R8G8B8);
    EXPECT_TRUE(drawer->ReadBack(b.get()));
    if (!png.empty()) WritePng(*b, png);
    return b;
  }

};

// Exactly the pixels of the rectangle have the colour, checked on a ring around it.
void ExpectRect(const TDirectBitmap& b, const TRect& r, uint32_t inside) {
  for (int y = r.Top - 1; y <= r.Bottom; ++y)
    for (int x = r.Left - 1; x <= r.Right; ++x) {
      const bool in = x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
      EXPECT_EQ(PixelOf(b, x, y) == inside, in) << x << "," << y;
    }
}

int Channel(uint32_t p, int shift) { return int(p >> shift & 255); }
bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int s : {0, 8, 16, 24})
    if (std::abs(Channel(a, s) - Channel(b, s)) > tolerance) return false;
  return true;
}

TEST_F(DrawManager, GroupOpacityFadesOverlappingChildrenAsOne) {
  // Two opaque boxes overlapping in 24..32: faded as a group, the overlap looks like the rest.
  auto group = Boxes({{{8, 8, 32, 32}, 0xFFFF0000}, {{24, 24, 48, 48}, 0xFF0000FF}});
  group->Group = true;
  group->Opacity = 50;
  auto root = Root(0x00000000, {group.get()});
  auto b = Frame(root.get(), "drawmgr_group_opacity");
  EXPECT_EQ(PixelOf(*b, 12, 12), 0x7F7F0000u);   // alpha trunc(127.5), premultiplied red
  EXPECT_EQ(PixelOf(*b, 28, 28), 0x7F00007Fu);   // the overlap: blue over red, not mixed
  EXPECT_EQ(PixelOf(*b, 44, 44), 0x7F00007Fu);
  EXPECT_EQ(PixelOf(*b, 4, 4), 0x00000000u);
  EXPECT_EQ(PixelOf(*b, 40, 12), 0x00000000u);

  // Faded to nothing, the group draws nothing; at 100 it draws directly.
  for (float opacity : {0.0f, -5.0f}) {
    group->Opacity = opacity;
    b = Frame(root.get(), "drawmgr_group_opacity_zero");
    EXPECT_EQ(PixelOf(*b, 12, 12), 0x00000000u) << opacity;
    EXPECT_EQ(PixelOf(*b, 28, 28), 0x00000000u) << opacity;
  }
  group->Opacity = 100;
  b = Frame(root.get(), {});
  EXPECT_EQ(PixelOf(*b, 28, 28), 0xFF0000FFu);
  EXPECT_EQ(screen->DrawNesting, 0);
}

TEST_F(DrawManager, AnOutermostGroupDrawsInsideItsFrame) {
  // The group is the frame's own item: its composite must land before the frame ends.
  auto group = Boxes({{{0, 0, kSize, kSize}, 0xFF00FF00}});
  group->Group = true;
  group->Opacity = 50;
  auto b = Frame(group.get(), "drawmgr_outermost_group");
  EXPECT_EQ(PixelOf(*b, 32, 32) >> 24, 0x7Fu);
  EXPECT_EQ(group->DoneCount, 1);
  EXPECT_EQ(screen->DrawNesting, 0);
  EXPECT_EQ(drawer->Nesting, 0);
}

TEST_F(DrawManager, AnIdentityGradeMaskChangesNothing) {
  auto picture = MakeRef<TTestItem>();
  picture->OnDraw = [](T3DDrawer* d) {
    TBoxDrawParams b = Solid(0xFFFF8000, 48, 48);
    b.Mode = 0;
    b.Color2 = 0xFF2040C0;
    d->DrawBox({8, 8, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, b);
  };
  auto root = Root(0xFF000000, {picture.get()});
  auto plain = Frame(root.get(), "drawmgr_grade_plain");

  auto cube = MakeColourCube(*screen->Renderer, false);
  auto table = MakeRef<TFixedTexture>(screen.get(), cube);
  picture->Mask = true;
  for (uint8_t mode : {0, 1}) {
    picture->MaskInfo = {0.5f, table.get(), table.get(), mode};
    auto graded = Frame(root.get(), "drawmgr_grade_identity_" + std::to_string(mode));
    int worst = 0;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x)
        for (int s : {0, 8, 16, 24})
          worst = std::max(worst, std::abs(Channel(PixelOf(*plain, x, y), s) - Channel(PixelOf(*graded, x, y), s)));
    EXPECT_LE(worst, mode ? 2 : 0) << int(mode);
  }
  // An inverting table does change the picture: the mask is applied.
  auto inverse = MakeRef<TFixedTexture>(screen.get(), MakeColourCube(*screen->Renderer, true));
  picture->MaskInfo = {0.0f, inverse.get(), inverse.get(), 1};
  auto inverted = Frame(root.get(), "drawmgr_grade_inverse");
  EXPECT_TRUE(Near(PixelOf(*inverted, 9, 9), 0xFF007FFF, 10)) << std::hex << PixelOf(*inverted, 9, 9);
}

TEST_F(DrawManager, BlurChangesOnlyPixelsNearTheBlurredItem) {
  auto sharp = Boxes({{{2, 2, 12, 12}, 0xFF00FF00}});
  auto blurred = Boxes({{{30, 30, 44, 44}, 0xFFFF0000}});
  auto root = Root(0xFF000000, {sharp.get(), blurred.get()});
  auto before = Frame(root.get(), "drawmgr_blur_before");
  blurred->Blur = 3000;  // 3 pixels at this view's scale
  auto after = Frame(root.get(), "drawmgr_blur_after");
  int changedInside = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const bool nearBox = x >= 20 && x < 54 && y >= 20 && y < 54;
      if (!nearBox)
        EXPECT_EQ(PixelOf(*after, x, y), PixelOf(*before, x, y)) << x << "," << y;
      else if (PixelOf(*after, x, y) != PixelOf(*before, x, y))
        ++changedInside;
    }
  EXPECT_GT(changedInside, 0);
  // The edge is softened both ways, the middle stays red.
  EXPECT_GT(Channel(PixelOf(*after, 28, 37), 16), 0);
  EXPECT_LT(Channel(PixelOf(*after, 30, 37), 16), 255);
  EXPECT_GT(Channel(PixelOf(*after, 37, 37), 16), 240);
  // A blur too small to see draws the item as it is.
  blurred->Blur = 0.000005f;
  auto tiny = Frame(root.get(), {});
  EXPECT_EQ(PixelOf(*tiny, 30, 37), PixelOf(*before, 30, 37));
  EXPECT_EQ(drawer->BoundsTracking, 0);
}

TEST_F(DrawManager, SharpeningRaisesEdgeContrastOnce) {
  auto grey = Boxes({{{20, 20, 44, 44}, 0xFF808080}});
  auto root = Root(0xFF000000, {grey.get()});
  auto before = Frame(root.get(), {});
  grey->Blur = -200;  // sharpen by 2 at this view's scale
  bool nestedSharpened = false;
  auto child = MakeRef<TTestItem>();
  child->Blur = -500;
  grey->OnDraw = [&](T3DDrawer* d) {
    d->DrawBox({20, 20, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, Solid(0xFF808080, 24, 24));
    // Inside a sharpened item children are not sharpened again.
    TRenderTargetTexture* target = d->SharpenTarget.get();
    d->DrawItem(child.get());
    nestedSharpened = d->SharpenTarget.get() != target;
  };
  auto after = Frame(root.get(), "drawmgr_sharpen");
  EXPECT_FALSE(nestedSharpened);
  EXPECT_GT(Channel(PixelOf(*after, 20, 32), 0), Channel(PixelOf(*before, 20, 32), 0));  // overshoot inside
  EXPECT_EQ(PixelOf(*after, 32, 32), PixelOf(*before, 32, 32));                           // flat middle
  EXPECT_EQ(PixelOf(*after, 5, 5), 0xFF000000u);
  EXPECT_FALSE(drawer->SharpenTarget);
}

TEST_F(DrawManager, BlurGroupsDoNotNest) {
  auto item = MakeRef<TTestItem>();
  item->OnDraw = [](T3DDrawer* d) {
    d->Screen->Clear(0xFF000000, false);
    d->BeginBlurGroup();
    TRenderTargetTexture* first = d->GroupTarget.get();
    d->BeginBlurGroup();
    EXPECT_EQ(d->GroupTarget.get(), first);
    d->DrawBox({20, 20, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, Solid(0xFFFFFFFF, 24, 24));
    EXPECT_EQ(d->Bounds, (TRect{20, 20, 44, 44}));
    d->EndBlurGroup(4, false);
    EXPECT_FALSE(d->GroupTarget);
    EXPECT_EQ(d->BoundsTracking, 0);
  };
  auto b = Frame(item.get(), "drawmgr_blur_group");
  EXPECT_GT(Channel(PixelOf(*b, 18, 32), 0), 0);
  EXPECT_EQ(PixelOf(*b, 2, 2), 0xFF000000u);
}

TEST_F(DrawManager, FramesSizeTheTransitionRunnerToTheView) {
  ASSERT_TRUE(drawer->EffectRunner);
  EXPECT_EQ(drawer->EffectRunner->EffectRect, (TRect{0, 0, kSize, kSize}));
  view.DrawRect = {4.4f, 2.6f, 60.5f, 58};
  auto item = Boxes({});
  Frame(item.get(), {});
  EXPECT_EQ(drawer->EffectRunner->ClipRect, (TRect{4, 3, 60, 58}));  // 60.5 rounds to even
  EXPECT_EQ(drawer->Camera.Z, -float(kSize));
}

TEST_F(DrawManager, ReadBackNeedsAnOffScreenFrame) {
  auto item = Boxes({{{0, 0, 32, kSize}, 0xFFFFFFFF}});
  auto root = Root(0xFF102030, {item.get()});
  drawer->DrawWithView(root.get(), view);
  Ref<TImage> grabbed = drawer->GrabScreen();
  ASSERT_TRUE(grabbed);
  auto* bitmap = As<TSysBitmap>(grabbed->GetBitmap());
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->Width, kSize);
  EXPECT_EQ(bitmap->Row32(5)[5].R, 255);
  EXPECT_EQ(bitmap->Row32(5)[40].B, 0x30);

  // Drawn for the window, nothing was rendered off screen: no picture, not unwritten pixels.
  drawer->OffScreen = 0;
  auto b = MakeRef<TDirectBitmap>(kSize, kSize, pfA8R8G8B8);
  EXPECT_FALSE(drawer->ReadBack(b.get()));
  EXPECT_FALSE(drawer->GrabScreen());
}

// ---- primitives ----------------------------------------------------------------------------------

TEST(DrawPrimitives, AlphaScalingAndAspectFitting) {
  const struct {
    uint32_t Colour;
    float Opacity;
    uint32_t Expected;
  } alphas[] = {{0xFF123456, 100, 0xFF123456}, {0x80123456, 150, 0x80123456}, {0xFF123456, 50, 0x7F123456},
                {0x80FF0000, 50, 0x40FF0000},  {0xFF123456, 0, 0x00123456},   {0xFF123456, std::nanf(""), 0xFF123456}};
  for (const auto& c : alphas) EXPECT_EQ(ScaleAlphaByOpacity(c.Colour, c.Opacity), c.Expected) << c.Opacity;
  EXPECT_EQ(FitAspect({1920, 1080}, {1000, 1000}), (TSize{1000, 562}));
  EXPECT_EQ(FitAspect({100, 100}, {300, 200}), (TSize{200, 200}));
  EXPECT_EQ(FitAspectInside({640, 480}, {1920, 1080}), (TSize{640, 480}));
  EXPECT_EQ(FitAspectInside({4000, 1000}, {1000, 1000}), (TSize{1000, 250}));
}

TEST_F(DrawManager, BoxGradientModesPutTheColoursInTheirCorners) {
  constexpr uint32_t R = 0xFFFF0000, B = 0xFF0000FF, A = 0xFF7F007F;  // A: (a + b) shr 1 per channel
  const struct {
    uint8_t Mode;
    uint32_t TopLeft, TopRight, BottomRight, BottomLeft;
  } cases[] = {{0, R, A, B, A}, {1, A, R, A, B}, {2, B, A, R, A}, {3, A, B, A, R}, {4, B, B, R, R},
               {5, R, R, B, B}, {6, R, B, B, R}, {7, B, R, R, B}, {8, R, R, R, R}};
  for (const auto& c : cases) {
    auto item = MakeRef<TTestItem>();
    item->OnDraw = [&](T3DDrawer* d) {
      d->Screen->Clear(0xFF000000, false);
      TBoxDrawParams box = Solid(R, 32, 32);
      box.Color2 = B;
      box.Mode = c.Mode;
      d->DrawBox({16, 16, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, box);
    };
    auto b = Frame(item.get(), "prim_box_mode_" + std::to_string(c.Mode));
    EXPECT_TRUE(Near(PixelOf(*b, 16, 16), c.TopLeft, 12)) << int(c.Mode) << std::hex << " " << PixelOf(*b, 16, 16);
    EXPECT_TRUE(Near(PixelOf(*b, 47, 16), c.TopRight, 12)) << int(c.Mode) << std::hex << " " << PixelOf(*b, 47, 16);
    EXPECT_TRUE(Near(PixelOf(*b, 47, 47), c.BottomRight, 12)) << int(c.Mode) << std::hex << " " << PixelOf(*b, 47, 47);
    EXPECT_TRUE(Near(PixelOf(*b, 16, 47), c.BottomLeft, 12)) << int(c.Mode) << std::hex << " " << PixelOf(*b, 16, 47);
    EXPECT_EQ(PixelOf(*b, 15, 15), 0xFF000000u);
    EXPECT_EQ(PixelOf(*b, 48, 48), 0xFF000000u);
  }
  // A mode out of range is a failed check, not a drawing.
  auto bad = MakeRef<TTestItem>();
  bad->OnDraw = [](T3DDrawer* d) {
    TBoxDrawParams box;
    box.Mode = 9;
    d->DrawBox({0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, box);
  };
  EXPECT_THROW(drawer->DrawWithView(bad.get(), view), std::exception);
  EXPECT_EQ(drawer->Nesting, 0);
  EXPECT_EQ(screen->DrawNesting, 0);
}

TEST_F(DrawManager, TransparentBoxesNeitherDrawNorGrowTheBounds) {
  auto item = MakeRef<TTestItem>();
  item->OnDraw = [](T3DDrawer* d) {
    d->Screen->Clear(0xFF000000, false);
    d->BeginBlurGroup();
    TBoxDrawParams box = Solid(0xFFFFFFFF, 20, 20);
    box.Opacity = 0;
    d->DrawBox({10, 10, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, box);
    EXPECT_EQ(d->Bounds, T3DDrawer::kNoBounds);
    d->EndBlurGroup(2, true);
  };
  auto b = Frame(item.get(), {});
  EXPECT_EQ(PixelOf(*b, 20, 20), 0xFF000000u);
}

TEST_F(DrawManager, BordersCoverEachPixelOnce) {
  auto item = MakeRef<TTestItem>();
  TFloatPoint thickness{4, 4};
  item->OnDraw = [&](T3DDrawer* d) {
    d->Screen->Clear(0xFF000000, false);
    d->DrawBorder({12, 12, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0}, thickness, {40, 40}, 0x80FFFFFF, 100, false);
  };
  auto b = Frame(item.get(), "prim_border");
  const uint32_t edge = PixelOf(*b, 13, 30);
  EXPECT_NE(edge, 0xFF000000u);
  for (int y = 11; y <= 52; ++y)
    for (int x = 11; x <= 52; ++x) {
      const bool outside = x < 12 || y < 12 || x >= 52 || y >= 52;
      const bool inner = x >= 16 && y >= 16 && x < 48 && y < 48;
      EXPECT_EQ(PixelOf(*b, x, y), outside || inner ? 0xFF000000u : edge) << x << "," << y;
    }
  // No thickness on one axis: nothing at all.
  thickness = {0, 5};
  b = Frame(item.get(), {});
  EXPECT_EQ(PixelOf(*b, 13, 30), 0xFF000000u);
  EXPECT_EQ(PixelOf(*b, 30, 13), 0xFF000000u);
}

TEST_F(DrawManager, QuadsApplyTheirAlphaTwice) {
  auto draw = [&](std::function<void(T3DDrawer*)> fn) {
    auto item = MakeRef<TTestItem>();
    item->OnDraw = [fn](T3DDrawer* d) {
      d->Screen->Clear(0xFF000000, false);
      fn(d);
    };
    return PixelOf(*Frame(item.get(), {}), 20, 20);
  };
  const uint32_t quad = draw([](T3DDrawer* d) { d->DrawQuad({8, 8}, {40, 8}, {8, 40}, 0x80FF0000); });
  const uint32_t quarter =
      draw([](T3DDrawer* d) { d->DrawBox({8, 8, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, Solid(0x40FF0000, 32, 32)); });
  const uint32_t half =
      draw([](T3DDrawer* d) { d->DrawBox({8, 8, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, Solid(0x80FF0000, 32, 32)); });
  EXPECT_EQ(quad, quarter);
  EXPECT_NE(quad, half);
}

TEST_F(DrawManager, BitmapCropAtAScaleLevel) {
  // 200 x 100: the top-left quarter red, the rest blue.
  auto bitmap = MakeRef<TDirectBitmap>(200, 100, pfA8R8G8B8);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x)
      bitmap->ColorARows[size_t(y)][size_t(x)] = x < 100 && y < 50 ? TFColorA{0, 0, 255, 255} : TFColorA{255, 0, 0, 255};
  Ref<TImage> image = ImageFromBitmap(std::move(bitmap), u"quarters");
  ASSERT_TRUE(image);
  auto item = MakeRef<TTestItem>();
  item->OnDraw = [&](T3DDrawer* d) {
    d->Screen->Clear(0xFF000000, false);
    TBitmapDrawParams params;
    params.Crop = {0, 0, 100, 50};
    params.ScaleLevel = 1;
    // Half a pixel per image pixel: the held image's texels land one to one.
    d->DrawBitmap(image.get(), {4, 4, 0}, {0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}, params);
  };
  auto b = Frame(item.get(), "prim_bitmap_crop_level1");
  EXPECT_EQ(PixelOf(*b, 30, 15), 0xFFFF0000u);
  // At the crop's edges mip filtering may take in a little of the blue beyond it.
  for (auto [x, y] : {std::pair{4, 4}, {53, 4}, {4, 28}, {53, 28}})
    EXPECT_GE(Channel(PixelOf(*b, x, y), 16), 0xB0) << x << "," << y;
  for (auto [x, y] : {std::pair{3, 10}, {54, 10}, {30, 29}, {30, 3}})
    EXPECT_EQ(PixelOf(*b, x, y), 0xFF000000u) << x << "," << y;
  // The second draw finds the same tiled texture.
  TBitmapDrawParams params;
  params.ScaleLevel = 1;
  TMultiTexture6* first = drawer->TextureStore->GetTexture(image.get(), TileTextureKeyOf(params));
  drawer->PreloadTexture(image.get(), params);
  EXPECT_EQ(drawer->TextureStore->GetTexture(image.get(), TileTextureKeyOf(params)), first);
}

// A picture prepared base level first goes up without its mip levels. Frames that sample none of
// them are the frames of a picture that has them, to the pixel; the first draw that would sample
// them makes them first.
TEST_F(DrawManager, APicturePreparedBaseLevelFirstMakesItsMipsForTheFirstDrawThatSamplesThem) {
  auto noise = [] {
    Ref<TSysBitmap> b = CreateSysBitmap(120, 120, pfA8R8G8B8);
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 120; ++x) {
        const uint32_t v = ((uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u)) * 2654435761u;
        b->Row32(y)[x] = {uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24), 255};
      }
    return Ref<TBitmap>(std::move(b));
  };
  Ref<TImage> urgent = ImageFromBitmap(noise(), u"urgent"), plain = ImageFromBitmap(noise(), u"plain");
  TBitmapDrawParams params;
  drawer->PreloadTexture(urgent.get(), params, true);
  drawer->PreloadTexture(plain.get(), params);
  TMultiTexture6* deferred = drawer->TextureStore->GetTexture(urgent.get(), TileTextureKeyOf(params));
  ASSERT_TRUE(deferred->MipsPending());
  EXPECT_FALSE(drawer->TextureStore->GetTexture(plain.get(), TileTextureKeyOf(params))->MipsPending());

  // Scale on the screen (rotated by the angle in the slide's plane, or tilted out of it), the
  // level-of-detail bias, and whether the draw samples below the base level.
  struct Case {
    float k, degrees, bias;
    bool tilted, below;
  } cases[] = {
      {1, 0, 0, false, false},       {2, 0, 0, false, false},   {0.72f, 0, -0.5f, false, false},
      {1.2f, 30, 0, false, false},   {1, 0, 0, true, true},     {0.72f, 0, 0, false, true},
      {0.5f, 45, -0.5f, false, true}, {0.25f, 0, 0, false, true},
  };
  for (const Case& c : cases) {
    const float a = c.degrees * 3.14159265f / 180, cs = c.k * std::cos(a), sn = c.k * std::sin(a);
    const T3DVector u{cs, sn, c.tilted ? 0.5f : 0}, v{-sn, cs, 0};
    params.MipLodBias = c.bias;
    bool below = false;
    auto frame = [&](TImage* image) {
      auto item = MakeRef<TTestItem>();
      item->OnDraw = [&](T3DDrawer* d) {
        d->Screen->Clear(0xFF000000, false);
        below = d->SamplesBelowBase({20, 2, 0}, {0, 0}, u, v, {0, 0, 120, 120}, c.bias);
        d->DrawBitmap(image, {20, 2, 0}, {0, 0}, u, v, params);
      };
      return Frame(item.get(), "");
    };
    const std::string what = "scale " + std::to_string(c.k) + " turned " + std::to_string(c.degrees) + " bias " +
                             std::to_string(c.bias) + (c.tilted ? " tilted" : "");
    const bool wasPending = deferred->MipsPending();
    auto want = frame(plain.get());
    auto got = frame(urgent.get());
    EXPECT_EQ(below, c.below) << what;
    // Once made for one draw, the levels serve every later one.
    EXPECT_EQ(deferred->MipsPending(), wasPending && !c.below) << what;
    int differing = 0;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) differing += PixelOf(*got, x, y) != PixelOf(*want, x, y);
    EXPECT_EQ(differing, 0) << what;
  }
  EXPECT_FALSE(deferred->MipsPending());
}

// The software GPU's anisotropic filter averages many samples along an ellipse even where the
// footprint is round; a picture lying flat at one scale along both axes is sampled trilinearly
// there, every other placement (and every placement on another GPU) keeps the anisotropic filter.
TEST_F(DrawManager, OnASoftwareGpuOnlyARoundFootprintSkipsTheAnisotropicFilter) {
  Ref<TBitmap> b = CreateSysBitmap(120, 120, pfA8R8G8B8);
  Ref<TImage> image = ImageFromBitmap(b, u"photo");
  TBitmapDrawParams params;
  TMultiTexture6* tiled = drawer->TextureStore->GetTexture(image.get(), TileTextureKeyOf(params));
  // Scale, turn in the slide's plane, the second axis's length against the first's, a tilt out of
  // the plane, the GPU, and whether the tiles are sampled anisotropically.
  struct Case {
    float k, degrees, stretch;
    bool tilted, software, anisotropic;
  } cases[] = {
      {0.72f, 0, 1, false, true, false},  {0.5f, 30, 1, false, true, false}, {2, 90, 1, false, true, false},
      {0.72f, 0, 1.01f, false, true, true}, {0.72f, 0, 1, true, true, true},  {0.72f, 0, 1, false, false, true},
  };
  for (const Case& c : cases) {
    const float a = c.degrees * 3.14159265f / 180, cs = c.k * std::cos(a), sn = c.k * std::sin(a);
    const T3DVector u{cs, sn, c.tilted ? 0.5f : 0}, v{-sn * c.stretch, cs * c.stretch, 0};
    const std::string what = "scale " + std::to_string(c.k) + " turned " + std::to_string(c.degrees) + " stretch " +
                             std::to_string(c.stretch) + (c.tilted ? " tilted" : "") + (c.software ? " software" : "");
    drawer->SoftwareGpu = c.software;
    bool round = false;
    auto item = MakeRef<TTestItem>();
    item->OnDraw = [&](T3DDrawer* d) {
      round = d->SamplesIsotropically({20, 2, 0}, {0, 0}, u, v, {0, 0, 120, 120});
      d->DrawBitmap(image.get(), {20, 2, 0}, {0, 0}, u, v, params);
    };
    Frame(item.get(), "");
    EXPECT_EQ(round, !c.tilted && c.stretch == 1) << what;
    ASSERT_FALSE(tiled->Tiles.empty());
    for (const auto& t : tiled->Tiles) {
      auto* device = As<TDX11Texture>(t->DeviceTexture.get());
      ASSERT_NE(device, nullptr);
      EXPECT_EQ(device->Anisotropic != 0, c.anisotropic) << what;
    }
  }
}

TEST_F(DrawManager, LetterboxBarsFillOutsideTheDrawRectangle) {
  auto item = MakeRef<TTestItem>();
  bool result = false;
  item->OnDraw = [&](T3DDrawer* d) {
    d->Screen->Clear(0xFFFFFFFF, false);
    result = d->DrawFrameBorders({0x40, 0x30, 0x20});
  };
  view.DrawRect = {8, 4, 56, 60};
  auto b = Frame(item.get(), "prim_letterbox");
  EXPECT_TRUE(result);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const bool inside = x >= 8 && x < 56 && y >= 4 && y < 60;
      EXPECT_EQ(PixelOf(*b, x, y), inside ? 0xFFFFFFFFu : 0xFF203040u) << x << "," << y;
    }
}

TEST_F(DrawManager, CopyRectsBlitsBetweenTargets) {
  auto item = MakeRef<TTestItem>();
  bool copied = false;
  item->OnDraw = [&](T3DDrawer* d) {
    Ref<TRenderTargetTexture> t = d->PoolA->Acquire(d->Screen);
    d->Screen->SetRenderTarget(t.get(), 0, 0, false);
    d->Screen->Clear(0xFFFF0000, false);
    d->Screen->SetRenderTarget(nullptr, 0, 0, false);
    d->Screen->Clear(0xFF000000, false);
    T3DSurface* back = nullptr;
    ASSERT_TRUE(d->Screen->Renderer->GetDefaultRenderTarget(back));
    const TRect from[] = {{0, 0, 8, 8}, {0, 0, 8, 8}};
    const TRect to[] = {{40, 40, 48, 48}, {4, 4, 20, 12}};
    copied = d->Screen->Renderer->CopyRects(t->GetTexture()->GetSurface(0), back, from, to, 2);
    d->PoolA->Release(std::move(t));
  };
  auto b = Frame(item.get(), "drawmgr_copy_rects");
  EXPECT_TRUE(copied);
  ExpectRect(*b, {40, 40, 48, 48}, 0xFFFF0000);
  ExpectRect(*b, {4, 4, 20, 12}, 0xFFFF0000);
  // Nothing else was touched.
  EXPECT_EQ(PixelOf(*b, 30, 30), 0xFF000000u);
  // A surface that is not on the device is refused.
  const TRect r[] = {{0, 0, 1, 1}};
  EXPECT_FALSE(screen->Renderer->CopyRects(nullptr, nullptr, r, r, 1));
}

TEST_F(DrawManager, VideoFramesConvertOnTheGpuAndLeaveWithTheirDrawer) {
  // A 32 x 16 frame: BT.709 red on the left, green on the right.
  Ref<T3DYUV> frame = drawer->CreateYUVTexture(32, 16, false);
  EXPECT_EQ(drawer->VideoTextures.size(), 1u);
  const uint8_t values[3][2] = {{63, 173}, {102, 42}, {240, 26}};
  for (int i = 0; i < 3; ++i) {
    const int w = i ? 16 : 32, h = i ? 8 : 16;
    Ref<TBitmap> plane = frame->LockPlane(i);
    ASSERT_TRUE(plane);
    auto* rows = static_cast<TSysBitmap*>(plane.get());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) rows->Row8(y)[x] = values[i][x < w / 2 ? 0 : 1];
    ASSERT_TRUE(frame->UnlockPlane(i, plane));
  }
  frame->FlushPlanes();
  auto cube = MakeRef<TFixedTexture>(screen.get(), MakeColourCube(*screen->Renderer, false));
  auto item = MakeRef<TTestItem>();
  TVideoDrawParams params;
  params.Crop = {0, 0, 32, 16};
  params.Mask = {0, cube.get(), cube.get(), 1};
  item->OnDraw = [&](T3DDrawer* d) {
    d->Screen->Clear(0xFF000000, false);
    d->DrawVideoFrame(frame.get(), {8, 8, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params);
  };
  auto b = Frame(item.get(), "drawmgr_video");
  EXPECT_TRUE(Near(PixelOf(*b, 12, 16), 0xFFFF0000, 3)) << std::hex << PixelOf(*b, 12, 16);
  EXPECT_TRUE(Near(PixelOf(*b, 34, 16), 0xFF00FF00, 3)) << std::hex << PixelOf(*b, 34, 16);
  EXPECT_EQ(PixelOf(*b, 41, 16), 0xFF000000u);
  // An empty crop is a failed check.
  params.Crop = {0, 0, 0, 0};
  EXPECT_THROW(drawer->DrawWithView(item.get(), view), std::exception);
  // A frame released first leaves the drawer's list; the drawer released first lets go of its frames.
  frame.reset();
  EXPECT_TRUE(drawer->VideoTextures.empty());
  Ref<T3DYUV> other = drawer->CreateYUVTexture(16, 16, true);
  drawer.reset();
  EXPECT_FALSE(other->OnRelease);
}

// ---- transitions ---------------------------------------------------------------------------------

class Transitions : public DrawManager {
 protected:
  void SetUp() override {
    DrawManager::SetUp();
    record = MakeRef<TTransitionState>();
    record->Duration = 1.0;
  }

  // A frame of the change from red to blue at the record's time, the slides at the screen's size.
  Ref<TDirectBitmap> Change(const std::string& png, TTransitionState* rec) {
    auto root = MakeRef<TTestItem>();
    root->OnDraw = [this, rec](T3DDrawer* d) {
      d->Screen->Clear(0xFF000000, false);
      d->DrawTransition(red.get(), blue.get(), rec, view, {float(kSize), float(kSize)});
    };
    return Frame(root.get(), png);
  }

  Ref<TTestItem> red = Boxes({{{0, 0, kSize, kSize}, 0xFFFF0000}});
  Ref<TTestItem> blue = Boxes({{{0, 0, kSize, kSize}, 0xFF0000FF}});
  Ref<TTransitionState> record;
};

TEST_F(Transitions, CrossFadeAtHalfIsTheEvenMix) {
  record->Time = 0.5;
  auto b = Change("transition_crossfade_half", record.get());
  for (auto [x, y] : {std::pair{0, 0}, {32, 32}, {kSize - 1, kSize - 1}, {5, 60}})
    EXPECT_TRUE(Near(PixelOf(*b, x, y), 0xFF800080u, 2)) << x << "," << y << " " << std::hex << PixelOf(*b, x, y);
  ASSERT_TRUE(record->Filter);
  EXPECT_TRUE(record->Filter->Is<TAlphaFilter>());
}

TEST_F(Transitions, OutsideTheTransitionOnlyTheIncomingSlideShows) {
  for (double time : {-0.25, -1e-9, 1.0, 1.5}) {
    record->Time = time;
    auto b = Change({}, record.get());
    EXPECT_EQ(PixelOf(*b, 32, 32), 0xFF0000FFu) << time;
    EXPECT_EQ(PixelOf(*b, 0, 0), 0xFF0000FFu) << time;
  }
  // No record: the outgoing slide alone; a type whose choices select nothing has no filter.
  EXPECT_EQ(PixelOf(*Change({}, nullptr), 32, 32), 0xFFFF0000u);
  auto none = MakeRef<TTransitionState>();
  none->Duration = 1.0;
  none->Effect = MakeRef<TQelEffect>(kEffectPush);
  none->Effect->Flags = {0, 0, 0, 0};
  none->Time = 0.5;
  EXPECT_EQ(PixelOf(*Change({}, none.get()), 32, 32), 0xFF0000FFu);
  EXPECT_FALSE(none->Filter);
}

TEST_F(Transitions, PushDrawsTheOldSlideMirroredAndRestoresTheFilter) {
  record->Effect = MakeRef<TQelEffect>(kEffectPush);
  record->Effect->Flags = {1, 0, 0, 0};
  record->Time = 0.25;
  auto b = Change("transition_push_quarter", record.get());
  auto* push = As<TPushFilter>(record->Filter.get());
  ASSERT_TRUE(push);
  EXPECT_FLOAT_EQ(push->Time, 0.25f);
  const int32_t direction = push->Direction;
  // The old slide covers what the new one has not reached yet: nothing of the background or of
  // the target's grey shows.
  int reds = 0, blues = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const uint32_t p = PixelOf(*b, x, y);
      reds += Near(p, 0xFFFF0000u, 8);
      blues += Near(p, 0xFF0000FFu, 8);
    }
  EXPECT_NEAR(blues, kSize * kSize / 4, 2 * kSize);
  EXPECT_NEAR(reds, kSize * kSize * 3 / 4, 2 * kSize);
  EXPECT_GE(reds + blues, kSize * kSize - 2 * kSize);
  // Drawn again, the filter is where it was.
  Change({}, record.get());
  EXPECT_FLOAT_EQ(push->Time, 0.25f);
  EXPECT_EQ(push->Direction, direction);
}

TEST_F(Transitions, TheFilterIsRebuiltOnlyWhenTheSlideRectangleChanges) {
  record->Time = 0.5;
  Change({}, record.get());
  Ref<TDrawFilter> first = record->Filter;
  ASSERT_TRUE(first);
  EXPECT_EQ(first->DrawRect, (TRect{0, 0, kSize, kSize}));
  Change({}, record.get());
  EXPECT_EQ(record->Filter.get(), first.get());

  view.DrawRect = {8.4f, 8, 56, 55.6f};
  auto b = Change("transition_crossfade_resized", record.get());
  ASSERT_TRUE(record->Filter);
  EXPECT_NE(record->Filter.get(), first.get());
  EXPECT_EQ(record->Filter->DrawRect, (TRect{8, 8, 56, 56}));
  EXPECT_FLOAT_EQ(record->Filter->Time, 0.5f);
  EXPECT_TRUE(Near(PixelOf(*b, 32, 32), 0xFF800080u, 2)) << std::hex << PixelOf(*b, 32, 32);
}

// A slide-effect transition that records what the drawing manager hands it; its effect slide
// paints green where the runner was attached.
class TRecordingSlideEffect : public TSlideEffFilter {
  QEL_CLASS(TRecordingSlideEffect, TSlideEffFilter)
  void Draw(TEffController*) override {}
  void AttachEffecter(TCustomD3DEffecter* runner) override { Runner = runner; }
  void DetachEffecter() override {
    Runner = nullptr;
    ++Detached;
  }
  void Prepare(T3DDrawer*) override {}
  void SetProgress(float progress) override { Given = progress; }
  void SetSlides(TDrawItem* outgoing, TDrawItem* incoming) override { Slides = {outgoing, incoming}; }

  TCustomD3DEffecter* Runner = nullptr;
  int32_t Detached = 0;
  float Given = -1;
  std::pair<TDrawItem*, TDrawItem*> Slides{};
};

Ref<TRecordingSlideEffect> slideEffect;
Ref<TDrawFilter> MakeSlideEffect(TRefObject*, TIniList*) { return slideEffect; }

TEST_F(Transitions, SlideEffectsRenderBothSlidesWithoutBackgroundAndDrawTheirSlideOnTop) {
  slideEffect = MakeRef<TRecordingSlideEffect>();
  TSlideTransitionHookGuard hook(&MakeSlideEffect);
  slideEffect->TransparentBg = 1;
  std::vector<std::pair<TDrawItem*, uint8_t>> rendered;
  for (TTestItem* slide : {red.get(), blue.get()})
    slide->OnDraw = [slide, &rendered](T3DDrawer*) { rendered.push_back({slide, slide->NoBackground}); };
  double scaleX = 0;
  auto effectSlide = Boxes({{{0, 0, kSize, kSize}, 0xFF00FF00}});
  effectSlide->OnDraw = [this, scaleX = &scaleX, inner = effectSlide->OnDraw](T3DDrawer* d) {
    EXPECT_TRUE(slideEffect->Runner);
    EXPECT_TRUE(slideEffect->Runner->GetSlideTarget(1));
    *scaleX = d->TextureScaleX;
    inner(d);
  };
  slideEffect->EffectSlide = effectSlide;
  record->Effect = MakeRef<TQelEffect>(kEffectCustom);
  record->Time = 0.5;
  auto b = Change({}, record.get());

  EXPECT_EQ(PixelOf(*b, 32, 32), 0xFF00FF00u);
  EXPECT_EQ(rendered, (std::vector<std::pair<TDrawItem*, uint8_t>>{{red.get(), 1}, {blue.get(), 1}}));
  EXPECT_EQ(red->NoBackground + blue->NoBackground, 0);
  EXPECT_EQ(drawer->InTransition, 0);
  EXPECT_FLOAT_EQ(slideEffect->Given, 0.5f);
  EXPECT_EQ(slideEffect->Slides, (std::pair<TDrawItem*, TDrawItem*>{red.get(), blue.get()}));
  EXPECT_EQ(slideEffect->Detached, 1);
  EXPECT_DOUBLE_EQ(scaleX, 1.0);
  EXPECT_DOUBLE_EQ(drawer->TextureScaleX, 1.0);
  EXPECT_FALSE(drawer->EffectRunner->Target1);

  // Kept for the whole transition, whatever the rectangle does.
  view.DrawRect = {0, 0, 32, 32};
  Change({}, record.get());
  EXPECT_EQ(record->Filter.get(), slideEffect.get());
  EXPECT_DOUBLE_EQ(scaleX, 2.0);
  slideEffect.reset();
}

TEST_F(Transitions, TheCardTurnShowsOneFaceAndTellsTheOtherSlide) {
  // From the half on the card shows the incoming face (edge-on at the half itself), before it the
  // outgoing one; the slide not shown is told. Faces are shaded: the colour's own channel leads.
  record->Effect = MakeRef<TQelEffect>(kEffectFlip);
  record->Effect->Flags = {1, 0, 0, 0};
  for (auto [time, face, told] : {std::tuple{0.5, -1, &red}, {0.7, 0, &red}, {0.2, 16, &blue}}) {
    red->AfterCount = blue->AfterCount = 0;
    record->Time = time;
    auto b = Change("transition_turn", record.get());
    ASSERT_TRUE(record->Filter && record->Filter->Is<TOverturnEffect>());
    if (face >= 0) {
      const uint32_t p = PixelOf(*b, 32, 32);
      EXPECT_GT(Channel(p, face), 128) << time << " " << std::hex << p;
      EXPECT_LT(Channel(p, 16 - face), 32) << time << " " << std::hex << p;
    }
    EXPECT_EQ((*told)->AfterCount, 1) << time;
    EXPECT_EQ(red->AfterCount + blue->AfterCount, 1) << time;
  }
}

// A drawer without a screen stands in for the real one (a counting drawer of the benchmarks): on
// its own it draws nothing and never touches a device.
TEST(DrawManagerWithoutScreen, DrawsNothing) {
  Ref<T3DDrawer> blind = MakeRef<T3DDrawer>(nullptr);
  EXPECT_FALSE(blind->IsDeviceReady());
  auto item = MakeRef<TTestItem>();
  int drawn = 0;
  item->OnDraw = [&](T3DDrawer*) { drawn++; };
  EXPECT_FALSE(blind->DrawWithView(item.get(), TViewSettings{}));
  EXPECT_FALSE(blind->DrawItem(item.get()));
  EXPECT_EQ(drawn, 0);
  Ref<TImage> picture = ImageFromBitmap(Ref<TBitmap>(CreateSysBitmap(4, 4, pfA8R8G8B8)), u"p");
  blind->DrawBitmap(picture.get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, TBitmapDrawParams{});
  blind->PreloadTexture(picture.get(), TBitmapDrawParams{});
  blind->DrawBox({0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, TBoxDrawParams{});
  blind->DrawBorder({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0}, {1, 1}, {4, 4}, 0xFFFFFFFF, 100, false);
  EXPECT_EQ(GetTexStore(picture.get())->Buckets[0], nullptr);
}

}  // namespace
}  // namespace qeltest
