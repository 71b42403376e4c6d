// The platform-neutral 3D layer: the engine that makes renderers and off-screen devices, the
// renderer, textures and their surfaces, vertex lists, draw operators (pixel shaders) and the draw
// device that ties renderers to a window, with the two hooks through which the engine is found.
//
// Threads: the UI thread makes every call; the implementation serialises itself with the
// Direct3D lock. The layer itself holds no lock.
#pragma once

#include <cstdint>
#include <span>

#include "foundation/SysObj.h"
#include "foundation/kvByteString.h"
#include "foundation/kvFloatTypes.h"
#include "foundation/kvLists.h"
#include "imaging/kvBitmap.h"

namespace qel {

// A window as the 3D layer sees it: an opaque 64-bit value, compared whole; 0 is none.
using T3DWindowHandle = uint64_t;

using TMatrix4 = float[4][4];  // row by row; points are row vectors, v x M

struct TVertexParams {
  float X, Y, Z;
  float TexCoord[4];
  float TexCoords2to7[6][4];  // filled by the vertex buffer of device objects; no shader reads them
  uint32_t Color;             // ARGB
};

struct TMonitorRecord {
  TRect Bounds;
  int32_t RefreshRate;
  int32_t ColorDepth;
};

struct TSize {
  int32_t Width, Height;
  bool operator==(const TSize&) const = default;
};

class T3DRenderer;
class TDrawDevice;
class TRendererDevice;

class T3DSurface : public TRefObject {
  QEL_CLASS(T3DSurface, TRefObject)
  virtual bool ReadPixels(TBitmap* target) = 0;
  virtual TSize GetSize() = 0;
  virtual TPixelFormat* GetPixelFormat() = 0;
  // A CPU bitmap of the rectangle's size to write into, or nil.
  virtual Ref<TBitmap> Lock(const TRect& rect, bool flag) = 0;
  // Uploads and frees the bitmap from Lock, which becomes nil.
  virtual bool Unlock(Ref<TBitmap>& bitmap) = 0;
  // Uploads rows of the surface's pixel format from memory it does not own into the rectangle
  // (the part of it that lies on the surface), reading them only during the call: no copy of the
  // surface's own in between. False when nothing took them.
  virtual bool Write(const TRect& rect, const void* data, int32_t pitch) {
    (void)rect, (void)data, (void)pitch;
    return false;
  }
};

class TVolumeSurface : public T3DSurface {
  QEL_CLASS(TVolumeSurface, T3DSurface)
  virtual Ref<TBitmap> LockBox(int32_t index, int32_t left, int32_t top, int32_t front, int32_t right, int32_t bottom,
                               int32_t back) = 0;
  virtual bool UnlockBox(int32_t index, Ref<TBitmap>& bitmap) = 0;
};

class T3DTexture : public TRefObject {
  QEL_CLASS(T3DTexture, TRefObject)
  uint8_t Format = 0;
  uint8_t Premultiplied = 0;

  // Owned by the texture.
  virtual T3DSurface* GetSurface(int32_t level) = 0;
  virtual void EnsureResources() = 0;
  virtual int32_t GetLevelCount() = 0;
  virtual void SetAddressMode(uint8_t u, uint8_t v) = 0;
  virtual void GetAddressMode(uint8_t& u, uint8_t& v) = 0;
  virtual void SetFilter(uint8_t filter) = 0;
  virtual void GetFilter(uint8_t& filter) = 0;
  virtual void SetAnisotropic(bool on) = 0;
  virtual void SetLodBias(float bias) = 0;
  // Draws sample the first count levels alone; the others hold no content yet.
  virtual void SetSampledLevels(int32_t count) = 0;
};

class T3DVertexList : public TRefObject {
  QEL_CLASS(T3DVertexList, TRefObject)
  virtual bool SetPrimitives(int32_t startIndex, int32_t triangleCount, int32_t kind) = 0;
  virtual bool SetVertices(int32_t bufferStart, std::span<const TVertexParams> vertices, int32_t first,
                           int32_t count) = 0;
};

// A pixel shader with its settings. BlendMode: 0 straight alpha, 1 premultiplied alpha, 2 replace.
class TDrawOperator : public TRefObject {
  QEL_CLASS(TDrawOperator, TRefObject)
  TDrawOperator(uint8_t blendMode, TByteString code, int32_t paramCount)
      : BlendMode(blendMode), Code(std::move(code)), ParamCount(paramCount) {}
  uint8_t BlendMode;
  TByteString Code;
  int32_t ParamCount;
  uint8_t Created = 0;
};

class T3DRenderer : public TRefObject {
  QEL_CLASS(T3DRenderer, TRefObject)
  // Registers with the device.
  explicit T3DRenderer(TDrawDevice* device);

  TDrawDevice* Device = nullptr;  // not owned; nil once the device is gone
  uint8_t State = 0;

  virtual bool IsReady() { return true; }
  // What the renderer's device names its GPU or driver; empty where it cannot tell.
  virtual UString AdapterName() { return {}; }
  virtual void Resize() = 0;
  virtual bool BeginScene() = 0;
  virtual bool EndScene() = 0;
  virtual bool Present(const TRect& sourceRect, intptr_t sourceArg, const TRect& targetRect, intptr_t targetArg,
                       int32_t sync) = 0;
  virtual bool Clear(std::span<const TRect> rects, int32_t count, uint32_t color) = 0;
  virtual bool IsDeviceLost() = 0;
  virtual bool SetRenderTarget(T3DSurface* surface, bool flag) = 0;
  virtual bool SetRenderTargets(std::span<T3DSurface* const> surfaces, int32_t count) = 0;
  virtual T3DSurface* GetRenderTarget() = 0;
  virtual bool GetDefaultRenderTarget(T3DSurface*& surface) = 0;
  virtual bool SetViewport(const TRect& rect, float minDepth, float maxDepth) = 0;
  virtual bool Draw(std::span<T3DTexture* const> textures, int32_t count, T3DVertexList* vertices,
                    TDrawOperator* shader) = 0;
  virtual bool SetTexture(int32_t stage, T3DTexture* texture) = 0;
  virtual Ref<T3DTexture> CreateTexture(uint8_t format, TSize size, TSize allocSize, bool mipmaps) = 0;
  virtual Ref<T3DTexture> CreateVolumeTexture(int32_t width, int32_t height, int32_t depth) = 0;
  virtual Ref<T3DVertexList> CreateVertexList(int32_t a, uint8_t b, int32_t c) = 0;
  virtual bool CopyRects(T3DSurface* source, T3DSurface* dest, std::span<const TRect> sourceRects,
                         std::span<const TRect> destRects, int32_t count) = 0;
  virtual bool SetTransform(uint8_t kind, const TMatrix4& matrix) = 0;
  virtual bool SetCulling(bool noCulling) = 0;
  virtual TFloatPoint GetPixelCenterOffset() = 0;
  virtual Ref<TDrawOperator> CreatePixelShader(const TByteString& code, uint8_t blendMode, int32_t paramCount) = 0;
  virtual bool SetPixelShader(TDrawOperator* shader) = 0;
  virtual bool SetShaderParams(int32_t index, std::span<const float> values) = 0;

 protected:
  void Dispose() override;
};

class TDrawDevice : public TRefObject {
  QEL_CLASS(TDrawDevice, TRefObject)
  explicit TDrawDevice(T3DWindowHandle windowHandle);

  Ref<TList> Renderers;  // entries not owned
  uint8_t FullScreen = 0;
  TRect Bounds{0, 0, 0, 0};
  TPoint Origin{0, 0};
  T3DWindowHandle WindowHandle = 0;

  // Stores what changed and resizes every attached renderer, in list order.
  virtual void SetBounds(const TRect& rect, TPoint origin, uint8_t fullScreen);
  virtual bool IsUsable() { return true; }
  void GetScreenRect(TRect& rect) const;

  // The device keeps the object until it goes itself, or until the object is taken back.
  void AddOwned(Ref<TRefObject> obj);
  // Hands the device's reference back to the caller; nil when the device does not hold obj.
  Ref<TRefObject> TakeOwned(TRefObject* obj);

 protected:
  void Dispose() override;

 private:
  Ref<TList> ownedObjects_;  // entries owned
};

class TRendererDevice : public TDrawDevice {
  QEL_CLASS(TRendererDevice, TDrawDevice)
  using TDrawDevice::TDrawDevice;
  virtual void SetSize(int32_t width, int32_t height) = 0;
};

class T3DEngine : public TRefObject {
  QEL_CLASS(T3DEngine, TRefObject)
  virtual Ref<TRendererDevice> CreateOffscreenDevice(int32_t width, int32_t height) = 0;
  virtual int32_t GetMonitorForRect(const TRect& rect) = 0;
  virtual uint32_t GetAdapterVendorId(const UString& key, uint32_t adapter) = 0;
  virtual void GetAdapterDescription(UString& text, const UString& key, uint32_t adapter) = 0;
  virtual bool GetMonitorInfo(TMonitorRecord& info, int32_t monitor) = 0;
  // Nil when no renderer can be made for the device.
  virtual Ref<T3DRenderer> CreateRenderer(TDrawDevice* device, uint32_t monitor) = 0;
  virtual bool IsAvailable() { return true; }
  virtual uint8_t GetEngineKind(uint32_t monitor) = 0;
  virtual bool CanUsePixelShaders(uint32_t monitor) = 0;
};

using TIs3DEngineAvailableProc = bool (*)();
using TCreate3DEngineProc = Ref<T3DEngine> (*)();
// Set by the engine's unit start, before other threads run.
extern TIs3DEngineAvailableProc Is3DEngineAvailableHook;
extern TCreate3DEngineProc Create3DEngineHook;

// The monitor whose bounds hold the largest part of the rectangle; the first of equal ones; 0
// when none overlaps.
int32_t MonitorForRect(const TRect& rect, std::span<const TRect> monitors);

}  // namespace qel
