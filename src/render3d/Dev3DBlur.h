// Blur filters on the GPU: a gaussian blur of any radius computed at half resolution, line, star
// and bokeh blurs along directions, and the enlargement of a normal map beyond its content's
// edges. A filter takes an off-screen render target and draws its blurred content onto whatever
// render target is current, leaving that target as it found it and the pixel shader unset.
//
// UI thread only, inside the screen's scene. Targets are taken from the filter's pools for one
// Apply and always given back before it returns.
#pragma once

#include <cstdint>
#include <vector>

#include "render3d/Dev3DApp2.h"
#include "render3d/Dev3DRTPool.h"

namespace qel {

// ---- kernel parameters, worked out on the CPU --------------------------------------------------------

// The four weights of a seven-tap gaussian pass of strength s (0 identity, 1 the full kernel), for
// the taps at distance 3, 2, 1 and 0.
void GaussianWeights(double strength, float weights[4]);

// The passes of a gaussian blur of radius r half-resolution pixels: FullPairs horizontal and
// vertical pairs at full strength, at spacings 1, 2, 4, ...; then one pair at spacing
// 2^FullPairs of strength FinalStrength.
struct TGaussianPlan {
  int32_t FullPairs = 0;
  double FinalStrength = 0;
  double FinalSpacing() const { return double(int64_t(1) << FullPairs); }
};
TGaussianPlan GaussianPassPlan(double radius);

// Radii below this many half-resolution pixels blend the source with its half-size copy instead
// of running passes; below kBlurNoRadius nothing is blended and the passes run at strength 0.
inline constexpr double kBlurBlendRadius = 1.0;
inline constexpr double kBlurNoRadius = 0.00001;

// One pass of a long line: Length taps (the last one fractional), the fractional tap at
// TailTap - 1, taps Spacing pixels apart.
struct TLinePass {
  double Length, TailTap, Spacing;
};
// Lines longer than 20 taps are split into passes of at most 20 taps whose spacing is the
// product of the lengths before them, until they cover `total` pixels.
std::vector<TLinePass> LongLinePlan(double total);

// What a draw item's blur mode asks of the filters.
struct TBlurModeChoice {
  bool Gaussian = true;
  bool PadEdges = false;      // gaussian only
  uint8_t Kind = 0;           // direction filter: 0 line, 2 bokeh, 3 star, 4 soft star
  bool EdgeExtension = false;  // direction filter only
};
// Modes 6 and above are taken as mode 5, so that the picture never depends on which item the
// direction filter was last set up for.
TBlurModeChoice BlurModeChoice(int32_t mode);

// ---- the filters --------------------------------------------------------------------------------------

class TBlurFilterBase : public TRefObject {
  QEL_CLASS(TBlurFilterBase, TRefObject)
  explicit TBlurFilterBase(T3DScreen* screen);

  T3DScreen* Screen;  // not owned; lives longer than its filters
  TRect ScreenRect{0, 0, 0, 0};
  TViewSettings View;  // of the last Apply
  uint8_t Ready = 0;    // Reset has run

  // Sizes the pools to the screen's current view; makes the shaders the first time.
  virtual void Reset() = 0;
  virtual void Apply(TRenderTargetTexture* source, const TViewSettings& view) = 0;

 protected:
  // False when there is nothing to draw with; otherwise the filter is ready and the view kept.
  bool StartApply(TRenderTargetTexture* source, const TViewSettings& view);
  // Every Reset starts here.
  void ScreenRectFromView();
  Ref<TShader> MakeTableShader(int32_t entry, uint8_t blendMode, int32_t paramCount);
  static TViewSettings OneToOneView(TSize size);
  // Clears the current render target (all of them, when two are bound) of that size to 0.
  void ClearTarget(TSize size);
  // Pushes the target, clears it and maps drawing units one to one onto its pixels.
  void BeginTarget(TRenderTargetTexture* target);
  void EndTarget();
  // The view of Apply, one to one, placed at its viewport's origin; with `area` only the area's
  // whole pixels can be drawn.
  void SetTargetView();
  void SetAreaView(const TFloatRect& area);
  void SetFinalView(bool areaView, const TFloatRect& area);
  void UseShader(TShader* shader);
  void SetParam(int32_t index, std::initializer_list<float> values);
  void ResetShader();
  // Draws the texels `rect` of the texture with the texel `at` landing on `origin`, `scale` drawing
  // units per texel.
  void DrawTexels(TCustomTexture* texture, TFloatPoint origin, TFloatPoint at, float scale, const TFloatRect& rect);
};

// Stretches the outermost two texels of each flagged side (kEdgeLeft, kEdgeTop, kEdgeRight,
// kEdgeBottom) of `content`, texels of `source`, outward over `distance`, and the 2 x 2 corner
// blocks where two flagged sides meet; the content's top-left lands on `at`, one texel a unit.
void ExtendEdges(T3DScreen& screen, TCustomTexture* source, const TFloatRect& content, TFloatPoint at, float distance,
                 uint8_t sides);
// The sides of `content` that the area enlarged by `distance` passes beyond.
uint8_t SidesToExtend(const TFloatRect& content, const TFloatRect& area, double distance);

// Gaussian blur at half resolution (blur modes 0 and 1).
class TBlurFilter : public TBlurFilterBase {
  QEL_CLASS(TBlurFilter, TBlurFilterBase)
  explicit TBlurFilter(T3DScreen* screen);

  Ref<TShader> HorizontalShader, VerticalShader, BlendShader;
  TRect Bounds{0, 0, 0, 0};
  TFloatRect Area{0, 0, 0, 0};
  double Radius = 0;
  Ref<TRenderTargetManager> FullPool, HalfPool;
  uint8_t PadEdges = 0;
  uint8_t AreaView = 0;

  void Reset() override;
  void Setup(double radius, const TRect& bounds, const TFloatRect& area, bool padEdges, bool areaView);
  void Apply(TRenderTargetTexture* source, const TViewSettings& view) override;

 protected:
  void Dispose() override;

 private:
  // Where the final pass puts the blurred texels: texel `at` of the last source lands on
  // `origin`, and `size` texels from there are the content.
  struct Placement {
    TFloatPoint Origin, At, Size;
  };
  void BlurPlain(TRenderTargetTexture* source);
  void BlurPadded(TRenderTargetTexture* source);
  void RunPasses(TRenderTargetManager& pool, Ref<TRenderTargetTexture> first, const Placement& place);
  void BlurPass(TRenderTargetTexture* source, TRenderTargetTexture* dest, double spacing, bool vertical,
                double strength, const Placement& place);
  void BlendPass(TRenderTargetTexture* source, const TFloatRect& sourceRect, TRenderTargetTexture* half,
                 const Placement& place);
};

// Line, bokeh and star blurs (blur modes 2 to 5).
class TDirectionBlurFilter : public TBlurFilterBase {
  QEL_CLASS(TDirectionBlurFilter, TBlurFilterBase)
  explicit TDirectionBlurFilter(T3DScreen* screen);

  Ref<TRenderTargetManager> Pool;
  Ref<TShader> LineShader, LineMaxShader, BlendShader, VerticalBinomialShader, HorizontalBinomialShader, MixShader,
      TwoOutputShader, TwoSourceShader;
  TRect Bounds{0, 0, 0, 0};
  TFloatRect Area{0, 0, 0, 0};
  double Radius = 0;
  uint8_t Kind = 0;
  double Bokeh = 0;
  double Direction = 0;
  uint8_t EdgeExtension = 0;
  uint8_t AreaView = 0;

  void Reset() override;
  // Radius is kept halved, and halved once more for bokeh (kind 2).
  void Setup(double radius, const TRect& bounds, const TFloatRect& area, uint8_t kind, double bokeh, double direction,
             bool edgeExtension, bool areaView);
  void Apply(TRenderTargetTexture* source, const TViewSettings& view) override;

 protected:
  void Dispose() override;

 private:
  struct Chain;  // the targets the passes ping-pong between, and where the last one lands
  struct TShaderConstant {
    float X = 0, Y = 0, Z = 0, W = 0;
  };
  void RunPasses(Chain& chain);
  // A step of `pixels` along the angle in texture coordinates of the chain's targets; with
  // `lessOne` over one texel fewer, as the long passes count them.
  static TFloatPoint Step(const Chain& chain, double angle, double pixels, bool lessOne);
  // One pass with the shader (nil: a plain copy) and its constant vectors: into the spare
  // target, which then holds the latest result, or when last onto the caller's target.
  void Pass(Chain& chain, TShader* shader, std::initializer_list<TShaderConstant> constants,
            std::span<TCustomTexture* const> textures, bool last);
  void Pass(Chain& chain, TShader* shader, std::initializer_list<TShaderConstant> constants, bool last);
  void LinePass(Chain& chain, double angle, double length, double tail, double step, bool last);
  void LongLine(Chain& chain, double angle);
  void LongBokehPass(Chain& chain, double angle, bool last);
};

// Redraws the area of a map with its content extended beyond the content's edges, for the normal
// and height maps of masked views.
class TNormalMapEnlargeFilter : public TBlurFilterBase {
  QEL_CLASS(TNormalMapEnlargeFilter, TBlurFilterBase)
  explicit TNormalMapEnlargeFilter(T3DScreen* screen);

  Ref<TRenderTargetManager> Pool;
  double Size = 0;
  TFloatRect Content{0, 0, 0, 0}, Area{0, 0, 0, 0};
  Ref<TShader> Shader;

  void Reset() override;
  void Setup(double size, const TFloatRect& area, const TFloatRect& content);
  void Apply(TRenderTargetTexture* source, const TViewSettings& view) override;

 protected:
  void Dispose() override;
};

}  // namespace qel
