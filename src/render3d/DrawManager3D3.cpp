/*
 * Draws the items of a scene on a 3D screen, with the frames, views, off-screen passes and
 * transitions they need. DrawItem picks a path for an item; the outermost call opens and closes
 * the frame, and Nesting tells inner calls that one is open. Blur, sharpening, group opacity and
 * masks draw the item into a target of PoolA, then composite that target under the outer view.
 * CurrentView mirrors the view set on the screen, and Bounds gathers the area painted while
 * BoundsTracking is on, which the blur filters then work on. LoadShaders has to come first, as it
 * makes the shaders and filters and, through Prepare, the pools.
 */
#include "render3d/DrawManager3D3.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/zuExceptions.h"
#include "render3d/ShaderTables.h"
#include "render3d/kvDrawFilter.h"
#include "render3d/kvDrawFilter2.h"

namespace qel {

namespace {

constexpr const char* kUnit = "DrawManager3D3";

// Table names of the drawer's shaders, by ShaderIndex.
constexpr std::string_view kShaderNames[T3DDrawer::kShaderCount] = {
    "unsharp",          "videomask",           "color_grading",      "color_grade_linear",
    "color_grade_prem", "color_grade_linear_prem", "color_grade_video", "color_grade_deinter",
    "color_grade_chromakey", "color_grade_chroma_deinter", "video_one_cube", "video_one_cube_deinter",
    "video_one_cube_chromakey", "video_one_cube_chroma_deinter", "video_no_cube", "video_no_cube_deinter",
    "video_no_cube_chromakey", "video_no_cube_chroma_deinter", "motion_blur", "normalmap",
    "heightmap",        "premul4",             "premul3"};

// The order in which they are made.
constexpr T3DDrawer::ShaderIndex kLoadOrderBeforeFilters[] = {T3DDrawer::kUnsharp, T3DDrawer::kColorGrading,
                                                            T3DDrawer::kColorGradePrem};
constexpr T3DDrawer::ShaderIndex kLoadOrderAfterFilters[] = {
    T3DDrawer::kColorGradeVideo,  T3DDrawer::kColorGradeDeinter,    T3DDrawer::kColorGradeChromaKey,
    T3DDrawer::kColorGradeChromaDeinter, T3DDrawer::kVideoOneCube,  T3DDrawer::kVideoOneCubeDeinter,
    T3DDrawer::kVideoOneCubeChromaKey, T3DDrawer::kVideoOneCubeChromaDeinter, T3DDrawer::kVideoNoCube,
    T3DDrawer::kVideoNoCubeDeinter, T3DDrawer::kVideoNoCubeChromaKey, T3DDrawer::kVideoNoCubeChromaDeinter,
    T3DDrawer::kVideoMask,     T3DDrawer::kColorGradeLinear,
    T3DDrawer::kColorGradeLinearPrem, T3DDrawer::kMotionBlur,       T3DDrawer::kPremul4,
    T3DDrawer::kPremul3,          T3DDrawer::kHeightMap,            T3DDrawer::kNormalMap};

// An inverted rectangle counts as empty too, not just one of zero size.
bool IsEmpty(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

// Under the default rounding mode a half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int32_t RoundToInt(double x) { return int32_t(std::nearbyint(x)); }

// trunc / ceil into the integer range; what lies outside it (and NaN) gives the lowest value.
int64_t TruncOrLowest(double x) {
  // Converting a double outside the integer's range is undefined, so the limit lies just under
  // 2^63. NaN fails both comparisons and takes this way out as well.
  if (!(x >= -9.2e18 && x <= 9.2e18)) return std::numeric_limits<int64_t>::min();
  return int64_t(std::trunc(x));
}
int64_t CeilOrLowest(double x) {
  if (!(x >= -9.2e18 && x <= 9.2e18)) return std::numeric_limits<int64_t>::min();
  return int64_t(std::ceil(x));
}

// Runs when the scope ends, also when drawing raised.
template <class F>
struct Finally {
  F Run;
  // Destructors are noexcept by default, so a Run that throws would end the program. Several of
  // these in one scope run in reverse order of declaration, which some callers below rely on.
  ~Finally() { Run(); }
};
// Lets a scope write Finally name{lambda} without spelling out the lambda's type.
template <class F>
Finally(F) -> Finally<F>;

uint32_t OpacityColour(float opacity) {
  // Opacity is in percent and the fraction is cut off: 50 gives 127.5 and so an alpha of 127.
  return MakeColor32(255, 255, 255, uint8_t(int32_t(std::trunc(opacity * 2.55)) & 255));
}

}  // namespace

// The drawer is not needed: the filter draws the pictures held by the controller, under whatever
// view DrawWithView has set. This is how a filter is drawn like any other item. Without a filter
// nothing is drawn.
void TEffectItem::Draw(T3DDrawer*) {
  if (Filter) Filter->Draw(Controller);
}

// DrawBitmap and PreloadTexture both build their key here, so a preloaded texture is the one a
// later draw finds. Opacity, tint and filtering are left out because they are set on the texture
// at each draw and need no texture of their own.
TTileTextureKey TileTextureKeyOf(const TBitmapDrawParams& params) {
  TTileTextureKey key;
  key.ScaleLevel = params.ScaleLevel;
  key.GridColumns = params.GridColumns;
  key.GridRows = params.GridRows;
  key.Sprite = params.Sprite;
  key.Premultiplied = params.Premultiplied;
  return key;
}

// ---- life ---------------------------------------------------------------------------------------------

T3DDrawer::T3DDrawer(T3DScreen* screen)
    : DrawerLock(MakeRef<TCriticalSection>()),
      Screen(screen),
      TextureStore(screen ? MakeRef<TTextureSource>(screen) : nullptr) {}

void T3DDrawer::Dispose() {
  {
    // CreateYUVTexture adds to the list under the same lock. The callbacks are cleared because a
    // video texture can outlive the drawer, and its release would otherwise call into an object
    // that is gone.
    std::lock_guard hold(YUVReleaseLock());
    for (T3DYUV* video : VideoTextures) video->OnRelease = {};
    VideoTextures.clear();
  }
  ShaderStack.clear();
  for (auto& s : Shaders) s.reset();
  DirectionBlurFilter.reset();
  BlurFilter.reset();
  NormalMapFilter.reset();
  // The effect runner was made with PoolA, so it goes before the pool does.
  EffectRunner.reset();
  SharpenTarget.reset();
  GroupTarget.reset();
  MotionAccumulation.reset();
  MotionPrevious.reset();
  PoolA.reset();
  PoolB.reset();
  PoolC.reset();
  BoxAntialiaser.reset();
  TextureStore.reset();
  Screen = nullptr;
  DrawerLock.reset();
  inherited::Dispose();
}

void T3DDrawer::LoadShaders() {
  {
    // The lock keeps two callers from making the same shader or filter twice. What exists already
    // is kept, so calling this again fills just the gaps.
    TLockGuard guard(*DrawerLock);
    auto make = [this](ShaderIndex i) {
      if (Shaders[i]) return;
      // A name missing from the shader table leaves its slot empty.
      if (const TPixelShaderEntry* entry = FindPixelShader(kShaderNames[i])) Shaders[i] = MakeRef<TShader>(Screen, *entry);
    };
    for (ShaderIndex i : kLoadOrderBeforeFilters) make(i);
    if (!BlurFilter) BlurFilter = MakeRef<TBlurFilter>(Screen);
    if (!DirectionBlurFilter) DirectionBlurFilter = MakeRef<TDirectionBlurFilter>(Screen);
    if (!NormalMapFilter) NormalMapFilter = MakeRef<TNormalMapEnlargeFilter>(Screen);
    for (ShaderIndex i : kLoadOrderAfterFilters) make(i);
  }
  // The screen's own device names its GPU: asking the engine would make a device just for that,
  // at a show's first open, before its loader starts.
  UString adapter = Screen && Screen->Renderer ? Screen->Renderer->AdapterName() : UString();
  // The engine is asked when the screen has no renderer or its renderer gives no name.
  if (adapter.empty())
    if (T3DEngine* engine = Get3DEngine()) engine->GetAdapterDescription(adapter, u"vendor", 0);
  SoftwareGpu = IsSoftwareRenderer(adapter) ? 1 : 0;
  // A negative value means undecided; a choice made before the load stays as it is.
  if (VideoOnCpu < 0) VideoOnCpu = SoftwareGpu;
  // Comes after the filters are made, so that they are reset for the current viewport too.
  Prepare();
}

// Fits everything that depends on the viewport to its present size. It runs again at the start of
// each frame, so a resized window is picked up there; the pools and the runner are made once and
// then just resized.
void T3DDrawer::Prepare() {
  TViewSettings view;
  Screen->GetViewSettings(view);
  const TRect r = view.Viewport;
  Rect = {0, 0, r.Right - r.Left, r.Bottom - r.Top};
  // The camera stands over the middle of the viewport, as far away as the viewport is high. A
  // viewport of 1920 x 1080 at 0, 0 puts it at (960, 540, -1080).
  Camera = {float((r.Left + r.Right) * 0.5), float((r.Top + r.Bottom) * 0.5), float(-(r.Bottom - r.Top))};
  const TSize size{Rect.Right, Rect.Bottom};
  // By RenderTargetKind these arguments make targets of kind 3, and those of PoolB below make kind
  // 6, the deep one. For a 1920 x 1080 viewport both pools hold targets of 2048 x 2048.
  if (!PoolA) PoolA = MakeRef<TRenderTargetManager>(true, false, true);
  PoolA->SetSize(size);
  if (!PoolB) PoolB = MakeRef<TRenderTargetManager>(true, true, false);
  PoolB->SetSize(size);
  if (!PoolC) PoolC = MakeRef<TRenderTargetManager>(true, false, true);
  // This size does not follow the viewport: PrepareVideoDraw needs a target for a single pixel's
  // worth of drawing.
  PoolC->SetSize({256, 256});
  if (BlurFilter) BlurFilter->Reset();
  if (DirectionBlurFilter) DirectionBlurFilter->Reset();
  if (NormalMapFilter) NormalMapFilter->Reset();
  if (!EffectRunner) EffectRunner = MakeRef<TCustomD3DEffecter>(Screen, PoolA.get());
  // Two empty rectangles count as equal even when their numbers differ, so an empty viewport does
  // not set the runner's rectangle again at each frame.
  if (!(EffectRunner->EffectRect == Rect) && !(IsEmpty(EffectRunner->EffectRect) && IsEmpty(Rect)))
    EffectRunner->SetRect(Rect);
  // Taken from the view last put in CurrentView, not from the one just read off the screen.
  const TFloatRect d = CurrentView.DrawRect;
  EffectRunner->SetClipRect({RoundToInt(d.Left), RoundToInt(d.Top), RoundToInt(d.Right), RoundToInt(d.Bottom)});
}

void T3DDrawer::BeginFrame() {
  // The sizes have to be settled before drawing opens, since the passes inside the frame take
  // their targets from the pools.
  Prepare();
  Screen->BeginDraw();
}

// The argument says whether the frame is shown; an off-screen drawer just closes it, and ReadBack
// can then fetch the pixels.
bool T3DDrawer::EndFrame() { return Screen->EndDraw(!OffScreen); }

bool T3DDrawer::IsDeviceReady() const { return Screen && Screen->CanRender(); }

uint8_t T3DDrawer::GetEngineKind() const {
  T3DEngine* engine = Get3DEngine();
  // Without an engine or a screen the kind is 0, which DrawVideoFrame takes as a sign not to use
  // the YUV planes.
  return engine && Screen ? engine->GetEngineKind(Screen->Monitor) : 0;
}

// ---- views --------------------------------------------------------------------------------------------

void T3DDrawer::UseView(const TViewSettings& view) {
  // The copy and the screen's view are changed together, because ViewScale and ProjectPoint read
  // the copy while the screen draws by its own.
  CurrentView = view;
  Screen->SetViewSettings(view);
  // The camera is centred on the drawing in its design units, not in pixels; ProjectPoint scales
  // from DrawSize to DrawRect afterwards.
  Camera = {float(view.DrawSize.X * 0.5), float(view.DrawSize.Y * 0.5), -view.DrawSize.Y};
}

bool T3DDrawer::DrawWithView(TDrawItem* item, const TViewSettings& view) {
  if (!Screen) return false;
  TViewSettings saved;
  // The view is saved from the screen, not from CurrentView, since SetViewAt and others change the
  // screen's view alone. The restore also runs when the item's drawing throws.
  Screen->GetViewSettings(saved);
  Finally restore{[&] {
    CurrentView = saved;
    Screen->SetViewSettings(saved);
  }};
  UseView(view);
  return DrawItem(item);
}

// Turns a view on the screen into the same view on an off-screen target, whose top left corner
// stands for the viewport's. A viewport of 100, 50, 740, 530 with its origin at 100, 50 becomes 0,
// 0, 640, 480 with its origin at 0, 0. DrawRect is relative to the viewport and stays as it is.
void T3DDrawer::SubViewParams(TViewSettings& v, const TViewSettings& s) const {
  v = s;
  v.Viewport = {0, 0, s.Viewport.Right - s.Viewport.Left, s.Viewport.Bottom - s.Viewport.Top};
  v.Origin = {s.Origin.X - float(s.Viewport.Left), s.Origin.Y - float(s.Viewport.Top)};
}

// ---- transitions --------------------------------------------------------------------------------

void TransitionSlides(TDrawFilter& filter, TTransitionPainter& painter) {
  // Render has to finish before DrawThrough, which draws the pictures that Render left in the
  // controller.
  auto through = [&](bool incoming) { painter.DrawThrough(incoming, painter.Render(incoming)); };
  // The second half begins at exactly 0.5.
  const bool late = filter.Progress() >= 0.5;
  if (filter.Is<TOverturnEffect>()) {
    // The card shows one face at a time; reversed, the faces swap halves.
    const bool incoming = late != filter.Reverse;
    through(incoming);
    // The slide that is not showing gets the call: in the first half that is the incoming one, in
    // the second the outgoing one.
    if (!filter.Reverse) painter.AfterTransition(!incoming);
  } else if (filter.Is<TTwoSlidesEffect>()) {
    // The slide drawn last lies on top. At progress 0.7, not reversed, the old slide is drawn
    // first and the new one over it.
    const bool newOnTop = late != filter.Reverse;
    through(!newOnTop);
    through(newOnTop);
  } else if (filter.Reverse) {
    // Reversed, the new slide lies whole underneath and the old one is taken away through the
    // filter. This test comes before the push, so a reversed push is handled here and not
    // mirrored.
    painter.DrawWhole(true);
    through(false);
  } else if (auto* push = As<TPushFilter>(&filter)) {
    // The old slide leaves as the new one would arrive backwards; the filter is put back
    // before the new slide is drawn through it.
    TEffController* controller = painter.Render(false);
    {
      // A second Mirror undoes the first, and the scope's end calls it even if the drawing throws,
      // so the filter does not stay mirrored for later frames.
      push->Mirror();
      Finally restore{[&] { push->Mirror(); }};
      painter.DrawThrough(false, controller);
    }
    through(true);
  } else {
    // The plain case: the old slide stays put and the new one comes in over it.
    painter.DrawWhole(false);
    through(true);
  }
}

// Makes a view for drawing a filter's result: the draw rectangle keeps its size but is centred in
// the viewport, and DrawSize equals it, so one drawing unit is one pixel. In a viewport of 1920 x
// 1080 a 1440 x 1080 rectangle gets its left edge at 240 and its top at 0.
void T3DDrawer::CentreDrawRect(TViewSettings& w, const TViewSettings& view) const {
  w = view;
  w.Origin = {float(view.Viewport.Left), float(view.Viewport.Top)};
  const float dw = FloatRectWidth(view.DrawRect), dh = FloatRectHeight(view.DrawRect);
  const float left = (float(view.Viewport.Right - view.Viewport.Left) - dw) * 0.5f;
  const float top = (float(view.Viewport.Bottom - view.Viewport.Top) - dh) * 0.5f;
  w.DrawRect = {left, top, left + dw, top + dh};
  w.DrawSize = {dw, dh};
}

// The runner calls this while its texture is the target. What to draw was left in EffectItem and
// EffectView beforehand, so the rectangle passed in is not used.
void T3DDrawer::DrawEffectItem(const TRect&) {
  if (EffectItem) DrawWithView(EffectItem, EffectView);
}

// Renders one slide to the runner's texture and returns the controller a filter draws it with.
// EffectItem is set just for the length of the call, as the callback reads it and it is a plain
// pointer to the caller's item.
TD3DTriController* T3DDrawer::RenderToEffecter(TDrawItem* item, bool extend, const TViewSettings& view) {
  EffectItem = item;
  Finally clear{[&] { EffectItem = nullptr; }};
  // The view is moved to the target's corner, because the slide goes into a texture and not
  // straight to its place on the screen.
  SubViewParams(EffectView, view);
  return EffectRunner->RenderToTexture(TEffectRenderCallback::Method<&T3DDrawer::DrawEffectItem>(this), extend);
}

void T3DDrawer::DrawTransition(TDrawItem* outgoing, TDrawItem* incoming, TTransitionRecord* record,
                               const TViewSettings& view, const TFloatPoint& size) {
  // The incoming slide may have another design size than the outgoing one, so it gets a view of
  // its own with that size.
  TViewSettings v = view;
  v.DrawSize = size;
  // Centres that size in the viewport: 960 x 540 in a viewport of 1920 x 1080 at 0, 0 gives an
  // origin of (480, 270).
  v.Origin = {float(view.Viewport.Left) + (float(view.Viewport.Right - view.Viewport.Left) - size.X) * 0.5f,
              float(view.Viewport.Top) + (float(view.Viewport.Bottom - view.Viewport.Top) - size.Y) * 0.5f};
  // No record means no transition is running, so the outgoing slide is drawn alone under its own
  // view.
  if (!record) {
    DrawWithView(outgoing, view);
    return;
  }
  const TRect r{RoundToInt(view.DrawRect.Left), RoundToInt(view.DrawRect.Top), RoundToInt(view.DrawRect.Right),
                RoundToInt(view.DrawRect.Bottom)};
  TDrawFilter* f = record->Filter.get();
  // A filter is kept from frame to frame while its rectangle fits. A slide effect is kept whatever
  // the rectangle, and two empty rectangles count as a match.
  const bool keep = f && (f->Is<TSlideEffFilter>() || f->DrawRect == r || (IsEmpty(f->DrawRect) && IsEmpty(r)));
  if (!keep) {
    record->Filter.reset();
    // May give no filter, in which case the incoming slide is shown directly below.
    record->Filter = record->MakeFilter(r, incoming);
    f = record->Filter.get();
    if (f) f->DrawRect = r;
  }
  // The time has to be set before Progress is read further down.
  if (f) f->SetTime(float(record->Time));
  // Outside the frame there is no runner to draw through.
  if (!f || !EffectRunner || record->Time < 0 || !(record->Time < double(f->Duration))) {
    // A transition that has reached its duration, or whose time is negative, shows the finished
    // state. The negated comparison sends a NaN time here as well.
    DrawWithView(incoming, v);
    return;
  }
  const double progress = f->Progress();
  const float rw = float(r.Right - r.Left), rh = float(r.Bottom - r.Top);

  if (auto* s = As<TSlideEffFilter>(f)) {
    // Both slides follow the effect's wish for a transparent background while they are rendered;
    // the clean-up below sets the flags back to 0 even when a slide throws.
    outgoing->NoBackground = incoming->NoBackground = s->TransparentBg;
    InTransition = 1;
    // The slide targets have to be acquired before anything is rendered into them, and are held
    // until the effect slide has been drawn from them.
    EffectRunner->AcquireTargets(true);
    Finally release{[&] { EffectRunner->ReleaseTargets(); }};
    {
      Finally clear{[&] {
        EffectItem = nullptr;
        InTransition = 0;
        outgoing->NoBackground = incoming->NoBackground = 0;
      }};
      const auto callback = TEffectRenderCallback::Method<&T3DDrawer::DrawEffectItem>(this);
      // The outgoing slide is rendered first and the incoming one second, each under its own view,
      // with the toggle switching the slide target between the two passes.
      for (auto [item, itemView] : {std::pair{outgoing, &view}, std::pair{incoming, static_cast<const TViewSettings*>(&v)}}) {
        EffectItem = item;
        SubViewParams(EffectView, *itemView);
        // The draw rectangle is moved to the corner and takes the transition's size, so no empty
        // border around the slide ends up in its picture.
        EffectView.DrawRect = {0, 0, rw, rh};
        EffectRunner->RenderToSlideTarget(callback);
        EffectRunner->ToggleSlideTarget();
      }
    }
    s->SetProgress(float(progress));
    s->SetSlides(outgoing, incoming);
    s->AttachEffecter(EffectRunner.get());
    // Declared after the release above, so it runs earlier: the filter lets go of the runner
    // before the runner's targets are given back.
    Finally detach{[&] { s->DetachEffecter(); }};
    // The effect slide draws the slide targets' pictures at the incoming slide's design scale.
    const double sx = TextureScaleX, sy = TextureScaleY;
    Finally scale{[&] { TextureScaleX = sx, TextureScaleY = sy; }};
    // DrawBitmap divides its crop by this scale and multiplies its axes by it. A design width of
    // 1920 rendered 960 pixels wide gives 2, so a crop of 200 units reads 100 texels yet covers
    // the same place. An empty rectangle falls back to 1.
    TextureScaleX = rw > 0 ? size.X / rw : 1.0;
    TextureScaleY = rh > 0 ? size.Y / rh : 1.0;
    if (s->EffectSlide) DrawWithView(s->EffectSlide.get(), v);
    return;
  }

  // Connects TransitionSlides to this drawer. Both arrays are indexed by the incoming flag, so
  // entry 0 is the outgoing slide and entry 1 the incoming one. One effect item serves both slides
  // and gets another controller before each draw.
  class TDrawerPainter : public TTransitionPainter {
   public:
    TDrawerPainter(T3DDrawer& d, TDrawFilter& f, TDrawItem* out, TDrawItem* in, const TViewSettings& outView,
                   const TViewSettings& inView)
        : d_(d), slides_{out, in}, views_{&outView, &inView} {
      item_->Filter = &f;
    }
    void DrawWhole(bool incoming) override { d_.DrawWithView(slides_[incoming], *views_[incoming]); }
    TEffController* Render(bool incoming) override {
      // The filter decides whether the rendered picture is extended past its edges.
      return d_.RenderToEffecter(slides_[incoming], item_->Filter->PadEdges, *views_[incoming]);
    }
    void DrawThrough(bool incoming, TEffController* controller) override {
      item_->Controller = controller;
      TViewSettings w;
      // The filter draws in pixels of the draw rectangle, so the slide's own design scale is
      // replaced by a centred view with a scale of one.
      d_.CentreDrawRect(w, *views_[incoming]);
      d_.DrawWithView(item_.get(), w);
    }
    void AfterTransition(bool incoming) override { slides_[incoming]->DrawAfterTransition(); }

   private:
    T3DDrawer& d_;
    TDrawItem* slides_[2];
    const TViewSettings* views_[2];
    Ref<TEffectItem> item_ = MakeRef<TEffectItem>();
  };
  EffectRunner->AcquireTargets(false);
  // Declared before the painter, so the targets are given back after the painter and its effect
  // item are gone.
  Finally release{[&] { EffectRunner->ReleaseTargets(); }};
  TDrawerPainter painter(*this, *f, outgoing, incoming, view, v);
  TransitionSlides(*f, painter);
}

// Sets a view the size of the frame at p, with one unit to a pixel, for laying a whole off-screen
// target back on the outer one. It changes the screen's view and leaves CurrentView alone, so the
// caller has to restore the screen's view afterwards.
void T3DDrawer::SetViewAt(const TFloatPoint& p) {
  const int32_t w = Rect.Right - Rect.Left, h = Rect.Bottom - Rect.Top;
  const int32_t x = RoundToInt(p.X), y = RoundToInt(p.Y);
  TViewSettings v;
  v.Viewport = {x, y, x + w, y + h};
  v.DrawRect = {0, 0, float(w), float(h)};
  v.DrawSize = {float(w), float(h)};
  v.Origin = p;
  Screen->SetViewSettings(v);
}

// The viewport covers f moved by p, rounded to whole pixels, while the origin stays at p
// unrounded. Like SetViewAt it leaves CurrentView as it was.
void T3DDrawer::SetViewForRect(const TFloatRect& f, const TFloatPoint& p) {
  const float w = FloatRectWidth(f), h = FloatRectHeight(f);
  const int32_t x = RoundToInt(f.Left + p.X), y = RoundToInt(f.Top + p.Y);
  TViewSettings v;
  v.Viewport = {x, y, x + RoundToInt(w), y + RoundToInt(h)};
  v.DrawRect = {0, 0, w, h};
  v.DrawSize = {w, h};
  v.Origin = p;
  Screen->SetViewSettings(v);
}

// Pixels to a design unit: a draw rectangle 960 wide for a design 1920 wide gives 0.5. Blur radii
// are given in design units and multiplied by this, so a blur looks the same at any window size. A
// view without a width counts as unscaled.
double T3DDrawer::ViewScale() const {
  if (CurrentView.DrawSize.X > 0) return double(FloatRectWidth(CurrentView.DrawRect)) / CurrentView.DrawSize.X;
  return 1.0;
}

// Limits the draw rectangle to the frame, for use as the blur's clip. For a rectangle wholly
// outside the frame the result is inverted, not reset to zero.
TFloatRect T3DDrawer::ClampedDrawRect(const TViewSettings& view) const {
  const TFloatRect d = view.DrawRect;
  return {std::max(d.Left, 0.0f), std::max(d.Top, 0.0f), std::min(d.Right, float(Rect.Right - Rect.Left)),
          std::min(d.Bottom, float(Rect.Bottom - Rect.Top))};
}

// ---- shaders ------------------------------------------------------------------------------------------

void T3DDrawer::SetShader(TShader* shader) {
  T3DRenderer* renderer = Screen ? Screen->Renderer.get() : nullptr;
  if (shader) {
    // Shaders nest: the new one becomes current and the one below comes back when this one is
    // popped. Passing null means pop, so each push needs exactly one call with null after it.
    ShaderStack.push_back(shader);
    if (renderer) renderer->SetPixelShader(shader->DeviceShader.get());
    return;
  }
  if (!ShaderStack.empty()) ShaderStack.pop_back();
  // Puts the caller's shader back, or none when the stack has run empty. The stack is kept up even
  // while there is no renderer.
  if (renderer) renderer->SetPixelShader(ShaderStack.empty() ? nullptr : ShaderStack.back()->DeviceShader.get());
}

// Without a renderer this does nothing, but the screen itself must exist.
void T3DDrawer::SetParam(int32_t index, std::initializer_list<float> values) {
  if (Screen->Renderer) Screen->Renderer->SetShaderParams(index, std::span(values.begin(), values.size()));
}

bool T3DDrawer::BeginGrade(const TDrawMaskInfo& mask, bool premultiplied, int32_t firstStage) {
  // Nothing is pushed for mode 0. The result tells the caller whether EndGrade is due; calling it
  // after false would pop somebody else's shader.
  if (mask.Mode == 0) return false;
  ShaderIndex index = mask.Mode == 1 ? (premultiplied ? kColorGradePrem : kColorGrading)
                                     : (premultiplied ? kColorGradeLinearPrem : kColorGradeLinear);
  SetShader(Shaders[index].get());
  if (T3DRenderer* r = Screen->Renderer.get()) {
    // The two grading textures go on neighbouring stages. The callers here pass 1 and draw with a
    // single texture, so the grade does not share its stage.
    if (mask.Texture1) r->SetTexture(firstStage, mask.Texture1->GetTexture());
    if (mask.Texture2) r->SetTexture(firstStage + 1, mask.Texture2->GetTexture());
  }
  SetParam(0, {mask.Param, 0, 0, 0});
  return true;
}

// Takes the same first stage as BeginGrade. Both stages are unbound so that later draws do not
// keep the mask's textures attached.
void T3DDrawer::EndGrade(int32_t firstStage) {
  SetShader(nullptr);
  if (T3DRenderer* r = Screen->Renderer.get()) {
    r->SetTexture(firstStage, nullptr);
    r->SetTexture(firstStage + 1, nullptr);
  }
}

// ---- drawing items ------------------------------------------------------------------------------------

T3DDrawer::TItemPath T3DDrawer::PathOf(TDrawItem* item) {
  const double blur = item->GetBlur();
  // Blur is tested before opacity and masks. While its pass runs BoundsTracking is on, so the same
  // item comes back through here and gets its group or direct path; without that the blur path
  // would call itself endlessly. It also means that items inside a blurred one start no blur of
  // their own. A negative blur means sharpening, and blurs below 0.00001 count as none.
  if (!BoundsTracking && (blur >= 0.00001 || (blur < 0 && !SharpenTarget))) return kBlurPath;
  // An opacity of 100 or more needs no off-screen target unless there is also a mask.
  if ((item->UsesOpacity() && item->GetOpacity() < 100) || item->HasMask()) return kGroupPath;
  return kDirectPath;
}

bool T3DDrawer::DrawFrame(TDrawItem* item, TItemPath path) {
  // Raised before anything is drawn, so that DrawDirect and DrawItem further in do not open a
  // second frame.
  ++Nesting;
  Finally leave{[this] { --Nesting; }};
  // Runs before Nesting goes down again, being declared later, and also when the drawing throws.
  Finally done{[item] { item->DrawDone(); }};
  BeginFrame();
  try {
    // With a device that cannot render nothing is drawn, but the frame is still closed below, as
    // it was opened.
    if (IsDeviceReady()) {
      if (path == kDirectPath)
        item->Draw(this);
      else
        DrawPath(item, path);
    }
  } catch (...) {
    // The frame is closed, unshown, so that the next frame still opens and presents.
    Screen->EndDraw(false);
    throw;
  }
  return EndFrame();
}

bool T3DDrawer::DrawDirect(TDrawItem* item) {
  // An outermost item gets a frame of its own. Inside an open frame it is just drawn, one level
  // deeper, and false reports that the device could not render.
  if (Nesting == 0) return DrawFrame(item, kDirectPath);
  if (!IsDeviceReady()) return false;
  ++Nesting;
  Finally leave{[this] { --Nesting; }};
  item->Draw(this);
  return true;
}

bool T3DDrawer::DrawItem(TDrawItem* item) {
  if (!Screen) return false;
  const TItemPath path = PathOf(item);
  // Every off-screen pass of an outermost item runs inside its frame: without it the composite
  // would land after the frame was ended and presented.
  if (Nesting == 0 && path != kDirectPath) return DrawFrame(item, path);
  return DrawPath(item, path);
}

bool T3DDrawer::DrawPath(TDrawItem* item, TItemPath path) {
  switch (path) {
    case kBlurPath: return DrawBlurPath(item);
    case kGroupPath: return DrawGroupPath(item);
    default: return DrawDirect(item);
  }
}

bool T3DDrawer::DrawBlurPath(TDrawItem* item) {
  // Has to be on before the item is drawn, since both PathOf and AccumulateBounds depend on it.
  BoundsTracking = 1;
  Finally off{[this] { BoundsTracking = 0; }};
  const double b = item->GetBlur();
  if (b > 0) {
    // The bounds start out empty for each blurred item and grow as its parts are drawn.
    Bounds = kNoBounds;
    // A blur of 2000 at a view scale of 0.5 gives a radius of 1.
    DrawBlurred(item, b / 1000 * ViewScale());
    return true;
  }
  // From here on the blur is negative. The target is pushed first and the item is then drawn into
  // it under the saved view, moved to the target's corner.
  BeginSharpen();
  TViewSettings v;
  SubViewParams(v, SharpenView);
  const bool result = DrawWithView(item, v);
  EndSharpen(-(item->GetBlur() / 100.0) * ViewScale());
  return result;
}

// Makes a pool target current and empties it. The clearing is needed because a reused target still
// holds its last picture. The caller has to pop the render target and give the texture back to
// PoolA, also when drawing throws.
Ref<TRenderTargetTexture> T3DDrawer::PushPoolTarget() {
  Ref<TRenderTargetTexture> t = PoolA->Acquire(Screen);
  Screen->SetRenderTarget(t.get(), 0, 0, false);
  Screen->Clear(0x00000000, false);
  return t;
}

bool T3DDrawer::DrawGroupPath(TDrawItem* item) {
  const bool fades = item->UsesOpacity() && item->GetOpacity() < 100;
  const bool mask = item->HasMask();
  // An item that is fully faded out and has no mask would leave no trace, so the target is spared.
  // That counts as drawn.
  if (fades && !mask && !(item->GetOpacity() > 0)) return true;
  TViewSettings saved;
  Screen->GetViewSettings(saved);
  Ref<TRenderTargetTexture> t = PushPoolTarget();
  TViewSettings v, inner;
  SubViewParams(v, saved);
  // The view in force right after the target was pushed is noted, so that it can be put back
  // before the target is popped.
  Screen->GetViewSettings(inner);
  UseView(v);
  bool result;
  try {
    // DrawDirect and not DrawItem: PathOf would choose the group path again and this would never
    // end. The frame is already open here, so DrawDirect adds no other.
    result = DrawDirect(item);
  } catch (...) {
    // Unwinds in the same order as the normal way out: inner view, render target, outer view, then
    // the texture.
    UseView(inner);
    Screen->SetRenderTarget(nullptr, 0, 0, false);
    Screen->SetViewSettings(saved);
    PoolA->Release(std::move(t));
    throw;
  }
  CurrentView = inner;
  Screen->SetViewSettings(inner);
  Screen->SetRenderTarget(nullptr, 0, 0, false);
  // The target is laid back pixel for pixel at the viewport's corner; the item's own scale is
  // already in the picture.
  SetViewAt({float(saved.Viewport.Left), float(saved.Viewport.Top)});
  // White leaves the picture's colours alone, and its alpha carries the opacity: 50 percent gives
  // 127. Without fading the colour is fully opaque, as when the item is here for its mask alone.
  const uint32_t colour = fades ? OpacityColour(item->GetOpacity()) : 0xFFFFFFFF;
  bool graded = false;
  if (mask) {
    TDrawMaskInfo m;
    // The mask is asked for after the outer target is current again, not while the group's own
    // target is bound.
    item->GetMask(m, this);
    graded = BeginGrade(m, true, 1);
  }
  TCustomTexture* textures[] = {t.get()};
  const TFloatRect rect{0, 0, float(t->Size.Width), float(t->Size.Height)};
  Screen->DrawColoredQuad(textures, 1, {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, std::span(&rect, 1), colour, colour,
                          colour, colour);
  if (graded) EndGrade(1);
  CurrentView = saved;
  Screen->SetViewSettings(saved);
  PoolA->Release(std::move(t));
  return result;
}

void T3DDrawer::DrawBlurred(TDrawItem* item, double radius) {
  // Saved before the target is pushed, because this is the view the blurred picture is composited
  // under.
  Screen->GetViewSettings(GroupBlurView);
  Ref<TRenderTargetTexture> t = PushPoolTarget();
  TViewSettings v;
  SubViewParams(v, GroupBlurView);
  const TViewSettings outer = GroupBlurView;
  try {
    // Comes back through PathOf with BoundsTracking on, so the item now takes its group or direct
    // path and its opacity and mask are part of the picture that is blurred.
    DrawWithView(item, v);
  } catch (...) {
    Screen->SetRenderTarget(nullptr, 0, 0, false);
    Screen->SetViewSettings(outer);
    PoolA->Release(std::move(t));
    throw;
  }
  Screen->SetRenderTarget(nullptr, 0, 0, false);
  // Children may have blurred groups of their own and saved their views over ours.
  GroupBlurView = outer;
  const TFloatRect clip = ClampedDrawRect(GroupBlurView);
  // The mode selects one of two filters. Each must be set up with the radius, the gathered bounds
  // and the clip before it is applied, and without its filter the item is not composited at all.
  const TBlurModeChoice choice = BlurModeChoice(item->GetBlurMode());
  if (choice.Gaussian) {
    if (BlurFilter) {
      BlurFilter->Setup(radius, Bounds, clip, choice.PadEdges, item->DrawOutsideRect());
      BlurFilter->Apply(t.get(), GroupBlurView);
    }
  } else if (DirectionBlurFilter) {
    DirectionBlurFilter->Setup(radius, Bounds, clip, choice.Kind, item->GetBokeh(), item->GetBlurDirection(),
                               choice.EdgeExtension, item->DrawOutsideRect());
    DirectionBlurFilter->Apply(t.get(), GroupBlurView);
  }
  Screen->SetViewSettings(GroupBlurView);
  PoolA->Release(std::move(t));
}

void T3DDrawer::BeginSharpen() {
  // The outer view is kept in a member because DrawBlurPath and EndSharpen need it after the
  // target has become current.
  Screen->GetViewSettings(SharpenView);
  SharpenTarget = PushPoolTarget();
}

void T3DDrawer::EndSharpen(double amount) {
  Screen->SetRenderTarget(nullptr, 0, 0, false);
  // Moving the target out empties SharpenTarget, which PathOf reads as no sharpening being under
  // way, so a later item can be sharpened again.
  Ref<TRenderTargetTexture> t = std::move(SharpenTarget);
  if (!t) return;
  SetShader(Shaders[kUnsharp].get());
  // The first two values are the size of one texel, which a shader needs to reach the neighbours
  // of a pixel.
  SetParam(0, {float(t->InvAlignedWidth), float(t->InvAlignedHeight), 0, float(amount / 100)});
  SetViewAt({float(SharpenView.Viewport.Left), float(SharpenView.Viewport.Top)});
  Screen->DrawTextureOpacity(t.get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0},
                             {0, 0, float(t->Size.Width), float(t->Size.Height)});
  Screen->SetViewSettings(SharpenView);
  SetShader(nullptr);
  PoolA->Release(std::move(t));
}

void T3DDrawer::BeginBlurGroup() {
  // Blur groups do not nest: while one is open a second begin changes nothing.
  if (GroupTarget) return;
  // Keeps the items of the group from starting blurs of their own and makes them add to the
  // bounds.
  BoundsTracking = 1;
  Bounds = kNoBounds;
  Screen->GetViewSettings(GroupBlurView);
  GroupTarget = PushPoolTarget();
  TViewSettings v;
  SubViewParams(v, GroupBlurView);
  Screen->SetViewSettings(v);
  CurrentView = v;
}

void T3DDrawer::EndBlurGroup(float radius, bool whole) {
  // Without an open group there is nothing to pop, so the render target must not be touched.
  if (!GroupTarget) return;
  Screen->SetRenderTarget(nullptr, 0, 0, false);
  BoundsTracking = 0;
  // The clip is either the whole frame or the part of it under the draw rectangle.
  const TFloatRect clip = whole ? TFloatRect{0, 0, float(Rect.Right - Rect.Left), float(Rect.Bottom - Rect.Top)}
                                : ClampedDrawRect(GroupBlurView);
  // Put back before the filter is set up, since ViewScale reads CurrentView to turn the radius
  // into pixels.
  CurrentView = GroupBlurView;
  if (BlurFilter) {
    BlurFilter->Setup(radius * ViewScale(), Bounds, clip, false, false);
    BlurFilter->Apply(GroupTarget.get(), GroupBlurView);
  }
  Screen->SetViewSettings(GroupBlurView);
  // Moving the member away empties it, so the next BeginBlurGroup can open a new group.
  PoolA->Release(std::move(GroupTarget));
}

// ---- bounds ---------------------------------------------------------------------------------------------

TFloatPoint T3DDrawer::ProjectPoint(const T3DPoint& p) const {
  // Projects in design units first and then scales into the draw rectangle. With a rectangle 1440
  // wide starting at 240 and a design width of 1920, a projected x of 960 lands at 240 + 960 x
  // 0.75 = 960. The current view must have a design size other than zero.
  const TFloatPoint q = ProjectToScreen(p, Camera, FieldOfViewTan);
  const TViewSettings& v = CurrentView;
  return {float(v.DrawRect.Left + q.X * (double(FloatRectWidth(v.DrawRect)) / v.DrawSize.X)),
          float(v.DrawRect.Top + q.Y * (double(FloatRectHeight(v.DrawRect)) / v.DrawSize.Y))};
}

void T3DDrawer::AccumulateBounds(const T3DPoint& p0, const T3DPoint& p1, const T3DPoint& p2, const T3DPoint& p3) {
  // Outside a blur nobody reads the bounds, so the projection is spared.
  if (!BoundsTracking) return;
  const T3DPoint corners[4] = {p0, p1, p2, p3};
  double zmin = corners[0].Z;
  for (const T3DPoint& c : corners) zmin = std::min<double>(zmin, c.Z);
  // The depth nearest the camera among the corners, held between the camera and the slide's plane
  // at 0. Corners behind the plane do not count.
  const double a = std::max<double>(Camera.Z, std::min(zmin, 0.0));
  double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
  for (const T3DPoint& c : corners) {
    TFloatPoint q = ProjectPoint(c);
    // A corner level with the camera or behind it has no usable projection, so it is moved to an
    // edge of the frame on either axis.
    if (!(c.Z > Camera.Z)) {
      q.X = float(q.X > Camera.X ? Rect.Right : Rect.Left);
      q.Y = float(q.Y > Camera.Y ? Rect.Bottom : Rect.Top);
    }
    minX = std::min<double>(minX, q.X);
    minY = std::min<double>(minY, q.Y);
    maxX = std::max<double>(maxX, q.X);
    maxY = std::max<double>(maxY, q.Y);
  }
  // Joins the quad to what was gathered before and cuts the result to the frame. Rounding goes
  // outwards, down for left and top and up for right and bottom, so partly covered pixels are
  // included.
  int64_t left = std::max<int64_t>(0, std::min<int64_t>(Bounds.Left, TruncOrLowest(minX)));
  int64_t top = std::max<int64_t>(0, std::min<int64_t>(Bounds.Top, TruncOrLowest(minY)));
  int64_t right = std::min<int64_t>(Rect.Right, std::max<int64_t>(Bounds.Right, CeilOrLowest(maxX)));
  int64_t bottom = std::min<int64_t>(Rect.Bottom, std::max<int64_t>(Bounds.Bottom, CeilOrLowest(maxY)));
  // Content in front of the slide's plane widens the box towards the frame's edges, by the share a
  // / Camera.Z. Halfway to the camera, a left edge at 200 moves to 100, and a right edge at 1500
  // in a frame of 1920 moves to 1710. Level with the camera the box is the whole frame.
  if (a != 0 && Camera.Z != 0) {
    const double k = 1 - a / Camera.Z;
    left = std::llround(k * double(left));
    top = std::llround(k * double(top));
    right += std::llround(double(Rect.Right - right) / Camera.Z * a);
    bottom += std::llround(double(Rect.Bottom - bottom) / Camera.Z * a);
  }
  Bounds = {int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)};
}

// ---- read-back ------------------------------------------------------------------------------------------

bool T3DDrawer::ReadBack(TBitmap* bitmap) {
  // Reading back works for an off-screen drawer alone; one that presents to a window gets false.
  if (!OffScreen || !Screen || !Screen->Renderer) return false;
  T3DSurface* surface = nullptr;
  if (!Screen->Renderer->GetDefaultRenderTarget(surface) || !surface) return false;
  return surface->ReadPixels(bitmap);
}

Ref<TImage> T3DDrawer::GrabScreen() {
  if (!Screen) return nullptr;
  const TRect v = Screen->Viewport;
  const int32_t w = v.Right - v.Left, h = v.Bottom - v.Top;
  // An empty viewport or an unset ImageFromBitmap gives no image. ReadBack below adds its own
  // condition, that the drawer is off-screen.
  if (w <= 0 || h <= 0 || !ImageFromBitmap) return nullptr;
  auto bitmap = MakeRef<TDirectBitmap>(w, h, pfA8R8G8B8);
  if (!ReadBack(bitmap.get())) return nullptr;
  return ImageFromBitmap(std::move(bitmap), {});
}

// ---- video textures -------------------------------------------------------------------------------------

Ref<T3DYUV> T3DDrawer::CreateYUVTexture(int32_t width, int32_t height, bool rgba) {
  auto video = MakeRef<T3DYUV>(Screen, width, height, rgba);
  // The callback and the list entry are made under one lock, so Dispose sees either both or
  // neither. The list keeps plain pointers and does not hold the textures alive.
  std::lock_guard hold(YUVReleaseLock());
  video->OnRelease = TYUVReleaseMethod::Method<&T3DDrawer::OnVideoTextureRelease>(this);
  VideoTextures.push_back(video.get());
  return video;
}

// A released video texture takes itself off the list here, so that Dispose does not write to one
// that is gone.
void T3DDrawer::OnVideoTextureRelease(T3DYUV* image) { std::erase(VideoTextures, image); }

// ---- primitives -----------------------------------------------------------------------------------------

uint32_t ScaleAlphaByOpacity(uint32_t colour, float opacity) {
  // At 100 percent and above the colour passes unchanged, and so it does for NaN.
  if (!(opacity < 100)) return colour;
  // The alpha is the top byte: 255 at 50 percent gives 127.5, cut to 127. The colour channels are
  // not scaled along with it.
  const uint32_t alpha = uint32_t(int32_t(std::trunc(float(float(colour >> 24) * opacity) * 0.01)) & 255);
  return (colour & 0x00FFFFFF) | alpha << 24;
}

TSize FitAspect(TSize a, TSize b) {
  // Gives the largest size of a's proportions that fits b, enlarging if need be. For 1920 x 1080
  // in 1000 x 1000 the width is the limit and the height is 562.5, rounded to the even 562. The
  // products are taken in 64 bits so that large sizes do not overflow, and heights and widths must
  // not be zero.
  if (double(b.Width) / b.Height >= double(a.Width) / a.Height)
    return {int32_t(std::nearbyint(double(int64_t(a.Width) * b.Height) / a.Height)), b.Height};
  return {b.Width, int32_t(std::nearbyint(double(int64_t(a.Height) * b.Width) / a.Width))};
}

TSize FitAspectInside(TSize a, TSize b) {
  // Unlike FitAspect this does not enlarge: 400 x 300 in 1000 x 1000 stays 400 x 300, because the
  // limiting side is the smaller of the two.
  if (double(b.Width) / b.Height >= double(a.Width) / a.Height) {
    const int32_t h = std::min(a.Height, b.Height);
    return {int32_t(std::nearbyint(double(int64_t(a.Width) * h) / a.Height)), h};
  }
  const int32_t w = std::min(a.Width, b.Width);
  return {w, int32_t(std::nearbyint(double(int64_t(a.Height) * w) / a.Width))};
}

namespace {

// The point s steps along u and t steps along v from o.
T3DPoint Along(const T3DPoint& o, const T3DVector& u, float s, const T3DVector& v, float t) {
  return {o.X + s * u.X + t * v.X, o.Y + s * u.Y + t * v.Y, o.Z + s * u.Z + t * v.Z};
}
T3DPoint AsPoint(const T3DVector& v) { return {v.X, v.Y, v.Z}; }

// How a frame's crop placed at origin with frame vectors u and v lies on the viewport, where that
// can be told exactly: viewport pixel = (Ax, Ay) + x (Exx, Exy) + y (Eyx, Eyy) for frame pixel
// (x, y). In the slide's plane the projection leaves a point where it is, and the frame lies on
// the viewport by an affine map; out of that plane the camera's perspective would have to be
// followed, and a view whose origin or offset moves the drawing against its viewport is not
// followed either.
struct TViewportMap {
  TViewSettings View;
  double Ax, Ay, Exx, Exy, Eyx, Eyy;
};
std::optional<TViewportMap> ViewportMapOf(T3DScreen* screen, const T3DPoint& origin, const TFloatPoint& p,
                                          const T3DVector& u, const T3DVector& v, const TFloatRect& crop) {
  if (!screen) return std::nullopt;
  TViewportMap m;
  const TViewSettings& view = m.View;
  screen->GetViewSettings(m.View);
  if (!(view.DrawSize.X > 0) || !(view.DrawSize.Y > 0) || view.OffsetX != 0 || view.OffsetY != 0 ||
      view.Origin.X != float(view.Viewport.Left) || view.Origin.Y != float(view.Viewport.Top))
    return std::nullopt;
  // All four corners are checked for depth; the map is affine, so if they lie in the slide's plane
  // the whole crop does.
  const T3DPoint corners[4] = {Along(origin, u, crop.Left - p.X, v, crop.Top - p.Y),
                               Along(origin, u, crop.Right - p.X, v, crop.Top - p.Y),
                               Along(origin, u, crop.Right - p.X, v, crop.Bottom - p.Y),
                               Along(origin, u, crop.Left - p.X, v, crop.Bottom - p.Y)};
  for (const T3DPoint& c : corners)
    if (!(std::fabs(c.Z) <= 0.01f)) return std::nullopt;
  const double kx = double(FloatRectWidth(view.DrawRect)) / view.DrawSize.X;
  const double ky = double(FloatRectHeight(view.DrawRect)) / view.DrawSize.Y;
  // The viewport position of frame pixel (0, 0). Frame pixel p is what sits on the origin, so p
  // steps are taken back along both axes: an origin at 100, p.X of 10 and two units to a pixel
  // give 80 when the view is unscaled.
  m.Ax = view.DrawRect.Left + kx * (double(origin.X) - double(p.X) * u.X - double(p.Y) * v.X);
  m.Ay = view.DrawRect.Top + ky * (double(origin.Y) - double(p.X) * u.Y - double(p.Y) * v.Y);
  m.Exx = kx * u.X, m.Exy = ky * u.Y, m.Eyx = kx * v.X, m.Eyy = ky * v.Y;
  return m;
}

// The frame of a placement: origin, the two axes and their cross product.
T3DBasis PlacementFrame(const T3DPoint& origin, const T3DVector& u, const T3DVector& v) {
  T3DBasis frame;
  frame.Init(origin, AsPoint(u), AsPoint(v), AsPoint(Vector3DCross(u, v)));
  return frame;
}

}  // namespace

// Frame pixel p lies on the origin, so each corner is measured from p. The corner order does not
// matter, as just the extremes are kept.
void T3DDrawer::QuadBounds(const T3DPoint& origin, const TFloatPoint& p, const T3DVector& u, const T3DVector& v,
                           const TFloatRect& r) {
  auto at = [&](float x, float y) { return Along(origin, u, x - p.X, v, y - p.Y); };
  AccumulateBounds(at(r.Left, r.Top), at(r.Left, r.Bottom), at(r.Right, r.Top), at(r.Right, r.Bottom));
}

bool T3DDrawer::SamplesBelowBase(const T3DPoint& origin, const TFloatPoint& p, const T3DVector& u, const T3DVector& v,
                                 const TFloatRect& crop, double lodBias) const {
  const std::optional<TViewportMap> m = ViewportMapOf(Screen, origin, p, u, v, crop);
  // In doubt the answer is yes: the caller then completes the mip levels, which may be wasted
  // work, while a wrong no would draw without levels the sampler wants.
  if (!m) return true;
  // A texel step on the viewport, and from there the texels a pixel step crosses: the columns of
  // the inverse map, whose longer one sets the level of detail (an anisotropic filter's is no
  // larger).
  const double det = std::fabs(m->Exx * m->Eyy - m->Eyx * m->Exy);
  // A placement squeezed to a line has no usable inverse and counts as shrunk.
  if (!(det > 1e-9)) return true;
  // A picture drawn at half size has axes of 0.5 and a determinant of 0.25, so one pixel crosses
  // 0.5 / 0.25 = 2 texels. That is above 1 and gives true, while a bias of -1 halves it to 1 and
  // gives false.
  const double rho = std::max(std::hypot(m->Eyy, m->Exy), std::hypot(m->Eyx, m->Exx)) / det;
  return !(rho * std::exp2(lodBias) <= 1);
}

bool T3DDrawer::SamplesIsotropically(const T3DPoint& origin, const TFloatPoint& p, const T3DVector& u,
                                     const T3DVector& v, const TFloatRect& crop) const {
  const std::optional<TViewportMap> m = ViewportMapOf(Screen, origin, p, u, v, crop);
  // In doubt the answer here is no, the reverse of SamplesBelowBase: an unknown placement is not
  // declared isotropic.
  if (!m) return false;
  // The map's two singular values are equal where its columns are of one length and at right
  // angles.
  const double a = std::hypot(m->Exx, m->Exy), b = std::hypot(m->Eyx, m->Eyy);
  if (!(a > 0) || !(b > 0)) return false;
  const double cosine = (m->Exx * m->Eyx + m->Exy * m->Eyy) / (a * b);
  // Turning and even scaling pass this test, while stretching or slanting by more than about a
  // thousandth fails it.
  return std::fabs(a - b) <= 1e-3 * std::max(a, b) && std::fabs(cosine) <= 1e-3;
}

TRect T3DDrawer::SeenFramePart(const T3DPoint& origin, const TFloatPoint& p, const T3DVector& u, const T3DVector& v,
                               const TFloatRect& crop) const {
  // Rounded outwards to whole frame pixels. This is also the answer wherever the visible part
  // cannot be told, so a caller draws too much at worst.
  const TRect whole{int32_t(std::floor(crop.Left)), int32_t(std::floor(crop.Top)), int32_t(std::ceil(crop.Right)),
                    int32_t(std::ceil(crop.Bottom))};
  const std::optional<TViewportMap> m = ViewportMapOf(Screen, origin, p, u, v, crop);
  if (!m) return whole;
  const TViewSettings& view = m->View;
  const double vw = double(view.Viewport.Right) - view.Viewport.Left, vh = double(view.Viewport.Bottom) - view.Viewport.Top;
  if (!(vw > 0) || !(vh > 0)) return whole;
  const double ax = m->Ax, ay = m->Ay, exx = m->Exx, exy = m->Exy, eyx = m->Eyx, eyy = m->Eyy;
  const double det = exx * eyy - eyx * exy;
  if (!(std::fabs(det) > 1e-9)) return whole;
  // The quad on the viewport, cut to it (Sutherland-Hodgman); the rim of an antialiased quad
  // reaches a pixel beyond its edges.
  constexpr double kRim = 2;
  std::vector<std::pair<double, double>> poly, next;
  const float xs[4] = {crop.Left, crop.Right, crop.Right, crop.Left}, ys[4] = {crop.Top, crop.Top, crop.Bottom, crop.Bottom};
  // The crop's corners on the viewport, in order around the quad, which the cutting needs since it
  // walks from each corner to the next.
  for (int i = 0; i < 4; ++i) poly.emplace_back(ax + xs[i] * exx + ys[i] * eyx, ay + xs[i] * exy + ys[i] * eyy);
  // Cuts the polygon along one line: points inside are kept, and an edge with one end on either
  // side adds its crossing point. An empty polygon stays empty.
  auto cut = [&](auto inside, auto cross) {
    next.clear();
    for (size_t i = 0; i < poly.size(); ++i) {
      const auto& a = poly[i];
      const auto& b = poly[(i + 1) % poly.size()];
      const bool ia = inside(a), ib = inside(b);
      if (ia) next.push_back(a);
      if (ia != ib) next.push_back(cross(a, b));
    }
    poly.swap(next);
  };
  auto atX = [](double x) {
    return [x](const std::pair<double, double>& a, const std::pair<double, double>& b) {
      // Called just for edges whose ends lie on different sides of the line, so the two
      // coordinates differ and the division is defined.
      const double t = (x - a.first) / (b.first - a.first);
      return std::pair{x, a.second + t * (b.second - a.second)};
    };
  };
  auto atY = [](double y) {
    return [y](const std::pair<double, double>& a, const std::pair<double, double>& b) {
      const double t = (y - a.second) / (b.second - a.second);
      return std::pair{a.first + t * (b.first - a.first), y};
    };
  };
  cut([&](const auto& q) { return q.first >= -kRim; }, atX(-kRim));
  cut([&](const auto& q) { return q.first <= vw + kRim; }, atX(vw + kRim));
  cut([&](const auto& q) { return q.second >= -kRim; }, atY(-kRim));
  cut([&](const auto& q) { return q.second <= vh + kRim; }, atY(vh + kRim));
  // Nothing of the quad reaches the viewport; the zero rectangle tells the caller to draw nothing.
  if (poly.empty()) return {0, 0, 0, 0};
  double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
  for (const auto& [sx, sy] : poly) {
    const double dx = sx - ax, dy = sy - ay;
    // The inverse of the viewport map takes each corner of the cut shape back to frame pixels.
    // With two viewport pixels to a frame pixel and an offset of 100, viewport x 300 gives 2 x 200
    // / 4 = 100.
    const double x = (eyy * dx - eyx * dy) / det, y = (exx * dy - exy * dx) / det;
    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  }
  // Bilinear filtering reads the texel on either side of a sampled point.
  constexpr double kFilter = 2;
  auto clampTo = [](double value, int32_t lo, int32_t hi) {
    // Clamped while still a double, so the conversion to an integer cannot overflow.
    return int32_t(std::clamp(value, double(lo), double(hi)));
  };
  const TRect part{clampTo(std::floor(x0 - kFilter), whole.Left, whole.Right),
                   clampTo(std::floor(y0 - kFilter), whole.Top, whole.Bottom),
                   clampTo(std::ceil(x1 + kFilter), whole.Left, whole.Right),
                   clampTo(std::ceil(y1 + kFilter), whole.Top, whole.Bottom)};
  return part.Right > part.Left && part.Bottom > part.Top ? part : TRect{0, 0, 0, 0};
}

void T3DDrawer::DrawBox(const T3DPoint& origin, const TFloatPoint& p, const T3DVector& u, const T3DVector& v,
                        const TBoxDrawParams& params) {
  if (!(params.Opacity > 0) || !Screen) return;
  const T3DPoint p0 = Along(origin, u, -p.X, v, -p.Y);
  const T3DPoint p1 = Along(p0, u, params.Width, v, 0);
  const T3DPoint p2 = Along(p0, u, 0, v, params.Height);
  const T3DPoint p3 = Along(p0, u, params.Width, v, params.Height);
  // The bounds are gathered before the colours are worked out, so a box whose colours are
  // transparent still counts towards a blur's area.
  AccumulateBounds(p0, p1, p3, p2);
  const uint32_t c1 = ScaleAlphaByOpacity(params.Color1, params.Opacity);
  const uint32_t c2 = ScaleAlphaByOpacity(params.Color2, params.Opacity);
  // In the diagonal modes the two corners off the diagonal get the mean of the two colours, so the
  // gradient runs from corner to corner.
  const uint32_t a = AverageColor32(c1, c2);
  uint32_t tl, tr, br, bl;
  // Modes 0 to 3 run diagonally, 4 and 5 from top to bottom, 6 and 7 from left to right, and 8 is
  // one flat colour. In mode 0 the first colour is at the top left and the second at the bottom
  // right.
  switch (params.Mode) {
    case 0: tl = c1, tr = a, br = c2, bl = a; break;
    case 1: tl = a, tr = c1, br = a, bl = c2; break;
    case 2: tl = c2, tr = a, br = c1, bl = a; break;
    case 3: tl = a, tr = c2, br = a, bl = c1; break;
    case 4: tl = c2, tr = c2, br = c1, bl = c1; break;
    case 5: tl = c1, tr = c1, br = c2, bl = c2; break;
    case 6: tl = c1, tr = c2, br = c2, bl = c1; break;
    case 7: tl = c2, tr = c1, br = c1, bl = c2; break;
    case 8: tl = tr = br = bl = c1; break;
    default: AssertFailed(std::string_view(), kUnit, 1260);
  }
  const uint8_t edges = (params.AntialiasLeft ? kEdgeLeft : 0) | (params.AntialiasTop ? kEdgeTop : 0) |
                        (params.AntialiasRight ? kEdgeRight : 0) | (params.AntialiasBottom ? kEdgeBottom : 0);
  // Without softened edges or a mask a plain gradient quad will do, and the antialiaser is not
  // even made until a box needs it.
  if (!edges && params.Mask.Mode == 0) {
    Screen->DrawGradientQuad(p0, p1, p2, p3, tl, tr, bl, br);
    return;
  }
  if (!BoxAntialiaser) BoxAntialiaser = MakeRef<TBoxAntialiaser>(Screen);
  const bool graded = BeginGrade(params.Mask, true, 1);
  BoxAntialiaser->DrawBox(p0, Camera, AsPoint(Vector3DScale(u, params.Width)), AsPoint(Vector3DScale(v, params.Height)),
                          tl, tr, bl, br, edges);
  if (graded) EndGrade(1);
}

void T3DDrawer::DrawBorder(const T3DPoint& origin, const T3DVector& u, const T3DVector& v, const TFloatPoint& p,
                           const TFloatPoint& thickness, const TFloatPoint& size, uint32_t colour, float opacity,
                           bool antialiased) {
  // Both thicknesses have to be positive; a border with just one of them is not drawn.
  if (!(thickness.X > 0) || !(thickness.Y > 0)) return;
  TBoxDrawParams box;
  box.Color1 = colour;
  box.Opacity = opacity;
  const uint8_t aa = antialiased ? 1 : 0;
  // The side strips run the full height, the top and bottom ones fill the gap between them: no
  // pixel is covered twice and only the outer edges are softened.
  TBoxDrawParams left = box;
  left.Width = thickness.X, left.Height = size.Y;
  left.AntialiasLeft = left.AntialiasTop = left.AntialiasBottom = aa;
  DrawBox(origin, p, u, v, left);
  TBoxDrawParams right = left;
  right.AntialiasLeft = 0, right.AntialiasRight = aa;
  // A smaller p moves the strip along u, since p is what lies on the origin. With a width of 100,
  // a thickness of 10 and p.X at 0, the strip gets -90 and so begins at 90.
  DrawBox(origin, {p.X - size.X + thickness.X, p.Y}, u, v, right);
  TBoxDrawParams top = box;
  // For the same numbers the top strip is 80 wide, exactly the gap between the two sides.
  top.Width = size.X - 2 * thickness.X, top.Height = thickness.Y;
  top.AntialiasTop = aa;
  DrawBox(origin, {p.X - thickness.X, p.Y}, u, v, top);
  TBoxDrawParams bottom = top;
  bottom.AntialiasTop = 0, bottom.AntialiasBottom = aa;
  DrawBox(origin, {p.X - thickness.X, p.Y - size.Y + thickness.Y}, u, v, bottom);
}

void T3DDrawer::DrawQuad(const TFloatPoint& a, const TFloatPoint& b, const TFloatPoint& c, uint32_t colour) {
  TBoxDrawParams box;
  box.Color1 = colour;
  box.Opacity = float((colour >> 24) / 255.0 * 100);
  // The axes run from a to b and from a to c, so a is the shared corner and the shape is a
  // parallelogram, not a free quad.
  DrawBox({a.X, a.Y, 0}, {0, 0}, {b.X - a.X, b.Y - a.Y, 0}, {c.X - a.X, c.Y - a.Y, 0}, box);
}

void T3DDrawer::ClearRect(uint32_t colour, const TRect& rect) { Screen->ClearRect(colour, rect); }

bool T3DDrawer::DrawFrameBorders(TFColor colour) {
  const uint32_t c = FColorToColor32(colour, 255);
  TViewSettings view;
  Screen->GetViewSettings(view);
  const TRect v = view.Viewport;
  // The draw rectangle is relative to the viewport, so the viewport's corner is added to get the
  // coordinates that ClearRect is given here.
  const TRect d{RoundToInt(view.DrawRect.Left) + v.Left, RoundToInt(view.DrawRect.Top) + v.Top,
                RoundToInt(view.DrawRect.Right) + v.Left, RoundToInt(view.DrawRect.Bottom) + v.Top};
  // The top bar spans the full width and the side bars just the height of the drawing, so no bar
  // overlaps another. They reach one pixel past the viewport, which means a drawing that fills it
  // still gets bars one pixel thick.
  const TRect bars[3] = {{v.Left - 1, v.Top - 1, v.Right + 1, d.Top},
                         {v.Left - 1, d.Top, d.Left, d.Bottom},
                         {d.Right, d.Top, v.Right + 1, d.Bottom}};
  for (const TRect& r : bars)
    if (!IsEmpty(r)) ClearRect(c, r);
  const TRect bottom{v.Left - 1, d.Bottom, v.Right + 1, v.Bottom + 1};
  if (IsEmpty(bottom)) return true;
  ClearRect(c, bottom);
  return Screen->CanRender();
}

void T3DDrawer::DrawBitmap(TImage* image, const T3DPoint& origin, const TFloatPoint& p, const T3DVector& u,
                           const T3DVector& v, const TBitmapDrawParams& params) {
  if (!image || !Screen) return;
  TCustomTexture* single = nullptr;
  // An image that carries a texture of its own as a tag is drawn from that. Other images go
  // through the store's tiled texture, made on first use.
  if (TList* tags = image->GetTags()) {
    int32_t index;
    if (tags->FindByClass<TCustomTexture>(index)) single = static_cast<TCustomTexture*>(tags->Get(index));
  }
  const bool premultiplied = params.Premultiplied || (single && single->Premultiplied);
  TMultiTexture6* tiled = nullptr;
  TFloatPoint at;
  T3DBasis frame;
  TFloatRect rect;
  uint32_t colour = 0;
  TQuadGrid grid;
  if (single) {
    colour = MakeColor32(255, 255, 255, uint8_t(int32_t(std::trunc(params.Opacity * 2.55)) & 255));
    single->NoSmoothing = params.Filtering == fm_Nearest;
    const double sx = TextureScaleX, sy = TextureScaleY;
    // The crop comes in design units and is divided by the texture scale, while the axes below are
    // multiplied by it, so the picture keeps its place on the screen and just the texels read are
    // fewer or more.
    rect = FloatRectIsEmpty(params.Crop)
               ? TFloatRect{0, 0, float(image->Params.Size.X), float(image->Params.Size.Y)}
               : TFloatRect{float(params.Crop.Left / sx), float(params.Crop.Top / sy), float(params.Crop.Right / sx),
                            float(params.Crop.Bottom / sy)};
    at = {float(p.X / sx), float(p.Y / sy)};
    const T3DVector u2 = Vector3DScale(u, float(sx)), v2 = Vector3DScale(v, float(sy));
    frame = PlacementFrame(origin, u2, v2);
    QuadBounds(origin, at, u2, v2, rect);
    if (params.Antialiased) Screen->BuildQuadGrid(grid, frame, at, Camera, rect, 15);
  } else {
    // At level 1 the picture is held at half its size and s is 2: positions and crop are halved
    // and the axes doubled, which leaves the place on the screen unchanged.
    const float s = float(std::ldexp(1.0, params.ScaleLevel));
    at = {p.X / s, p.Y / s};
    const T3DVector u2 = Vector3DScale(u, s), v2 = Vector3DScale(v, s);
    frame = PlacementFrame(origin, u2, v2);
    tiled = TextureStore->GetTexture(image, TileTextureKeyOf(params));
    // The texture is shared by all draws of this picture with the same key, so the settings of
    // this draw have to be written before it and none may be left over from the last.
    tiled->UseTint = params.UseColor || params.Mask.Mode != 0;
    tiled->Tint = params.Color;
    tiled->Opacity = std::clamp(int32_t(std::lround(params.Opacity * 2.55)), 0, 255);
    tiled->Nearest = params.Filtering == fm_Nearest;
    // Set once: the slide loader preloads the same picture's texture for another copy of a slide
    // while this thread draws it, and a flag both only read after that needs no lock.
    if (!tiled->MipMapped) tiled->MipMapped = 1;
    tiled->LodBias = params.MipLodBias;
    tiled->Antialias = params.Antialiased;
    tiled->BorderColor = params.BorderColor;
    rect = FloatRectIsEmpty(params.Crop)
               ? RectToFloatRect({0, 0, tiled->Rect.Right - tiled->Rect.Left, tiled->Rect.Bottom - tiled->Rect.Top})
               : TFloatRect{params.Crop.Left / s, params.Crop.Top / s, params.Crop.Right / s, params.Crop.Bottom / s};
    QuadBounds(origin, at, u2, v2, rect);
    // The smaller levels are completed just when this draw would sample them. The test uses the
    // bias, so it has to come after LodBias is set.
    if (tiled->MipsPending() && SamplesBelowBase(origin, at, u2, v2, rect, tiled->LodBias)) tiled->CompleteMips();
    // Worked out for a software renderer alone; on other GPUs the flag is off.
    tiled->Isotropic = SoftwareGpu && SamplesIsotropically(origin, at, u2, v2, rect);
  }
  bool graded = false;
  if (params.Mask.Mode == 0) {
    if (premultiplied) {
      SetShader(Shaders[kPremul4].get());
    } else if (params.ShaderKind == 2) {
      SetShader(Shaders[kHeightMap].get());
      // The size of one pixel of the PoolA targets. The lower limit of 1 avoids a division by zero
      // before the pool has a size.
      SetParam(0, {1.0f / float(std::max(PoolA->Size.Width, 1)), 1.0f / float(std::max(PoolA->Size.Height, 1)), 0, 0});
    }
  } else {
    // With a mask the grading shader takes the place of the premultiplied and height map ones, and
    // picks its own premultiplied form.
    graded = BeginGrade(params.Mask, premultiplied, 1);
  }
  if (tiled) {
    tiled->Draw(frame, at, Camera, rect);
  } else {
    TCustomTexture* textures[] = {single};
    if (params.Antialiased)
      Screen->DrawQuadGrid(textures, 1, grid, colour, colour, colour, colour, 15);
    else
      Screen->DrawColoredQuad(textures, 1, origin, at, frame.U, frame.V, std::span(&rect, 1), colour, colour, colour,
                              colour);
  }
  // Only what was pushed is popped, so that a caller's own shader stays current.
  if (graded)
    EndGrade(1);
  else if (params.Mask.Mode == 0 && (premultiplied || params.ShaderKind == 2))
    SetShader(nullptr);
}

void T3DDrawer::PreloadTexture(TImage* image, const TBitmapDrawParams& params, bool baseLevelFirst) {
  if (!image || !TextureStore) return;
  // Finds or makes the texture under the same key as DrawBitmap and gets its tiles ready, so the
  // first draw does not have to. No item state such as opacity is touched.
  TextureStore->GetPreparedTexture(image, TileTextureKeyOf(params), baseLevelFirst);
}

bool IsSoftwareRenderer(UStringView adapter) {
  std::string name = UToUtf8(adapter);
  // tolower is undefined for negative values, and bytes of UTF-8 text above 127 are negative where
  // char is signed, hence the cast.
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const char* software : {"llvmpipe", "softpipe", "swrast"})
    if (name.find(software) != std::string::npos) return true;
  return false;
}

void T3DDrawer::DrawVideoFrame(TRefObject* frame, const T3DPoint& origin, const TFloatPoint& p, const T3DVector& u,
                               const T3DVector& v, const TVideoDrawParams& params) {
  auto* yuv = As<T3DYUV>(frame);
  if (!yuv) AssertFailed(std::string_view(), kUnit, 1456);
  if (FloatRectIsEmpty(params.Crop)) AssertFailed(std::string_view(), kUnit, 1465);
  if (params.Deinterlace > 2) AssertFailed(std::string_view(), kUnit, params.ChromaKey ? 1492 : 1510);
  const uint32_t colour = MakeColor32(255, 255, 255, uint8_t(int32_t(std::lround(params.Opacity * 2.55)) & 255));
  const TFloatRect luma = params.Crop;
  // The U and V planes have half the width and height of the Y plane, so their crop is half as
  // large: 1920 x 1080 of luma goes with 960 x 540 of chroma.
  const TFloatRect chroma{luma.Left / 2, luma.Top / 2, luma.Right / 2, luma.Bottom / 2};
  QuadBounds(origin, p, u, v, luma);
  T3DEngine* engine = Get3DEngine();
  // The planes need a shader to become RGB. Where shaders cannot be used the frame's RGBA texture
  // is drawn instead.
  const bool useYuv = GetEngineKind() != 0 && engine && engine->CanUsePixelShaders(Screen->Monitor);
  const T3DBasis basis = PlacementFrame(origin, u, v);
  TQuadGrid grid;
  if (params.Antialiased) Screen->BuildQuadGrid(grid, basis, p, Camera, luma, 15);
  // Shared by both ways of drawing. The grid was built from the uncut luma rectangle, so with
  // antialiasing the rectangles passed in have no effect.
  auto draw = [&](std::span<TCustomTexture* const> textures, std::span<const TFloatRect> rects) {
    if (params.Antialiased)
      Screen->DrawQuadGrid(textures, int32_t(textures.size()), grid, colour, colour, colour, colour, 15);
    else
      Screen->DrawColoredQuad(textures, int32_t(textures.size()), origin, p, basis.U, basis.V, rects, colour, colour,
                              colour, colour);
  };
  T3DRenderer* r = Screen->Renderer.get();
  if (useYuv && yuv->YTexture && yuv->UTexture && yuv->VTexture) {
    const bool deinterlace = params.Deinterlace != 0;
    // Two cubes mixed by the fraction; one where the mix is one of them; none without a grade.
    TCustomTexture* cube1 = params.Mask.Texture1;
    TCustomTexture* cube2 = params.Mask.Texture2 ? params.Mask.Texture2 : cube1;
    float fraction = params.Mask.Param;
    // A fraction of 0 or less shows the first cube alone and one of 1 or more the second alone, so
    // the cheaper shader with one cube gives the same picture. At 0.3 with two different cubes
    // both are kept.
    if (cube1 && (cube2 == cube1 || fraction <= 0)) cube2 = nullptr;
    else if (cube1 && fraction >= 1) cube1 = cube2, cube2 = nullptr;
    const int32_t cubes = !cube1 ? 0 : cube2 ? 2 : 1;
    // The row is the number of cubes; the column adds 2 for a chroma key and 1 for deinterlacing,
    // so both together give column 3.
    static constexpr ShaderIndex kByCubes[3][4] = {
        {kVideoNoCube, kVideoNoCubeDeinter, kVideoNoCubeChromaKey, kVideoNoCubeChromaDeinter},
        {kVideoOneCube, kVideoOneCubeDeinter, kVideoOneCubeChromaKey, kVideoOneCubeChromaDeinter},
        {kColorGradeVideo, kColorGradeDeinter, kColorGradeChromaKey, kColorGradeChromaDeinter}};
    const ShaderIndex index = kByCubes[cubes][(params.ChromaKey ? 2 : 0) + (deinterlace ? 1 : 0)];
    SetShader(Shaders[index].get());
    SetParam(0, {1.7927411f, 0.53290904f, 0.2132483f, 2.1124017f});
    SetParam(1, {fraction, 0, 0, 0});
    // The optional parameters are packed: the key's values go to slot 2 without deinterlacing and
    // to slot 3 with it, matching the shader chosen above.
    int32_t next = 2;
    if (deinterlace) {
      const float h = float(yuv->YTexture->AlignedSize.Height);
      const bool second = params.Deinterlace == 2;
      // The field height and its inverse are followed by a pair that is 1 and -1 for the second
      // field and 0 for the first.
      SetParam(next++, {h, h > 0 ? 1 / h : 0, second ? 1.0f : 0.0f, second ? -1.0f : 0.0f});
    }
    if (params.ChromaKey) {
      const float t = params.KeyTolerance;
      SetParam(next++, {params.KeyColor.X, params.KeyColor.Y, t, t > 0 ? 1 / t : 0});
    }
    if (r) {
      // The three planes are drawn as the first textures, so the cubes go on stages 3 and 4. A
      // missing cube is set to null, which also clears whatever an earlier draw had left there.
      r->SetTexture(3, cube1 ? cube1->GetTexture() : nullptr);
      r->SetTexture(4, cube2 ? cube2->GetTexture() : nullptr);
    }
    TCustomTexture* planes[] = {yuv->YTexture.get(), yuv->UTexture.get(), yuv->VTexture.get()};
    const TFloatRect rects[] = {luma, chroma, chroma};
    draw(planes, rects);
    SetShader(nullptr);
    if (r) {
      r->SetTexture(3, nullptr);
      r->SetTexture(4, nullptr);
    }
    return;
  }
  if (!yuv->RGBATexture) return;
  // A frame partly off the viewport is uploaded and drawn only where it is seen: on a software GPU
  // both cost by the pixel.
  const TRect seen = SeenFramePart(origin, p, u, v, luma);
  // Called even when nothing is seen, so the frame source learns that it has no part to upload.
  yuv->ShowRGBPart(seen);
  if (RectIsEmpty(seen)) return;
  // The antialiased quad keeps its own edges: cut, its rim would feather the cut edges too.
  const TFloatRect part = params.Antialiased
                              ? luma
                              : TFloatRect{std::max(luma.Left, float(seen.Left)), std::max(luma.Top, float(seen.Top)),
                                           std::min(luma.Right, float(seen.Right)),
                                           std::min(luma.Bottom, float(seen.Bottom))};
  TCustomTexture* textures[] = {yuv->RGBATexture.get()};
  // The grade runs in a pixel shader, so without shader support the frame is drawn ungraded. The
  // RGBA picture is not premultiplied.
  const bool graded = useYuv && BeginGrade(params.Mask, false, 1);
  draw(textures, std::span(&part, 1));
  if (graded) EndGrade(1);
}

void T3DDrawer::PrepareVideoDraw(TRefObject* frame, const TVideoDrawParams& params) {
  auto* yuv = As<T3DYUV>(frame);
  // Preparing is optional work: a wrong object, an empty frame or a device that is not ready is
  // passed over in silence and does not raise an assertion.
  if (!yuv || yuv->Width <= 0 || yuv->Height <= 0 || !IsDeviceReady() || !PoolC) return;
  Ref<TRenderTargetTexture> target = PoolC->Acquire(Screen);
  if (!target) return;
  TViewSettings saved;
  Screen->GetViewSettings(saved);
  const TViewSettings current = CurrentView;
  // UseView moves the camera and the drawing below can add to the bounds, so both are saved along
  // with the views. A blur under way must not see the warming pixel.
  const T3DPoint camera = Camera;
  const TRect bounds = Bounds;
  Finally restore{[&] {
    Screen->SetRenderTarget(nullptr, 0, 0, true);
    Screen->SetViewSettings(saved);
    CurrentView = current;
    Camera = camera;
    Bounds = bounds;
    PoolC->Release(std::move(target));
  }};
  // From here on the drawing goes to the small target, and the view is read after this call, when
  // that target is current.
  Screen->SetRenderTarget(target.get(), 0, 0, true);
  // A view of the target alone, a drawing unit a pixel, whatever the screen's view: the pixel
  // drawn lies inside the target.
  TViewSettings own;
  Screen->GetViewSettings(own);
  const TRect r = own.Viewport;
  own.DrawRect = {0, 0, float(r.Right - r.Left), float(r.Bottom - r.Top)};
  own.DrawSize = {own.DrawRect.Right, own.DrawRect.Bottom};
  own.Origin = {float(r.Left), float(r.Top)};
  own.OffsetX = own.OffsetY = 0;
  UseView(own);
  TVideoDrawParams quiet = params;
  // Fully transparent, yet the draw still goes through the shader and textures chosen by the given
  // parameters, which is the point of the call.
  quiet.Opacity = 0;
  // DrawVideoFrame asserts on an empty crop, so the whole frame stands in for it.
  if (FloatRectIsEmpty(quiet.Crop)) quiet.Crop = {0, 0, float(yuv->Width), float(yuv->Height)};
  // The whole crop on one pixel: the part seen is the whole frame, which is what the frame source
  // uploads until a draw tells otherwise, so the warming leaves that as it was.
  const float w = FloatRectWidth(quiet.Crop), h = FloatRectHeight(quiet.Crop);
  // The crop's corner is placed at 0.5, 0.5 and each axis step is one over the crop's size, so a
  // frame 1920 wide shrinks to 1920 x 1/1920 = 1 pixel.
  DrawVideoFrame(frame, {0.5f, 0.5f, 0}, {quiet.Crop.Left, quiet.Crop.Top}, {1 / w, 0, 0}, {0, 1 / h, 0}, quiet);
  ++VideoDrawsPrepared;
}

}  // namespace qel
