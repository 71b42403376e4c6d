// The scene owner of one drawn window and the GPU objects kept between its frames.
//
// T3DScreen holds the renderer the engine makes for a draw device, the view transformation, the
// render-target stack, the listeners told when the renderer goes, frame pacing, and the quad
// primitives (gradient, textured and feathered quads) everything above draws with. Device objects
// (textures painted from bitmaps, triangle batches, pixel shaders) register with their screen,
// drop their device resource when it asks and make it again at their next use.
//
// Threads: everything here runs on the UI thread, except that objects may be disposed on any
// thread after their screen (the object list is guarded by a lock the objects keep alive), and
// that textures (video planes, picture tiles) are made on the frame source's and the loader's
// threads too: the screen swaps its renderer under the Direct3D lock, under which they read it.
// Lock order: docs/threads.md.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "foundation/kvEventUtils.h"
#include "foundation/kvFloatTypes.h"
#include "foundation/zuThreads2.h"
#include "imaging/SysBitmap.h"
#include "render3d/Dev3DCore.h"

namespace qel {

class T3DScreen;
struct TPixelShaderEntry;

// tan(pi / 6): the depth scale of the view transformation and of the 3D helpers.
extern double FieldOfViewTan;

// The process-wide engine, made through Create3DEngineHook on first use; nil while none can be
// made (asked again next time). Belongs to the unit.
T3DEngine* Get3DEngine();

// Where drawing coordinates land on the render target.
struct TViewSettings {
  TRect Viewport;          // target pixels
  TFloatRect DrawRect;     // the drawing area in screen space
  TFloatPoint DrawSize;    // drawing units across DrawRect
  TFloatPoint Origin;
  double OffsetX = 0, OffsetY = 0;  // clip-space shift
};

// ---- device objects ------------------------------------------------------------------------------

// A GPU resource kept between frames, listed with its screen from creation to dispose.
class T3DObject : public TRefObject {
  QEL_CLASS(T3DObject, TRefObject)
  // A nil screen is an assertion failure.
  explicit T3DObject(T3DScreen* screen);

  T3DScreen* Screen = nullptr;  // not counted; nil once the screen was disposed first
  int32_t ListIndex = -1;
  Ref<TCriticalSection> ObjectLock;  // the screen's list lock, kept alive past the screen

  // Drops the device resource; the next use makes it again.
  virtual void ReleaseDeviceObject() = 0;

 protected:
  void Dispose() override;
};

// A texture whose content is painted from the CPU into every mip level.
class TCustomTexture : public T3DObject {
  QEL_CLASS(TCustomTexture, T3DObject)
  explicit TCustomTexture(T3DScreen* screen);

  Ref<T3DTexture> DeviceTexture;
  uint8_t TextureKind = 0;  // format code for CreateTexture; 1, 2, 3, 6 are render targets
  TSize Size{0, 0};
  TSize AlignedSize{0, 0};
  double InvAlignedWidth = 0, InvAlignedHeight = 0;
  uint8_t MipMapped = 0;
  double LodBias = 0;
  uint8_t MipsAllocated = 0;  // sticky: a mip chain was asked for once
  uint8_t Premultiplied = 0;
  uint8_t ContentValid = 0;
  // Set by the one who fills the texture: the next content update fills level 0 alone and leaves
  // the levels below for CompleteMips (a texture wanted on an empty screen, drawn at a size that
  // samples no level below the base).
  uint8_t BaseLevelFirst = 0;
  uint8_t MipsPending = 0;  // the device texture's levels below the base wait for their content
  uint8_t NoSmoothing = 0;
  uint8_t Opacity = 255;
  // Set before a draw: the texture lies flat at one scale along both axes on a software GPU,
  // whose anisotropic filter (an elliptical average of many samples) costs half as much again as
  // the trilinear one for a footprint that has no long axis to follow.
  uint8_t Isotropic = 0;

  void ReleaseDeviceObject() override;
  // The device texture, made and filled when missing or stale; nil while the screen cannot render.
  virtual T3DTexture* GetTexture();
  virtual void SetSize(TSize size);
  // Draws the content into level 0; premultiplied textures get a premultiplied-format bitmap.
  virtual void Paint(TSysBitmap* target) = 0;
  virtual void UpdateContent();
  virtual void Flush();

  // The levels a content update left for later, made and uploaded now.
  void CompleteMips();
  void SetMipMapped(bool flag);
  void SetPremultiplied(bool flag);
  void SetTextureKind(uint8_t kind);
  // The level's surface locked over the rectangle clamped to the aligned size.
  bool LockLevel(const TRect& rect, Ref<TBitmap>& bitmap, int32_t level);

  bool IsRenderTarget() const { return TextureKind == 1 || TextureKind == 2 || TextureKind == 3 || TextureKind == 6; }
};

// Memory to be written premultiplied: a view of borrowed rows in the premultiplied format, so
// that copies into it premultiply on the way.
class TSysBitmapPrem : public TSysBitmap {
  QEL_CLASS(TSysBitmapPrem, TSysBitmap)
  using TSysBitmap::TSysBitmap;
};

// Holder of one device object that a subclass knows how to make.
class TCustomColoringTexture : public T3DObject {
  QEL_CLASS(TCustomColoringTexture, T3DObject)
  using T3DObject::T3DObject;
  Ref<TRefObject> DeviceObject;
  void ReleaseDeviceObject() override { DeviceObject.reset(); }
  virtual void CreateDeviceObject() = 0;
};

// A pixel shader from code (our shader container, or a source file name).
class TShader : public T3DObject {
  QEL_CLASS(TShader, T3DObject)
  TShader(T3DScreen* screen, TByteString code, uint8_t blendMode, int32_t paramCount);
  // An entry of the shipped shader tables, with the blend mode and parameter count it is drawn with.
  TShader(T3DScreen* screen, const TPixelShaderEntry& entry);

  TByteString Code;
  Ref<TDrawOperator> DeviceShader;
  uint8_t BlendMode;  // 0 straight alpha, 1 premultiplied alpha, 2 replace
  int32_t ParamCount;

  void ReleaseDeviceObject() override { DeviceShader.reset(); }
};

// Triangles batched per texture set and drawn in one call.
// The screen's quad buffer holds this many triangles per upload.
constexpr int32_t kQuadBatchTriangles = 64;

class TVertexBuffer : public T3DObject {
  QEL_CLASS(TVertexBuffer, T3DObject)
  explicit TVertexBuffer(T3DScreen* screen) : T3DObject(screen) {}

  static constexpr int32_t kMaxTextures = 7;
  static constexpr int32_t kDefaultCapacity = 1024;

  Ref<T3DVertexList> VertexList;
  int32_t Capacity = 0;
  int32_t Limit = 0;
  int32_t Count = 0;
  std::vector<TCustomTexture*> Textures;  // not counted
  int32_t TextureCount = 0;
  // Capacity x 3, sized once per capacity; only the first Count x 3 belong to the open batch.
  std::vector<TVertexParams> Vertices;
  uint8_t SingleTextureMode = 1;
  uint8_t ModulateColour = 0;
  // Between SetTextures and Flush.
  bool BatchOpen = false;

  void EnsureCapacity(int32_t triangles, int32_t texCoordSets);
  // Opens a batch; needed before the first triangle after every Flush.
  void SetTextures(std::span<TCustomTexture* const> textures, int32_t count);
  // uv arrays hold one point per texture, in texture pixels.
  void AddTriangle(const T3DPoint& p0, const T3DPoint& p1, const T3DPoint& p2, std::span<const TFloatPoint> uv0,
                   std::span<const TFloatPoint> uv1, std::span<const TFloatPoint> uv2, uint32_t c0, uint32_t c1,
                   uint32_t c2, int32_t count);
  // Opens a batch of ranges, or continues the open one with a new range: the triangles added
  // after it draw with this one texture. Flush uploads all ranges' vertices at once and draws
  // each range with its own draw call (the tiles of one picture).
  void StartRange(TCustomTexture* texture);
  void Flush();
  void ReleaseDeviceObject() override;

  struct TTextureRange {
    int32_t First;            // triangle
    TCustomTexture* Texture;  // not counted
  };
  std::vector<TTextureRange> Ranges;
  // What Flush sent to the device, for the tests: vertex uploads and draw calls.
  int64_t Uploads = 0, DrawCalls = 0;

 private:
  void DrawTriangles(int32_t first, int32_t count, std::span<TCustomTexture* const> textures);
};

// ---- helpers ---------------------------------------------------------------------------------------

// The device size for n pixels: the power of two not below n, at least 32; 0 for 0 (inverse 0).
int32_t AlignedTextureSize(int32_t n, double& inverse);
void IdentityMatrix(TMatrix4& m);
// Level L+1 from level L: 2 x 2 box average when exactly half, bilinear otherwise. 32-bit ARGB.
void DownsampleLevel(TBitmap* source, TBitmap* target);
TFloatPoint ProjectToScreen(const T3DPoint& point, const T3DPoint& camera, double scale);
// The point of the plane (origin, axis A, axis B) seen at the screen point from the camera.
void ScreenPointToPlane(T3DPoint& result, const TFloatPoint& screenPoint, const T3DPoint plane[3],
                        const T3DPoint& camera, double scale);
bool PointBehindPlane(const T3DBasis& basis, const T3DPoint& camera);

// ---- the screen ------------------------------------------------------------------------------------

// Screen message: the renderer was released (parameter 0).
constexpr uint32_t kScreenRendererReleased = 1;

class TRenderTargetWrapper : public TRefObject {
  QEL_CLASS(TRenderTargetWrapper, TRefObject)
  TRenderTargetWrapper(TPoint origin, T3DSurface* surface) : Origin(origin), Surface(surface) {}
  TPoint Origin;
  T3DSurface* Surface;  // not counted
};

// Sits in the draw device's owned objects: when the device goes, the screen forgets it.
class TDeviceKilledMessenger : public TRefObject {
  QEL_CLASS(TDeviceKilledMessenger, TRefObject)
  explicit TDeviceKilledMessenger(T3DScreen* screen) : Screen(screen) {}
  T3DScreen* Screen;

 protected:
  void Dispose() override;
};

using TScreenCallback = TEventMethod<void(T3DScreen* screen, uint32_t message, uint64_t parameter)>;

// A listener on a screen's chain; the newest is told first.
class TScreenEvent : public TRefObject {
  QEL_CLASS(TScreenEvent, TRefObject)
  TScreenEvent(T3DScreen* screen, TScreenCallback callback = {});
  T3DScreen* Screen;  // nil once unlinked
  TScreenEvent* Next = nullptr;
  TScreenCallback Callback;
  virtual void Notify(uint32_t message, uint64_t parameter);

 protected:
  void Dispose() override;
};

// Plane of a feathered quad: 16 points row by row (5, 6, 9, 10 the corners, the rest a ring one
// screen pixel outside) and their texture coordinates in texture pixels.
struct TQuadGrid {
  T3DPoint Points[16];
  TFloatPoint TexCoords[16];
};

// Feathered edges.
enum : uint8_t { kEdgeLeft = 1, kEdgeTop = 2, kEdgeRight = 4, kEdgeBottom = 8 };

class T3DScreen : public TRefObject {
  QEL_CLASS(T3DScreen, TRefObject)
  T3DScreen();

  Ref<T3DRenderer> Renderer;
  TDrawDevice* DrawDevice = nullptr;  // not owned
  TRect Viewport{0, 0, 0, 0};
  double InvViewportWidth = 0, InvViewportHeight = 0;
  uint8_t FullScreenMode = 0;
  uint32_t Monitor = 0;
  uint32_t WindowHandle = 0;
  TPoint TargetOrigin{0, 0};
  Ref<TVertexBuffer> GridBuffer;
  Ref<TVertexBuffer> QuadBuffer;
  Ref<TList> TargetStack;  // TRenderTargetWrapper, owned
  // Belongs to the draw device (TDrawDevice::AddOwned); nil once the device let it go.
  TDeviceKilledMessenger* KilledMessenger = nullptr;
  TRect ViewViewport{0, 0, 0, 0};
  TFloatRect DrawRect{0, 0, 0, 0};
  TFloatPoint DrawSize;
  TFloatPoint Origin;
  double CenterX = 0, CenterY = 0;
  double ScaleX = 1, ScaleY = 1;
  double InvScaleX = 1, InvScaleY = 1;
  double OffsetX = 0, OffsetY = 0;
  uint8_t SceneActive = 0;
  TScreenEvent* EventChain = nullptr;  // not owned
  int32_t DrawNesting = 0;
  uint32_t MinFrameInterval = 15;
  uint32_t LastPresentTime = 0;
  // Mode 7, 5, 1 premultiplied; 7, 5, 1 straight; 6.
  Ref<TShader> ShaderCache[7];
  // Read by the loader thread when it recycles tiles.
  std::atomic<int32_t> FrameCount{0};
  Ref<TList> Objects;  // T3DObject, not counted: each removes itself
  Ref<TCriticalSection> ObjectsLock;
  // How pacing waits; tests put a fake clock's advance here.
  void (*PacingSleep)(uint32_t ms);

  void SetDrawDevice(TDrawDevice* device);
  void BeginDraw();
  // True while nested passes remain; the outermost gives the scene's end (and present) result.
  bool EndDraw(bool present);
  bool PresentFrame(const TRect& rect, intptr_t arg, int32_t vsync);
  bool CanRender() const;
  void Clear(uint32_t colour, bool withDepth);
  void ClearRect(uint32_t colour, const TRect& rect);
  void GetViewSettings(TViewSettings& s) const;
  void SetViewSettings(const TViewSettings& s);
  // A nil texture pops.
  void SetRenderTarget(TCustomTexture* texture, int32_t originX, int32_t originY, bool flag);
  void SetRenderTargets(std::span<T3DSurface* const> surfaces, int32_t count);
  void GetRenderTargetRect(TRect& rect);
  void ReleaseRenderer();
  void ReleaseDeviceObjects();
  void CreateRenderer();
  void CheckDevice();

  // Quads. Points p0 top-left, p1 top-right, p2 bottom-left, p3 bottom-right.
  void DrawGradientQuad(const T3DPoint& p0, const T3DPoint& p1, const T3DPoint& p2, const T3DPoint& p3, uint32_t c0,
                        uint32_t c1, uint32_t c2, uint32_t c3);
  // Colours for bottom-left, top-left, bottom-right, top-right.
  void DrawColoredQuad(std::span<TCustomTexture* const> textures, int32_t count, const T3DPoint& origin,
                       const TFloatPoint& rectOrigin, const T3DPoint& axisA, const T3DPoint& axisB,
                       std::span<const TFloatRect> texRects, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3);
  void DrawTextureOpacity(TCustomTexture* texture, const T3DPoint& origin, const TFloatPoint& rectOrigin,
                          const T3DPoint& axisA, const T3DPoint& axisB, const TFloatRect& rect);
  void BuildQuadGrid(TQuadGrid& grid, const T3DBasis& basis, const TFloatPoint& rectOrigin, const T3DPoint& camera,
                     const TFloatRect& rect, uint8_t edges);
  void DrawQuadGrid(std::span<TCustomTexture* const> textures, int32_t count, const TQuadGrid& grid, uint32_t c5,
                    uint32_t c6, uint32_t c9, uint32_t c10, uint8_t edges);
  // The batch shader of a mode (1, 5, 6, 7); nil for another mode.
  TShader* GetGeneratedShader(int32_t mode, std::span<T3DTexture* const> textures, int32_t count);

 protected:
  void Dispose() override;

 private:
  // Full screen: the monitor the device overlaps most; otherwise the device's bounds.
  TRect WantedViewport(TDrawDevice* device) const;
  void PushTarget(TPoint origin, T3DSurface* surface);
  void Notify(uint32_t message, uint64_t parameter);
};

// The least time between presents at a refresh rate: 15 ms up to 60 Hz (and when none is known),
// otherwise 1000 / rate - 1, at least 1.
uint32_t MinFrameIntervalForRate(int32_t rate);
// The monitor bounds that overlap the rectangle most; the first on a tie.
TRect LargestOverlapMonitorRect(const TRect& rect);

void Dev3DApp2Init();
void Dev3DApp2Done();

}  // namespace qel
