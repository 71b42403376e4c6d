#include <gtest/gtest.h>

#include <vector>

#include "app/kvDrawForm.h"
#include "app/winDrawers.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvImage.h"
#include "text/kvImageTextElement.h"
#include "text/winTextElement.h"
#include "foundation/zuExceptions.h"

using namespace qel;

namespace {

// A plain drawer without a window: its back buffer is the test's to read.
Ref<TWinDevDrawer> MakeDrawer(int32_t w, int32_t h) {
  auto d = MakeRef<TWinDevDrawer>();
  d->Init(0, {0, 0, w, h});
  return d;
}

TFColor Pixel(TSysDevDrawer& d, int32_t x, int32_t y) { return d.BackBuffer->Row24(y)[x]; }

// Everything dirty, as inside a paint of the whole area.
void OpenAll(TDevDrawer& d) { d.AddDirtyRect({0, 0, d.Size.X, d.Size.Y}); }

Ref<TImage> SolidImage(int32_t w, int32_t h, TPixelFormat* format, uint32_t color) {
  Ref<TSysBitmap> b = CreateSysBitmap(w, h, format);
  b->FillRect(b->BoundsRect(), color);
  return ImageFromBitmap(std::move(b), u"solid");
}

// A surface that records its fills, for the generic painting algorithms.
class TFillLog : public TDrawSurface {
  QEL_CLASS(TFillLog, TDrawSurface)
  void FillRect(const TRect& r, uint32_t color) override { Fills.push_back({r, color}); }
  void DrawTextElement(TTextElement*, TPoint, const TRect&) override {}
  void DrawImageAt(TImage*, const TRect& clip, int32_t x, int32_t y) override {
    Draws.push_back({x, y});
    Clips.push_back(clip);
  }
  void DrawImage(TImage*, const TRect&, TDrawParams&) override {}
  struct Fill {
    TRect R;
    uint32_t Color;
    bool operator==(const Fill&) const = default;
  };
  std::vector<Fill> Fills;
  std::vector<TPoint> Draws;
  std::vector<TRect> Clips;
};

}  // namespace

TEST(PlainDrawer, FillsAtEveryAlpha) {
  auto d = MakeDrawer(4, 2);
  OpenAll(*d);
  d->FillRect({0, 0, 4, 2}, 0xFF402010);
  d->FillRect({0, 0, 4, 2}, 0x00FFFFFF);  // alpha 0 changes nothing
  EXPECT_EQ(Pixel(*d, 3, 1), (TFColor{0x10, 0x20, 0x40}));
  d->FillRect({1, 0, 2, 1}, 0xFFC8FA05);  // 255 replaces exactly
  EXPECT_EQ(Pixel(*d, 1, 0), (TFColor{0x05, 0xFA, 0xC8}));
  // 50 %: p + (128 * (c - p)) / 256, truncated towards zero, for each byte.
  d->FillRect({2, 0, 3, 1}, 0x80FF0000);
  EXPECT_EQ(Pixel(*d, 2, 0), (TFColor{0x10 + (128 * (0 - 0x10)) / 256, 0x20 + (128 * (0 - 0x20)) / 256,
                                      0x40 + (128 * (0xFF - 0x40)) / 256}));
  EXPECT_EQ(Pixel(*d, 2, 0), (TFColor{8, 16, 159}));
  EXPECT_EQ(Pixel(*d, 2, 1), (TFColor{0x10, 0x20, 0x40}));
}

TEST(PlainDrawer, ImagesPlacedScaledMirroredAndBlended) {
  auto d = MakeDrawer(8, 4);
  OpenAll(*d);
  d->FillRect({0, 0, 8, 4}, 0xFF000000);
  Ref<TImage> red = SolidImage(2, 2, pfR8G8B8, 0xFFFF0000);
  TDrawParams p;
  p.Origin = {4.0f, 1.0f};
  SetDrawMatrix(p, {-1.0f, 0.0f}, {0.0f, 1.0f});
  d->DrawImage(red.get(), {0, 0, 8, 4}, p);
  // Mirrored: to the left of the origin.
  EXPECT_EQ(Pixel(*d, 2, 1).R, 255);
  EXPECT_EQ(Pixel(*d, 3, 2).R, 255);
  EXPECT_EQ(Pixel(*d, 4, 1).R, 0);
  EXPECT_EQ(Pixel(*d, 1, 1).R, 0);
  // A scaled copy is kept in the parameters and reused while image and size stay.
  auto* tag = As<TSysImageTag>(p.Cache.get());
  ASSERT_TRUE(tag);
  TSysBitmap* kept = tag->Bitmap.get();
  d->DrawImage(red.get(), {0, 0, 8, 4}, p);
  EXPECT_EQ(As<TSysImageTag>(p.Cache.get())->Bitmap.get(), kept);
  // Opacity 0.5 blends 24-bit pixels; an alpha image blends by its own alpha.
  TDrawParams half;
  half.Origin = {6.0f, 0.0f};
  half.Opacity = 0.5f;
  d->DrawImage(red.get(), {0, 0, 8, 4}, half);
  EXPECT_EQ(Pixel(*d, 6, 0), (TFColor{0, 0, 128 * 255 / 256}));
  Ref<TImage> glass = SolidImage(1, 1, pfA8R8G8B8, 0x400000FF);
  TDrawParams at;
  at.Origin = {0.0f, 3.0f};
  d->DrawImage(glass.get(), {0, 0, 8, 4}, at);
  EXPECT_EQ(Pixel(*d, 0, 3).B, (0x40 * 255) / 256);
  // The visible rectangle and the dirty area both clip.
  d->FillRect({0, 0, 8, 4}, 0xFF000000);
  TRect ignored;
  d->EndDraw(ignored);
  TDrawParams plain;
  d->DrawImage(red.get(), {0, 0, 8, 4}, plain);
  EXPECT_EQ(Pixel(*d, 0, 0).R, 0);
  d->AddDirtyRect({1, 0, 8, 4});
  d->DrawImage(red.get(), {0, 0, 8, 1}, plain);
  EXPECT_EQ(Pixel(*d, 0, 0).R, 0);
  EXPECT_EQ(Pixel(*d, 1, 0).R, 255);
  EXPECT_EQ(Pixel(*d, 1, 1).R, 0);
}

TEST(PlainDrawer, BackBufferFollowsTheSizeDownToNothingAndBack) {
  auto d = MakeDrawer(3, 3);
  TSysBitmap* first = d->BackBuffer.get();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->PixelFormat, pfR8G8B8);
  d->Init(0, {0, 0, 3, 3});
  EXPECT_EQ(d->BackBuffer.get(), first);
  d->Init(0, {0, 0, 0, 0});
  EXPECT_FALSE(d->BackBuffer);
  OpenAll(*d);
  d->FillRect({0, 0, 1, 1}, 0xFFFFFFFF);
  d->Init(0, {0, 0, 5, 2});
  ASSERT_TRUE(d->BackBuffer);
  EXPECT_EQ(d->BackBuffer->Width, 5);
  EXPECT_EQ(d->BackBuffer->Height, 2);
}

TEST(DrawSurface, FractionalFillsCoverTheirEdgePixelsInPart) {
  auto log = MakeRef<TFillLog>();
  log->FillRectF(0.5f, 0.5f, 2.5f, 1.0f, 0xFF112233);
  using F = TFillLog::Fill;
  // Row 0 only: the middle column at half, the edge columns at a quarter.
  const std::vector<F> expected = {{{0, 0, 1, 1}, 0x3F112233}, {{1, 0, 2, 1}, 0x7F112233}, {{2, 0, 3, 1}, 0x3F112233}};
  EXPECT_EQ(log->Fills, expected);
  log->Fills.clear();
  log->FillRectF(1.0f, 2.0f, 4.0f, 3.0f, 0xFF000000);
  EXPECT_EQ(log->Fills, (std::vector<F>{{{1, 2, 2, 3}, 0xFF000000}, {{2, 2, 4, 3}, 0xFF000000}}));
  log->Fills.clear();
  log->FillRectF(0.75f, 0.0f, 0.25f, 1.0f, 0xFF000000);  // inside out
  log->FillRectF(0.25f, 0.0f, 0.5f, 1.0f, 0xFF000000);   // a quarter of one pixel
  EXPECT_EQ(log->Fills, (std::vector<F>{{{0, 0, 1, 1}, 0x3F000000}}));
}

TEST(DrawSurface, TilesCoverTheRectangleOnTheAnchorsGrid) {
  auto log = MakeRef<TFillLog>();
  Ref<TImage> tile = SolidImage(10, 10, pfR8G8B8, 0xFF000000);
  log->TileImage(tile.get(), {5, 5, 25, 15}, {0, 0});
  EXPECT_EQ(log->Draws, (std::vector<TPoint>{{0, 0}, {10, 0}, {20, 0}, {0, 10}, {10, 10}, {20, 10}}));
  EXPECT_EQ(log->Clips.front(), (TRect{5, 5, 25, 15}));
  // An anchor inside the rectangle: the grid reaches above and left of it too.
  log->Draws.clear();
  log->TileImage(tile.get(), {0, 0, 10, 10}, {5, 5});
  EXPECT_EQ(log->Draws, (std::vector<TPoint>{{-5, -5}, {5, -5}, {-5, 5}, {5, 5}}));
}

TEST(DrawSurface, PlacementBounds) {
  TDrawParams p;
  p.Origin = {1.5f, 2.0f};
  EXPECT_EQ(TransformSizeBounds(p, 3, 2), (TRect{1, 2, 5, 4}));
  SetDrawMatrix(p, {-2.0f, 0.0f}, {0.0f, 0.5f});
  EXPECT_EQ(p.Kind, 1);
  EXPECT_EQ(TransformSizeBounds(p, 3, 2), (TRect{-5, 2, 2, 3}));
  SetDrawMatrix(p, {0.0f, 1.0f}, {-1.0f, 0.0f});
  EXPECT_EQ(p.Kind, 2);
  EXPECT_EQ(TransformSizeBounds(p, 3, 2), (TRect{-1, 2, 2, 5}));
  ResetDrawMatrix(p);
  EXPECT_EQ(p.Kind, 0);
}

TEST(DevDrawSurface, PaintIsClippedToTheDirtyAreaWhichInvalidationsEnlarge) {
  auto drawer = MakeDrawer(16, 16);
  drawer->FillRect({0, 0, 16, 16}, 0xFF000000);  // no paint running: nothing is drawn
  EXPECT_EQ(Pixel(*drawer, 0, 0), (TFColor{0, 0, 0}));
  OpenAll(*drawer);
  drawer->FillRect({0, 0, 16, 16}, 0xFF000000);
  TRect reset;
  drawer->EndDraw(reset);
  auto surface = MakeRef<TDevDrawSurface>(Ref<TDevDrawer>(drawer));
  surface->FillRect({0, 0, 16, 16}, 0xFFFFFFFF);
  EXPECT_EQ(Pixel(*drawer, 8, 8).R, 0);
  TRect presented{0, 0, 0, 0};
  bool grow = false;
  auto paint = [&](TDevDrawSurface* s) {
    s->FillRect({0, 0, 16, 16}, 0xFFFFFFFF);
    if (grow) s->AddDirty({12, 12, 20, 20});
    presented = s->Drawer->Dirty;
  };
  surface->PaintCallback = TSurfacePaintMethod::Callable(&paint);
  surface->Paint({2, 2, 6, 6});
  EXPECT_EQ(Pixel(*drawer, 2, 2).R, 255);
  EXPECT_EQ(Pixel(*drawer, 5, 5).R, 255);
  EXPECT_EQ(Pixel(*drawer, 6, 6).R, 0);
  EXPECT_EQ(Pixel(*drawer, 1, 1).R, 0);
  EXPECT_EQ(presented, (TRect{2, 2, 6, 6}));
  // After the paint nothing is dirty and the clip is closed.
  EXPECT_EQ(drawer->Dirty, (TRect{0, 0, 0, 0}));
  EXPECT_FALSE(surface->IsRectVisible({0, 0, 16, 16}));
  grow = true;
  surface->Paint({0, 0, 1, 1});
  EXPECT_EQ(presented, (TRect{0, 0, 16, 16}));
  surface->PaintCallback = {};
}

namespace {

// Glyph runs as the font services would hand them: images with their offsets from the pen.
class TGlyphRuns : public TImageTextElement {
  QEL_CLASS(TGlyphRuns, TImageTextElement)

 public:
  TGlyphRuns() : TImageTextElement(UString(), 1, 0, TFontParams(), 0) {}
  int32_t ImageCount() const override { return int32_t(Runs.size()); }
  TImage* GetImage(int32_t index, TPoint& offset) override {
    offset = Runs[size_t(index)].Offset;
    return Runs[size_t(index)].Image.get();
  }
  struct Run {
    Ref<TImage> Image;
    TPoint Offset;
  };
  std::vector<Run> Runs;
};

}  // namespace

TEST(DevDrawSurface, TextElementsDrawTheirGlyphImagesAtThePenWithinTheClip) {
  auto drawer = MakeDrawer(16, 8);
  auto surface = MakeRef<TDevDrawSurface>(Ref<TDevDrawer>(drawer));
  auto text = MakeRef<TGlyphRuns>();
  text->Runs = {{SolidImage(2, 2, pfR8G8B8, 0xFFFF0000), {0, 0}},
                {nullptr, {4, 0}},  // a run the services could not render
                {SolidImage(2, 2, pfR8G8B8, 0xFF00FF00), {4, 1}},
                {SolidImage(2, 2, pfR8G8B8, 0xFF0000FF), {10, 0}}};
  TRect clip{0, 0, 8, 8};
  auto paint = [&](TDevDrawSurface* s) {
    s->FillRect({0, 0, 16, 8}, 0xFF000000);
    s->Origin = {1, 2};
    s->DrawTextElement(text.get(), {2, 1}, clip);
    s->DrawTextElement(nullptr, {0, 0}, clip);
  };
  surface->PaintCallback = TSurfacePaintMethod::Callable(&paint);
  surface->Paint({0, 0, 16, 8});
  // Pen at origin + point = (3, 3).
  const struct {
    int32_t X, Y;
    TFColor Colour;
  } cases[] = {
      {3, 3, {0, 0, 255}},  {4, 4, {0, 0, 255}},  {7, 4, {0, 255, 0}}, {8, 5, {0, 255, 0}},
      {7, 3, {0, 0, 0}},    {5, 3, {0, 0, 0}},
      // The third run lies outside the clip (which moves with the origin): not drawn.
      {13, 3, {0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(Pixel(*drawer, c.X, c.Y), c.Colour) << c.X << "," << c.Y;
  // Only image text elements can be drawn here.
  auto plain = MakeRef<TWinTextElement>(TFontParams(), 0);
  auto wrong = [&](TDevDrawSurface* s) { s->DrawTextElement(plain.get(), {0, 0}, clip); };
  surface->PaintCallback = TSurfacePaintMethod::Callable(&wrong);
  try {
    surface->Paint({0, 0, 16, 8});
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(UToUtf8(e.Message()).rfind("Wrong TextElement type: TWinTextElement", 0), 0u) << e.what();
  }
  surface->PaintCallback = {};
}

TEST(DevDrawSurface, SurfaceOriginMovesImagesAndFills) {
  auto drawer = MakeDrawer(8, 8);
  auto surface = MakeRef<TDevDrawSurface>(Ref<TDevDrawer>(drawer));
  Ref<TImage> red = SolidImage(2, 2, pfR8G8B8, 0xFFFF0000);
  auto paint = [&](TDevDrawSurface* s) {
    s->FillRect({0, 0, 8, 8}, 0xFF000000);
    s->Origin = {3, 3};
    s->DrawImageAt(red.get(), {0, 0, 8, 8}, 0, 0);
    s->DrawImageAt(red.get(), {0, 0, 1, 1}, 3, 0);  // clipped to one pixel of the copy
    s->DrawImageAt(nullptr, {0, 0, 8, 8}, 0, 0);
  };
  surface->PaintCallback = TSurfacePaintMethod::Callable(&paint);
  surface->Paint({0, 0, 8, 8});
  EXPECT_EQ(Pixel(*drawer, 3, 3).R, 255);
  EXPECT_EQ(Pixel(*drawer, 4, 4).R, 255);
  EXPECT_EQ(Pixel(*drawer, 2, 2).R, 0);
  EXPECT_EQ(Pixel(*drawer, 6, 3).R, 0);
  surface->PaintCallback = {};
}
