// The scene owner: renderer life, frames and pacing, the view transformation, the render-target
// stack, and the quad primitives with their batch shaders.
#include "render3d/Dev3DApp2.h"

#include <algorithm>
#include <cmath>

#include "app/zuScreen.h"
#include "foundation/SysLock.h"
#include "foundation/zuExceptions.h"
#include "render3d/DX11Buffers.h"
#include "render3d/DX11Classes.h"

namespace qel {

namespace {
constexpr const char* kUnit = "Dev3DApp2";

// Guards both the creation and the release of g_engine. Dev3DApp2Init must have run before the
// first Get3DEngine, since that call takes this lock.
TSysLock g_engineLock;
T3DEngine* g_engine = nullptr;  // one reference, the unit's

int32_t RectWidth(const TRect& r) { return r.Right - r.Left; }
int32_t RectHeight(const TRect& r) { return r.Bottom - r.Top; }
// Two empty rectangles count as the same whatever their coordinates, so moving an empty viewport
// is no change.
bool SameViewport(const TRect& a, const TRect& b) { return a == b || (RectIsEmpty(a) && RectIsEmpty(b)); }
}  // namespace

// Zero until Dev3DApp2Init sets it. SetViewSettings turns depth into shrinking with it and
// BuildQuadGrid projects with it, so both need the same value.
double FieldOfViewTan = 0;

// Makes the engine through the hook on the first call and returns a borrowed pointer: callers must
// not release it. With no hook, or a hook that yields nothing, the result is nil and the next call
// tries again.
T3DEngine* Get3DEngine() {
  TLockGuard guard(g_engineLock);
  if (!g_engine && Create3DEngineHook) g_engine = Create3DEngineHook().Detach();
  return g_engine;
}

// Milliseconds between presents, set a little below the refresh period. Rates below 1 count as 60,
// and up to 60 the answer is 15. Above that 75 gives 13 - 1 = 12, 144 gives 6 - 1 = 5, and 500 or
// more gives the floor of 1.
uint32_t MinFrameIntervalForRate(int32_t rate) {
  if (rate < 1) rate = 60;
  if (rate <= 60) return 15;
  const int32_t ms = 1000 / rate - 1;
  return ms < 2 ? 1 : uint32_t(ms);
}

// The bounds of the monitor that shares the most area with rect. On a tie the lower index wins,
// and without any overlap best stays 0, so the first monitor is taken.
TRect LargestOverlapMonitorRect(const TRect& rect) {
  TScreen* screen = GetScreen();
  int32_t best = 0;
  int64_t bestArea = 0;
  for (int32_t i = 0; i < screen->MonitorCount(); ++i) {
    const TRect r = IntersectRects(rect, screen->GetMonitor(i)->Bounds);
    const int64_t area = RectIsEmpty(r) ? 0 : int64_t(RectWidth(r)) * RectHeight(r);
    if (area > bestArea) {
      bestArea = area;
      best = i;
    }
  }
  const TDisplayMonitor* m = screen->GetMonitor(best);
  return m ? m->Bounds : TRect{0, 0, 0, 0};
}

// ---- listeners -------------------------------------------------------------------------------------

void TDeviceKilledMessenger::Dispose() {
  // The device is going away, so both of the screen's pointers are cleared. With KilledMessenger
  // nil, the next SetDrawDevice makes a fresh messenger.
  if (Screen) {
    Screen->DrawDevice = nullptr;
    Screen->KilledMessenger = nullptr;
    Screen = nullptr;
  }
  inherited::Dispose();
}

TScreenEvent::TScreenEvent(T3DScreen* screen, TScreenCallback callback) : Screen(screen), Callback(callback) {
  if (!Screen) return;
  // The new listener goes to the head of the chain, so the latest one is notified first.
  Next = Screen->EventChain;
  Screen->EventChain = this;
}

void TScreenEvent::Notify(uint32_t message, uint64_t parameter) {
  if (Callback) Callback(Screen, message, parameter);
}

void TScreenEvent::Dispose() {
  // Walks the addresses of the links rather than the entries, so the head and a middle entry are
  // unlinked in the same way.
  if (Screen)
    for (TScreenEvent** link = &Screen->EventChain; *link; link = &(*link)->Next)
      if (*link == this) {
        *link = Next;
        break;
      }
  Next = nullptr;
  Screen = nullptr;
  inherited::Dispose();
}

// ---- the screen ------------------------------------------------------------------------------------

T3DScreen::T3DScreen()
    : TargetStack(MakeRef<TList>()), Objects(MakeRef<TList>()), ObjectsLock(MakeRef<TCriticalSection>()),
      PacingSleep(&SysSleep) {
  QuadBuffer = MakeRef<TVertexBuffer>(this);
  GridBuffer = MakeRef<TVertexBuffer>(this);
  MinFrameInterval = MinFrameIntervalForRate(GetScreen()->RefreshRate());
}

void T3DScreen::Dispose() {
  // Listeners may outlive the screen. With Screen cleared, their own Dispose no longer looks for a
  // chain that is gone.
  for (TScreenEvent* e = EventChain; e;) {
    TScreenEvent* next = e->Next;
    e->Screen = nullptr;
    e->Next = nullptr;
    e = next;
  }
  EventChain = nullptr;
  if (TDeviceKilledMessenger* m = KilledMessenger) {
    // Cleared before the device gives the messenger up: its Dispose would otherwise write back
    // into this screen. The reference that TakeOwned hands over is dropped at once.
    m->Screen = nullptr;
    KilledMessenger = nullptr;
    if (DrawDevice) DrawDevice->TakeOwned(m);
  }
  for (auto& s : ShaderCache) s.reset();
  {
    DX11Lock lock;
    Renderer.reset();
  }
  QuadBuffer.reset();
  GridBuffer.reset();
  if (TargetStack) TargetStack->Clear();
  TargetStack.reset();
  if (ObjectsLock) {
    TLockGuard guard(*ObjectsLock);
    DX11Lock lock;
    // Objects that live longer than the screen lose their pointer to it here, under both locks.
    // The order is ObjectsLock first, then the Direct3D lock.
    for (int32_t i = 0; i < Objects->Count(); ++i) static_cast<T3DObject*>(Objects->Get(i))->Screen = nullptr;
    Objects.reset();
  }
  // Must stay outside the block above, whose guard holds this section until its closing brace.
  ObjectsLock.reset();
  inherited::Dispose();
}

// The rectangle the device should draw to: its own bounds when windowed, otherwise the whole
// monitor it overlaps most.
TRect T3DScreen::WantedViewport(TDrawDevice* device) const {
  if (!device->FullScreen) return device->Bounds;
  TRect r;
  device->GetScreenRect(r);
  return LargestOverlapMonitorRect(r);
}

// Attaches the screen to a device, moves the messenger over and makes a renderer. Calling it again
// with the same device, mode and viewport does nothing.
void T3DScreen::SetDrawDevice(TDrawDevice* device) {
  if (!device) AssertFailed("DrawDevice=nil", kUnit, 642);
  const TRect viewport = WantedViewport(device);
  if (device == DrawDevice && device->FullScreen == FullScreenMode && SameViewport(viewport, Viewport)) return;
  if (device != DrawDevice) {
    // The messenger's one reference belongs to the device it watches and moves with it.
    Ref<TRefObject> messenger;
    if (!KilledMessenger) {
      messenger = MakeRef<TDeviceKilledMessenger>(this);
      KilledMessenger = static_cast<TDeviceKilledMessenger*>(messenger.get());
    } else if (DrawDevice) {
      messenger = DrawDevice->TakeOwned(KilledMessenger);
    }
    device->AddOwned(std::move(messenger));
  }
  // CreateRenderer returns early on an empty viewport, before it would release anything, so the
  // resources tied to the previous device or mode are dropped here.
  if (device != DrawDevice || FullScreenMode || device->FullScreen) ReleaseDeviceObjects();
  // These fields are set before CreateRenderer, which reads Viewport and DrawDevice.
  Viewport = viewport;
  DrawDevice = device;
  FullScreenMode = device->FullScreen;
  WindowHandle = uint32_t(device->WindowHandle);
  CreateRenderer();
}

// Replaces the renderer for the current device and viewport. The old one is released first, so any
// later early return leaves Renderer nil; CheckDevice takes that as a change and tries again at
// the next outermost BeginDraw.
void T3DScreen::CreateRenderer() {
  // With nothing to show, the present renderer and view are left as they are.
  if (RectIsEmpty(Viewport)) return;
  const int32_t w = RectWidth(Viewport), h = RectHeight(Viewport);
  // The view viewport starts at zero, while DrawRect keeps the offset of Viewport.
  ViewViewport = {0, 0, w, h};
  DrawRect = RectToFloatRect(Viewport);
  DrawSize = {float(w), float(h)};
  ReleaseRenderer();
  if (!DrawDevice) return;
  T3DEngine* engine = Get3DEngine();
  if (!engine || !engine->IsAvailable()) return;
  TRect screenRect;
  DrawDevice->GetScreenRect(screenRect);
  Monitor = uint32_t(engine->GetMonitorForRect(screenRect));
  TMonitorRecord info;
  if (!engine->GetMonitorInfo(info, int32_t(Monitor))) return;
  Ref<T3DRenderer> made = engine->CreateRenderer(DrawDevice, Monitor);
  // The renderer is built outside this lock and only published under it, because other threads
  // read Renderer while holding it.
  DX11Lock lock;
  Renderer = std::move(made);
}

void T3DScreen::ReleaseRenderer() {
  // Device resources belong to the renderer that made them: they go with it and come back at
  // their next use on the new one.
  // Video textures are made on the frame source's thread too, which reads the renderer under the
  // Direct3D lock: once the renderer is off the screen, nothing more is made on it, and what was
  // made goes now, while the renderer still lives.
  Ref<T3DRenderer> old;
  {
    DX11Lock lock;
    old = std::move(Renderer);
  }
  // The Direct3D lock is already let go here. Dispose takes ObjectsLock first and the Direct3D
  // lock second, and calling this inside the block above would take them the other way round.
  if (old) ReleaseDeviceObjects();
  old.reset();
  SceneActive = 0;
  // The entries name surfaces of the old renderer. An empty stack also tells the next BeginDraw to
  // push the new default target and send the view settings again.
  TargetStack->Clear();
  Notify(kScreenRendererReleased, 0);
}

void T3DScreen::ReleaseDeviceObjects() {
  TLockGuard guard(*ObjectsLock);
  for (int32_t i = 0; i < Objects->Count(); ++i) static_cast<T3DObject*>(Objects->Get(i))->ReleaseDeviceObject();
}

// Next is read after the callback returns, so a listener must stay alive through its own callback.
// The round ends at the first entry without a screen.
void T3DScreen::Notify(uint32_t message, uint64_t parameter) {
  for (TScreenEvent* e = EventChain; e && e->Screen; e = e->Next) e->Notify(message, parameter);
}

void T3DScreen::CheckDevice() {
  if (!DrawDevice) return;
  const TRect viewport = WantedViewport(DrawDevice);
  // A missing renderer counts as a change, which is how a failed creation gets repeated.
  const bool unchanged = Renderer && SameViewport(viewport, Viewport) && DrawDevice->WindowHandle == WindowHandle &&
                         DrawDevice->FullScreen == FullScreenMode;
  if (!unchanged) {
    FullScreenMode = DrawDevice->FullScreen;
    Viewport = viewport;
    WindowHandle = uint32_t(DrawDevice->WindowHandle);
    if (Renderer && WindowHandle == DrawDevice->WindowHandle)
      Renderer->Resize();
    else
      CreateRenderer();
  }
  // A swap chain cannot follow its device to another window: such a renderer reports itself
  // lost, and a new one is made.
  if (Renderer && Renderer->IsDeviceLost()) CreateRenderer();
}

bool T3DScreen::CanRender() const { return Renderer && Renderer->State != 1; }

// Opens a frame; calls may nest and each needs its EndDraw. Only the outermost call checks the
// device, so the check never replaces the renderer between nested calls.
void T3DScreen::BeginDraw() {
  if (++DrawNesting > 1) return;
  CheckDevice();
  const bool usable = CanRender();
  // SceneActive stays set from frame to frame and is cleared by ReleaseRenderer or by a frame that
  // could not render. The shaders are therefore rebuilt only on the first usable frame after
  // either, not on each one.
  if (usable && !SceneActive) {
    TLockGuard guard(*ObjectsLock);
    for (int32_t i = 0; i < Objects->Count(); ++i) {
      auto* s = As<TShader>(static_cast<T3DObject*>(Objects->Get(i)));
      // Shaders with no device shader yet, or with one marked Created, are made anew; one not
      // marked Created is left alone.
      if (!s || (s->DeviceShader && !s->DeviceShader->Created)) continue;
      s->DeviceShader.reset();
      s->DeviceShader = Renderer->CreatePixelShader(s->Code, s->BlendMode, s->ParamCount);
    }
  }
  SceneActive = usable;
  if (!usable) return;
  // The parameter means "no culling". Quads can be seen from behind, which turns their winding
  // round.
  Renderer->SetCulling(true);
  // Room for the tiles of a large picture in one upload (two triangles a tile).
  QuadBuffer->EnsureCapacity(kQuadBatchTriangles, 2);
  // A full feathered grid is nine cells of two triangles: DrawQuadGrid adds at most 18 before it
  // flushes.
  GridBuffer->EnsureCapacity(18, 2);
  // The stack is empty on the first frame of a renderer. The entry pushed now is the base that
  // SetRenderTarget returns to, and SetViewSettings hands the new renderer its viewport and
  // matrices.
  if (TargetStack->Count() == 0) {
    PushTarget({0, 0}, Renderer->GetRenderTarget());
    TViewSettings s;
    GetViewSettings(s);
    s.OffsetX = s.OffsetY = 0;
    SetViewSettings(s);
  }
  Renderer->BeginScene();
}

// Closes one BeginDraw. An inner call only counts down and returns true; the outermost one ends
// the scene and, if asked, presents. It returns false when the renderer cannot be used.
bool T3DScreen::EndDraw(bool present) {
  if (DrawNesting < 1) AssertFailed(std::string_view(), kUnit, 785);
  --DrawNesting;
  bool result = DrawNesting > 0;
  if (DrawNesting == 0 && CanRender()) {
    ++FrameCount;
    result = Renderer->EndScene();
    if (present) result = PresentFrame({0, 0, RectWidth(Viewport), RectHeight(Viewport)}, 0, 1);
  }
  return result;
}

bool T3DScreen::PresentFrame(const TRect& rect, intptr_t arg, int32_t vsync) {
  // Unsigned: a tick count that wrapped since the last present still gives the interval.
  const uint32_t elapsed = ElapsedMs() - LastPresentTime;
  // With an interval of 15 and 4 ms gone, this sleeps 10. The subtraction cannot go below zero,
  // since elapsed is at most MinFrameInterval - 1 here.
  if (elapsed < MinFrameInterval) PacingSleep(MinFrameInterval - elapsed - 1);
  const bool result = Renderer && Renderer->Present(rect, arg, rect, arg, vsync);
  // Read after Present, so time spent waiting inside it does not count towards the next interval.
  LastPresentTime = ElapsedMs();
  return result;
}

void T3DScreen::Clear(uint32_t colour, bool) {
  // Depth makes no difference: targets are bound without a depth buffer.
  ClearRect(colour, {-1, -1, RectWidth(Viewport) + 1, RectHeight(Viewport) + 1});
}

void T3DScreen::ClearRect(uint32_t colour, const TRect& rect) {
  if (CanRender()) Renderer->Clear(std::span(&rect, 1), 1, colour);
}

// The counterpart of SetViewSettings: a caller can save the view with this, change it and put it
// back.
void T3DScreen::GetViewSettings(TViewSettings& s) const {
  s.Viewport = ViewViewport;
  s.DrawRect = DrawRect;
  s.DrawSize = DrawSize;
  s.Origin = Origin;
  s.OffsetX = OffsetX;
  s.OffsetY = OffsetY;
}

// Stores the view and derives the three matrices from it. Vectors are rows: world maps drawing
// units to clip units, view shifts with depth, projection scales and divides by depth. DrawRect
// and DrawSize must have width and height, because the scales and their inverses divide by them.
void T3DScreen::SetViewSettings(const TViewSettings& s) {
  // An empty viewport is refused before 1 / vw and 1 / vh are taken; the former view stays.
  if (!CanRender() || RectIsEmpty(s.Viewport)) return;
  Renderer->SetViewport(s.Viewport, 0.0f, 1.0f);
  ViewViewport = s.Viewport;
  const double vw = RectWidth(s.Viewport), vh = RectHeight(s.Viewport);
  InvViewportWidth = 1.0 / vw;
  InvViewportHeight = 1.0 / vh;
  DrawRect = s.DrawRect;
  DrawSize = s.DrawSize;
  Origin = s.Origin;
  OffsetX = s.OffsetX;
  OffsetY = s.OffsetY;
  const double w = double(DrawRect.Right) - DrawRect.Left, h = double(DrawRect.Bottom) - DrawRect.Top;
  // Screen pixels per drawing unit: a DrawRect 800 wide showing a DrawSize 400 wide gives 2.
  ScaleX = w / DrawSize.X;
  ScaleY = h / DrawSize.Y;
  InvScaleX = 1.0 / ScaleX;
  InvScaleY = 1.0 / ScaleY;
  // With view[2][0] this puts the vanishing point at the middle of DrawRect. For a viewport 800
  // wide, DrawRect from 0 to 400 and a scale of 1, CenterX is 200 - 400 = -200 and view[2][0] is
  // -0.5, which is where x = 200 lies in clip units.
  CenterX = 0.5 * w + (DrawRect.Left - vw * ScaleX * 0.5);
  CenterY = 0.5 * h + (DrawRect.Top - vh * ScaleY * 0.5);
  const TFloatPoint pc = Renderer->GetPixelCenterOffset();
  const double iw = InvViewportWidth, ih = InvViewportHeight;
  const double a = -2.0 * pc.X * iw, b = 2.0 * pc.Y * ih;
  TMatrix4 world, view, projection;
  IdentityMatrix(world);
  IdentityMatrix(view);
  IdentityMatrix(projection);
  world[0][0] = float(2 * iw);
  // Negative because drawing y grows downwards and clip y upwards.
  world[1][1] = float(-2 * ih);
  world[2][0] = float(a * ih);
  world[2][1] = float(b * ih);
  // Together with the 1 in world[3][2], depth is 1 + z * tan / DrawSize.Y. The plane z = 0 keeps
  // its size; with DrawSize.Y at 577, z = 1000 gives a depth of about 2 and half the size.
  world[2][2] = float(ih * vh * FieldOfViewTan / DrawSize.Y);
  world[3][0] = float(a - 2 * (s.Viewport.Left - Origin.X) * iw - 1);
  world[3][1] = float(2 * (s.Viewport.Top - Origin.Y) * ih + b + 1);
  world[3][2] = 1.0f;
  view[2][0] = float(2 * CenterX * iw * InvScaleX + (1 - InvScaleX));
  view[2][1] = float((InvScaleY - 1) - 2 * CenterY * ih * InvScaleY);
  // The offsets are in clip units, where the viewport is 2 wide, not in pixels.
  view[3][0] = float(OffsetX);
  view[3][1] = float(-OffsetY);
  constexpr double kNear = 0.01, kFar = 1000000.0;
  projection[0][0] = float(ScaleX);
  projection[1][1] = float(ScaleY);
  projection[2][2] = float(kFar / (kFar - kNear));
  // Copies depth into w, so the hardware's division by w makes the perspective.
  projection[2][3] = 1.0f;
  projection[3][2] = float(-kNear * kFar / (kFar - kNear));
  projection[3][3] = 0.0f;
  Renderer->SetTransform(0, world);
  Renderer->SetTransform(1, view);
  Renderer->SetTransform(2, projection);
}

void T3DScreen::PushTarget(TPoint origin, T3DSurface* surface) {
  // The stack takes over the reference that Detach gives up.
  TargetStack->Add(MakeRef<TRenderTargetWrapper>(origin, surface).Detach());
}

// The target's rectangle in drawing coordinates, shifted by TargetOrigin. Without a usable
// renderer, target or size it is the viewport's size at zero.
void T3DScreen::GetRenderTargetRect(TRect& rect) {
  rect = {0, 0, RectWidth(Viewport), RectHeight(Viewport)};
  if (!CanRender()) return;
  T3DSurface* target = Renderer->GetRenderTarget();
  if (!target) return;
  // A window's back buffer does not know its size; the viewport's stands for it.
  const TSize size = target->GetSize();
  if (size.Width > 0 && size.Height > 0)
    rect = {TargetOrigin.X, TargetOrigin.Y, TargetOrigin.X + size.Width, TargetOrigin.Y + size.Height};
}

// With a texture, pushes it as the target; with nil, pops back to the one before. Either way the
// view offsets are reset to 0, so a caller that uses them must save the view settings first.
void T3DScreen::SetRenderTarget(TCustomTexture* texture, int32_t originX, int32_t originY, bool flag) {
  if (!CanRender()) return;
  if (TargetStack->Count() == 0) PushTarget({0, 0}, Renderer->GetRenderTarget());
  if (texture) {
    TargetOrigin = {originX, originY};
    T3DTexture* device = texture->GetTexture();
    T3DSurface* surface = device ? device->GetSurface(0) : nullptr;
    // Pushed even when the texture yields no surface, so that the matching nil call still has an
    // entry to pop.
    PushTarget(TargetOrigin, surface);
    Renderer->SetRenderTarget(surface, flag);
  } else {
    // The bottom entry is never popped: one nil call too many just binds the base target again.
    if (TargetStack->Count() > 1) {
      TRefObject* top = TargetStack->Extract(TargetStack->Count() - 1);
      if (!As<TRenderTargetWrapper>(top)) AssertFailed(std::string_view(), kUnit, 1273);
      // Extract leaves the stack's reference with the caller, so it is released by hand.
      TRefObject::Release(top);
    }
    auto* w = As<TRenderTargetWrapper>(TargetStack->Last());
    if (!w) AssertFailed(std::string_view(), kUnit, 1278);
    Renderer->SetRenderTarget(w->Surface, true);
    TargetOrigin = w->Origin;
  }
  TRect r;
  GetRenderTargetRect(r);
  // Back to the target's own pixels. A 256 x 256 texture at origin (100, 50) gives (100, 50, 356,
  // 306) above and (0, 0, 256, 256) here.
  RectOffset(r, -TargetOrigin.X, -TargetOrigin.Y);
  SetViewSettings({r, DrawRect, DrawSize, Origin, 0, 0});
}

// Binds several surfaces but records only the first on the stack; SetRenderTarget with nil undoes
// it. The view settings are left unchanged.
void T3DScreen::SetRenderTargets(std::span<T3DSurface* const> surfaces, int32_t count) {
  if (!CanRender()) return;
  if (size_t(std::max(count, 0)) > surfaces.size()) AssertFailed(std::string_view(), kUnit, 1303);
  if (count < 1) AssertFailed(std::string_view(), kUnit, 1304);
  PushTarget({0, 0}, surfaces[0]);
  Renderer->SetRenderTargets(surfaces, count);
}

// ---- quads -----------------------------------------------------------------------------------------

namespace {

T3DPoint PlanePoint(const T3DPoint& origin, const T3DPoint& a, const T3DPoint& b, float u, float v) {
  return {origin.X + u * a.X + v * b.X, origin.Y + u * a.Y + v * b.Y, origin.Z + u * a.Z + v * b.Z};
}

// Clears the batch's colour modulation however the drawing leaves.
struct ModulateScope {
  explicit ModulateScope(TVertexBuffer& buffer) : Buffer(buffer) { Buffer.ModulateColour = 1; }
  ~ModulateScope() { Buffer.ModulateColour = 0; }
  TVertexBuffer& Buffer;
};

}  // namespace

// The corners run in a zigzag, not round the outline: p1 and p2 are the ends of the diagonal both
// triangles share.
void T3DScreen::DrawGradientQuad(const T3DPoint& p0, const T3DPoint& p1, const T3DPoint& p2, const T3DPoint& p3,
                                 uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3) {
  QuadBuffer->SetTextures({}, 0);
  QuadBuffer->AddTriangle(p0, p1, p2, {}, {}, {}, c0, c1, c2, 0);
  QuadBuffer->AddTriangle(p1, p3, p2, {}, {}, {}, c1, c3, c2, 0);
  QuadBuffer->Flush();
}

// Draws a rectangle lying on the plane of axisA and axisB. The first texture rectangle gives both
// the position and the first texture's coordinates, while the others only give coordinates.
// Colours go c0 bottom left, c1 top left, c2 bottom right, c3 top right.
void T3DScreen::DrawColoredQuad(std::span<TCustomTexture* const> textures, int32_t count, const T3DPoint& origin,
                                const TFloatPoint& rectOrigin, const T3DPoint& axisA, const T3DPoint& axisB,
                                std::span<const TFloatRect> texRects, uint32_t c0, uint32_t c1, uint32_t c2,
                                uint32_t c3) {
  if (count > TVertexBuffer::kMaxTextures) AssertFailed("Too Many Textures at T3DScreen.DrawColoredQuad", kUnit, 957);
  // One rectangle is needed even with no textures, since it sets the geometry.
  if (texRects.empty() || texRects.size() < size_t(std::max(count, 0))) AssertFailed(std::string_view(), kUnit, 957);
  QuadBuffer->SetTextures(textures, count);
  // Lives until the method returns, so the flag is still set when Flush runs.
  ModulateScope modulate(*QuadBuffer);
  const TFloatRect& r = texRects[0];
  const TFloatPoint& o = rectOrigin;
  const T3DPoint bl = PlanePoint(origin, axisA, axisB, r.Left - o.X, r.Bottom - o.Y);
  const T3DPoint tl = PlanePoint(origin, axisA, axisB, r.Left - o.X, r.Top - o.Y);
  const T3DPoint br = PlanePoint(origin, axisA, axisB, r.Right - o.X, r.Bottom - o.Y);
  const T3DPoint tr = PlanePoint(origin, axisA, axisB, r.Right - o.X, r.Top - o.Y);
  TFloatPoint uvBL[TVertexBuffer::kMaxTextures], uvTL[TVertexBuffer::kMaxTextures], uvBR[TVertexBuffer::kMaxTextures],
      uvTR[TVertexBuffer::kMaxTextures];
  for (int32_t k = 0; k < count; ++k) {
    const TFloatRect& t = texRects[size_t(k)];
    uvBL[k] = {t.Left, t.Bottom};
    uvTL[k] = {t.Left, t.Top};
    uvBR[k] = {t.Right, t.Bottom};
    uvTR[k] = {t.Right, t.Top};
  }
  const size_t n = size_t(std::max(count, 0));
  QuadBuffer->AddTriangle(bl, tl, br, {uvBL, n}, {uvTL, n}, {uvBR, n}, c0, c1, c2, count);
  QuadBuffer->AddTriangle(br, tl, tr, {uvBR, n}, {uvTL, n}, {uvTR, n}, c2, c1, c3, count);
  QuadBuffer->Flush();
}

void T3DScreen::DrawTextureOpacity(TCustomTexture* texture, const T3DPoint& origin, const TFloatPoint& rectOrigin,
                                   const T3DPoint& axisA, const T3DPoint& axisB, const TFloatRect& rect) {
  if (!texture) AssertFailed(std::string_view(), kUnit, 988);
  if (texture->Opacity == 0) return;
  // White with the opacity as alpha: 128 gives 0x80FFFFFF, so only transparency changes.
  const uint32_t c = uint32_t(texture->Opacity) << 24 | 0xFFFFFFu;
  TCustomTexture* textures[] = {texture};
  DrawColoredQuad(textures, 1, origin, rectOrigin, axisA, axisB, std::span(&rect, 1), c, c, c, c);
}

// Fills a 4 x 4 grid numbered row by row. Points 5, 6, 9 and 10 are the true corners; the other
// twelve form a ring about one screen pixel away, for the soft edges. The scales must be current,
// so SetViewSettings has to come first.
void T3DScreen::BuildQuadGrid(TQuadGrid& grid, const T3DBasis& basis, const TFloatPoint& rectOrigin,
                              const T3DPoint& camera, const TFloatRect& rect, uint8_t edges) {
  const double s = FieldOfViewTan;
  const TFloatPoint& o = rectOrigin;
  T3DPoint* p = grid.Points;
  p[5] = PlanePoint(basis.Origin, basis.U, basis.V, rect.Left - o.X, rect.Top - o.Y);
  p[6] = PlanePoint(basis.Origin, basis.U, basis.V, rect.Right - o.X, rect.Top - o.Y);
  p[9] = PlanePoint(basis.Origin, basis.U, basis.V, rect.Left - o.X, rect.Bottom - o.Y);
  p[10] = PlanePoint(basis.Origin, basis.U, basis.V, rect.Right - o.X, rect.Bottom - o.Y);
  // The edges are measured as seen on screen, because the feather's width is wanted in screen
  // pixels.
  const TFloatPoint s5 = ProjectToScreen(p[5], camera, s), s6 = ProjectToScreen(p[6], camera, s),
                    s9 = ProjectToScreen(p[9], camera, s), s10 = ProjectToScreen(p[10], camera, s);
  const TFlatVector left = VectorBetween(s9, s5), top = VectorBetween(s5, s6), right = VectorBetween(s6, s10),
                    bottom = VectorBetween(s10, s9);
  // Seen edge-on (an edge too short, or two adjacent edges nearly parallel) nothing is feathered.
  auto degenerate = [](const TFlatVector& a, const TFlatVector& b) {
    const double aa = double(a.X) * a.X + double(a.Y) * a.Y, bb = double(b.X) * b.X + double(b.Y) * b.Y;
    if (aa <= 0.01 || bb <= 0.01) return true;
    const double dot = double(a.X) * b.X + double(a.Y) * b.Y;
    // The squared cosine: above 0.99 the edges are less than about 6 degrees from parallel.
    return dot * dot / (aa * bb) > 0.99;
  };
  if (degenerate(left, top) || degenerate(right, top) || degenerate(left, bottom) || degenerate(right, bottom)) edges = 0;
  const bool behind = PointBehindPlane(basis, camera);
  auto normal = [&](const TFlatVector& e, uint8_t flag, double scale) -> T3DPoint {
    if (!(edges & flag)) return {0, 0, 0};
    // The edge vectors run round the outline in one sense, so one quarter turn suits all four.
    // Seen from behind the outline runs the other way, and the turn is reversed.
    TFlatVector n = behind ? TFlatVector{e.Y, -e.X} : TFlatVector{-e.Y, e.X};
    // Scales by the larger component, not the length: (3, 4) becomes (0.75, 1). It cannot be zero,
    // since too short an edge has already cleared all flags.
    const double m = std::max(std::fabs(n.X), std::fabs(n.Y));
    return {float(n.X / m * scale), float(n.Y / m * scale), 0};
  };
  const T3DPoint nLeft = normal(left, kEdgeLeft, InvScaleX), nTop = normal(top, kEdgeTop, InvScaleY),
                 nRight = normal(right, kEdgeRight, InvScaleX), nBottom = normal(bottom, kEdgeBottom, InvScaleY);
  const double m = s / camera.Z;
  // One pixel on screen is more drawing units the deeper the corner lies.
  auto moved = [&](int corner, const T3DPoint& n) -> T3DPoint {
    // Matches the depth in SetViewSettings. With camera.Z at -577, a corner at z = 1000 gives
    // about 2, so it moves twice as far to cover the same pixel.
    const double f = 1 - p[corner].Z * m;
    return {float(p[corner].X + n.X * f), float(p[corner].Y + n.Y * f), float(p[corner].Z + n.Z * f)};
  };
  p[1] = moved(5, nTop);
  p[2] = moved(6, nTop);
  p[4] = moved(5, nLeft);
  p[7] = moved(6, nRight);
  p[8] = moved(9, nLeft);
  p[11] = moved(10, nRight);
  p[13] = moved(9, nBottom);
  p[14] = moved(10, nBottom);
  // Completes the parallelogram: corner c moved by both neighbours' shifts. If one edge is not
  // feathered, its shift is zero and the point falls on the other neighbour.
  auto outer = [&](int c, int a, int b) -> T3DPoint {
    return {p[c].X + (p[a].X - p[c].X) + (p[b].X - p[c].X), p[c].Y + (p[a].Y - p[c].Y) + (p[b].Y - p[c].Y),
            p[c].Z + (p[a].Z - p[c].Z) + (p[b].Z - p[c].Z)};
  };
  p[0] = outer(5, 1, 4);
  p[3] = outer(6, 2, 7);
  p[12] = outer(9, 13, 8);
  p[15] = outer(10, 14, 11);
  TFloatPoint* t = grid.TexCoords;
  t[5] = {rect.Left, rect.Top};
  t[6] = {rect.Right, rect.Top};
  t[9] = {rect.Left, rect.Bottom};
  t[10] = {rect.Right, rect.Bottom};
  // Ring points repeat the coordinates of their nearest corner, so the feather stretches the edge
  // colour and does not read beyond the rectangle.
  t[0] = t[1] = t[4] = t[5];
  t[2] = t[3] = t[7] = t[6];
  t[8] = t[12] = t[13] = t[9];
  t[11] = t[14] = t[15] = t[10];
}

// Draws a grid from BuildQuadGrid with the chosen soft edges. If that method dropped the edges as
// too narrow, the ring lies on the corners and the strips drawn here have no area.
void T3DScreen::DrawQuadGrid(std::span<TCustomTexture* const> textures, int32_t count, const TQuadGrid& grid,
                             uint32_t c5, uint32_t c6, uint32_t c9, uint32_t c10, uint8_t edges) {
  if (count != 0 && count != 1 && count != 3) AssertFailed(std::string_view(), kUnit, 878);
  GridBuffer->SetTextures(textures, count);
  ModulateScope modulate(*GridBuffer);
  // Textures 1 and 2 of three are half-resolution planes.
  TFloatPoint half[16];
  for (int k = 0; k < 16; ++k) half[k] = {grid.TexCoords[k].X * 0.5f, grid.TexCoords[k].Y * 0.5f};
  // A ring point takes its nearest corner's colour with alpha 0, which makes the fade. Point 11 is
  // in the lower half and in column 3, so it gets c10 without its alpha.
  auto colour = [&](int k) -> uint32_t {
    const uint32_t c = k > 7 ? (k % 4 > 1 ? c10 : c9) : (k % 4 > 1 ? c6 : c5);
    const bool corner = k == 5 || k == 6 || k == 9 || k == 10;
    return corner ? c : c & 0x00FFFFFFu;
  };
  auto triangle = [&](int a, int b, int c) {
    TFloatPoint uv[3][3];
    const int idx[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
      uv[i][0] = grid.TexCoords[idx[i]];
      // Filled for any count; the spans below pass on only the first n entries.
      uv[i][1] = uv[i][2] = half[idx[i]];
    }
    const size_t n = size_t(count);
    GridBuffer->AddTriangle(grid.Points[a], grid.Points[b], grid.Points[c], {uv[0], n}, {uv[1], n}, {uv[2], n},
                            colour(a), colour(b), colour(c), count);
  };
  // Takes the corners in order round the outline and splits the cell along b to d.
  auto quad = [&](int a, int b, int c, int d) {
    triangle(a, b, d);
    triangle(d, b, c);
  };
  const bool l = edges & kEdgeLeft, t = edges & kEdgeTop, r = edges & kEdgeRight, b = edges & kEdgeBottom;
  int flagged = 0, last = -1;
  for (int i = 0; i < 4; ++i)
    if (edges & (1 << i)) ++flagged, last = i;
  if (flagged == 0) {
    quad(9, 5, 6, 10);
  } else if (flagged == 1) {
    // With a single soft edge only its strip and the inner quad are needed. Bit 0 is the left
    // strip, 1 the top, 2 the right and 3 the bottom.
    switch (last) {
      case 0: quad(8, 4, 5, 9), quad(9, 5, 6, 10); break;
      case 1: quad(1, 2, 6, 5), quad(5, 6, 10, 9); break;
      case 2: quad(7, 11, 10, 6), quad(6, 10, 9, 5); break;
      default: quad(14, 13, 9, 10), quad(10, 9, 5, 6); break;
    }
  } else {
    // A corner cell is drawn only when both edges that meet there are soft.
    if (l && t) quad(4, 0, 1, 5);
    if (t) quad(5, 1, 2, 6);
    if (r && t) quad(6, 2, 3, 7);
    if (l) quad(8, 4, 5, 9);
    triangle(9, 5, 10);
    triangle(10, 5, 6);
    if (r) quad(10, 6, 7, 11);
    if (l && b) quad(12, 8, 9, 13);
    if (b) quad(13, 9, 10, 14);
    if (r && b) quad(14, 10, 11, 15);
  }
  GridBuffer->Flush();
}

// Picks the batch shader for a mode and makes it on first use. Slots 0 to 2 are for premultiplied
// textures, 3 to 5 for the others and 6 for plain colour; only the first texture decides. The
// pointer is borrowed from ShaderCache, and an unknown mode gives nil.
TShader* T3DScreen::GetGeneratedShader(int32_t mode, std::span<T3DTexture* const> textures, int32_t count) {
  const bool premultiplied = count > 0 && !textures.empty() && textures[0] && textures[0]->Premultiplied;
  int slot;
  const TByteString* code;
  switch (mode) {
    case 7: slot = premultiplied ? 0 : 3, code = premultiplied ? &DXPSTextureColorPremul : &DXPSTextureColor; break;
    case 5: slot = premultiplied ? 1 : 4, code = premultiplied ? &DXPSTextureAlphaPremul : &DXPSTextureAlpha; break;
    case 1: slot = premultiplied ? 2 : 5, code = premultiplied ? &DXPSTextureColorPremulB : &DXPSTextureColorB; break;
    case 6: slot = 6, code = &DXPSColor; break;
    default: return nullptr;
  }
  if (!ShaderCache[slot]) ShaderCache[slot] = MakeRef<TShader>(this, *code, premultiplied ? 1 : 0, 1);
  return ShaderCache[slot].get();
}

// ---- unit ------------------------------------------------------------------------------------------

void Dev3DApp2Init() {
  // The tangent of 30 degrees, about 0.577: half of a 60 degree field of view.
  FieldOfViewTan = std::tan(M_PI / 6);
  g_engineLock.Init();
}

void Dev3DApp2Done() {
  TLockGuard guard(g_engineLock);
  TRefObject::Free(g_engine);
  // Cleared under the same lock, so a later Get3DEngine does not return the freed engine.
  g_engine = nullptr;
}

}  // namespace qel
