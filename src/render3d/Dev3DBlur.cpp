// The blur filters: pass plans worked out on the CPU, every pixel computed by the shipped pixel
// shaders over textured quads.
#include "render3d/Dev3DBlur.h"

#include <algorithm>
#include <cmath>

#include "foundation/zuExceptions.h"
#include "render3d/DX11Classes.h"
#include "render3d/ShaderTables.h"

namespace qel {

namespace {
constexpr const char* kUnit = "Dev3DBlur";

// Shader table entries of the passes.
enum : int32_t {
  // These values index PixelShaderTable1 through MakeTableShader, so they must follow the order of
  // that table. Renumbering one silently loads another shader, whose constants the passes would
  // then fill wrongly.
  kGaussianH = 1,
  kGaussianV = 2,
  kBlend = 3,
  kLineMean = 11,
  kLineMax = 12,
  kLineMix = 13,
  kBinomialH = 14,
  kBinomialV = 15,
  kLineMeanMax = 17,
  kLineMeanMaxSecond = 18,
};

// Also the switch point in TDirectionBlurFilter::RunPasses: a line or bokeh radius up to 20 takes
// one pass per direction, a larger one goes through LongLinePlan.
constexpr int32_t kMaxLineTaps = 20;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

float Width(const TFloatRect& r) { return r.Right - r.Left; }
float Height(const TFloatRect& r) { return r.Bottom - r.Top; }
TFloatRect Scaled(const TFloatRect& r, float k) { return {r.Left * k, r.Top * k, r.Right * k, r.Bottom * k}; }
TFloatRect TexelsOf(const TCustomTexture& t) { return {0, 0, float(t.Size.Width), float(t.Size.Height)}; }

// The texels of a quad: one texture, or two whose second rectangle has its own scale.
void DrawQuad(T3DScreen& screen, std::span<TCustomTexture* const> textures, TFloatPoint origin, TFloatPoint at,
              T3DPoint axisA, T3DPoint axisB, std::span<const TFloatRect> rects) {
  // `rects` pairs with `textures` by position, so the second rectangle belongs to the second
  // texture. The quad lies at depth 0.
  screen.DrawColoredQuad(textures, int32_t(textures.size()), {origin.X, origin.Y, 0}, at, axisA, axisB, rects, kWhite,
                         kWhite, kWhite, kWhite);
}

}  // namespace

// ---- kernel parameters ---------------------------------------------------------------------------------

void GaussianWeights(double s, float w[4]) {
  // The outer three weights are used on both sides of the centre, so the sum is 2 * (0.065722 +
  // 0.108356 + 0.17865) + 0.294544 = 1. Scaling by s and adding 1 - s to the centre keeps the sum
  // at 1 for any strength, so brightness does not change.
  w[0] = float(0.065722 * s);
  w[1] = float(0.108356 * s);
  w[2] = float(0.17865 * s);
  w[3] = float((1 - s) + 0.294544 * s);
}

// Up to radius 7 one pair of growing strength is enough; beyond that, every doubling of the radius
// adds a full pair. Radius 28 gives log2(4) = 2: full pairs at spacings 1 and 2, then the final
// pair at spacing 4 with strength 1. Radius 10 gives 0.515: one full pair, then spacing 2 at
// strength 0.515.
TGaussianPlan GaussianPassPlan(double r) {
  TGaussianPlan plan;
  if (r > 7) {
    // Spacings beyond any texture's size change nothing; an infinite radius stops there too.
    const double x = std::min(std::log2(r / 7), 24.0);
    plan.FullPairs = int32_t(std::trunc(x));
    // A whole number of doublings would leave a final pair of strength 0, so the last full pair is
    // made the final one instead. The steps join up: at radius 14 the final pair has spacing 2 and
    // strength 1, just above it that pair counts as full and a pair at spacing 4 starts near
    // strength 0.
    double b = x - plan.FullPairs;
    if (b > 0)
      ++plan.FullPairs;
    else
      b += 1;
    plan.FinalStrength = b;
  } else {
    // Runs from 0 at radius 1 to 1 at radius 7, where the branch above takes over. A NaN radius
    // fails both comparisons and also gives strength 0.
    plan.FinalStrength = r > 1 ? (r - 1) / 6 : 0;
  }
  return plan;
}

// Passes multiply: a pass of n taps over an image already smeared across `covered` pixels smears
// it across n * covered. A total of 50 gives 20 taps at spacing 1, then 50 / 20 = 2.5 taps at
// spacing 20. A total of 1 or less gives no passes, which callers must cope with.
std::vector<TLinePass> LongLinePlan(double total) {
  std::vector<TLinePass> passes;
  double covered = 1, n = std::min(total, double(kMaxLineTaps));
  // A NaN length or a step that stops growing would never end the loop; a line of this many
  // passes already covers 20^16 pixels.
  while (total > covered && std::fabs(covered - total) > 0.001 && passes.size() < 16 && n > 1) {
    // The first pass takes its fractional tap at its true place. Later ones move it by the square
    // root of the fraction, so 2.5 taps give a tail of 2 + sqrt(0.5), about 2.707.
    const double tail = passes.empty() ? n : std::trunc(n) + std::sqrt(n - std::trunc(n));
    passes.push_back({n, tail, covered});
    covered *= n;
    n = std::min(total / covered, double(kMaxLineTaps));
  }
  return passes;
}

TBlurModeChoice BlurModeChoice(int32_t mode) {
  // Negative modes fall to 0 and large ones to 5, so the default branch stands for mode 5 alone.
  switch (mode < 1 ? 0 : std::min(mode, 5)) {
    case 0: return {true, false, 0, false};
    case 1: return {true, true, 0, false};
    case 2: return {false, false, 2, true};
    case 3: return {false, false, 0, true};
    case 4: return {false, false, 3, false};
    default: return {false, false, 4, false};
  }
}

// ---- shared steps ----------------------------------------------------------------------------------------

TBlurFilterBase::TBlurFilterBase(T3DScreen* screen) : Screen(screen) {
  if (!screen) AssertFailed(std::string_view(), kUnit, 60);
}

// The entry is used as an index without a check, so pass one of the enum values above.
// `paramCount` matches the number of constant vectors the passes set for that shader.
Ref<TShader> TBlurFilterBase::MakeTableShader(int32_t entry, uint8_t blendMode, int32_t paramCount) {
  return MakeRef<TShader>(Screen, PixelShaderTable1[entry].Code, blendMode, paramCount);
}

bool TBlurFilterBase::StartApply(TRenderTargetTexture* source, const TViewSettings& view) {
  if (!source || !Screen->CanRender()) return false;
  // Reset runs by itself only before the first Apply. After that Ready stays 1, so a changed view
  // size reaches ScreenRect and the pools only when Reset is called again.
  if (!Ready) Reset();
  View = view;
  return true;
}

void TBlurFilterBase::ScreenRectFromView() {
  Ready = 1;
  TViewSettings s;
  Screen->GetViewSettings(s);
  // Moved to start at 0, so Right and Bottom are also the width and height. The Reset methods rely
  // on that when they size their pools.
  ScreenRect = {0, 0, s.Viewport.Right - s.Viewport.Left, s.Viewport.Bottom - s.Viewport.Top};
}

// Viewport and drawing rectangle have the same size, so one drawing unit is one pixel and texel
// sizes can be used directly as coordinates.
TViewSettings TBlurFilterBase::OneToOneView(TSize size) {
  const float w = float(size.Width), h = float(size.Height);
  return {{0, 0, size.Width, size.Height}, {0, 0, w, h}, {w, h}, {0, 0}, 0, 0};
}

void TBlurFilterBase::ClearTarget(TSize size) {
  // A clear that covers the draw device's bounds clears the whole target (or targets) at once.
  const TRect& device = Screen->Viewport;
  // The rectangle is the union of target and device bounds, grown by one pixel. A 100 x 100 target
  // on an 800 x 600 device is cleared from -1, -1 to 801, 601.
  Screen->ClearRect(0, {std::min(-1, device.Left - 1), std::min(-1, device.Top - 1),
                        std::max(size.Width + 1, device.Right + 1), std::max(size.Height + 1, device.Bottom + 1)});
}

// The target must be bound before the clear and the view, as both act on the current target. Pair
// each call with EndTarget before drawing to the caller's target. What was in a pooled target
// before is wiped here, so the passes may leave parts of it undrawn.
void TBlurFilterBase::BeginTarget(TRenderTargetTexture* target) {
  Screen->SetRenderTarget(target, 0, 0, true);
  ClearTarget(target->Size);
  Screen->SetViewSettings(OneToOneView(target->Size));
}

void TBlurFilterBase::EndTarget() { Screen->SetRenderTarget(nullptr, 0, 0, true); }

// Position comes from the view given to Apply, but size from ScreenRect, the screen's view at the
// last Reset.
void TBlurFilterBase::SetTargetView() {
  const int32_t x = View.Viewport.Left, y = View.Viewport.Top;
  const int32_t w = ScreenRect.Right - ScreenRect.Left, h = ScreenRect.Bottom - ScreenRect.Top;
  Screen->SetViewSettings(
      {{x, y, x + w, y + h}, {0, 0, float(w), float(h)}, {float(w), float(h)}, {float(x), float(y)}, 0, 0});
}

void TBlurFilterBase::SetAreaView(const TFloatRect& area) {
  const int32_t x = View.Viewport.Left, y = View.Viewport.Top;
  // Rounds to the nearest whole pixel: an area from 10.4 to 50.6 becomes 10 to 51, and the
  // viewport then runs from x + 10 to x + 51.
  const int32_t l = int32_t(std::nearbyint(area.Left)), t = int32_t(std::nearbyint(area.Top)),
                r = int32_t(std::nearbyint(area.Right)), b = int32_t(std::nearbyint(area.Bottom));
  // Same drawing units as the target view, only fewer pixels reachable: the view's centre follows
  // its drawing rectangle, so that stays at 0 and the origin carries the placement.
  Screen->SetViewSettings({{x + l, y + t, x + r, y + b},
                           {0, 0, float(r - l), float(b - t)},
                           {float(r - l), float(b - t)},
                           {float(x), float(y)},
                           0,
                           0});
}

void TBlurFilterBase::SetFinalView(bool areaView, const TFloatRect& area) {
  if (areaView)
    SetAreaView(area);
  else
    SetTargetView();
}

void TBlurFilterBase::UseShader(TShader* shader) {
  Screen->Renderer->SetPixelShader(shader ? shader->DeviceShader.get() : nullptr);
}

void TBlurFilterBase::SetParam(int32_t index, std::initializer_list<float> values) {
  Screen->Renderer->SetShaderParams(index, std::span(values.begin(), values.size()));
}

void TBlurFilterBase::ResetShader() { Screen->Renderer->SetPixelShader(nullptr); }

void TBlurFilterBase::DrawTexels(TCustomTexture* texture, TFloatPoint origin, TFloatPoint at, float scale,
                                 const TFloatRect& rect) {
  // Equal axes without skew keep the texels upright and square. The quad covers only `rect`, while
  // `at` may lie outside it and merely fixes the placement.
  TCustomTexture* textures[] = {texture};
  DrawQuad(*Screen, textures, origin, at, {scale, 0, 0}, {0, scale, 0}, std::span(&rect, 1));
}

// A side is flagged when the content stops short of the enlarged area. With content from 10 to 90,
// an area from 0 to 100 and distance 5, both 10 > -5 and 90 < 105 hold, so left and right are
// extended. Content that reaches exactly to the enlarged edge is not flagged.
uint8_t SidesToExtend(const TFloatRect& content, const TFloatRect& area, double distance) {
  uint8_t sides = 0;
  if (content.Left > area.Left - distance) sides |= kEdgeLeft;
  if (content.Top > area.Top - distance) sides |= kEdgeTop;
  if (content.Right < area.Right + distance) sides |= kEdgeRight;
  if (content.Bottom < area.Bottom + distance) sides |= kEdgeBottom;
  return sides;
}

void ExtendEdges(T3DScreen& screen, TCustomTexture* source, const TFloatRect& c, TFloatPoint at, float distance,
                 uint8_t sides) {
  const float w = Width(c), h = Height(c);
  // Written as a negated comparison so that a NaN distance is refused as well.
  if (sides == 0 || w <= 0 || h <= 0 || !(distance > 0)) return;
  // The strip runs from the centre of the outermost texel to the centre of the next one, so that
  // nothing from beyond the content is filtered into it.
  auto span = [](float size) { return std::max(std::min(size, 2.0f) - 1.0f, 0.001f); };
  // Two or more texels give a strip 1 texel long, 1.5 texels give 0.5. A single texel would give
  // 0, and the lower limit of 0.001 keeps the divisions for ku and kv finite.
  const float su = span(w), sv = span(h);
  const float l0 = c.Left + 0.5f, r0 = c.Right - 0.5f - su, t0 = c.Top + 0.5f, b0 = c.Bottom - 0.5f - sv;
  const float ku = distance / su, kv = distance / sv;
  TCustomTexture* textures[] = {source};
  // `origin` is the content corner the quad starts from; on the left and top the strip's inner
  // texel lands on it and the outer one `distance` before it, on the right and bottom after it.
  auto quad = [&](TFloatPoint origin, TFloatRect texels, float ax, float by, bool before, bool above) {
    // For a left strip with content starting at 0 and distance 10, texels 0.5 to 1.5 are drawn at
    // 10 units per texel: texel 1.5 lands on the content's edge and texel 0.5 lands 10 units
    // before it.
    const TFloatPoint inner{before ? texels.Right : texels.Left, above ? texels.Bottom : texels.Top};
    DrawQuad(screen, textures, origin, inner, {ax, 0, 0}, {0, by, 0}, std::span(&texels, 1));
  };
  const bool L = sides & kEdgeLeft, T = sides & kEdgeTop, R = sides & kEdgeRight, B = sides & kEdgeBottom;
  const float x0 = at.X, y0 = at.Y, x1 = at.X + w, y1 = at.Y + h;
  // Sides: stretched across the distance, one texel a unit along the side.
  if (L) quad({x0, y0}, {l0, c.Top, l0 + su, c.Bottom}, ku, 1, true, false);
  if (R) quad({x1, y0}, {r0, c.Top, r0 + su, c.Bottom}, ku, 1, false, false);
  if (T) quad({x0, y0}, {c.Left, t0, c.Right, t0 + sv}, 1, kv, false, true);
  if (B) quad({x0, y1}, {c.Left, b0, c.Right, b0 + sv}, 1, kv, false, false);
  // The side strips end level with the content, so the blocks diagonal to it would stay empty
  // where two extended sides meet. These quads fill them, stretched along both axes.
  if (L && T) quad({x0, y0}, {l0, t0, l0 + su, t0 + sv}, ku, kv, true, true);
  if (R && T) quad({x1, y0}, {r0, t0, r0 + su, t0 + sv}, ku, kv, false, true);
  if (L && B) quad({x0, y1}, {l0, b0, l0 + su, b0 + sv}, ku, kv, true, false);
  if (R && B) quad({x1, y1}, {r0, b0, r0 + su, b0 + sv}, ku, kv, false, false);
}

// ---- gaussian --------------------------------------------------------------------------------------------

TBlurFilter::TBlurFilter(T3DScreen* screen) : TBlurFilterBase(screen) {}

void TBlurFilter::Dispose() {
  HorizontalShader.reset();
  VerticalShader.reset();
  BlendShader.reset();
  FullPool.reset();
  HalfPool.reset();
  inherited::Dispose();
}

// May be called repeatedly: pools are kept and resized, shaders are made once. The half pool
// rounds down, so a width of 101 gives targets 50 wide.
void TBlurFilter::Reset() {
  ScreenRectFromView();
  if (!FullPool) FullPool = MakeRef<TRenderTargetManager>(true, false, true);
  if (!HalfPool) HalfPool = MakeRef<TRenderTargetManager>(true, false, true);
  const int32_t w = ScreenRect.Right, h = ScreenRect.Bottom;
  FullPool->SetSize({w, h});
  HalfPool->SetSize({w / 2, h / 2});
  if (!HorizontalShader) HorizontalShader = MakeTableShader(kGaussianH, 1, 2);
  if (!VerticalShader) VerticalShader = MakeTableShader(kGaussianV, 1, 2);
  if (!BlendShader) BlendShader = MakeTableShader(kBlend, 1, 1);
}

// Only stores the values for the next Apply. Radius is kept in full-resolution pixels and halved
// where it is used, unlike in the direction filter.
void TBlurFilter::Setup(double radius, const TRect& bounds, const TFloatRect& area, bool padEdges, bool areaView) {
  Radius = radius;
  Bounds = bounds;
  Area = area;
  PadEdges = padEdges;
  AreaView = areaView;
}

void TBlurFilter::Apply(TRenderTargetTexture* source, const TViewSettings& view) {
  if (!StartApply(source, view)) return;
  if (PadEdges)
    BlurPadded(source);
  else
    BlurPlain(source);
}

// Shrinks the content into the middle of a half-size target, blurs it there, and draws it back at
// double size. Nothing is stretched around the content, so its edges fade into the cleared
// surroundings.
void TBlurFilter::BlurPlain(TRenderTargetTexture* source) {
  if (RectIsEmpty(Bounds)) return;
  const float w = float(Bounds.Right - Bounds.Left), h = float(Bounds.Bottom - Bounds.Top);
  Ref<TRenderTargetTexture> half = HalfPool->Acquire(Screen);
  BeginTarget(half.get());
  // Truncated to whole pixels so the copy sits on the texel grid. A 200 x 100 content in a 400 x
  // 300 target is 100 x 50 there and starts at 150, 125.
  const TFloatPoint at{std::trunc((float(half->Size.Width) - w / 2) / 2),
                       std::trunc((float(half->Size.Height) - h / 2) / 2)};
  const TFloatRect bounds = RectToFloatRect(Bounds);
  DrawTexels(source, at, {bounds.Left, bounds.Top}, 0.5f, bounds);
  EndTarget();
  const Placement place{{bounds.Left, bounds.Top}, at, {w / 2, h / 2}};
  const double r = Radius * 0.5;
  // Three ranges: from kBlurBlendRadius up the passes blur, between the two limits the blend does
  // the work, and below kBlurNoRadius the passes run as plain copies with weights 0, 0, 0, 1.
  if (r >= kBlurBlendRadius || r < kBlurNoRadius)
    RunPasses(*HalfPool, half, place);
  else
    BlendPass(source, bounds, half.get(), place);
  HalfPool->Release(std::move(half));
}

// As BlurPlain, but the blur finds stretched edge texels around the content instead of emptiness.
// It takes its targets from the full-size pool, since half the area plus a margin on both sides
// can be larger than a half-size target.
void TBlurFilter::BlurPadded(TRenderTargetTexture* source) {
  const TFloatRect hb = Scaled(RectToFloatRect(Bounds), 0.5f), ha = Scaled(Area, 0.5f);
  const double r = Radius * 0.5;
  if (FloatRectIsEmpty(hb) || FloatRectIsEmpty(ha)) return;
  // The whole source is halved first, so that ExtendEdges can take its edge texels from the
  // half-size picture, where `hb` gives the content's place.
  Ref<TRenderTargetTexture> copy = FullPool->Acquire(Screen);
  BeginTarget(copy.get());
  DrawTexels(source, {0, 0}, {0, 0}, 0.5f, TexelsOf(*source));
  EndTarget();
  // The area enlarged by the radius on every side, centred in the first target; what of it lies
  // beyond the content is the content's edges stretched outward.
  Ref<TRenderTargetTexture> padded = FullPool->Acquire(Screen);
  BeginTarget(padded.get());
  const float pad = float(std::nearbyint(r));
  const float regionW = std::nearbyint(Width(ha)) + 2 * pad, regionH = std::nearbyint(Height(ha)) + 2 * pad;
  const TFloatPoint region{std::trunc((float(padded->Size.Width) - regionW) / 2),
                           std::trunc((float(padded->Size.Height) - regionH) / 2)};
  // The area starts `pad` inside the region and the content keeps its offset from the area. With a
  // 100 wide area at 0, content at 20, r = 8 and an 800 wide target, the region is 66 wide and
  // starts at 367, the area at 375 and the content at 385.
  const TFloatPoint contentAt{region.X + pad + (hb.Left - ha.Left), region.Y + pad + (hb.Top - ha.Top)};
  DrawTexels(copy.get(), contentAt, {hb.Left, hb.Top}, 1, hb);
  ExtendEdges(*Screen, copy.get(), hb, contentAt, float(r), SidesToExtend(hb, ha, r));
  EndTarget();
  // Given back before RunPasses takes its second target, so the pool need not hold three at once.
  FullPool->Release(std::move(copy));
  // Origin is in full-resolution units while At and Size are half-resolution texels. The final
  // draw bridges the two with its scale of 2, so all three must change together.
  const Placement place{{Area.Left, Area.Top}, {region.X + pad, region.Y + pad}, {Width(ha), Height(ha)}};
  if (r >= kBlurBlendRadius || r < kBlurNoRadius)
    RunPasses(*FullPool, padded, place);
  else
    BlendPass(source, Area, padded.get(), place);
  FullPool->Release(std::move(padded));
}

// Every pair goes from `first` to `second` and back, so `first` holds the result before each new
// pair. Radius 40 is r = 20: full pairs at spacings 1 and 2, then a pair at spacing 4 with
// strength 0.515, whose vertical half goes to the caller's target. The caller still releases
// `first`.
void TBlurFilter::RunPasses(TRenderTargetManager& pool, Ref<TRenderTargetTexture> first, const Placement& place) {
  const TGaussianPlan plan = GaussianPassPlan(Radius * 0.5);
  Ref<TRenderTargetTexture> second = pool.Acquire(Screen);
  double d = 1;
  for (int32_t i = 0; i < plan.FullPairs; ++i, d *= 2) {
    BlurPass(first.get(), second.get(), d, false, 1, place);
    BlurPass(second.get(), first.get(), d, true, 1, place);
  }
  BlurPass(first.get(), second.get(), d, false, plan.FinalStrength, place);
  BlurPass(second.get(), nullptr, d, true, plan.FinalStrength, place);
  pool.Release(std::move(second));
}

void TBlurFilter::BlurPass(TRenderTargetTexture* source, TRenderTargetTexture* dest, double spacing, bool vertical,
                           double strength, const Placement& place) {
  // A null `dest` means the last pass: it draws onto the caller's target, which is neither cleared
  // nor ended here.
  if (dest)
    BeginTarget(dest);
  else
    SetFinalView(AreaView, Area);
  UseShader(vertical ? VerticalShader.get() : HorizontalShader.get());
  float w[4];
  GaussianWeights(strength, w);
  SetParam(0, {w[0], w[1], w[2], w[3]});
  // The shader steps in texture coordinates, so the spacing is divided by the source's extent
  // along the blur direction. The other extent would distort the blur on targets that are not
  // square.
  SetParam(1, {float(spacing / (vertical ? source->Size.Height : source->Size.Width))});
  if (dest) {
    DrawTexels(source, {0, 0}, {0, 0}, 1, TexelsOf(*source));
  } else {
    // Only the content and as far around it as the seven taps of all passes can have spread it.
    const float reach = float(7 * spacing);
    const TFloatRect all = TexelsOf(*source);
    const TFloatRect texels{std::max(place.At.X - reach, all.Left), std::max(place.At.Y - reach, all.Top),
                            std::min(place.At.X + place.Size.X + reach, all.Right),
                            std::min(place.At.Y + place.Size.Y + reach, all.Bottom)};
    if (!FloatRectIsEmpty(texels)) DrawTexels(source, place.Origin, place.At, 2, texels);
  }
  ResetShader();
  if (dest) EndTarget();
}

void TBlurFilter::BlendPass(TRenderTargetTexture* source, const TFloatRect& sourceRect, TRenderTargetTexture* half,
                            const Placement& place) {
  SetFinalView(AreaView, Area);
  UseShader(BlendShader.get());
  // Goes from 0 at kBlurNoRadius to 1 at kBlurBlendRadius, 0.99999 being the difference of the
  // two. A Radius of 1 is r = 0.5 and gives about 0.5. From r = 1 on the passes take over,
  // starting at strength 0.
  SetParam(0, {float((Radius * 0.5 - kBlurNoRadius) / 0.99999)});
  TCustomTexture* textures[] = {source, half};
  const TFloatRect rects[] = {sourceRect,
                              {place.At.X, place.At.Y, place.At.X + place.Size.X, place.At.Y + place.Size.Y}};
  // The quad has the size of the first rectangle, and the half-size texels are spread over the
  // same quad, which doubles them.
  DrawQuad(*Screen, textures, {sourceRect.Left, sourceRect.Top}, {sourceRect.Left, sourceRect.Top}, {1, 0, 0},
           {0, 1, 0}, rects);
  ResetShader();
}

// ---- directions ------------------------------------------------------------------------------------------

// The two targets the passes ping-pong between (Source holds the latest result) and where the
// last pass puts its texels: texel At of the last source lands on Origin.
struct TDirectionBlurFilter::Chain {
  Ref<TRenderTargetTexture> Source, Spare;
  TFloatPoint Origin, At;
  float Width() const { return float(Source->Size.Width); }
  float Height() const { return float(Source->Size.Height); }
};

TDirectionBlurFilter::TDirectionBlurFilter(T3DScreen* screen) : TBlurFilterBase(screen) {}

void TDirectionBlurFilter::Dispose() {
  for (Ref<TShader>* s : {&LineShader, &LineMaxShader, &BlendShader, &VerticalBinomialShader, &HorizontalBinomialShader,
                          &MixShader, &TwoOutputShader, &TwoSourceShader})
    s->reset();
  Pool.reset();
  inherited::Dispose();
}

void TDirectionBlurFilter::Reset() {
  ScreenRectFromView();
  if (!Pool) Pool = MakeRef<TRenderTargetManager>(true, false, true);
  Pool->SetSize({ScreenRect.Right, ScreenRect.Bottom});
  // The eight shaders are made together, so the first one stands for all of them. The pool is
  // resized above this return because a later Reset must still follow the view.
  if (LineShader) return;
  LineShader = MakeTableShader(kLineMean, 1, 2);
  LineMaxShader = MakeTableShader(kLineMax, 1, 2);
  BlendShader = MakeTableShader(kBlend, 1, 1);
  VerticalBinomialShader = MakeTableShader(kBinomialV, 2, 1);
  HorizontalBinomialShader = MakeTableShader(kBinomialH, 1, 1);
  MixShader = MakeTableShader(kLineMix, 1, 2);
  TwoOutputShader = MakeTableShader(kLineMeanMax, 1, 2);
  TwoSourceShader = MakeTableShader(kLineMeanMaxSecond, 1, 2);
}

void TDirectionBlurFilter::Setup(double radius, const TRect& bounds, const TFloatRect& area, uint8_t kind, double bokeh,
                                 double direction, bool edgeExtension, bool areaView) {
  // A radius of 40 becomes 20 for a line and 10 for bokeh. The limit of 20 taps applies to these
  // reduced values, so long passes begin above 40 for a line and above 80 for bokeh.
  Radius = radius * 0.5;
  if (kind == 2) Radius *= 0.5;
  Bounds = bounds;
  Area = area;
  Kind = kind;
  Bokeh = bokeh;
  Direction = direction;
  EdgeExtension = edgeExtension;
  AreaView = areaView;
}

// Copies the content into the middle of the first target, extends its edges there, and lets
// RunPasses do the blurring and the final draw. An empty Bounds returns before the view is stored
// or Reset is run.
void TDirectionBlurFilter::Apply(TRenderTargetTexture* source, const TViewSettings& view) {
  if (RectIsEmpty(Bounds) || !StartApply(source, view)) return;
  const TFloatRect bounds = RectToFloatRect(Bounds);
  const uint8_t sides = EdgeExtension ? SidesToExtend(bounds, Area, Radius) : 0;
  Chain chain{Pool->Acquire(Screen), nullptr, {bounds.Left, bounds.Top}, {0, 0}};
  TRenderTargetTexture* first = chain.Source.get();
  BeginTarget(first);
  // For larger bokeh this copy also does the vertical binomial pass, sparing one pass, and
  // RunPasses starts with the horizontal one. The condition must stay the opposite of `r <= 1`
  // there, or the vertical pass runs twice or not at all.
  if (Radius > 1 && Kind == 2) {
    UseShader(VerticalBinomialShader.get());
    SetParam(0, {1.0f / float(source->Size.Width), 1.0f / float(source->Size.Height), 0, 0});
  }
  chain.At = {std::trunc((chain.Width() - Width(bounds)) / 2), std::trunc((chain.Height() - Height(bounds)) / 2)};
  DrawTexels(source, chain.At, {bounds.Left, bounds.Top}, 1, bounds);
  // The shader of the copy is still set, so the strips get the same filtering as the content.
  ExtendEdges(*Screen, source, bounds, chain.At, float(Radius), sides);
  ResetShader();
  EndTarget();
  chain.Spare = Pool->Acquire(Screen);
  RunPasses(chain);
  // The passes may have swapped the two, which does not matter, as both go back to the same pool.
  Pool->Release(std::move(chain.Source));
  Pool->Release(std::move(chain.Spare));
}


TFloatPoint TDirectionBlurFilter::Step(const Chain& chain, double angle, double pixels, bool lessOne) {
  const double w = chain.Width() - (lessOne ? 1 : 0), h = chain.Height() - (lessOne ? 1 : 0);
  // Dividing by width and height separately keeps the step equally long in pixels at any angle.
  // Two pixels at angle 0 on a target 800 wide are 2 / 800, or 2 / 799 with `lessOne`.
  return {float(std::cos(angle) * pixels / w), float(std::sin(angle) * pixels / h)};
}

// The constants fill consecutive slots from 0, with components left out being 0; without a shader
// they are ignored. At most two textures fit, and both use the texel rectangle of the first, so
// they must be of the same size.
void TDirectionBlurFilter::Pass(Chain& chain, TShader* shader, std::initializer_list<TShaderConstant> constants,
                                std::span<TCustomTexture* const> textures, bool last) {
  if (last)
    SetFinalView(AreaView, Area);
  else
    BeginTarget(chain.Spare.get());
  if (shader) {
    UseShader(shader);
    int32_t index = 0;
    for (const TShaderConstant& c : constants) SetParam(index++, {c.X, c.Y, c.Z, c.W});
  }
  const TFloatRect all = TexelsOf(*textures[0]);
  const TFloatRect rects[] = {all, all};
  DrawQuad(*Screen, textures, last ? chain.Origin : TFloatPoint{0, 0}, last ? chain.At : TFloatPoint{0, 0}, {1, 0, 0},
           {0, 1, 0}, std::span(rects, textures.size()));
  ResetShader();
  if (last) return;
  EndTarget();
  // Swapping only after EndTarget makes the target just written the source of the next pass. The
  // last pass leaves the chain as it is, because its result is not in Spare.
  std::swap(chain.Source, chain.Spare);
}

void TDirectionBlurFilter::Pass(Chain& chain, TShader* shader, std::initializer_list<TShaderConstant> constants,
                                bool last) {
  TCustomTexture* textures[] = {chain.Source.get()};
  Pass(chain, shader, constants, textures, last);
}

void TDirectionBlurFilter::LinePass(Chain& chain, double angle, double length, double tail, double step, bool last) {
  const TFloatPoint d = Step(chain, angle, step, false);
  Pass(chain, LineShader.get(), {{d.X, d.Y}, {float(length), float(tail)}}, last);
}

void TDirectionBlurFilter::RunPasses(Chain& chain) {
  const double a = Direction, pi = M_PI, r = Radius;
  // Three directions 120 degrees apart: 90, -30 and -150 degrees. The passes follow one another,
  // so the second direction spreads what the first produced.
  const double thirds[] = {pi / 2, -pi / 6, -5 * pi / 6};
  switch (Kind) {
    case 0:
      if (r <= kMaxLineTaps) {
        // A length of 0 would divide 0 by 0.
        const double n = std::max(r, kBlurNoRadius);
        // One pass along the angle and one against it make the line reach both ways from a pixel.
        // Below 1 the step shrinks with the radius, so the blur fades out smoothly instead of
        // stopping at one pixel.
        LinePass(chain, a, n, n, std::min(r, 1.0), false);
        LinePass(chain, a + pi, n, n, std::min(r, 1.0), true);
      } else {
        LongLine(chain, a);
        LongLine(chain, a + pi);
        // LongLine leaves its result in the chain's source, so a plain copy brings it to the
        // caller's target.
        Pass(chain, nullptr, {}, true);
      }
      break;
    case 2:
      if (r <= 1) {
        // Up to radius 1 the two binomial passes are the whole blur, with taps r pixels apart.
        const float w = float(r) / chain.Width(), h = float(r) / chain.Height();
        Pass(chain, VerticalBinomialShader.get(), {{w, h}}, false);
        Pass(chain, HorizontalBinomialShader.get(), {{w, h, float(r)}}, true);
      } else {
        Pass(chain, HorizontalBinomialShader.get(), {{1.0f / chain.Width(), 1.0f / chain.Height()}}, false);
        // The same three directions as `thirds`, turned by Direction; the star kinds ignore
        // Direction.
        const double angles[] = {a + pi / 2, a - pi / 6, a - 5 * pi / 6};
        for (int i = 0; i < 3; ++i) {
          if (r <= kMaxLineTaps) {
            const TFloatPoint d = Step(chain, angles[i], 2, true);
            Pass(chain, MixShader.get(), {{d.X, d.Y}, {float(r), float(Bokeh)}}, i == 2);
          } else {
            LongBokehPass(chain, angles[i], i == 2);
          }
        }
      }
      break;
    case 3:
      // Fifteen taps spread over r pixels along each direction: a radius of 30 puts them 2 pixels
      // apart.
      for (int i = 0; i < 3; ++i) LinePass(chain, thirds[i], 15, 15, r / 15, i == 2);
      break;
    case 4:
      // Two passes of 5 taps cover the places of 25: at r = 25 the first has taps 1 pixel apart
      // and the second 5 apart. That costs 10 taps per direction.
      for (int i = 0; i < 3; ++i) {
        LinePass(chain, thirds[i], 5, 5, r / 25, false);
        LinePass(chain, thirds[i], 5, 5, r / 5, i == 2);
      }
      break;
    default:
      // A kind without passes shows the content unblurred.
      Pass(chain, nullptr, {}, true);
      break;
  }
}

// Leaves its result in the chain's source and never draws to the caller's target. A Radius of 49
// makes a total of 50, hence a pass of 20 taps and one of 2.5 taps 20 pixels apart.
void TDirectionBlurFilter::LongLine(Chain& chain, double angle) {
  for (const TLinePass& p : LongLinePlan(Radius + 1)) {
    const TFloatPoint d = Step(chain, angle, p.Spacing, true);
    Pass(chain, LineShader.get(), {{d.X, d.Y}, {float(p.Length), float(p.TailTap)}}, false);
  }
}

// The running pair lives in targets of its own, so chain.Source stays unchanged until the closing
// Pass, which stores or draws the result like any other pass.
void TDirectionBlurFilter::LongBokehPass(Chain& chain, double angle, bool last) {
  // Each pass writes the running mean and the running maximum at once; the pair of the last pass
  // is mixed by the bokeh value.
  Ref<TRenderTargetTexture> mean = Pool->Acquire(Screen), max = Pool->Acquire(Screen),
                            nextMean = Pool->Acquire(Screen), nextMax = Pool->Acquire(Screen);
  bool first = true;
  for (const TLinePass& p : LongLinePlan(Radius + 1)) {
    // The order matters: the shader's first output becomes the mean and the second the maximum,
    // and the later passes and the final blend read them in that order.
    T3DSurface* surfaces[] = {nextMean->GetTexture()->GetSurface(0), nextMax->GetTexture()->GetSurface(0)};
    Screen->SetRenderTargets(surfaces, 2);
    ClearTarget(nextMean->Size);
    Screen->SetViewSettings(OneToOneView(nextMean->Size));
    // The first pass has a single input, the chain's latest result, and uses the shader that makes
    // a pair from it. Later passes read the pair. `max` is still unwritten in the first pass and
    // is kept out by the texture count below.
    TCustomTexture* sources[] = {first ? static_cast<TCustomTexture*>(chain.Source.get()) : mean.get(), max.get()};
    UseShader(first ? TwoOutputShader.get() : TwoSourceShader.get());
    // Taps are twice the planned spacing apart, matching the step of 2 pixels in the short bokeh
    // passes.
    const TFloatPoint d = Step(chain, angle, 2 * p.Spacing, true);
    SetParam(0, {d.X, d.Y, 0, 0});
    SetParam(1, {float(p.Length), float(p.TailTap), 0, 0});
    const TFloatRect all = TexelsOf(*nextMean);
    const TFloatRect rects[] = {all, all};
    DrawQuad(*Screen, std::span(sources, first ? 1 : 2), {0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, rects);
    ResetShader();
    EndTarget();
    std::swap(mean, nextMean);
    std::swap(max, nextMax);
    first = false;
  }
  // The radius is above 20 here, so the plan is empty only when it is NaN. The plain copy then
  // keeps the chain going and still draws the content if this is the last direction.
  if (first) {
    Pass(chain, nullptr, {}, last);
  } else {
    TCustomTexture* pair[] = {mean.get(), max.get()};
    Pass(chain, BlendShader.get(), {{float(Bokeh)}}, pair, last);
  }
  for (Ref<TRenderTargetTexture>* t : {&mean, &max, &nextMean, &nextMax}) Pool->Release(std::move(*t));
}

// ---- normal-map enlargement ------------------------------------------------------------------------

TNormalMapEnlargeFilter::TNormalMapEnlargeFilter(T3DScreen* screen) : TBlurFilterBase(screen) {}

void TNormalMapEnlargeFilter::Dispose() {
  Shader.reset();
  Pool.reset();
  inherited::Dispose();
}

void TNormalMapEnlargeFilter::Reset() {
  ScreenRectFromView();
  if (!Pool) Pool = MakeRef<TRenderTargetManager>(true, false, true);
  Pool->SetSize({ScreenRect.Right, ScreenRect.Bottom});
  if (!Shader) Shader = MakeRef<TShader>(Screen, DXPSTextureColorPremul, 2, 1);
}

void TNormalMapEnlargeFilter::Setup(double size, const TFloatRect& area, const TFloatRect& content) {
  Size = size;
  Area = area;
  Content = content;
}

// Builds the area at the top-left of a pooled target, stretches the content's edges outward there,
// and then draws the target back at the area's place. Working aside is needed because the strips
// read from the source while the result is put together.
void TNormalMapEnlargeFilter::Apply(TRenderTargetTexture* source, const TViewSettings& view) {
  if (FloatRectIsEmpty(Area) || !StartApply(source, view)) return;
  const double s = Size * 0.5;
  Ref<TRenderTargetTexture> target = Pool->Acquire(Screen);
  BeginTarget(target.get());
  // Replaces the view set by BeginTarget: drawing units still match pixels, but the extent is now
  // that of the source.
  Screen->SetViewSettings(OneToOneView(source->Size));
  UseShader(Shader.get());
  DrawTexels(source, {0, 0}, {Area.Left, Area.Top}, 1, Area);
  // The content keeps its offset from the area, whose corner is at 0 here: content at 20 in an
  // area at 5 starts at 15. The final draw shifts everything by 5 again, which brings it back to
  // 20.
  ExtendEdges(*Screen, source, Content, {Content.Left - Area.Left, Content.Top - Area.Top}, float(s),
              SidesToExtend(Content, Area, s));
  ResetShader();
  EndTarget();
  // Must come after EndTarget, since the view belongs to the caller's target. This draw runs
  // without the filter's pixel shader, which was applied while building the target.
  SetTargetView();
  DrawTexels(target.get(), {Area.Left, Area.Top}, {0, 0}, 1, TexelsOf(*target));
  Pool->Release(std::move(target));
}

}  // namespace qel
