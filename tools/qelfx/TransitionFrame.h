// Frames of a transition between two pictures through the transition runner, in the drawing
// manager's order of slides (TransitionSlides): what lies underneath in full, then the slide
// rendered into the runner's target drawn through the filter's triangles. Header-only, shared by the
// review tool, the GPU tests and the benchmark.
//
// Everything runs on the thread that owns the screen, between its BeginDraw and EndDraw.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "effects/kvTransitionFactory.h"
#include "imaging/kvBitmap.h"
#include "qelfx/EffectRecipe.h"
#include "render3d/Dev3DEffects2.h"
#include "render3d/DrawManager3D3.h"
#include "render3d/kvDrawFilter2.h"

namespace qelfx {

using namespace qel;

// A texture painted from a 32-bit straight-alpha picture.
class TPictureTexture : public TCustomTexture {
  QEL_CLASS(TPictureTexture, TCustomTexture)
  TPictureTexture(T3DScreen* screen, Ref<TDirectBitmap> picture) : TCustomTexture(screen), Picture(std::move(picture)) {
    SetSize({Picture->Width, Picture->Height});
    SetMipMapped(true);
  }
  void Paint(TSysBitmap* target) override {
    target->CopyRect({0, 0, Picture->Width, Picture->Height}, Picture.get(), {0, 0}, 0);
  }
  Ref<TDirectBitmap> Picture;
};

// A picture of the given size from a function of the pixel position giving 0xAARRGGBB.
template <class F>
Ref<TDirectBitmap> MakePicture(int32_t width, int32_t height, F&& pixel) {
  auto b = MakeRef<TDirectBitmap>(width, height, pfA8R8G8B8);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t p = pixel(x, y);
      b->ColorARows[size_t(y)][size_t(x)] = {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24)};
    }
  return b;
}

inline Ref<TDirectBitmap> SolidPicture(int32_t width, int32_t height, uint32_t argb) {
  return MakePicture(width, height, [argb](int32_t, int32_t) { return argb; });
}

// The built-in pictures to tell the slides apart: the old one a blue grid with a diagonal ramp,
// the new one an orange checkerboard over a vertical ramp, both with a frame so that moved and
// turned slides show their edges.
inline Ref<TDirectBitmap> TestPicture(int32_t width, int32_t height, bool incoming) {
  return MakePicture(width, height, [=](int32_t x, int32_t y) -> uint32_t {
    const int32_t cell = std::max(8, std::min(width, height) / 12);
    if (x < 4 || y < 4 || x >= width - 4 || y >= height - 4) return incoming ? 0xFFFFFFFFu : 0xFFFFFF00u;
    if (!incoming) {
      const uint32_t ramp = uint32_t(64 + 128 * (x + y) / std::max(1, width + height));
      const bool line = x % cell < 2 || y % cell < 2;
      return line ? 0xFFE0E0FFu : (0xFF000000u | ramp / 3 << 16 | ramp / 2 << 8 | ramp);
    }
    const uint32_t ramp = uint32_t(96 + 159 * y / std::max(1, height - 1));
    const bool dark = ((x / cell) + (y / cell)) % 2 == 1;
    return 0xFF000000u | ramp << 16 | (dark ? ramp / 4 : ramp * 3 / 5) << 8 | (dark ? 0 : 40);
  });
}

// The number of variants of a type: the direction items it chooses from (1 for types that
// have none).
inline int32_t VariantCount(int32_t type) {
  switch (type) {
    case 2: return 9;
    case 3: return 3;
    case 4: case 5: case 9: return 8;
    case 7: case 8: case 10: case 11: return 4;
  }
  return 1;
}

// The effect record of a type with direction item `variant` chosen, and the values a show would
// give a mosaic and a roll so that their cells and cylinder show.
inline TEffectRecipe EffectOf(int32_t type, int32_t variant, bool secondAction = false) {
  TEffectRecipe e;
  e.Type = type;
  e.Direction.assign(size_t(std::max(VariantCount(type), variant)), false);
  if (variant >= 1) e.Direction[size_t(variant) - 1] = true;
  e.Action = {false, secondAction};
  if (type == 6) e.Values = {{"cols", 8}, {"rows", 6}, {"appearence", 50}};
  if (type == 9) e.Values = {{"radius", 0.12}};
  e.Seed = 1234;
  return e;
}

// Draws a picture over rect at the screen's current view, scaled to fill it.
inline void DrawPicture(T3DScreen& screen, TPictureTexture& picture, const TRect& rect) {
  const float sx = float(rect.Right - rect.Left) / float(picture.Size.Width);
  const float sy = float(rect.Bottom - rect.Top) / float(picture.Size.Height);
  screen.DrawTextureOpacity(&picture, {float(rect.Left), float(rect.Top), 0}, {0, 0}, {sx, 0, 0}, {0, sy, 0},
                            {0, 0, float(picture.Size.Width), float(picture.Size.Height)});
}

// One frame of the transition at `time` seconds, over runner.EffectRect: the filter is timed and
// drawn as the drawing manager does for its kind. Outside [0, Duration) the new picture alone.
inline void DrawTransitionFrame(T3DScreen& screen, TCustomD3DEffecter& runner, TDrawFilter& filter,
                                TPictureTexture& from, TPictureTexture& to, float time) {
  const TRect rect = runner.EffectRect;
  filter.DrawRect = rect;
  filter.SetTime(time);
  runner.SetClipRect(rect);
  if (time < 0 || !(time < filter.Duration)) {
    DrawPicture(screen, to, rect);
    return;
  }
  // The drawing manager's order of slides, with pictures in place of slides.
  class TPicturePainter : public TTransitionPainter {
   public:
    TPicturePainter(T3DScreen& screen, TCustomD3DEffecter& runner, TDrawFilter& filter, TPictureTexture& from,
                    TPictureTexture& to)
        : screen_(screen), runner_(runner), filter_(filter), pictures_{&from, &to} {}
    void DrawWhole(bool incoming) override { DrawPicture(screen_, *pictures_[incoming], runner_.EffectRect); }
    TEffController* Render(bool incoming) override {
      // The target is larger than the screen (a power of two): the picture is drawn with a view
      // that maps the target's pixels one to one, as the drawing manager's effect view does.
      auto paint = [&](const TRect&) {
        TViewSettings saved;
        screen_.GetViewSettings(saved);
        const TSize size = runner_.Target1->Size;
        const TRect all{0, 0, size.Width, size.Height};
        screen_.SetViewSettings({all, RectToFloatRect(all), {float(size.Width), float(size.Height)}, {0, 0}, 0, 0});
        DrawPicture(screen_, *pictures_[incoming], runner_.EffectRect);
        screen_.SetViewSettings(saved);
      };
      return runner_.RenderToTexture(TEffectRenderCallback::Callable(&paint), filter_.PadEdges);
    }
    void DrawThrough(bool, TEffController* controller) override { filter_.Draw(controller); }

   private:
    T3DScreen& screen_;
    TCustomD3DEffecter& runner_;
    TDrawFilter& filter_;
    TPictureTexture* pictures_[2];
  };
  runner.AcquireTargets(false);
  TPicturePainter painter(screen, runner, filter, from, to);
  TransitionSlides(filter, painter);
  runner.ReleaseTargets();
}

}  // namespace qelfx
