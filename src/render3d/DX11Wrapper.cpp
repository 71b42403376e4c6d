/*
 * Runs the drawing side of the renderer: it creates and tears down the device, chooses targets,
 * uploads matrices and shader parameters, and issues draws, for a window or for an off-screen
 * picture. Init must succeed before the rest works, and the Initialized flag it sets is what the
 * methods and the textures test. A draw then joins the state left by SetTransform, SetViewport,
 * SetRenderTarget and SetPixelShader with the vertex list and textures it is given. Device work is
 * done under DX11Lock, which methods take again while calling each other, so it must stay
 * re-entrant. The engine at the end makes renderers and answers questions about adapters and
 * monitors.
 */
#include "render3d/DX11Wrapper.h"

#include <array>
#include <cstring>

#include "foundation/zuExceptions.h"
#include "foundation/zuLog.h"
#include "render3d/DX11Classes.h"

namespace qel {

namespace {
constexpr const char* kUnit = "DX11Wrapper";

// One matrix at index 0, the slot where SetTransform writes the combined matrix.
TDXParamsList MatrixLayout() {
  TDXParamsList l;
  const TDXParamType t[] = {dxpt_Matrix};
  MakeParamsList(l, t);
  return l;
}

TDXParamsList Vector4Layout() {
  TDXParamsList l;
  const TDXParamType t[] = {dxpt_Vector4};
  MakeParamsList(l, t);
  return l;
}

// Only the letters A to Z are folded, so "Vendor" matches "vendor" while other characters must be
// identical. The length test comes first because the loop indexes both strings with one counter.
bool SameText(const UString& a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = char16_t(x + 32);
    if (y >= u'A' && y <= u'Z') y = char16_t(y + 32);
    if (x != y) return false;
  }
  return true;
}
}  // namespace

int32_t SwapChainBufferCount = 2;

// ---- renderer -------------------------------------------------------------------------------------

TDX11Renderer::TDX11Renderer(TDrawDevice* device) : T3DRenderer(device) {
  if (!device) AssertFailed(std::string_view(), kUnit, 541);
  // The list must exist before Init, because the textures an off-screen Init makes add themselves
  // to it.
  Textures = MakeRef<TList>();
  std::memset(World, 0, sizeof World);
  std::memset(WorldView, 0, sizeof WorldView);
  std::memset(WorldViewProjection, 0, sizeof WorldViewProjection);
  // The result is not passed on from a constructor. TDX11Engine::CreateRenderer looks at
  // Initialized instead to learn whether it worked.
  Init(device->WindowHandle, device->Bounds.Right - device->Bounds.Left, device->Bounds.Bottom - device->Bounds.Top);
}

void TDX11Renderer::Dispose() {
  // Must run while Textures still exists, as it walks that list to free the GPU objects.
  ReleaseDevice();
  if (Textures) {
    DX11Lock lock;
    // Textures may be held elsewhere and live on. With a null Renderer they count as dead:
    // LiveRenderer gives null, and their own Dispose no longer reaches for this object.
    for (int32_t i = 0; i < Textures->Count(); ++i)
      if (auto* t = static_cast<TDX11Texture*>(Textures->Get(i))) t->Renderer = nullptr;
    Textures.reset();
  }
  inherited::Dispose();
}

// Creates the state and binds it at once. Init, Resize and SetCulling come here whenever the cull
// mode is chosen or the context has lost its state.
bool TDX11Renderer::MakeRasterizerState(plat::gpu::Cull cull) {
  plat::gpu::RasterizerDesc d;
  d.CullMode = cull;
  d.FrontCounterClockwise = false;
  d.DepthClip = true;
  d.AntialiasedLines = true;
  RasterizerState.reset();
  if (CheckDX11Result(DXDevice->D3DDevice->CreateRasterizerState(d, RasterizerState))) return false;
  DXDevice->ImmediateContext->RSSetState(RasterizerState);
  return true;
}

HRESULT TDX11Renderer::Init(T3DWindowHandle window, int32_t width, int32_t height) {
  DX11Lock lock;
  HRESULT hr = plat::gpu::kE_FAIL;
  // A second Init starts from nothing: the old device goes first, and a failure to release it ends
  // the call.
  if (Initialized && (hr = ReleaseDevice()) != 0) return hr;
  // ReleaseDevice has left hr at success, so it is set back to failure for the size check that
  // follows.
  hr = plat::gpu::kE_FAIL;
  if (!window || width < 1 || height < 1) return hr;
  // The kind of draw device decides the mode. Off screen, drawing goes to a texture instead of the
  // back buffer and Present has nothing to show.
  Offscreen = Device && Device->Is<TWinOffscreenDevice>();
  std::shared_ptr<plat::gpu::Device> device;
  hr = plat::gpu::CreateDeviceAndSwapChain(window, width, height, device, SwapChain);
  if (CheckDX11Result(hr)) return hr;
  Window = window;
  std::shared_ptr<plat::gpu::Texture> back;
  if (CheckDX11Result(hr = SwapChain->GetBuffer(back))) return hr;
  if (CheckDX11Result(hr = device->CreateRenderTargetView(back, BackBufferView))) return hr;
  BackBufferSurface = MakeRef<T3DSurfaceRT>(0, this);
  // A plain pointer; BackBufferSurface keeps the object alive. ReleaseDevice therefore clears both
  // render target pointers along with the surfaces.
  RenderTarget0 = BackBufferSurface.get();
  RenderTarget1 = nullptr;
  DXDevice = MakeRef<TDXDevice2>(device, device->FeatureLevel());
  DXDevice->ImmediateContext->OMSetRenderTargets({BackBufferView});
  if (!MakeRasterizerState(plat::gpu::Cull::None)) return plat::gpu::kE_FAIL;
  MatrixBuffer = MakeRef<TDXConstantBuffer>(DXDevice.get(), MatrixLayout());
  // Set before the off-screen objects are made, because the texture constructor asserts it and
  // CreatePixelShader returns null without it.
  Initialized = 1;
  // Only an offscreen renderer reads its frames back: a window's would clear a frame's worth of
  // memory at every start for nothing.
  if (Offscreen) {
    ReadbackTexture = NewTexture(8, width, height, false);
    OffscreenTexture = NewTexture(1, width, height, false);
    // Off screen the texture takes the place of the back buffer as the default target.
    RenderTarget0 = OffscreenTexture->GetSurface(0);
    QuadShader = Ref<TDX11Shader>::Adopt(static_cast<TDX11Shader*>(CreatePixelShader(DXPSTexture, 0, 1).Detach()));
    QuadVertices = MakeRef<TDX11VertexList>(this);
  }
  return plat::gpu::kS_OK;
}

// Frees all that belongs to the device but leaves the texture objects in the list, so they can
// rebuild themselves after another Init. Calling it on a renderer that is not initialised returns
// a failure code and changes nothing.
HRESULT TDX11Renderer::ReleaseDevice() {
  DX11Lock lock;
  if (!Initialized) return plat::gpu::kE_FAIL;
  // Cleared first so that LiveRenderer answers null from here on and no texture makes new GPU
  // objects on a device being torn down.
  Initialized = 0;
  for (int32_t i = 0; i < Textures->Count(); ++i)
    if (auto* t = static_cast<TDX11Texture*>(Textures->Get(i))) t->ReleaseResources();
  // The context holds references to whatever is bound, so it is cleared before the objects are
  // dropped; otherwise they would stay alive through it.
  if (DXDevice && DXDevice->ImmediateContext) DXDevice->ImmediateContext->ClearState();
  DrawParams.reset();
  FillVertices.reset();
  FillShader.reset();
  QuadVertices.reset();
  QuadShader.reset();
  OffscreenTexture.reset();
  ReadbackTexture.reset();
  CopyTexture.reset();
  MatrixBuffer.reset();
  ViewportBuffer.reset();
  RasterizerState.reset();
  BackBufferView.reset();
  TargetViews.clear();
  DXDevice.reset();
  SwapChain.reset();
  BackBufferSurface.reset();
  PixelShader = nullptr;
  RenderTarget0 = RenderTarget1 = nullptr;
  return plat::gpu::kS_OK;
}

void TDX11Renderer::GetDeviceRect(TRect& rect) {
  DX11Lock lock;
  rect = Device ? Device->Bounds : TRect{0, 0, 0, 0};
}

Ref<TDX11Texture> TDX11Renderer::NewTexture(uint8_t format, int32_t width, int32_t height, bool mipmaps) {
  return MakeRef<TDX11Texture>(this, width, height, 1, format, mipmaps);
}

void TDX11Renderer::Resize() {
  DX11Lock lock;
  if (!Device) AssertFailed(std::string_view(), kUnit, 573);
  const int32_t width = Device->Bounds.Right - Device->Bounds.Left, height = Device->Bounds.Bottom - Device->Bounds.Top;
  const int64_t size[] = {width, height};
  GetLog()->LogInts(u"Reinit with Size= ", size, u"");
  // A swap chain belongs to its window: on another window this renderer reports itself lost and
  // its owner makes a new one.
  if (!BackBufferView || Device->WindowHandle != Window) return;
  plat::gpu::Context& c = *DXDevice->ImmediateContext;
  // DXGI refuses to resize a swap chain while its old back buffer is still referenced. The
  // bindings, the view and the list of target views all have to let go before ResizeBuffers.
  c.ClearState();
  BackBufferView.reset();
  TargetViews.clear();
  if (CheckDX11Result(SwapChain->ResizeBuffers(width, height))) return;
  std::shared_ptr<plat::gpu::Texture> back;
  if (CheckDX11Result(SwapChain->GetBuffer(back))) return;
  if (CheckDX11Result(DXDevice->D3DDevice->CreateRenderTargetView(back, BackBufferView))) return;
  if (Offscreen) {
    // The off-screen textures have a fixed size and are replaced. RenderTarget0 must follow at
    // once, since it pointed at a surface of the old texture.
    ReadbackTexture = NewTexture(8, width, height, false);
    OffscreenTexture = NewTexture(1, width, height, false);
    RenderTarget0 = OffscreenTexture->GetSurface(0);
  }
  c.OMSetRenderTargets({BackBufferView});
  // ClearState also removed the rasterizer state, so it is made and bound again. Culling is off
  // after a resize, whatever SetCulling chose before.
  MakeRasterizerState(plat::gpu::Cull::None);
}

// What "default target" means in one place: the off-screen texture, rebuilt if it was lost, or
// else the back buffer.
std::shared_ptr<plat::gpu::RenderTargetView> TDX11Renderer::DefaultTargetView() {
  if (Offscreen && OffscreenTexture) {
    OffscreenTexture->EnsureResources();
    return OffscreenTexture->TargetView;
  }
  return BackBufferView;
}

void TDX11Renderer::BindDefaultTarget() { DXDevice->ImmediateContext->OMSetRenderTargets({DefaultTargetView()}); }

bool TDX11Renderer::BeginScene() {
  DX11Lock lock;
  if (!Initialized) return false;
  // Each off-screen frame starts on the default target. A window's frame keeps the target that is
  // bound.
  if (Offscreen) SetRenderTarget(nullptr, false);
  return true;
}

bool TDX11Renderer::EndScene() {
  DX11Lock lock;
  // The off-screen picture is already where it is read from; what is drawn must reach the GPU.
  if (Initialized && Offscreen) {
    SetRenderTarget(nullptr, false);
    DXDevice->ImmediateContext->Flush();
  }
  return true;
}

// The rectangles and handles passed in are not used; a window gets its whole back buffer. Off
// screen there is nothing to show, and the call succeeds.
bool TDX11Renderer::Present(const TRect&, intptr_t, const TRect&, intptr_t, int32_t) {
  DX11Lock lock;
  if (!Initialized) return false;
  if (Offscreen) return true;
  const HRESULT hr = SwapChain->Present(1);
  CheckDX11Result(hr);
  // Flip-model swap chains in DXGI unbind the back buffer on present, so it is bound again for the
  // next frame's draws.
  DXDevice->ImmediateContext->OMSetRenderTargets({BackBufferView});
  return hr == plat::gpu::kS_OK;
}

UString TDX11Renderer::AdapterName() {
  DX11Lock lock;
  if (!Initialized || !DXDevice || !DXDevice->D3DDevice) return {};
  return Utf8ToU(DXDevice->D3DDevice->AdapterDescription());
}

bool TDX11Renderer::IsDeviceLost() {
  DX11Lock lock;
  // A renderer without a device is not reported as lost; callers tell that case by Initialized.
  if (!Initialized) return false;
  if (Device && Device->WindowHandle != Window) return true;
  return DXDevice->D3DDevice->GetDeviceRemovedReason() != plat::gpu::kS_OK;
}

// Clears in one of two ways. A single rectangle that covers the device bounds clears the target
// views directly; otherwise each rectangle is drawn as two triangles of flat colour, positioned by
// the current viewport.
bool TDX11Renderer::Clear(std::span<const TRect> rects, int32_t count, uint32_t color) {
  DX11Lock lock;
  if (count > int32_t(rects.size())) AssertFailed(std::string_view(), kUnit, 988);
  if (!Initialized || count <= 0) return true;
  TRect bounds;
  GetDeviceRect(bounds);
  const TRect& r0 = rects[0];
  if (count == 1 && r0.Left <= bounds.Left && r0.Top <= bounds.Top && r0.Right >= bounds.Right &&
      r0.Bottom >= bounds.Bottom) {
    // The colour is packed with alpha in the top byte, then red, green and blue: 0xFFFF0000 gives
    // 1, 0, 0, 1.
    const float rgba[4] = {float((color >> 16) & 0xFF) * (1.0f / 255), float((color >> 8) & 0xFF) * (1.0f / 255),
                           float(color & 0xFF) * (1.0f / 255), float(color >> 24) * (1.0f / 255)};
    plat::gpu::Context& c = *DXDevice->ImmediateContext;
    if (RenderTarget0 && RenderTarget0->Is<T3DSurfaceRT>()) {
      c.ClearRenderTargetView(DefaultTargetView(), rgba);
    } else if (auto* s0 = As<TDX11Surface>(RenderTarget0)) {
      // Both recorded targets are cleared, so a pair set by SetRenderTargets starts from the same
      // colour.
      for (auto* s : {s0, As<TDX11Surface>(RenderTarget1)}) {
        if (!s || !s->Texture) continue;
        s->Texture->EnsureResources();
        if (s->Texture->TargetView && s->Texture->LiveRenderer()) c.ClearRenderTargetView(s->Texture->TargetView, rgba);
      }
    }
    return true;
  }
  if (!FillShader) {
    FillShader = MakeRef<TDX11Shader>(0, TByteString(), 1);
    // The code comes straight from byte arrays, which is why the shader is made with an empty
    // string. ShadersCodeFromBytecode takes the pixel code first and the vertex code second.
    ShadersCodeFromBytecode(FillShader->CodePair, DXPSColor.Span(), DXVSViewport.Span());
    FillVertices = MakeRef<TDX11VertexList>(this);
    ViewportBuffer = MakeRef<TDXConstantBuffer>(DXDevice.get(), Vector4Layout());
  }
  const float vw = float(Viewport.Right - Viewport.Left), vh = float(Viewport.Bottom - Viewport.Top);
  if (ViewportBuffer->Map()) {
    // The last two components are not read; they stay 0.
    const float v[4] = {vw, vh, 0, 0};
    ViewportBuffer->SetVector4(0, v);
    ViewportBuffer->Unmap();
  }
  for (int32_t i = 0; i < count; ++i) {
    const TRect& r = rects[size_t(i)];
    // Two triangles share the diagonal from top left to bottom right. All six corners are listed
    // because SetPrimitives numbers its indices in plain order.
    const int32_t corners[6][2] = {{r.Left, r.Top},  {r.Left, r.Bottom},  {r.Right, r.Bottom},
                                   {r.Left, r.Top}, {r.Right, r.Bottom}, {r.Right, r.Top}};
    TVertexParams v[6] = {};
    for (int k = 0; k < 6; ++k) {
      // Positions are measured from the centre of the viewport with Y pointing up. For a viewport
      // of 800 x 600 at the origin, the corner (0, 0) becomes X -400 and Y 300.
      v[k].X = float(corners[k][0]) - float(Viewport.Left) - vw * 0.5f;
      v[k].Y = float(Viewport.Bottom) - float(corners[k][1]) - vh * 0.5f;
      v[k].Color = color;
    }
    FillVertices->SetPrimitives(0, 2, 3);
    FillVertices->SetVertices(0, v, 0, 6);
    // This state has to be made before Draw runs: Draw would build a missing one around
    // MatrixBuffer, while this vertex shader takes its viewport size from ViewportBuffer.
    if (!FillShader->DrawingState && FillVertices->VertexBuffer) {
      FillShader->VertexLayout = FillVertices->VertexBuffer->Layout;
      FillShader->VSConstLayout = ViewportBuffer->Layout;
      TDXConstantBuffer* vsBuffers[] = {ViewportBuffer.get()};
      FillShader->DrawingState = CreateDrawingState(DXDevice.get(), FillShader->VertexLayout, FillShader->CodePair,
                                                    vsBuffers, {});
    }
    Draw({}, 0, FillVertices.get(), FillShader.get());
  }
  return true;
}

bool TDX11Renderer::SetRenderTarget(T3DSurface* surface, bool) {
  DX11Lock lock;
  if (!Initialized) return false;
  // A single target replaces a pair, so the second one is forgotten and Clear will not touch it.
  RenderTarget1 = nullptr;
  TDX11Texture* texture = nullptr;
  if (auto* s = As<TDX11Surface>(surface)) {
    RenderTarget0 = s;
    texture = s->Texture;
  } else {
    // A surface that is not a TDX11Surface means the default target. The same choice is recorded
    // in RenderTarget0 as is bound below, so Clear works on what is drawn to.
    RenderTarget0 = Offscreen && OffscreenTexture ? OffscreenTexture->GetSurface(0) : BackBufferSurface.get();
  }
  if (texture && texture->LiveRenderer()) {
    texture->EnsureResources();
    DXDevice->ImmediateContext->OMSetRenderTargets({texture->TargetView});
  } else {
    BindDefaultTarget();
  }
  return true;
}

// Binds several targets at once, slot i being surfaces[i]. Each of the first count entries must be
// a TDX11Surface, and one without a texture stands for the default target.
bool TDX11Renderer::SetRenderTargets(std::span<T3DSurface* const> surfaces, int32_t count) {
  DX11Lock lock;
  if (!Initialized) return false;
  if (count > int32_t(surfaces.size())) AssertFailed(std::string_view(), kUnit, 1248);
  if (count > 0 && surfaces[0]->Is<TDX11Surface>()) RenderTarget0 = surfaces[0];
  if (count > 1 && surfaces[1]->Is<TDX11Surface>()) RenderTarget1 = surfaces[1];
  TargetViews.assign(size_t(std::max(count, 0)), nullptr);
  for (int32_t i = 0; i < count; ++i) {
    auto* s = As<TDX11Surface>(surfaces[size_t(i)]);
    if (!s) AssertFailed(std::string_view(), kUnit, 1253);
    if (s->Texture) {
      s->Texture->EnsureResources();
      TargetViews[size_t(i)] = s->Texture->TargetView;
    } else {
      TargetViews[size_t(i)] = DefaultTargetView();
    }
  }
  DXDevice->ImmediateContext->OMSetRenderTargets(TargetViews);
  return true;
}

// Gives the texture to copy from or to, or null when the surface cannot take part: one that
// belongs to another renderer, has no texture, or is a level other than 0.
std::shared_ptr<plat::gpu::Texture> TDX11Renderer::SurfaceTexture(T3DSurface* surface) {
  if (!surface) return nullptr;
  if (surface == BackBufferSurface.get()) {
    // The back buffer surface stands for the off-screen picture when there is one, so callers need
    // not know which mode the renderer is in.
    if (Offscreen && OffscreenTexture) {
      OffscreenTexture->EnsureResources();
      return OffscreenTexture->Texture2D;
    }
    return BackBufferView ? BackBufferView->Tex : nullptr;
  }
  auto* own = As<TDX11Surface>(surface);
  if (!own || !own->Texture || own->Texture->Renderer != this || own->Level != 0) return nullptr;
  own->Texture->EnsureResources();
  return own->Texture->Texture2D;
}

bool TDX11Renderer::CopyRects(T3DSurface* source, T3DSurface* dest, std::span<const TRect> sourceRects,
                              std::span<const TRect> destRects, int32_t count) {
  DX11Lock lock;
  if (!Initialized) return false;
  // Both lists must hold at least count rectangles, as they are read in pairs by the same index.
  if (count < 0 || size_t(count) > sourceRects.size() || size_t(count) > destRects.size()) return false;
  std::shared_ptr<plat::gpu::Texture> from = SurfaceTexture(source), to = SurfaceTexture(dest);
  if (!from || !to) return false;
  plat::gpu::Context& c = *DXDevice->ImmediateContext;
  for (int32_t i = 0; i < count; ++i) {
    const TRect& s = sourceRects[size_t(i)];
    const TRect& d = destRects[size_t(i)];
    // An empty rectangle on either side skips that pair only; the remaining pairs are still
    // copied.
    if (s.Right <= s.Left || s.Bottom <= s.Top || d.Right <= d.Left || d.Bottom <= d.Top) continue;
    c.CopyRegion(*to, {d.Left, d.Top, 0, d.Right, d.Bottom, 1}, *from, {s.Left, s.Top, 0, s.Right, s.Bottom, 1});
  }
  return true;
}

bool TDX11Renderer::GetDefaultRenderTarget(T3DSurface*& surface) {
  DX11Lock lock;
  // Gives out the back buffer surface off screen too; SurfaceTexture turns it into the off-screen
  // texture when it is used. The renderer keeps ownership, and the pointer ends with
  // ReleaseDevice.
  surface = Initialized ? BackBufferSurface.get() : nullptr;
  return Initialized != 0;
}

bool TDX11Renderer::SetViewport(const TRect& rect, float minDepth, float maxDepth) {
  DX11Lock lock;
  if (!Initialized) return false;
  // The whole-number rectangle is kept beside the device's form because Clear computes its quads
  // from it.
  Viewport = rect;
  D3DViewport = {float(rect.Left), float(rect.Top), float(rect.Right - rect.Left), float(rect.Bottom - rect.Top),
                 minDepth, maxDepth};
  DXDevice->ImmediateContext->RSSetViewport(D3DViewport);
  return true;
}

// Gathers the textures and sampler settings, makes the shader's drawing state if it has none, then
// binds everything and draws the indexed range of the list.
bool TDX11Renderer::Draw(std::span<T3DTexture* const> textures, int32_t count, T3DVertexList* vertices,
                         TDrawOperator* shader) {
  DX11Lock lock;
  if (!Initialized) return false;
  if (count > int32_t(textures.size())) AssertFailed(std::string_view(), kUnit, 1394);
  // A shader set by SetPixelShader takes the place of the one passed in. The fill and quad shaders
  // are exempt, or a Clear during a custom effect would be drawn with that effect.
  TDX11Shader* s = PixelShader && shader != FillShader.get() && shader != QuadShader.get() ? PixelShader
                                                                                          : As<TDX11Shader>(shader);
  if (!s) AssertFailed(std::string_view(), kUnit, 1399);
  auto* list = As<TDX11VertexList>(vertices);
  if (!list) AssertFailed(std::string_view(), kUnit, 1403);
  // A draw uses a few texture stages: their descriptions stay off the heap, as drawing a
  // tile or a quad is done hundreds of times a frame.
  std::array<TSamplerDesc, 8> few;
  std::vector<TSamplerDesc> many;
  const size_t n = size_t(std::max(count, 0));
  if (n > few.size()) many.resize(n);
  const std::span<TSamplerDesc> entries = n > few.size() ? std::span(many) : std::span(few.data(), n);
  for (size_t i = 0; i < n; ++i) {
    auto* t = As<TDX11Texture>(textures[i]);
    // The entry stays empty rather than being removed, so the textures after it keep their stage
    // numbers.
    if (!t) continue;
    t->EnsureResources();
    entries[i] = {t->ShaderView, t->Filter, t->AddressU, t->AddressV, t->LodBias, t->Anisotropic};
  }
  if (!DrawParams) DrawParams = MakeRef<TDXPixelShaderParams>();
  TDXPixelShaderParams* params = DrawParams.get();
  params->Update(DXDevice.get(), s->BlendMode, entries);
  // The state is cached in the shader and built on its first draw, because the input layout is
  // known only from a vertex buffer. SetShaderParams drops it when the parameter types change.
  if (!s->DrawingState) {
    if (!list->VertexBuffer) return false;
    s->VertexLayout = list->VertexBuffer->Layout;
    s->VSConstLayout = MatrixBuffer->Layout;
    TDXConstantBuffer* vsBuffers[] = {MatrixBuffer.get()};
    TDXConstantBuffer* psBuffers[] = {s->PSConstBuffer.get()};
    s->DrawingState = CreateDrawingState(DXDevice.get(), s->VertexLayout, s->CodePair, vsBuffers,
                                         std::span(psBuffers, s->PSConstBuffer ? 1 : 0));
    if (!s->DrawingState) return false;
  }
  // The tests run in order and stop at the first that fails, which skips the draw call but not the
  // clean-up after it.
  if (list->VertexBuffer && list->IndexBuffer && s->DrawingState->Apply(params) && list->VertexBuffer->Bind() &&
      list->IndexBuffer->Bind())
    DXDevice->ImmediateContext->DrawIndexed(uint32_t(list->IndexCount), uint32_t(list->StartIndex), 0);
  // The pixel shader does not own its Params, so the pointer must not stay behind after the draw.
  s->DrawingState->PixelShader->Params = nullptr;
  // The views are this draw's only: a texture released after it is not held here.
  params->Resources.clear();
  return true;
}

bool TDX11Renderer::SetTexture(int32_t stage, T3DTexture* texture) {
  DX11Lock lock;
  auto* t = As<TDX11Texture>(texture);
  if (!Initialized || !t || stage < 0) return false;
  t->EnsureResources();
  // Binds the view directly to the pixel stage, without the filter and address settings that Draw
  // passes along with a texture.
  DXDevice->ImmediateContext->PSSetShaderResources(stage, {t->ShaderView});
  return true;
}

Ref<T3DTexture> TDX11Renderer::CreateTexture(uint8_t format, TSize, TSize allocSize, bool mipmaps) {
  DX11Lock lock;
  if (!Initialized) return nullptr;
  // The texture is made in the allocated size; the first size, which goes unnamed here, has no
  // effect.
  return NewTexture(format, allocSize.Width, allocSize.Height, mipmaps);
}

Ref<T3DTexture> TDX11Renderer::CreateVolumeTexture(int32_t width, int32_t height, int32_t depth) {
  DX11Lock lock;
  if (!Initialized) return nullptr;
  // Format 7 is the one EnsureResources builds as a volume and GetSurface gives a box surface.
  // Depth matters for no other format.
  return MakeRef<TDX11Texture>(this, width, height, depth, 7, false);
}

Ref<T3DVertexList> TDX11Renderer::CreateVertexList(int32_t, uint8_t, int32_t) { return MakeRef<TDX11VertexList>(this); }

// The matrices build on each other: kind 0 is stored, kind 1 is multiplied onto it, and kind 2
// onto that result. Only kind 2 reaches the GPU, so after changing an earlier one the later ones
// must be set again, in order.
bool TDX11Renderer::SetTransform(uint8_t kind, const TMatrix4& matrix) {
  DX11Lock lock;
  if (!Initialized) return false;
  switch (kind) {
    case 0: std::memcpy(World, matrix, sizeof World); return true;
    case 1: MultiplyMatrix(WorldView, World, matrix); return true;
    case 2: {
      MultiplyMatrix(WorldViewProjection, WorldView, matrix);
      if (!MatrixBuffer->Map()) return false;
      MatrixBuffer->SetMatrix(0, WorldViewProjection, true);
      return MatrixBuffer->Unmap();
    }
    default: AssertFailed(std::string_view(), kUnit, 1161);
  }
}

bool TDX11Renderer::SetCulling(bool noCulling) {
  DX11Lock lock;
  if (!Initialized) return false;
  return MakeRasterizerState(noCulling ? plat::gpu::Cull::None : plat::gpu::Cull::Back);
}

// The string is either shader bytecode, paired with the built-in projection vertex code, or the
// UTF-8 name of a source file, paired with the vertex stage of color.glsl. No drawing state is
// made yet; that waits for the first Draw.
Ref<TDrawOperator> TDX11Renderer::CreatePixelShader(const TByteString& code, uint8_t blendMode, int32_t paramCount) {
  DX11Lock lock;
  if (!Initialized) return nullptr;
  auto s = MakeRef<TDX11Shader>(blendMode, code, paramCount);
  if (IsShaderCode(code)) {
    ShadersCodeFromBytecode(s->CodePair, code.Span(), DXVSProjection.Span());
  } else {
    const UString pixelFile = Utf8ToU(std::string_view(reinterpret_cast<const char*>(code.Data()), size_t(code.Length())));
    CompileShaders(s->CodePair, u"color.glsl", &pixelFile, "VS", "PS");
  }
  s->Created = 1;
  return s;
}

bool TDX11Renderer::SetPixelShader(TDrawOperator* shader) {
  DX11Lock lock;
  PixelShader = As<TDX11Shader>(shader);
  return true;
}

// Values are collected per index, and only setting the last index writes them to the GPU. With
// ParamCount 3, calls for 0 and 1 just store, and the call for 2 uploads all three.
bool TDX11Renderer::SetShaderParams(int32_t index, std::span<const float> values) {
  DX11Lock lock;
  if (!Initialized) return false;
  TDX11Shader* s = PixelShader;
  // With no shader set, or an index the shader does not have, the values are ignored and the call
  // still counts as done.
  if (!s || index < 0 || index >= s->ParamCount) return true;
  if (!s->Params) s->Params = MakeRef<TList>();
  // The stored item is reused, so parameters set every frame do not allocate a new one each time.
  if (auto* item = static_cast<TConstBufferItem*>(s->Params->Get(index)))
    item->SetValues(values);
  else
    s->Params->SetItem(index, MakeRef<TConstBufferItem>(values).Detach());
  if (index != s->ParamCount - 1) return true;
  // Parameters that were never set read as a zero float.
  std::vector<TDXParamType> types;
  for (int32_t i = 0; i < s->ParamCount; ++i) {
    auto* item = static_cast<TConstBufferItem*>(s->Params->Get(i));
    const size_t n = item ? item->Values.size() : 1;
    if (n < 1 || n > 4) AssertFailed(std::string_view(), kUnit, 1550);
    // The type follows from the number of floats: one gives dxpt_Float, and three give the type
    // two places after it, written by SetVector3 below.
    types.push_back(TDXParamType(dxpt_Float + (n - 1)));
  }
  // The buffer is kept while the types stay the same. Changing a parameter from two floats to four
  // alters the layout and forces a new buffer.
  if (!s->PSConstBuffer || s->PSConstBuffer->Layout.Types != types) {
    TDXParamsList layout;
    MakeParamsList(layout, types);
    s->PSConstBuffer = MakeRef<TDXConstantBuffer>(DXDevice.get(), layout);
    // The drawing state binds its constant buffers when it is made: a new buffer needs a new one.
    s->DrawingState.reset();
  }
  if (!s->PSConstBuffer->Map()) return true;
  for (int32_t i = 0; i < s->ParamCount; ++i) {
    auto* item = static_cast<TConstBufferItem*>(s->Params->Get(i));
    if (!item) continue;
    const float* v = item->Values.data();
    switch (item->Values.size()) {
      case 1: s->PSConstBuffer->SetFloat(i, v[0]); break;
      case 2: s->PSConstBuffer->SetVector2(i, v); break;
      case 3: s->PSConstBuffer->SetVector3(i, v); break;
      case 4: s->PSConstBuffer->SetVector4(i, v); break;
      default: AssertFailed(std::string_view(), kUnit, 1571);
    }
  }
  s->PSConstBuffer->Unmap();
  return true;
}

// ---- off-screen device and engine ---------------------------------------------------------------------

void TWinOffscreenDevice::SetSize(int32_t width, int32_t height) {
  const TRect rect{0, 0, width, height};
  // Nothing happens when the size is unchanged, or when an empty device is given another empty
  // size. Going from a real size to an empty one does pass through.
  if (Bounds == rect || (RectIsEmpty(Bounds) && (width < 1 || height < 1))) return;
  DumbWindow->SetBounds(rect);
  // The handle is stored before the bounds change, so code that reacts to the new bounds finds the
  // matching window.
  WindowHandle = DumbWindow->Handle;
  SetBounds(rect, {0, 0}, 0);
}

void TWinOffscreenDevice::Dispose() {
  DumbWindow.reset();
  inherited::Dispose();
}

// Tries once to create a device without a window and remembers the answer for the life of the
// process. The trial device is released as soon as the test ends.
bool DX11DeviceAvailable() {
  static const bool available = [] {
    std::shared_ptr<plat::gpu::Device> device;
    std::shared_ptr<plat::gpu::SwapChain> swap;
    return plat::gpu::CreateDeviceAndSwapChain(0, 0, 0, device, swap) == plat::gpu::kS_OK;
  }();
  return available;
}

void TDX11Engine::Dispose() {
  Factory.reset();
  inherited::Dispose();
}

// The device used for adapter questions is made on first need and kept until Dispose. This takes
// no lock, so callers must hold DX11Lock. The result may be null, and while Factory is empty each
// call tries again.
plat::gpu::Device* TDX11Engine::AdapterDevice() {
  if (!Factory) {
    std::shared_ptr<plat::gpu::SwapChain> swap;
    plat::gpu::CreateDeviceAndSwapChain(0, 0, 0, Factory, swap);
  }
  return Factory.get();
}

// The type made here is what Init looks for to switch a renderer to off-screen mode.
Ref<TRendererDevice> TDX11Engine::CreateOffscreenDevice(int32_t width, int32_t height) {
  auto device = MakeRef<TWinOffscreenDevice>();
  device->SetSize(width, height);
  return device;
}

int32_t TDX11Engine::GetMonitorForRect(const TRect& rect) {
  std::vector<TRect> monitors;
  // Position and size become edges: a display at X 1920 with a width of 1280 spans 1920 to 3200.
  // The order of the displays is kept, so the index matches the one GetMonitorInfo takes.
  for (const auto& d : plat::gpu::Displays()) monitors.push_back({d.X, d.Y, d.X + d.Width, d.Y + d.Height});
  return MonitorForRect(rect, monitors);
}

// Only the key "vendor" on adapter 0 has an answer. Zero stands for an unknown key, another
// adapter or no device alike.
uint32_t TDX11Engine::GetAdapterVendorId(const UString& key, uint32_t adapter) {
  if (!SameText(key, u"vendor") || adapter != 0) return 0;
  DX11Lock lock;
  plat::gpu::Device* d = AdapterDevice();
  return d ? d->AdapterVendorId() : 0;
}

void TDX11Engine::GetAdapterDescription(UString& text, const UString& key, uint32_t adapter) {
  // Emptied first, so no early return leaves the caller's old text in place.
  text.clear();
  if (!SameText(key, u"vendor") || adapter != 0) return;
  DX11Lock lock;
  if (plat::gpu::Device* d = AdapterDevice()) text = Utf8ToU(d->AdapterDescription());
}

bool TDX11Engine::GetMonitorInfo(TMonitorRecord& info, int32_t monitor) {
  const auto displays = plat::gpu::Displays();
  if (monitor < 0 || size_t(monitor) >= displays.size()) return false;
  const auto& d = displays[size_t(monitor)];
  info = {{d.X, d.Y, d.X + d.Width, d.Y + d.Height}, d.RefreshRate, d.ColorDepth};
  return true;
}

Ref<T3DRenderer> TDX11Engine::CreateRenderer(TDrawDevice* device, uint32_t) {
  auto r = MakeRef<TDX11Renderer>(device);
  // Init reports failure through this flag, so a renderer without a device is dropped here and the
  // caller gets null.
  if (!r->Initialized) return nullptr;
  return r;
}

bool TDX11Engine::IsAvailable() { return DX11DeviceAvailable(); }

void DX11WrapperInit() {
  // The global takes over the reference and holds it until DX11WrapperDone. This has to run before
  // the first surface is locked, since Lock uses the pool without testing it.
  SurfaceMemoryPool = MakeRef<TSurfMemoryPool>().Detach();
  Create3DEngineHook = [] { return Ref<T3DEngine>(MakeRef<TDX11Engine>()); };
  Is3DEngineAvailableHook = DX11DeviceAvailable;
}

// Call this after the last surface has been locked or unlocked, because both reach for the pool.
// Bitmaps still alive keep their own blocks.
void DX11WrapperDone() {
  TRefObject::Free(SurfaceMemoryPool);
  SurfaceMemoryPool = nullptr;
  ShaderSourceFolder.clear();
}

}  // namespace qel
