// The drawing manager: group opacity and grade masks composited through pooled targets, blurred
// items, the frame bracket around off-screen passes, read-back, and the drawing primitives, with
// pictures under /tmp/qel-render3d.
#include <cstdlib>
#include <functional>

#include "RenderTestSupport.h"
#include "render3d/DrawManager3D3.h"

namespace qeltest {
namespace {

constexpr int kSize = 64;

// An item whose drawing and answers the test chooses.
class TTestItem : public TDrawItem {
  QEL_CLASS(TTestItem, TDrawItem)
  std::function<void(T3DDrawer*)> OnDraw;
  float Opacity = 100, Blur = 0;
  bool Group = false, Mask = false;
  TDrawMaskInfo MaskInfo;
  int32_t DoneCount = 0;

  void Draw(T3DDrawer* d) override {
    if (OnDraw) OnDraw(d);
  }
  float GetOpacity() override { return Opacity; }
  bool UsesOpacity() override { return Group; }
  bool HasMask() override { return Mask; }
  float GetBlur() override { return Blur; }
  void GetMask(TDrawMaskInfo& m, T3DDrawer*) override { m = MaskInfo; }
  void DrawDone() override { ++DoneCount; }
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

class DrawManager : public VideoSuite {
 protected:
  void SetUp() override {
    if (!Is3DEngineAvailableHook()) GTEST_SKIP() << "no GPU device";
    ASSERT_TRUE(Get3DEngine());
    device = Get3DEngine()->CreateOffscreenDevice(kSize, kSize);
    screen = MakeRef<T3DScreen>();
    screen->SetDrawDevice(device.get());
    ASSERT_TRUE(screen->CanRender());
    drawer = MakeRef<T3DDrawer>(screen.get());
    drawer->LoadShaders();
    drawer->OffScreen = 1;
    view.Viewport = {0, 0, kSize, kSize};
    view.DrawRect = {0, 0, kSize, kSize};
    view.DrawSize = {kSize, kSize};
  }

  void TearDown() override {
    drawer.reset();
    screen.reset();
    device.reset();
  }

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

  Ref<TRendererDevice> device;
  Ref<T3DScreen> screen;
  Ref<T3DDrawer> drawer;
  TViewSettings view{};
};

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

}  // namespace
}  // namespace qeltest
