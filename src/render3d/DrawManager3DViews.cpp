/*
 * Draws through offscreen targets borrowed from pools: masked views, a motion blur accumulator and
 * layers, plus the plan of renderings for a blur. Drawing goes into a target, a nil
 * SetRenderTarget returns to the one before, and the result is then drawn at the caller's
 * viewport. DrawView does all of it in one call. Motion blur spans several: begin, an accumulate
 * after each rendering, then end, with the saved view, the current frame and the running sum kept
 * in the drawer. Layers go begin, end, draw, and the caller holds the target in between.
 */
#include "render3d/DrawManager3DViews.h"

#include <algorithm>
#include <cmath>

#include "render3d/DrawManager3D3.h"

namespace qel {

namespace {

constexpr uint32_t kTransparent = 0x00000000;
constexpr uint32_t kOpaqueBlack = 0xFF000000;
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFF;
// Red and green at the middle and blue at full: the usual encoding of a normal pointing straight
// out.
constexpr uint32_t kFlatNormal = 0xFF8080FF;

// AlignedRect takes in the alignment padding, so clearing by it wipes the whole texture of a
// reused target; FullRect is the image area alone.
TRect AlignedRect(const TCustomTexture& t) { return {0, 0, t.AlignedSize.Width, t.AlignedSize.Height}; }
TFloatRect FullRect(const TCustomTexture& t) { return {0, 0, float(t.Size.Width), float(t.Size.Height)}; }

}  // namespace

std::vector<TMotionBlurStep> MotionBlurSchedule(int32_t samples, double shutter, double exposure) {
  std::vector<TMotionBlurStep> steps;
  // Negated comparisons, so that a NaN shutter or exposure gives an empty schedule too.
  if (samples < 2 || !(shutter > 0) || !(exposure > 0)) return steps;
  const double step = shutter / samples;
  // Counted rather than stepped by adding `step`, so rounding never adds or drops a rendering.
  for (int32_t i = 0; i < samples - 1; ++i) steps.push_back({step * i, 1.0 / exposure, 1.0});
  // Four samples over a shutter of 0.5 at exposure 2 have offsets 0, 0.125, 0.25 and 0.375. Four
  // equal renderings at 1 / 2 add up to 2, and the factor 2 / 4 here brings that back to 1.
  steps.push_back({step * (samples - 1), 1.0 / exposure, exposure / samples});
  return steps;
}

// ---- masked views ---------------------------------------------------------------------------------------

void T3DDrawer::DrawView(TDrawItem* stencil, TDrawItem* content, TImage* image, float opacity, int32_t maskMode,
                         const TFlatVector& displacement) {
  if (GetEngineKind() == 0) return;
  DisplacementX = displacement.X;
  DisplacementY = displacement.Y;
  TViewSettings saved;
  Screen->GetViewSettings(saved);
  TViewSettings sub;
  SubViewParams(sub, saved);
  const TFloatPoint savedAt{float(saved.Viewport.Left), float(saved.Viewport.Top)};

  Ref<TRenderTargetTexture> c = PoolA->Acquire(Screen);
  Ref<TRenderTargetTexture> s;
  // Releases whatever is still held, so it serves a failure before s exists as well as the normal
  // end.
  auto giveBack = [&] {
    if (s) PoolA->Release(std::move(s));
    if (c) PoolA->Release(std::move(c));
  };
  try {
    Screen->SetRenderTarget(c.get(), 0, 0, false);
    Screen->Clear(kTransparent, false);
    // An image without size would tile forever.
    const int32_t iw = image ? image->Params.Size.X : 0, ih = image ? image->Params.Size.Y : 0;
    if (iw > 0 && ih > 0) {
      SetViewAt({0, 0});
      // One column and one row more than needed: they fall outside the target.
      const int32_t columns = (c->Size.Width - 1) / iw + 1, rows = (c->Size.Height - 1) / ih + 1;
      // A target 100 wide and an image 30 wide give columns = 4: tiles at 0, 30, 60, 90, and 120
      // outside.
      for (int32_t i = 0; i <= columns; ++i)
        for (int32_t j = 0; j <= rows; ++j)
          DrawBitmap(image, {float(iw * i), float(ih * j), 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, TBitmapDrawParams{});
    }
    if (content) DrawWithView(content, sub);
    Screen->SetRenderTarget(nullptr, 0, 0, false);

    s = PoolA->Acquire(Screen);
    Screen->SetRenderTarget(s.get(), 0, 0, maskMode > 0);
    // This colour stays wherever the stencil draws nothing; for a normal map it has to be a flat
    // normal, not black.
    Screen->Clear(maskMode == 0 ? kOpaqueBlack : kFlatNormal, true);
    if (stencil) DrawWithView(stencil, sub);
    Screen->SetRenderTarget(nullptr, 0, 0, false);
  } catch (...) {
    Screen->SetViewSettings(saved);
    giveBack();
    throw;
  }

  // Without its shader a composite draws nothing: a nil SetShader would pop the caller's shader.
  TShader* shader = Shaders[maskMode < 1 ? kPremul3 : kNormalMap].get();
  if (maskMode < 1) {
    SetViewAt(savedAt);
  } else {
    const TFloatRect d = saved.DrawRect;
    const float W = float(Rect.Right - Rect.Left), H = float(Rect.Bottom - Rect.Top);
    if (content && content->DrawOutsideRect()) {
      // Four strips around d that never overlap, so translucent content is not blended twice. With
      // a 100 x 80 view and d = (20, 10, 70, 60), the left and right strips take the full height
      // and the top and bottom ones only x 20 to 70.
      const TFloatRect strips[] = {{0, 0, d.Left, H}, {d.Left, 0, d.Right, d.Top}, {d.Right, 0, W, H},
                                   {d.Left, d.Bottom, d.Right, H}};
      for (const TFloatRect& f : strips) {
        if (FloatRectIsEmpty(f)) continue;
        SetViewForRect(f, savedAt);
        Screen->DrawTextureOpacity(c.get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, FullRect(*c));
      }
    }
    // A view with no draw size has nothing to displace: no division by zero, no NaN in the shader.
    auto coefficient = [](float extent, float shift, int32_t size, float drawSize) {
      return size > 0 && drawSize != 0 ? extent * (shift / float(size)) / drawSize : 0.0f;
    };
    // For a rect 200 wide, a shift of 10, a target 400 wide and a draw size of 100: 200 * (10 /
    // 400) / 100 = 0.05.
    const float kx = coefficient(FloatRectWidth(d), displacement.X, c->Size.Width, saved.DrawSize.X);
    const float ky = coefficient(FloatRectHeight(d), displacement.Y, c->Size.Height, saved.DrawSize.Y);
    // A second target is needed because the filter reads c while it writes this one.
    Ref<TRenderTargetTexture> n = PoolA->Acquire(Screen);
    Screen->SetRenderTarget(n.get(), 0, 0, false);
    Screen->Clear(kTransparent, false);
    const TFloatRect o{std::max(d.Left, 0.0f), std::max(d.Top, 0.0f), std::min(d.Right, W), std::min(d.Bottom, H)};
    if (NormalMapFilter) {
      // Multiplying by the target's size turns the coefficient back into texels: 400 * 0.05 = 20.
      // The larger of the two axes sets up the filter.
      NormalMapFilter->Setup(std::max(double(c->Size.Width) * kx, double(c->Size.Height) * ky), {0, 0, W, H}, o);
      NormalMapFilter->Apply(c.get(), sub);
    }
    Screen->SetRenderTarget(nullptr, 0, 0, false);
    // The unfiltered content goes back to the pool now; n takes its place in c, so the composite
    // and giveBack below need not know which mode ran.
    PoolA->Release(std::move(c));
    c = std::move(n);
    // The strips already cover the surroundings, so here the composite keeps to the clipped rect.
    if (content && content->DrawOutsideRect())
      SetViewForRect(o, savedAt);
    else
      SetViewAt(savedAt);
    if (shader) {
      SetShader(shader);
      SetParam(0, {kx, ky, 0, 0});
    }
  }

  if (shader) {
    // The normal map shader is already set, as its parameter had to follow it. Setting it again
    // would leave one shader too many after the single nil SetShader below.
    if (maskMode < 1) SetShader(shader);
    // Opacity is a percentage: 100 becomes alpha 255 and 40 becomes 102.
    const uint32_t colour = MakeColor32(255, 255, 255, uint8_t(int32_t(std::lround(opacity * 2.55)) & 255));
    TCustomTexture* textures[] = {s.get(), c.get()};
    const TFloatRect rects[] = {FullRect(*s), FullRect(*c)};
    Screen->DrawColoredQuad(textures, 2, {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, rects, colour, colour, colour,
                            colour);
    SetShader(nullptr);
  }
  Screen->SetViewSettings(saved);
  giveBack();
}

// ---- motion blur ----------------------------------------------------------------------------------------

void T3DDrawer::BeginMotionBlur() {
  // Kept for the whole bracket: the accumulate and end steps take their viewport from it and
  // restore it. The target stays set on return, so the caller's next rendering lands in it.
  Screen->GetViewSettings(MotionBlurView);
  MotionAccumulation = PoolB->Acquire(Screen);
  Screen->SetRenderTarget(MotionAccumulation.get(), 0, 0, false);
  Screen->ClearRect(kOpaqueBlack, AlignedRect(*MotionAccumulation));
}

// Writes a new sum into n from the previous sum and the rendering just finished, using a schedule
// step's A and B. Without a begun bracket it does nothing.
void T3DDrawer::AccumulateMotionBlur(double a, double b) {
  if (!MotionAccumulation) return;
  Ref<TRenderTargetTexture> n = PoolB->Acquire(Screen);
  Screen->SetRenderTarget(n.get(), 0, 0, false);
  Screen->ClearRect(kOpaqueBlack, AlignedRect(*n));
  // The first accumulation has no earlier sum, so it starts from black. The nil SetRenderTarget
  // then returns to n, not to the screen.
  if (!MotionPrevious) {
    MotionPrevious = PoolB->Acquire(Screen);
    Screen->SetRenderTarget(MotionPrevious.get(), 0, 0, false);
    Screen->ClearRect(kOpaqueBlack, AlignedRect(*MotionPrevious));
    Screen->SetRenderTarget(nullptr, 0, 0, false);
  }
  if (TShader* shader = Shaders[kMotionBlur].get()) {
    SetShader(shader);
    SetParam(0, {float(a), float(b), 0, 0});
    SetViewAt({float(MotionBlurView.Viewport.Left), float(MotionBlurView.Viewport.Top)});
    TCustomTexture* textures[] = {MotionPrevious.get(), MotionAccumulation.get()};
    const TFloatRect rects[] = {FullRect(*MotionPrevious), FullRect(*MotionAccumulation)};
    Screen->DrawColoredQuad(textures, 2, {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, rects, kOpaqueWhite, kOpaqueWhite,
                            kOpaqueWhite, kOpaqueWhite);
    SetShader(nullptr);
  }
  Screen->SetRenderTarget(nullptr, 0, 0, false);
  // The old sum could not be returned sooner, as the draw read it. The new one becomes the input
  // of the next accumulation.
  PoolB->Release(std::move(MotionPrevious));
  MotionPrevious = std::move(n);
  // The next rendering goes over a clean frame, not over the one just accumulated.
  Screen->ClearRect(kOpaqueBlack, AlignedRect(*MotionAccumulation));
  Screen->SetViewSettings(MotionBlurView);
}

void T3DDrawer::EndMotionBlur() {
  if (!MotionAccumulation) return;
  Screen->SetRenderTarget(nullptr, 0, 0, false);
  // If nothing was accumulated, the only rendering is shown as it is.
  if (MotionPrevious)
    PoolB->Release(std::move(MotionAccumulation));
  else
    MotionPrevious = std::move(MotionAccumulation);
  // An empty pointer marks the bracket as closed: later accumulate or end calls return at once.
  MotionAccumulation.reset();
  SetViewAt({float(MotionBlurView.Viewport.Left), float(MotionBlurView.Viewport.Top)});
  Screen->DrawTextureOpacity(MotionPrevious.get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, FullRect(*MotionPrevious));
  PoolB->Release(std::move(MotionPrevious));
  // The next bracket must find no sum here, or it would add to this one.
  MotionPrevious.reset();
  Screen->SetViewSettings(MotionBlurView);
}

// ---- layers -------------------------------------------------------------------------------------------------

Ref<TRenderTargetTexture> T3DDrawer::BeginLayer() {
  // The target stays set until EndLayer, so whatever the caller draws meanwhile lands in the
  // layer. The caller owns the reference and hands it to DrawLayer.
  Ref<TRenderTargetTexture> t = PoolA->Acquire(Screen);
  Screen->SetRenderTarget(t.get(), 0, 0, false);
  Screen->ClearRect(kTransparent, AlignedRect(*t));
  return t;
}

void T3DDrawer::EndLayer() { Screen->SetRenderTarget(nullptr, 0, 0, false); }

// Takes the layer over and returns it to the pool, even when the shader is absent and nothing is
// drawn. Call it after EndLayer, since it reads the target as a texture.
void T3DDrawer::DrawLayer(Ref<TRenderTargetTexture> target, uint8_t opacity, const TViewSettings& view) {
  if (!target) return;
  const uint8_t kept = target->Opacity;
  target->Opacity = opacity;
  SetViewAt({float(view.Viewport.Left), float(view.Viewport.Top)});
  if (TShader* shader = Shaders[kPremul4].get()) {
    SetShader(shader);
    Screen->DrawTextureOpacity(target.get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, FullRect(*target));
    SetShader(nullptr);
  }
  // The texture goes back for reuse, so this layer's opacity must not stay on it.
  target->Opacity = kept;
  PoolA->Release(std::move(target));
}

}  // namespace qel
