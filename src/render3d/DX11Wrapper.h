// The Direct3D 11 implementation of the 3D layer over the GPU stand-in: the engine, the off-screen
// device, the renderer, textures with their surfaces, vertex lists, shader objects, the memory
// pool of surface locks and the holder of shader parameter values.
//
// Threads: the UI thread drives the renderer. Textures may be made and filled on other threads
// (the slide loader, the video thread): every operation that touches the device holds the
// Direct3D lock, and the device gives each such thread a context of its own.
#pragma once

#include <memory>
#include <vector>

#include "render3d/DX11Shader.h"
#include "render3d/Dev3DCore.h"
#include "render3d/winDumbWindow.h"

namespace qel {

class TDX11Renderer;
class TDX11Texture;

class TPoolItem : public TRefObject {
  QEL_CLASS(TPoolItem, TRefObject)
  std::vector<uint8_t> Data;
  // Where the locked rectangle lies on its level, so that the upload lands there.
  int32_t LockLeft = 0, LockTop = 0;
};

// Blocks for surface locks, reused instead of allocated per upload. Used only under the lock.
class TSurfMemoryPool : public TRefObject {
  QEL_CLASS(TSurfMemoryPool, TRefObject)
  TSurfMemoryPool();
  Ref<TList> FreeItems;  // owned with its entries
  // An item whose Data holds exactly size bytes; one reference for the caller.
  Ref<TPoolItem> Acquire(size_t size);
  void Recycle(Ref<TPoolItem> item);

 protected:
  void Dispose() override;
};
extern TSurfMemoryPool* SurfaceMemoryPool;

class TConstBufferItem : public TRefObject {
  QEL_CLASS(TConstBufferItem, TRefObject)
  explicit TConstBufferItem(std::span<const float> values) : Values(values.begin(), values.end()) {}
  void SetValues(std::span<const float> values) { Values.assign(values.begin(), values.end()); }
  std::vector<float> Values;
};

class TDX11Surface : public T3DSurface {
  QEL_CLASS(TDX11Surface, T3DSurface)
  explicit TDX11Surface(int32_t level) : Level(level) {}
  int32_t Level;
  TDX11Texture* Texture = nullptr;  // not owned; nil for the back buffer

  bool ReadPixels(TBitmap* target) override;
  TSize GetSize() override;
  TPixelFormat* GetPixelFormat() override;
  Ref<TBitmap> Lock(const TRect& rect, bool flag) override;
  bool Unlock(Ref<TBitmap>& bitmap) override;
  bool Write(const TRect& rect, const void* data, int32_t pitch) override;

 protected:
  virtual TDX11Renderer* OwnRenderer();

 private:
  // The rows at data into the rectangle's part on the level; false without a live renderer.
  bool Upload(const TRect& rect, const uint8_t* data, int32_t pitch);
};

// The renderer's back buffer (for an off-screen device, its off-screen texture).
class T3DSurfaceRT : public TDX11Surface {
  QEL_CLASS(T3DSurfaceRT, TDX11Surface)
  T3DSurfaceRT(int32_t level, TDX11Renderer* renderer) : TDX11Surface(level), Renderer(renderer) {}
  TDX11Renderer* Renderer;  // not owned

 protected:
  TDX11Renderer* OwnRenderer() override { return Renderer; }
};

class TDX11VolumeSurface : public TVolumeSurface {
  QEL_CLASS(TDX11VolumeSurface, TVolumeSurface)
  TDX11Texture* Texture = nullptr;  // not owned
  std::vector<uint8_t> BoxData;
  int32_t BoxWidth = 0, BoxHeight = 0, BoxDepth = 0;
  int32_t BoxLeft = 0, BoxTop = 0, BoxFront = 0;

  bool ReadPixels(TBitmap*) override { return false; }
  TSize GetSize() override { return {0, 0}; }
  TPixelFormat* GetPixelFormat() override { return pfA8R8G8B8; }
  Ref<TBitmap> Lock(const TRect&, bool) override { return nullptr; }
  bool Unlock(Ref<TBitmap>&) override { return false; }
  Ref<TBitmap> LockBox(int32_t index, int32_t left, int32_t top, int32_t front, int32_t right, int32_t bottom,
                       int32_t back) override;
  bool UnlockBox(int32_t index, Ref<TBitmap>& bitmap) override;
};

class TDX11Texture : public T3DTexture {
  QEL_CLASS(TDX11Texture, T3DTexture)
  TDX11Texture(TDX11Renderer* renderer, int32_t width, int32_t height, int32_t depth, uint8_t format, bool mipmaps);

  Ref<TList> Surfaces;               // owned with its entries
  TDX11Renderer* Renderer = nullptr;  // not owned; nil after the renderer was disposed
  TSize Size{0, 0};                  // width, height x depth
  int32_t Width = 0, Height = 0, Depth = 1;
  std::shared_ptr<plat::gpu::Texture> Texture2D, Texture3D;
  std::shared_ptr<plat::gpu::ShaderResourceView> ShaderView;
  std::shared_ptr<plat::gpu::RenderTargetView> TargetView;
  uint8_t AddressU = 0, AddressV = 0, Filter = 0, Mipmaps = 0, Anisotropic = 0;
  float LodBias = 0;

  T3DSurface* GetSurface(int32_t level) override;
  void EnsureResources() override;
  int32_t GetLevelCount() override;
  void SetSampledLevels(int32_t count) override;
  void SetAddressMode(uint8_t u, uint8_t v) override { AddressU = u, AddressV = v; }
  void GetAddressMode(uint8_t& u, uint8_t& v) override { u = AddressU, v = AddressV; }
  void SetFilter(uint8_t f) override { Filter = f; }
  void GetFilter(uint8_t& f) override { f = Filter; }
  void SetAnisotropic(bool on) override { Anisotropic = on; }
  void SetLodBias(float bias) override { LodBias = bias; }

  void ReleaseResources();
  bool IsRenderTargetFormat() const { return Format == 1 || Format == 2 || Format == 3 || Format == 6; }
  // The renderer when it can reach the device; nil otherwise.
  TDX11Renderer* LiveRenderer() const;
  // A new shader view over the texture; whether one could be made.
  bool RemakeShaderView();

 protected:
  void Dispose() override;
};

class TDX11VertexList : public T3DVertexList {
  QEL_CLASS(TDX11VertexList, T3DVertexList)
  explicit TDX11VertexList(TDX11Renderer* renderer) : Renderer(renderer) {}
  int32_t StartIndex = 0;
  TDX11Renderer* Renderer;  // not owned
  Ref<TDXVertexList> VertexBuffer;
  Ref<TDXIndexList> IndexBuffer;
  int32_t IndexCount = 0;

  bool SetPrimitives(int32_t startIndex, int32_t triangleCount, int32_t kind) override;
  bool SetVertices(int32_t bufferStart, std::span<const TVertexParams> vertices, int32_t first, int32_t count) override;

 protected:
  void Dispose() override;
};

class TDX11Shader : public TDrawOperator {
  QEL_CLASS(TDX11Shader, TDrawOperator)
  using TDrawOperator::TDrawOperator;
  Ref<TList> Params;  // TConstBufferItem by index, owned; made on first use
  TDXParamsList VertexLayout;
  TDXParamsList VSConstLayout;
  Ref<TDXConstantBuffer> PSConstBuffer;
  TShadersCode CodePair;
  Ref<TDXDrawingState> DrawingState;

 protected:
  void Dispose() override;
};

class TDX11Renderer : public T3DRenderer {
  QEL_CLASS(TDX11Renderer, T3DRenderer)
  // A nil device is an assertion failure. Init runs at once; see Initialized.
  explicit TDX11Renderer(TDrawDevice* device);

  uint8_t Initialized = 0;
  uint8_t Offscreen = 0;
  T3DWindowHandle Window = 0;  // the window the swap chain was made on
  TRect Viewport{0, 0, 0, 0};
  Ref<TDXConstantBuffer> ViewportBuffer;
  T3DSurface* RenderTarget0 = nullptr;  // not owned
  T3DSurface* RenderTarget1 = nullptr;  // not owned
  Ref<T3DSurfaceRT> BackBufferSurface;
  float World[4][4], WorldView[4][4], WorldViewProjection[4][4];
  plat::gpu::Viewport D3DViewport{};
  Ref<TDXConstantBuffer> MatrixBuffer;
  std::shared_ptr<plat::gpu::SwapChain> SwapChain;
  Ref<TDX11Texture> OffscreenTexture, ReadbackTexture, CopyTexture;
  std::shared_ptr<plat::gpu::RenderTargetView> BackBufferView;
  std::shared_ptr<plat::gpu::RasterizerState> RasterizerState;
  Ref<TDXDevice2> DXDevice;
  Ref<TDX11VertexList> FillVertices, QuadVertices;
  Ref<TDX11Shader> FillShader, QuadShader;
  // The blend, sampler and view settings of the draw in progress, kept between draws so that
  // unchanged states are not looked up again; made on the first draw, gone with the device.
  Ref<TDXPixelShaderParams> DrawParams;
  Ref<TList> Textures;  // every live texture of this renderer, not owned
  TDX11Shader* PixelShader = nullptr;  // not owned
  std::vector<std::shared_ptr<plat::gpu::RenderTargetView>> TargetViews;

  HRESULT Init(T3DWindowHandle window, int32_t width, int32_t height);
  HRESULT ReleaseDevice();
  void GetDeviceRect(TRect& rect);

  void Resize() override;
  bool BeginScene() override;
  bool EndScene() override;
  bool Present(const TRect& sourceRect, intptr_t sourceArg, const TRect& targetRect, intptr_t targetArg,
               int32_t sync) override;
  bool Clear(std::span<const TRect> rects, int32_t count, uint32_t color) override;
  // True once the device was lost or reset, or the device now shows another window: the owner
  // then makes a new renderer.
  bool IsDeviceLost() override;
  UString AdapterName() override;
  bool IsReady() override { return Initialized != 0; }
  bool SetRenderTarget(T3DSurface* surface, bool flag) override;
  bool SetRenderTargets(std::span<T3DSurface* const> surfaces, int32_t count) override;
  T3DSurface* GetRenderTarget() override { return RenderTarget0; }
  bool GetDefaultRenderTarget(T3DSurface*& surface) override;
  bool SetViewport(const TRect& rect, float minDepth, float maxDepth) override;
  bool Draw(std::span<T3DTexture* const> textures, int32_t count, T3DVertexList* vertices, TDrawOperator* shader) override;
  bool SetTexture(int32_t stage, T3DTexture* texture) override;
  Ref<T3DTexture> CreateTexture(uint8_t format, TSize size, TSize allocSize, bool mipmaps) override;
  Ref<T3DTexture> CreateVolumeTexture(int32_t width, int32_t height, int32_t depth) override;
  Ref<T3DVertexList> CreateVertexList(int32_t a, uint8_t b, int32_t c) override;
  // A framebuffer copy of each source rectangle into its destination rectangle (stretched when
  // the sizes differ); false when either surface has no texture on this device.
  bool CopyRects(T3DSurface* source, T3DSurface* dest, std::span<const TRect> sourceRects,
                 std::span<const TRect> destRects, int32_t count) override;
  // The device texture behind a surface of this renderer (the back buffer's included), or nil.
  std::shared_ptr<plat::gpu::Texture> SurfaceTexture(T3DSurface* surface);
  bool SetTransform(uint8_t kind, const TMatrix4& matrix) override;
  bool SetCulling(bool noCulling) override;
  TFloatPoint GetPixelCenterOffset() override { return {0, 0}; }
  Ref<TDrawOperator> CreatePixelShader(const TByteString& code, uint8_t blendMode, int32_t paramCount) override;
  bool SetPixelShader(TDrawOperator* shader) override;
  bool SetShaderParams(int32_t index, std::span<const float> values) override;

  // The texture's own type, made by this renderer.
  Ref<TDX11Texture> NewTexture(uint8_t format, int32_t width, int32_t height, bool mipmaps);

 protected:
  void Dispose() override;

 private:
  bool MakeRasterizerState(plat::gpu::Cull cull);
  void BindDefaultTarget();
  std::shared_ptr<plat::gpu::RenderTargetView> DefaultTargetView();
};

class TWinOffscreenDevice : public TRendererDevice {
  QEL_CLASS(TWinOffscreenDevice, TRendererDevice)
  TWinOffscreenDevice() : TRendererDevice(0), DumbWindow(MakeRef<TDumbWindow>()) {}
  Ref<TDumbWindow> DumbWindow;
  void SetSize(int32_t width, int32_t height) override;

 protected:
  void Dispose() override;
};

class TDX11Engine : public T3DEngine {
  QEL_CLASS(TDX11Engine, T3DEngine)
  Ref<TRendererDevice> CreateOffscreenDevice(int32_t width, int32_t height) override;
  int32_t GetMonitorForRect(const TRect& rect) override;
  uint32_t GetAdapterVendorId(const UString& key, uint32_t adapter) override;
  void GetAdapterDescription(UString& text, const UString& key, uint32_t adapter) override;
  bool GetMonitorInfo(TMonitorRecord& info, int32_t monitor) override;
  Ref<T3DRenderer> CreateRenderer(TDrawDevice* device, uint32_t monitor) override;
  bool IsAvailable() override;
  uint8_t GetEngineKind(uint32_t) override { return 2; }
  bool CanUsePixelShaders(uint32_t) override { return true; }

 protected:
  void Dispose() override;

 private:
  std::shared_ptr<plat::gpu::Device> Factory;  // made on the first adapter question
  plat::gpu::Device* AdapterDevice();
};

// Whether a GPU device can be had: probed once by making one.
bool DX11DeviceAvailable();

extern int32_t SwapChainBufferCount;

void DX11WrapperInit();
void DX11WrapperDone();

}  // namespace qel
