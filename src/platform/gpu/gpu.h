// A Direct3D-11-shaped GPU device over OpenGL 3.3 core: device, immediate context, 2D and 3D
// textures, views, dynamic buffers, blend/sampler/rasterizer states, shaders, input layouts and a
// swap chain. Windows are SDL windows with a GL context of their own; devices without a window
// (the hidden window of an off-screen device, the availability probe) use EGL without a surface.
//
// Conventions kept so that the renderer above can think in Direct3D terms:
// - Every target is stored with row 0 at the top: vertex shaders are wrapped so that clip-space y
//   is negated and Direct3D's 0..1 depth becomes GL's -1..1; a swap chain's back buffer is a
//   texture of its own, flipped onto the window only by Present.
// - Shader "bytecode" is our container: kShaderMagic, a stage byte ('V' or 'P'), the count n of a
//   map from texture slot to sampler slot, n map bytes, then GLSL 3.30 source without a #version
//   line. Uniform blocks "VSConst0".."VSConst3" and "PSConst0".."PSConst3" take the constant
//   buffers of the two stages; "tex0".."tex7" are the texture slots; vertex inputs are named by
//   their semantics ("POSITION", "TEXCOORD", "COLOR", ...).
// - Results are HRESULT values: a GL error or a failed allocation becomes E_INVALIDARG or
//   E_OUTOFMEMORY.
//
// Threads: the thread that made a device is its UI thread; any other thread that calls into the
// device gets a GL context of its own, shared with the UI thread's, made current on demand (a
// window's device keeps a few ready, made again by the UI thread as threads take them; a thread
// that finds none fails its calls until one is free, and what it releases meanwhile is deleted
// by the UI thread). Uploads made on such a thread are fenced; the UI thread waits for the fence
// before it draws with the texture. Callers serialise device use with their own lock (the
// renderer's Direct3D lock); the device adds locks only where its own bookkeeping crosses threads.
// Lock order: docs/threads.md.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat::gpu {

using HRESULT = int32_t;
constexpr HRESULT kS_OK = 0;
constexpr HRESULT kE_FAIL = static_cast<int32_t>(0x80004005u);
constexpr HRESULT kE_INVALIDARG = static_cast<int32_t>(0x80070057u);
constexpr HRESULT kE_OUTOFMEMORY = static_cast<int32_t>(0x8007000Eu);
constexpr HRESULT kE_NOTIMPL = static_cast<int32_t>(0x80004001u);
constexpr HRESULT kDeviceRemoved = static_cast<int32_t>(0x887A0005u);
constexpr HRESULT kDeviceReset = static_cast<int32_t>(0x887A0007u);

constexpr char kShaderMagic[4] = {'Q', 'E', 'L', 'G'};

// ---- windows ------------------------------------------------------------------------------------

// An opaque window value; 0 is no window. Handles are never reused within a process, so a new
// window never compares equal to a destroyed one.
using WindowHandle = uint64_t;

// The handle of an SDL window (SDL_Window*) that the caller made with GL support; the same window
// always gives the same handle until ForgetWindow.
WindowHandle HandleOfSdlWindow(void* sdlWindow);
void ForgetWindow(WindowHandle window);
// A window that is never shown: devices on it render off-screen.
WindowHandle CreateHiddenWindow();
void SetHiddenWindowBounds(WindowHandle window, int x, int y, int width, int height);
void DestroyHiddenWindow(WindowHandle window);
// An SDL window with GL support, shown, for tests and tools; nil on failure. Forms make their own.
void* CreateSdlGlWindow(const char* title, int width, int height);
void DestroySdlGlWindow(void* sdlWindow);

// Lets go of the GL contexts the calling thread made current and of SDL's state for it. A worker
// calls it when its work is done: its thread may still be ending when the process does, and what
// it holds would then outlive everything that could free it.
void ReleaseThreadContexts();

// ---- descriptions ---------------------------------------------------------------------------------

enum class Format : uint8_t { Unknown, B8G8R8A8, R8, B5G6R5, R16G16B16A16, R32Float, R32G32Float, R32G32B32Float, R32G32B32A32Float, R16UInt, R8G8B8A8 };
enum class Usage : uint8_t { Default, Dynamic, Staging };
enum BindFlags : uint32_t { kBindVertexBuffer = 1, kBindIndexBuffer = 2, kBindConstantBuffer = 4, kBindShaderResource = 8, kBindRenderTarget = 32 };

struct TextureDesc {
  int Width = 0, Height = 0, Depth = 1;  // Depth > 1 or Volume: a 3D texture
  int MipLevels = 1;                     // 0: the full chain
  Format Fmt = Format::B8G8R8A8;
  Usage Use = Usage::Default;
  uint32_t Bind = kBindShaderResource;
  bool Volume = false;
};

struct BufferDesc {
  uint32_t ByteWidth = 0;
  Usage Use = Usage::Dynamic;
  uint32_t Bind = 0;
};

enum class Blend : uint8_t { Zero, One, SrcAlpha, InvSrcAlpha };
struct BlendDesc {
  bool Enable = false;
  Blend SrcColor = Blend::One, DestColor = Blend::Zero, SrcAlpha = Blend::One, DestAlpha = Blend::Zero;
  uint8_t WriteMask = 0xF;
  bool operator==(const BlendDesc&) const = default;
};

enum class Filter : uint8_t { Point, Linear, Anisotropic };
enum class Address : uint8_t { Wrap, Clamp, Mirror };
struct SamplerDesc {
  Filter Filt = Filter::Point;
  Address U = Address::Wrap, V = Address::Wrap, W = Address::Wrap;
  float LodBias = 0, MinLod = -999, MaxLod = 999;
  int MaxAnisotropy = 1;
  bool operator==(const SamplerDesc&) const = default;
};

enum class Cull : uint8_t { None, Front, Back };
struct RasterizerDesc {
  Cull CullMode = Cull::None;
  bool FrontCounterClockwise = false;
  bool DepthClip = true, Scissor = false, Multisample = false, AntialiasedLines = false;
  bool operator==(const RasterizerDesc&) const = default;
};

struct InputElement {
  std::string Semantic;
  Format Fmt;
  uint32_t Offset;
};

struct Viewport {
  float X, Y, Width, Height, MinDepth, MaxDepth;
};

struct Box {
  int Left, Top, Front, Right, Bottom, Back;
};

// ---- objects --------------------------------------------------------------------------------------

struct Core;  // one share group: the UI thread's context and the worker contexts

class Texture;
class Buffer;

class Resource {
 public:
  virtual ~Resource();
  // Map and Unmap come for every draw's vertices: a virtual call instead of a dynamic cast.
  virtual Buffer* AsBuffer() { return nullptr; }
  virtual Texture* AsTexture() { return nullptr; }
  std::shared_ptr<Core> Owner;
  unsigned Name = 0;  // the GL object
};

class Texture : public Resource {
 public:
  ~Texture() override;
  Texture* AsTexture() override { return this; }
  TextureDesc Desc;
  int Levels = 1;
  std::vector<uint8_t> Staging;  // staging textures live in memory, rows top first, 4 bytes a pixel
  int StagingPitch = 0;
  void* Fence = nullptr;  // an upload from another context not yet waited for
  unsigned ReadFbo = 0;   // the UI context's framebuffer for copying out of this texture
};

class Buffer : public Resource {
 public:
  ~Buffer() override;
  Buffer* AsBuffer() override { return this; }
  BufferDesc Desc;
  std::vector<uint8_t> Shadow;  // what Map hands out; Unmap uploads it
  bool Mapped = false;
};

class ShaderResourceView {
 public:
  std::shared_ptr<Texture> Tex;
};

class RenderTargetView {
 public:
  ~RenderTargetView();
  std::shared_ptr<Texture> Tex;
  unsigned Fbo = 0;  // made in the UI context on first bind
};

struct BlendState { BlendDesc Desc; };
// Kept by the device for its life, which ends them.
struct SamplerState {
  SamplerDesc Desc;
  unsigned Name = 0;
  unsigned SingleLevelName = 0;  // the same without mip filtering, for textures of one level
};
struct RasterizerState { RasterizerDesc Desc; };

class Shader : public Resource {
 public:
  ~Shader() override;
  char Stage = 0;
  std::vector<uint8_t> SamplerMap;
  uint64_t Id = 0;
};
using VertexShader = Shader;
using PixelShader = Shader;

struct InputLayout {
  std::vector<InputElement> Elements;
};

// ---- device and context ---------------------------------------------------------------------------

class Context;

class Device {
 public:
  explicit Device(std::shared_ptr<Core> core);
  ~Device();

  HRESULT CreateTexture(const TextureDesc& desc, std::shared_ptr<Texture>& out);
  HRESULT CreateShaderResourceView(const std::shared_ptr<Texture>& tex, std::shared_ptr<ShaderResourceView>& out);
  HRESULT CreateRenderTargetView(const std::shared_ptr<Texture>& tex, std::shared_ptr<RenderTargetView>& out);
  HRESULT CreateBuffer(const BufferDesc& desc, std::shared_ptr<Buffer>& out);
  // Equal descriptions give the same state object, as Direct3D does.
  HRESULT CreateBlendState(const BlendDesc& desc, std::shared_ptr<BlendState>& out);
  HRESULT CreateSamplerState(const SamplerDesc& desc, std::shared_ptr<SamplerState>& out);
  HRESULT CreateRasterizerState(const RasterizerDesc& desc, std::shared_ptr<RasterizerState>& out);
  // The code is our container of the right stage; a GLSL compile error is E_INVALIDARG (and the
  // compiler's message goes to LastShaderLog).
  HRESULT CreateVertexShader(const uint8_t* code, size_t size, std::shared_ptr<VertexShader>& out);
  HRESULT CreatePixelShader(const uint8_t* code, size_t size, std::shared_ptr<PixelShader>& out);
  HRESULT CreateInputLayout(const std::vector<InputElement>& elements, const uint8_t* vsCode, size_t vsSize,
                            std::shared_ptr<InputLayout>& out);
  Context& ImmediateContext();
  uint32_t FeatureLevel() const { return 0xA000; }

  std::string AdapterDescription();
  uint32_t AdapterVendorId();
  std::string LastShaderLog;

  // kS_OK, or kDeviceRemoved / kDeviceReset once the context reports a reset or was lost.
  HRESULT GetDeviceRemovedReason();
  bool HasAnisotropy();
  // The driver keeps 8-bit colour red first: a B8G8R8A8 upload is reordered on its way (by us, a
  // pass over the pixels), an R8G8B8A8 one goes up as it is.
  bool UploadsRedFirst() const;

  // Test tooling: the device acts as if it had been reset; resources larger than the budget
  // (bytes, 0 = none) fail as out of memory.
  void SimulateDeviceLoss();
  void SetMemoryBudget(uint64_t bytes);

  std::shared_ptr<Core> core;

 private:
  std::unique_ptr<Context> context_;
};

enum class MapKind : uint8_t { WriteDiscard, Read };

class Context {
 public:
  explicit Context(Device& device);
  ~Context();

  void IASetInputLayout(const std::shared_ptr<InputLayout>& layout);
  void IASetVertexBuffer(const std::shared_ptr<Buffer>& buffer, uint32_t stride, uint32_t offset);
  void IASetIndexBuffer(const std::shared_ptr<Buffer>& buffer, Format fmt, uint32_t offset);
  void IASetTriangleList();
  void VSSetShader(const std::shared_ptr<VertexShader>& shader);
  void PSSetShader(const std::shared_ptr<PixelShader>& shader);
  void VSSetConstantBuffers(int start, const std::vector<std::shared_ptr<Buffer>>& buffers);
  void PSSetConstantBuffers(int start, const std::vector<std::shared_ptr<Buffer>>& buffers);
  void PSSetShaderResources(int start, const std::vector<std::shared_ptr<ShaderResourceView>>& views);
  void PSSetSamplers(int start, const std::vector<std::shared_ptr<SamplerState>>& samplers);
  void OMSetBlendState(const std::shared_ptr<BlendState>& state);
  void OMSetRenderTargets(const std::vector<std::shared_ptr<RenderTargetView>>& views);
  void RSSetState(const std::shared_ptr<RasterizerState>& state);
  void RSSetViewport(const Viewport& vp);
  void ClearRenderTargetView(const std::shared_ptr<RenderTargetView>& view, const float color[4]);
  void DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex);
  HRESULT Map(Resource* resource, int subresource, MapKind kind, void*& data, uint32_t& rowPitch, uint32_t& depthPitch);
  // A buffer uploads only its first writtenBytes: what a discarding map left unwritten is
  // undefined anyway.
  void Unmap(Resource* resource, int subresource, uint32_t writtenBytes = UINT32_MAX);
  // Draws sample levels 0 to count - 1 of the texture alone (clamped to the levels it has): the
  // levels below wait for their content.
  void SetSampledLevels(Texture& t, int count);
  void UpdateSubresource(Texture& texture, int level, const Box& box, const void* data, uint32_t rowPitch,
                         uint32_t depthPitch);
  void CopyResource(Texture& dest, Texture& source);
  // Copies the source box of level 0 into the destination box, stretched (linearly filtered)
  // when the sizes differ. Neither may be a staging or volume texture.
  void CopyRegion(Texture& dest, const Box& destBox, Texture& source, const Box& sourceBox);
  void ClearState();
  void Flush();

  struct State;
  std::unique_ptr<State> state;

 private:
  Device& device_;
};

class SwapChain {
 public:
  SwapChain(std::shared_ptr<Core> core, WindowHandle window, int width, int height);
  ~SwapChain();
  HRESULT GetBuffer(std::shared_ptr<Texture>& out);
  HRESULT ResizeBuffers(int width, int height);
  // The back buffer flipped onto the window and shown; a hidden window presents nothing.
  // kDeviceReset once the context has been reset.
  HRESULT Present(int syncInterval);

 private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<Texture> back_;
  int width_, height_;
  // The interval the context was last given; setting it costs a driver call per frame.
  int swapInterval_ = -2;
};

// Debug builds: once a second thread has used a device, every call into it must come with the
// caller's device lock held, which `held` answers for the calling thread; a call without it is
// reported and aborts. Set before devices are shared; nil checks nothing.
void SetDeviceLockCheck(bool (*held)());

// A device, its immediate context and a swap chain of the window's size on the window. With
// window 0 no swap chain is made (a probe of whether a device can be had at all).
HRESULT CreateDeviceAndSwapChain(WindowHandle window, int width, int height, std::shared_ptr<Device>& device,
                                 std::shared_ptr<SwapChain>& swapChain);

// Windows of the display, for the engine's monitor questions: bounds, refresh rate, colour depth.
struct DisplayInfo {
  int X, Y, Width, Height, RefreshRate, ColorDepth;
};
std::vector<DisplayInfo> Displays();

}  // namespace plat::gpu
