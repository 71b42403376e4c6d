/*
 * Gives a form a GPU drawer and paints the form's fills and pictures through a 3D scene.
 * Create3DDrawer, hooked in by Dev3DDrawerInit, attaches the drawer and then calls the factory it
 * replaced. A frame runs from BeginDraw through fills and images to EndDraw, and Present shows it.
 * Fills and images share ViewRect, the view last set, and change it only when they need another.
 * Rectangles reported dirty while KeepDirty is set gather in DirtyRect, which EndDraw carries over
 * into Dirty.
 */
#include "render3d/kvDev3DDrawer.h"

#include <cmath>
#include <utility>

#include "app/winForms.h"
#include "foundation/zuExceptions.h"
#include "platform/gpu/gpu.h"
#include "platform/win/win.h"
#include "render3d/kvDev3DImageUtils.h"

namespace qel {

namespace {

constexpr const char* kUnit = "kvDev3DDrawer";

TDrawerFactory g_previousFactory = nullptr;

bool IsEmpty(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

// The GPU layer's handle of a form's window.
T3DWindowHandle GpuWindowOf(uint64_t formWindow) {
  return plat::gpu::HandleOfSdlWindow(plat::SdlWindowOf(plat::WindowId(formWindow)));
}

// A GPU drawer and its surface for the form; false when its window cannot carry a swap chain.
bool Attach3DDrawer(TDrawForm* form) {
  auto* controller = As<TWinFormController>(form->Controller());
  if (!controller) return false;
  // A window made for the plain drawer has no GL surface to present on.
  if (controller->HasHandle() && !plat::IsOpenGLWindow(plat::WindowId(controller->Handle))) return false;
  // Must be set before the device is made: the device's constructor asks for the form's handle,
  // which creates the window if there is none yet.
  controller->OpenGLWindow = true;
  auto device = MakeRef<TDrawDevice2>(form);
  if (!device->WindowHandle) return false;
  auto drawer = MakeRef<TDev3DDrawer>(std::move(device));
  form->SetSurface(MakeRef<TDevDrawSurface>(std::move(drawer)));
  return true;
}

}  // namespace

TDrawDevice2::TDrawDevice2(TDrawForm* form)
    : TDrawDevice(GpuWindowOf(form->Controller()->GetHandle())), Form(form) {}

TDev3DDrawer::TDev3DDrawer(Ref<TDrawDevice> device) {
  if (!device) AssertFailed(std::string_view(), kUnit, 120);
  Device = std::move(device);
  Screen = MakeRef<T3DScreen>();
  Screen->SetDrawDevice(Device.get());
}

void TDev3DDrawer::Dispose() {
  // Taken down in the reverse order of making, since the texture manager was given the raw screen
  // pointer and the screen the raw device pointer.
  TextureManager.reset();
  Screen.reset();
  Device.reset();
  inherited::Dispose();
}

TTextureManager6* TDev3DDrawer::GetTextureManager() {
  if (!TextureManager) TextureManager = MakeRef<TTextureManager6>(Screen.get());
  return TextureManager.get();
}

void TDev3DDrawer::Init(TWindowHandle owner, const TRect& bounds) {
  inherited::Init(owner, bounds);
  if (auto* device = As<TDrawDevice2>(Device.get())) {
    device->WindowHandle = GpuWindowOf(owner);
    const TPoint origin = device->Form->ClientToScreen({bounds.Left, bounds.Top});
    device->SetBounds(bounds, origin, 0);
  }
  DirtyRect = bounds;
  // Keeps the initial area for two frames: EndDraw adds it to Dirty with the count at 1, adds it
  // again with the count at 0, and only then empties DirtyRect.
  RepeatFrames = 1;
}

void TDev3DDrawer::AddDirtyRect(const TRect& rect) {
  inherited::AddDirtyRect(rect);
  if (!KeepDirty || IsEmpty(rect)) return;
  DirtyRect = IsEmpty(DirtyRect) ? rect : UnionRect(DirtyRect, rect);
}

void TDev3DDrawer::BeginDraw(const TRect& rect) {
  inherited::BeginDraw(rect);
  Screen->BeginDraw();
  // Emptied so that SetView cannot take the view for unchanged and skip handing it to the screen
  // in this frame.
  ViewRect = {0, 0, 0, 0};
  ResetView();
  KeepDirty = Screen->Renderer && Screen->Renderer->IsReady();
}

void TDev3DDrawer::ResetView() { SetView({0, 0, Size.X, Size.Y}); }

bool TDev3DDrawer::SetView(const TRect& rect) {
  if (rect == ViewRect || (IsEmpty(rect) && IsEmpty(ViewRect))) return !IsEmpty(ViewRect);
  // In an 800 by 600 drawer {700, 500, 900, 700} is cut to {700, 500, 800, 600}. ViewRect holds
  // the cut rectangle, so a request reaching past the drawer never matches it above and is applied
  // anew on each call.
  ViewRect = IntersectRect(rect, {0, 0, Size.X, Size.Y});
  if (IsEmpty(ViewRect)) {
    ViewRect = {0, 0, 0, 0};
    return false;
  }
  const float w = float(ViewRect.Right - ViewRect.Left), h = float(ViewRect.Bottom - ViewRect.Top);
  TViewSettings v;
  v.Viewport = ViewRect;
  v.DrawRect = {0, 0, w, h};
  v.DrawSize = {w, h};
  v.Origin = {0, 0};
  Screen->SetViewSettings(v);
  return true;
}

void TDev3DDrawer::FillRect(const TRect& rect, uint32_t color) {
  if ((color >> 24) == 0) return;
  const bool inside = rect.Left >= ViewRect.Left && rect.Top >= ViewRect.Top && rect.Right <= ViewRect.Right &&
                      rect.Bottom <= ViewRect.Bottom;
  if (!inside) ResetView();
  // Only a fully opaque colour covering the whole drawer takes the clear. 0x80FF0000 has alpha
  // 128, so it goes to the quad below even at full size.
  if ((color >> 24) == 255 && rect.Left <= 0 && rect.Top <= 0 && rect.Right >= Size.X && rect.Bottom >= Size.Y) {
    Screen->ClearRect(color, rect);
    return;
  }
  const float l = float(rect.Left), t = float(rect.Top), r = float(rect.Right), b = float(rect.Bottom);
  Screen->DrawGradientQuad({l, t, 0}, {r, t, 0}, {l, b, 0}, {r, b, 0}, color, color, color, color);
}

void TDev3DDrawer::DrawImage(TImage* image, const TRect& visible, TDrawParams& params) {
  if (!image) return;
  if (!(visible == ViewRect)) SetView(visible);
  TImageTex* texture = GetImageTex(GetImageTexStore(image), GetTextureManager(), image);
  if (!texture) return;
  // The texture is kept between draws, so these settings are written each time; otherwise those of
  // an earlier draw would linger. An opacity of 0.5 gives 127.5, rounded to 128.
  texture->Opacity = int32_t(std::nearbyint(params.Opacity * 255.0f));
  texture->Nearest = params.Flags;
  texture->MipMapped = 1;
  texture->Isotropic = 0;
  texture->Antialias = 0;
  texture->UseTint = 0;
  const float w = float(visible.Right - visible.Left), h = float(visible.Bottom - visible.Top);
  texture->Draw2D(params.Origin, {0, 0}, {w * 0.5f, h * 0.5f, -h}, {params.AxisX.X, params.AxisX.Y},
                  {params.AxisY.X, params.AxisY.Y});
}

void TDev3DDrawer::EndDraw(TRect& rect) {
  Screen->EndDraw(false);
  inherited::EndDraw(rect);
  if (!KeepDirty) return;
  // The next frame draws this frame's area again.
  if (!IsEmpty(DirtyRect)) Dirty = UnionRect(Dirty, DirtyRect);
  if (RepeatFrames < 1)
    DirtyRect = {0, 0, 0, 0};
  else
    --RepeatFrames;
}

bool TDev3DDrawer::Present(TRefreshParams& params) { return Screen->PresentFrame(params.Rect, 0, 1); }

// Takes at most two passes. A request without acceleration goes to the previous factory first and,
// if that fails, is repeated with acceleration on. Where a previous factory exists, its answer
// replaces the result of the attachment.
bool Create3DDrawer(TDrawForm* form, bool accelerated) {
  for (;;) {
    bool success = false;
    if (form && accelerated && Is3DEngineAvailableHook && Is3DEngineAvailableHook()) success = Attach3DDrawer(form);
    if (g_previousFactory) success = g_previousFactory(form, accelerated);
    if (success || accelerated) return success;
    accelerated = true;
  }
}

// Call once before Dev3DDrawerDone: a second call would save Create3DDrawer as its own predecessor
// and make it call itself.
void Dev3DDrawerInit() { g_previousFactory = std::exchange(DrawerFactoryHook, &Create3DDrawer); }

void Dev3DDrawerDone() {
  // Restored only while this factory is still the installed one, so that a hook set later by
  // someone else is not overwritten.
  if (DrawerFactoryHook == &Create3DDrawer) DrawerFactoryHook = g_previousFactory;
  g_previousFactory = nullptr;
}

}  // namespace qel
