// The drawing manager: everything drawn during a show is a tree of draw items, and T3DDrawer
// draws each item either straight into the current target or first off screen, where the item
// and its children are blurred, sharpened, faded or colour-graded as one group. Beside that it
// offers the primitives slide objects draw with: boxes with gradients and soft edges, borders,
// bitmaps (tiled or from one device texture), video frames and letterbox bars.
//
// Threads: the UI thread, inside the drawer's frame, except PreloadTexture, which the slide
// loader's thread calls while the UI thread draws (the texture store and tiled textures guard
// themselves).
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/zuThreads2.h"
#include "imaging/kvColorUtils.h"
#include "imaging/kvImage.h"
#include "render3d/Dev3DApp2.h"
#include "render3d/Dev3DBlur.h"
#include "render3d/Dev3DBoxAntialiaser.h"
#include "render3d/Dev3DEffects2.h"
#include "render3d/Dev3DRTPool.h"
#include "render3d/Dev3DTexStore.h"
#include "render3d/YUVImage.h"
#include "render3d/kvDrawFilter.h"

namespace qel {

class T3DDrawer;

// Colour grading of an item, a group or a primitive. Mode 0 none; 1 two 3D look-up tables;
// anything else per-channel curves.
struct TDrawMaskInfo {
  float Param = 0;
  TCustomTexture* Texture1 = nullptr;  // not owned
  TCustomTexture* Texture2 = nullptr;  // not owned
  uint8_t Mode = 0;
};

class TDrawItem : public TRefObject {
  QEL_CLASS(TDrawItem, TRefObject)
  uint8_t Changed = 0;
  uint8_t ContentChanged = 0;
  // Set by the drawing manager on both slides while a slide-effect transition renders them.
  uint8_t NoBackground = 0;

  virtual bool NeedsRedraw() { return Changed || ContentChanged; }
  // Positive: blur in thousandths of the view scale; negative: sharpen in hundredths.
  virtual float GetBlur() { return 0.0f; }
  virtual float GetOpacity() { return 100.0f; }
  // The opacity applies to the item and its children as one group.
  virtual bool UsesOpacity() { return false; }
  // A colour-grade mask applies to the item and its children as one group.
  virtual bool HasMask() { return false; }
  virtual bool DrawOutsideRect() { return false; }
  virtual int32_t GetBlurMode() { return 1; }
  virtual double GetBokeh() { return 0.5; }
  virtual double GetBlurDirection() { return 0.0; }
  virtual void GetMask(TDrawMaskInfo& mask, T3DDrawer* drawer) {
    (void)drawer;
    mask = {};
  }
  virtual void DrawDone() {}
  virtual void Draw(T3DDrawer* drawer) = 0;
  virtual void DrawAfterTransition() {}
};

// A transition filter drawn into the effect runner's geometry controller.
class TEffectItem : public TDrawItem {
  QEL_CLASS(TEffectItem, TDrawItem)
  TDrawFilter* Filter = nullptr;          // not owned
  TEffController* Controller = nullptr;  // not owned
  void Draw(T3DDrawer* drawer) override;
};

// A transition that is itself a slide: both slides are rendered into the runner's two slide
// targets and the effect slide, which reads them, is drawn on top.
class TSlideEffFilter : public TDrawFilter {
  QEL_CLASS(TSlideEffFilter, TDrawFilter)
  virtual void AttachEffecter(TCustomD3DEffecter* runner) = 0;
  virtual void DetachEffecter() = 0;
  // Preloads the effect slide's textures for the drawer.
  virtual void Prepare(T3DDrawer* drawer) = 0;
  virtual void SetProgress(float progress) = 0;
  virtual void SetSlides(TDrawItem* outgoing, TDrawItem* incoming) = 0;

  // The slides are rendered without their backgrounds.
  uint8_t TransparentBg = 0;
  Ref<TDrawItem> EffectSlide;
};

// The steps of one transition frame; TransitionSlides calls them in the order the filter's kind
// needs, the slide drawn last on top.
class TTransitionPainter {
 public:
  virtual ~TTransitionPainter() = default;
  // The slide drawn whole, underneath.
  virtual void DrawWhole(bool incoming) = 0;
  // The slide rendered into the runner's target: the controller the filter draws into.
  virtual TEffController* Render(bool incoming) = 0;
  // The filter drawn over what is there with the slide rendered last.
  virtual void DrawThrough(bool incoming, TEffController* controller) = 0;
  // The other slide is told that the card turn passed its half.
  virtual void AfterTransition(bool incoming) { (void)incoming; }
};

// One frame of a geometry filter (not a slide effect) at the filter's current time.
void TransitionSlides(TDrawFilter& filter, TTransitionPainter& painter);

// What the drawing manager reads and keeps of the transition under way each frame. The show
// player's record derives from it and says how a filter is made from the slide's effect, which
// the transitions above this room describe.
class TTransitionRecord : public TRefObject {
  QEL_CLASS(TTransitionRecord, TRefObject)
  double Duration = 0.0;        // seconds
  float BorderFraction = 0.0f;  // soft-edge width as a fraction of the slide width
  double Time = 0.0;            // seconds from the transition's start
  // Built on the first frame for the slide rectangle of that frame; the drawing manager replaces
  // it when the rectangle changes.
  Ref<TDrawFilter> Filter;

  // The filter for the rectangle, initialised and not yet timed; nil when the effect selects
  // none. host is the incoming slide.
  virtual Ref<TDrawFilter> MakeFilter(const TRect& rect, TRefObject* host) = 0;
};

// ---- primitive parameters -----------------------------------------------------------------------

struct TBoxDrawParams {
  uint8_t AntialiasLeft = 0, AntialiasTop = 0, AntialiasRight = 0, AntialiasBottom = 0;
  uint8_t Mode = 8;  // gradient mode 0..8
  uint32_t Color1 = 0xFF000000, Color2 = 0xFF000000;
  float Width = 1.0f, Height = 1.0f;
  float Opacity = 100.0f;
  TDrawMaskInfo Mask;
};

enum TFilteringMode : uint8_t { fm_Nearest = 0, fm_Bilinear = 1, fm_Default = 2 };

struct TBitmapDrawParams {
  uint8_t Antialiased = 0;
  uint8_t Premultiplied = 0;
  float Opacity = 100.0f;
  uint8_t Filtering = fm_Default;
  TFloatRect Crop{0, 0, 0, 0};  // full-scale image pixels; empty: the whole image
  uint8_t UseColor = 0;
  TFColor Color{0xFF, 0xFF, 0xFF};
  int32_t ScaleLevel = 0;
  float MipLodBias = 0.0f;
  uint8_t Sprite = 0;
  int32_t GridColumns = 1, GridRows = 1;
  uint32_t BorderColor = 0xFFFFFFFF;
  TDrawMaskInfo Mask;
  int32_t ShaderKind = 0;  // 2: height map
};

TTileTextureKey TileTextureKeyOf(const TBitmapDrawParams& params);

struct TVideoDrawParams {
  float Opacity = 100.0f;
  uint8_t Antialiased = 0;
  uint8_t Deinterlace = 0;  // 0 none, 1 and 2 the field orders
  TFloatRect Crop{0, 0, 0, 0};
  uint8_t ChromaKey = 0;
  TFloatPoint KeyColor;
  float KeyTolerance = 0;
  TDrawMaskInfo Mask;
};

// Whether the adapter's name is one of Mesa's software renderers (llvmpipe, softpipe, swrast).
bool IsSoftwareRenderer(UStringView adapter);
// The colour with its alpha scaled by opacity percent; unchanged from 100 on (and for NaN).
uint32_t ScaleAlphaByOpacity(uint32_t colour, float opacity);
// The largest size of a's shape inside b.
TSize FitAspect(TSize a, TSize b);
// As FitAspect, never larger than a.
TSize FitAspectInside(TSize a, TSize b);

// ---- the drawing manager -------------------------------------------------------------------------

class T3DDrawer : public TRefObject {
  QEL_CLASS(T3DDrawer, TRefObject)
  // A nil screen makes a drawer without a device: a stand-in (a counting drawer of the
  // benchmarks) whose subclass takes the draw calls below that are virtual.
  explicit T3DDrawer(T3DScreen* screen);

  enum ShaderIndex : int32_t {
    kUnsharp,
    kVideoMask,
    kColorGrading,
    kColorGradeLinear,
    kColorGradePrem,
    kColorGradeLinearPrem,
    kColorGradeVideo,
    kColorGradeDeinter,
    kColorGradeChromaKey,
    kColorGradeChromaDeinter,
    // The same four with one colour cube, then with none.
    kVideoOneCube,
    kVideoOneCubeDeinter,
    kVideoOneCubeChromaKey,
    kVideoOneCubeChromaDeinter,
    kVideoNoCube,
    kVideoNoCubeDeinter,
    kVideoNoCubeChromaKey,
    kVideoNoCubeChromaDeinter,
    kMotionBlur,
    kNormalMap,
    kHeightMap,
    kPremul4,
    kPremul3,
    kShaderCount
  };

  Ref<TCriticalSection> DrawerLock;
  T3DScreen* Screen;  // not owned
  Ref<TRenderTargetManager> PoolA, PoolB, PoolC;
  Ref<TTextureSource> TextureStore;
  Ref<TBoxAntialiaser> BoxAntialiaser;
  TViewSettings CurrentView{};
  TViewSettings SharpenView{}, GroupBlurView{}, MotionBlurView{}, EffectView{};
  float DisplacementX = 0, DisplacementY = 0;
  double TextureScaleX = 1.0, TextureScaleY = 1.0;
  int32_t Nesting = 0;
  uint8_t BoundsTracking = 0;
  T3DPoint Camera{0, 0, 0};
  // Runs transitions; made by the first Prepare with the screen and pool A.
  Ref<TCustomD3DEffecter> EffectRunner;
  TDrawItem* EffectItem = nullptr;  // not owned
  Ref<TRenderTargetTexture> SharpenTarget;
  Ref<TRenderTargetTexture> GroupTarget;
  Ref<TShader> Shaders[kShaderCount];
  Ref<TBlurFilter> BlurFilter;
  Ref<TDirectionBlurFilter> DirectionBlurFilter;
  Ref<TNormalMapEnlargeFilter> NormalMapFilter;
  TRect Rect{0, 0, 0, 0};
  TRect Bounds = kNoBounds;
  uint8_t InTransition = 0;
  Ref<TRenderTargetTexture> MotionAccumulation, MotionPrevious;
  // Each holds a release note back to the drawer; guarded by YUVReleaseLock.
  std::vector<T3DYUV*> VideoTextures;
  std::vector<TShader*> ShaderStack;   // not counted
  // Frames are not presented and ReadBack copies the default target.
  uint8_t OffScreen = 0;
  // Video frames are turned into RGB on the CPU and drawn as plain pictures: a software GPU
  // (Mesa's llvmpipe, softpipe, swrast) takes several times longer for the conversion and the
  // colour cubes of the video shader. -1 until LoadShaders asks the adapter; a test may set it.
  std::atomic<int8_t> VideoOnCpu{-1};
  // The adapter is a software GPU: flat pictures drawn at one scale along both axes are sampled
  // trilinearly rather than through its costly anisotropic filter. Set by LoadShaders.
  uint8_t SoftwareGpu = 0;
  // How many times PrepareVideoDraw drew: the drawing thread writes it, a test reads it.
  std::atomic<int32_t> VideoDrawsPrepared{0};
  // A still picture of the slides is being made (a print): there is no next frame in which a
  // video could catch up, so it waits for the frame of its time.
  uint8_t StillCapture = 0;

  static constexpr TRect kNoBounds{2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1};

  void LoadShaders();
  void Prepare();
  void BeginFrame();
  bool EndFrame();

  virtual bool DrawWithView(TDrawItem* item, const TViewSettings& view);
  // The change of slides: out with the screen's view, in centred in the viewport at its design
  // size, through the record's filter (built or rebuilt here for the view's draw rectangle).
  // Without a record the outgoing slide alone; before the start, at or after the end, or without
  // a filter the incoming slide alone.
  void DrawTransition(TDrawItem* outgoing, TDrawItem* incoming, TTransitionRecord* record,
                      const TViewSettings& view, const TFloatPoint& size);
  // The item rendered off screen into the runner's first target; its controller.
  TD3DTriController* RenderToEffecter(TDrawItem* item, bool extend, const TViewSettings& view);
  // The view with its draw rectangle centred in its viewport at the same size.
  void CentreDrawRect(TViewSettings& w, const TViewSettings& view) const;
  virtual bool DrawItem(TDrawItem* item);
  bool DrawDirect(TDrawItem* item);
  void SubViewParams(TViewSettings& v, const TViewSettings& s) const;
  void SetViewAt(const TFloatPoint& offset);
  void SetViewForRect(const TFloatRect& rect, const TFloatPoint& offset);
  double ViewScale() const;
  void SetShader(TShader* shader);
  bool IsDeviceReady() const;
  uint8_t GetEngineKind() const;

  void BeginBlurGroup();
  void EndBlurGroup(float radius, bool whole);
  void BeginSharpen();
  void EndSharpen(double amount);
  void DrawBlurred(TDrawItem* item, double radius);

  void AccumulateBounds(const T3DPoint& p0, const T3DPoint& p1, const T3DPoint& p2, const T3DPoint& p3);
  TFloatPoint ProjectPoint(const T3DPoint& p) const;

  // False when no frame was rendered off screen: the bitmap then holds nothing of the screen.
  bool ReadBack(TBitmap* bitmap);
  // Nil unless a frame was rendered off screen and read back.
  Ref<TImage> GrabScreen();

  // Any thread: frame sources' images may be made and let go on the loader's or a decoder's.
  Ref<T3DYUV> CreateYUVTexture(int32_t width, int32_t height, bool rgba);

  void Lock() { DrawerLock->Enter(); }
  void Unlock() { DrawerLock->Leave(); }

  // ---- primitives ----
  virtual void DrawBox(const T3DPoint& origin, const TFloatPoint& p, const T3DVector& u, const T3DVector& v,
                       const TBoxDrawParams& params);
  virtual void DrawBorder(const T3DPoint& origin, const T3DVector& u, const T3DVector& v, const TFloatPoint& p,
                          const TFloatPoint& thickness, const TFloatPoint& size, uint32_t colour, float opacity,
                          bool antialiased);
  // The colour's alpha is applied twice (alpha x alpha / 255): shows were made against that look.
  void DrawQuad(const TFloatPoint& a, const TFloatPoint& b, const TFloatPoint& c, uint32_t colour);
  bool DrawFrameBorders(TFColor colour);
  void ClearRect(uint32_t colour, const TRect& rect);
  virtual void DrawBitmap(TImage* image, const T3DPoint& origin, const TFloatPoint& p, const T3DVector& u,
                          const T3DVector& v, const TBitmapDrawParams& params);
  // Base level first: the tiles go up without their mip levels, for a picture awaited on an empty
  // screen whose first frame most likely samples none of them; a draw that does makes them first.
  virtual void PreloadTexture(TImage* image, const TBitmapDrawParams& params, bool baseLevelFirst = false);
  virtual void DrawVideoFrame(TRefObject* frame, const T3DPoint& origin, const TFloatPoint& p, const T3DVector& u,
                      const T3DVector& v, const TVideoDrawParams& params);
  // Draws the frame as DrawVideoFrame would with these params, but transparent and one pixel large
  // into a target of the drawer's own, so that nothing shows. A software GPU builds the code of a
  // draw (the program with this kind of texture, sampling and blending) at its first draw, some
  // 45 ms for a 1080p clip's path: called for a clip's images before its slide shows, that is paid
  // there and not at the clip's first frame. Drawing thread; counted in VideoDrawsPrepared.
  virtual void PrepareVideoDraw(TRefObject* frame, const TVideoDrawParams& params);
  void QuadBounds(const T3DPoint& origin, const TFloatPoint& p, const T3DVector& u, const T3DVector& v,
                  const TFloatRect& rect);
  // The pixels of a frame's crop that a draw placed as DrawVideoFrame places it reads in the
  // screen's current view: the part of the quad inside the viewport (widened by the antialiased
  // rim), taken back onto the frame and widened by what bilinear filtering reads beside it.
  // Empty when none of it is in the viewport; the whole crop where the part cannot be told
  // exactly (a quad turned out of the slide's plane, a shifted view).
  TRect SeenFramePart(const T3DPoint& origin, const TFloatPoint& p, const T3DVector& u, const T3DVector& v,
                      const TFloatRect& crop) const;
  // Whether a texture drawn with frame vectors u and v per texel (placed as for SeenFramePart)
  // and this level-of-detail bias may sample below its base level: false only where the quad
  // lies in the slide's plane and no pixel steps over more than 2^-lodBias texels, so that every
  // sample takes the magnification filter. True wherever that cannot be told.
  bool SamplesBelowBase(const T3DPoint& origin, const TFloatPoint& p, const T3DVector& u, const T3DVector& v,
                        const TFloatRect& crop, double lodBias) const;
  // Whether such a texture's pixel footprint is round: the quad lies in the slide's plane and a
  // texel step along either axis spans the same length on the viewport, at right angles (within
  // a thousandth), so that an anisotropic filter has no longer axis to sample along.
  bool SamplesIsotropically(const T3DPoint& origin, const TFloatPoint& p, const T3DVector& u, const T3DVector& v,
                            const TFloatRect& crop) const;

  // ---- masked views, motion blur and layers (DrawManager3DViews.cpp) ----
  // Content shown through the stencil's brightness (mask mode below 1) or displaced by the
  // stencil read as a normal map (1 and up). Opacity in percent.
  void DrawView(TDrawItem* stencil, TDrawItem* content, TImage* image, float opacity, int32_t maskMode,
                const TFlatVector& displacement);
  void BeginMotionBlur();
  // The accumulation becomes (accumulation + current frame x a) x b.
  void AccumulateMotionBlur(double a, double b);
  void EndMotionBlur();
  // A cleared pooled target, pushed; EndLayer pops it and DrawLayer draws and releases it.
  Ref<TRenderTargetTexture> BeginLayer();
  void EndLayer();
  void DrawLayer(Ref<TRenderTargetTexture> target, uint8_t opacity, const TViewSettings& view);

 protected:
  void Dispose() override;

 private:
  // Makes the view current on the drawer and the screen, with the camera in its middle.
  void UseView(const TViewSettings& view);
  enum TItemPath { kBlurPath, kGroupPath, kDirectPath };
  TItemPath PathOf(TDrawItem* item);
  // A whole frame around the item, which goes its path inside it.
  bool DrawFrame(TDrawItem* item, TItemPath path);
  bool DrawPath(TDrawItem* item, TItemPath path);
  bool DrawBlurPath(TDrawItem* item);
  // A group faded or graded as a whole; one faded to nothing draws nothing.
  bool DrawGroupPath(TDrawItem* item);
  // The draw rectangle clamped to the drawer's rectangle.
  TFloatRect ClampedDrawRect(const TViewSettings& view) const;
  // Pushes a pooled target of the screen's size, cleared to transparent black.
  Ref<TRenderTargetTexture> PushPoolTarget();
  // Grade shader for a mask (premultiplied or not), its textures bound to stages first, first + 1.
  bool BeginGrade(const TDrawMaskInfo& mask, bool premultiplied, int32_t firstStage);
  void EndGrade(int32_t firstStage);
  void SetParam(int32_t index, std::initializer_list<float> values);
  void OnVideoTextureRelease(T3DYUV* image);
  // The runner's render callback: the effect item with the effect view.
  void DrawEffectItem(const TRect& clip);
};

}  // namespace qel
