// Textures, surfaces, vertex lists, shader objects and the surface memory pool of the Direct3D 11
// renderer.
#include <algorithm>
#include <cstring>

#include "foundation/zuExceptions.h"
#include "imaging/SysBitmap.h"
#include "render3d/DX11Wrapper.h"

namespace qel {

namespace {
constexpr const char* kUnit = "DX11Wrapper";
}

// One pool serves the locks of all surfaces. It has no lock of its own: TDX11Surface::Lock and
// Unlock call it while holding DX11Lock, and a new caller must do the same.
TSurfMemoryPool* SurfaceMemoryPool = nullptr;

// ---- memory pool ----------------------------------------------------------------------------------

TSurfMemoryPool::TSurfMemoryPool() : FreeItems(MakeRef<TList>()) {}

// The free list works as a stack, so the block given back last is handed out first. Extract gives
// up the list's reference and Adopt takes it over without counting another.
Ref<TPoolItem> TSurfMemoryPool::Acquire(size_t size) {
  Ref<TPoolItem> item = FreeItems->Count() > 0
                            ? Ref<TPoolItem>::Adopt(static_cast<TPoolItem*>(FreeItems->Extract(FreeItems->Count() - 1)))
                            : MakeRef<TPoolItem>();
  // A reused block may still hold the bytes of its last user, so whoever locks a rectangle has to
  // write all of it. Shrinking keeps the vector's capacity, which is what makes reuse cheaper than
  // a new allocation.
  item->Data.resize(size);
  return item;
}

// Detach hands the caller's reference to the list. Blocks stay there until Dispose, so the list
// can grow to the largest number of blocks that were locked at once.
void TSurfMemoryPool::Recycle(Ref<TPoolItem> item) {
  if (item) FreeItems->Add(item.Detach());
}

void TSurfMemoryPool::Dispose() {
  if (FreeItems) FreeItems->Clear();
  FreeItems.reset();
  inherited::Dispose();
}

// ---- textures ----------------------------------------------------------------------------------------

TDX11Texture::TDX11Texture(TDX11Renderer* renderer, int32_t width, int32_t height, int32_t depth, uint8_t format,
                           bool mipmaps) {
  if (!renderer) AssertFailed(std::string_view(), kUnit, 1615);
  // The renderer must be past Init. TDX11Renderer::Init therefore sets Initialized before it makes
  // its own textures.
  if (!renderer->Initialized) AssertFailed(std::string_view(), kUnit, 1617);
  DX11Lock lock;
  Renderer = renderer;
  Width = width;
  Height = height;
  Depth = depth;
  Format = format;
  Mipmaps = mipmaps;
  // A volume is treated as its slices stacked downwards: 64 x 64 with depth 4 gives a Size of 64 x
  // 256, the same arrangement that LockBox uses for its bitmap.
  Size = {width, height * depth};
  Surfaces = MakeRef<TList>();
  // A failed creation is not reported here. The object then has no GPU texture, and each later
  // EnsureResources call tries again.
  EnsureResources();
  // The renderer's list is how ReleaseDevice finds the textures whose GPU objects must go, and how
  // the renderer's Dispose cuts their back pointers.
  Renderer->Textures->Add(this);
}

void TDX11Texture::Dispose() {
  DX11Lock lock;
  ReleaseResources();
  // Renderer is already null when the renderer was disposed first, and then there is no list to
  // leave.
  if (Renderer && Renderer->Textures) Renderer->Textures->Remove(this);
  Renderer = nullptr;
  if (Surfaces) Surfaces->Clear();
  Surfaces.reset();
  inherited::Dispose();
}

// Only the GPU objects go. Width, Height, Format and the rest stay, so EnsureResources can build
// the texture again on a new device, though without its former pixels.
void TDX11Texture::ReleaseResources() {
  DX11Lock lock;
  TargetView.reset();
  ShaderView.reset();
  Texture2D.reset();
  Texture3D.reset();
}

// Null both for a texture whose renderer is gone and for one whose renderer has released its
// device. Ask under DX11Lock, and keep the lock while using the answer.
TDX11Renderer* TDX11Texture::LiveRenderer() const { return Renderer && Renderer->Initialized ? Renderer : nullptr; }

// Surfaces are made on first request and kept by level, so asking again gives the same object. The
// list owns it; the caller gets a plain pointer that must not outlive the texture.
T3DSurface* TDX11Texture::GetSurface(int32_t level) {
  if (level < 0) return nullptr;
  if (auto* s = static_cast<T3DSurface*>(Surfaces->Get(level))) return s;
  Ref<T3DSurface> s;
  if (Format == 7) {
    auto v = MakeRef<TDX11VolumeSurface>();
    v->Texture = this;
    s = std::move(v);
  } else {
    auto v = MakeRef<TDX11Surface>(level);
    v->Texture = this;
    s = std::move(v);
  }
  Surfaces->SetItem(level, s.get());
  // The list stores a bare pointer, so the slot is read back first. If it took the surface, Detach
  // leaves the reference to the list; if not, the local reference frees the surface and the caller
  // gets null.
  return Surfaces->Get(level) == s.get() ? static_cast<T3DSurface*>(s.Detach()) : nullptr;
}

void TDX11Texture::EnsureResources() {
  // The renderer is looked at under the lock: a loader thread gets here while the UI thread may
  // be releasing it.
  DX11Lock lock;
  TDX11Renderer* r = LiveRenderer();
  if (!r) return;
  plat::gpu::Device& device = *r->DXDevice->D3DDevice;
  // Only what is missing gets made, so calling this before every use costs little and also
  // restores a texture after a device release.
  if (!Texture2D && !Texture3D) {
    using namespace plat::gpu;
    TextureDesc d;
    d.Width = Width;
    d.Height = Height;
    // The formats set for 4, 5, 6 and 9 must agree with TDX11Surface::GetPixelFormat, which
    // decides the bytes per pixel of locks and uploads. A new format has to be added in both
    // switches.
    switch (Format) {
      // In Direct3D zero levels asks for the full mip chain. Mipmaps is looked at for format 0
      // alone.
      case 0: d.MipLevels = Mipmaps ? 0 : 1; break;
      case 1: case 2: case 3: d.Bind = kBindShaderResource | kBindRenderTarget; break;
      case 4: d.Fmt = plat::gpu::Format::R8; break;
      case 5: d.Fmt = plat::gpu::Format::B5G6R5; break;
      case 6: d.Fmt = plat::gpu::Format::R16G16B16A16; d.Bind = kBindShaderResource | kBindRenderTarget; break;
      case 7: d.Volume = true; d.Depth = Depth; break;
      // A staging texture exists for the CPU to read, and Direct3D allows it no bind flags.
      // ReadPixels copies into textures of this format before mapping them.
      case 8: d.Use = Usage::Staging; d.Bind = 0; break;
      case 9: d.Fmt = plat::gpu::Format::R8G8B8A8; break;
      default: break;
    }
    std::shared_ptr<plat::gpu::Texture>& slot = Format == 7 ? Texture3D : Texture2D;
    // CheckDX11Result answers true for a failed call, so here and below true means stop.
    if (CheckDX11Result(device.CreateTexture(d, slot))) return;
  }
  // Render targets get both views at once because the GPU fills them. For the other formats the
  // shader view comes from RemakeShaderView after an upload.
  if (IsRenderTargetFormat()) {
    if (!TargetView && CheckDX11Result(device.CreateRenderTargetView(Texture2D, TargetView))) return;
    if (!ShaderView && CheckDX11Result(device.CreateShaderResourceView(Texture2D, ShaderView))) return;
  }
}

// Asks the made texture rather than Mipmaps, since the device settles the real number of levels.
// Zero means there is no GPU texture.
int32_t TDX11Texture::GetLevelCount() {
  if (Texture2D) return Texture2D->Levels;
  if (Texture3D) return Texture3D->Levels;
  return 0;
}

void TDX11Texture::SetSampledLevels(int32_t count) {
  DX11Lock lock;
  TDX11Renderer* r = LiveRenderer();
  if (r && Texture2D) r->DXDevice->ImmediateContext->SetSampledLevels(*Texture2D, count);
}

bool TDX11Texture::RemakeShaderView() {
  DX11Lock lock;
  TDX11Renderer* r = LiveRenderer();
  // The old view is dropped first, so after a failure the texture has no view rather than one of
  // earlier contents.
  ShaderView.reset();
  auto& tex = Format == 7 ? Texture3D : Texture2D;
  if (!r || !tex) return false;
  // A read-back copy is never sampled: its upload is all there is to do.
  if (tex->Desc.Use == plat::gpu::Usage::Staging) return true;
  return !CheckDX11Result(r->DXDevice->D3DDevice->CreateShaderResourceView(tex, ShaderView));
}

// ---- surfaces --------------------------------------------------------------------------------------------

TDX11Renderer* TDX11Surface::OwnRenderer() { return Texture ? Texture->Renderer : nullptr; }

TSize TDX11Surface::GetSize() { return Texture ? Texture->Size : TSize{0, 0}; }

TPixelFormat* TDX11Surface::GetPixelFormat() {
  switch (Texture ? Texture->Format : 0) {
    case 4: return pfA8;
    case 5: return pfB5G6R5;
    case 6: return pfA16R16G16B16;
    case 9: return pfA8B8G8R8;
    default: return pfA8R8G8B8;
  }
}

// Nothing on the GPU is mapped: the caller draws into a pool block that Unlock uploads later. The
// block does not start with the texture's current pixels. A 64 x 32 rectangle at 4 bytes per pixel
// has a pitch of 256 and takes 8192 bytes.
Ref<TBitmap> TDX11Surface::Lock(const TRect& rect, bool) {
  DX11Lock lock;
  if (!Texture || !Texture->LiveRenderer()) return nullptr;
  const int32_t width = rect.Right - rect.Left, height = rect.Bottom - rect.Top;
  if (width < 1 || height < 1) return nullptr;
  TPixelFormat* format = GetPixelFormat();
  const int32_t pitch = width * format->BytesPerPixel;
  Ref<TPoolItem> block = SurfaceMemoryPool->Acquire(size_t(pitch) * size_t(height));
  // The bitmap knows only its size, so the block carries the position that Unlock needs to rebuild
  // the rectangle.
  block->LockLeft = rect.Left;
  block->LockTop = rect.Top;
  TScanLines lines(static_cast<size_t>(height));
  for (int32_t i = 0; i < height; ++i) lines[size_t(i)] = block->Data.data() + size_t(i) * size_t(pitch);
  // The bitmap holds the block: one freed without Unlock gives it back to the heap.
  return MakeRef<TRefBitmap>(width, height, format, std::move(lines), pitch, std::move(block));
}

bool TDX11Surface::Upload(const TRect& rect, const uint8_t* data, int32_t pitch) {
  DX11Lock lock;
  TDX11Renderer* r = Texture ? Texture->LiveRenderer() : nullptr;
  if (!r || !data || pitch <= 0) return false;
  auto& tex = Texture->Texture2D;
  if (tex) {
    // Each level halves the size but never goes below one pixel: a width of 64 at level 7 would
    // shift to 0 and is taken as 1.
    const int32_t levelWidth = std::max(1, Texture->Width >> Level), levelHeight = std::max(1, Texture->Height >> Level);
    // x0 to x1 and y0 to y1 count from the rectangle's own corner. With Left -8, Right 24 and a
    // level 64 wide, x0 is 8 and x1 is 32, so the box covers columns 0 to 24 and the first 8
    // source pixels of each row are skipped.
    const int32_t left = rect.Left, top = rect.Top;
    // The part of the rectangle that lies on the level; a rectangle off it uploads nothing.
    const int32_t x0 = std::max(0, -left), y0 = std::max(0, -top);
    const int32_t x1 = std::min(rect.Right - left, levelWidth - left), y1 = std::min(rect.Bottom - top, levelHeight - top);
    if (x1 > x0 && y1 > y0) {
      const int32_t bpp = GetPixelFormat()->BytesPerPixel;
      const plat::gpu::Box box{left + x0, top + y0, 0, left + x1, top + y1, 1};
      const uint8_t* first = data + size_t(y0) * size_t(pitch) + size_t(x0) * size_t(bpp);
      r->DXDevice->ImmediateContext->UpdateSubresource(*tex, Level, box, first, uint32_t(pitch), 0);
    }
  }
  return true;
}

// Works only on a bitmap from Lock, recognised by the pool block it holds. When the upload fails
// the bitmap stays with the caller and the block is not recycled.
bool TDX11Surface::Unlock(Ref<TBitmap>& bitmap) {
  DX11Lock lock;
  auto* rb = As<TRefBitmap>(bitmap.get());
  TPoolItem* block = rb ? As<TPoolItem>(rb->Source.get()) : nullptr;
  if (!block || !Upload({block->LockLeft, block->LockTop, block->LockLeft + rb->Width, block->LockTop + rb->Height},
                        block->Data.data(), rb->Pitch))
    return false;
  // Share takes a reference of its own before the bitmap is let go, so the block outlives the
  // bitmap and can return to the pool.
  SurfaceMemoryPool->Recycle(Ref<TPoolItem>::Share(block));
  bitmap.reset();
  return Texture->RemakeShaderView();
}

bool TDX11Surface::Write(const TRect& rect, const void* data, int32_t pitch) {
  DX11Lock lock;
  return Upload(rect, static_cast<const uint8_t*>(data), pitch) && Texture->RemakeShaderView();
}

// Picks a texture the CPU can map, then copies its rows into the target. GPU-drawn pictures go
// through a staging copy first: ReadbackTexture for the default target, CopyTexture for a render
// target texture.
bool TDX11Surface::ReadPixels(TBitmap* target) {
  DX11Lock lock;
  TDX11Renderer* r = OwnRenderer();
  if (!r || !r->Initialized || !target) return false;
  TRect area{0, 0, 0, 0};
  TDX11Texture* source = nullptr;
  plat::gpu::Context& c = *r->DXDevice->ImmediateContext;
  if (!Texture) {
    if (!r->Offscreen || !r->OffscreenTexture || !r->ReadbackTexture) return false;
    r->GetDeviceRect(area);
    r->OffscreenTexture->EnsureResources();
    if (!r->OffscreenTexture->Texture2D || !r->ReadbackTexture->Texture2D) return false;
    c.CopyResource(*r->ReadbackTexture->Texture2D, *r->OffscreenTexture->Texture2D);
    source = r->ReadbackTexture.get();
  } else if (Texture->IsRenderTargetFormat()) {
    area = {0, 0, Texture->Size.Width, Texture->Size.Height};
    Texture->EnsureResources();
    // The staging copy is kept between calls and replaced only when the size differs, since
    // CopyResource needs both textures to be equally large.
    if (!r->CopyTexture || !(r->CopyTexture->Size == Texture->Size))
      r->CopyTexture = r->NewTexture(8, Texture->Size.Width, Texture->Size.Height, false);
    if (!Texture->Texture2D || !r->CopyTexture->Texture2D) return false;
    c.CopyResource(*r->CopyTexture->Texture2D, *Texture->Texture2D);
    source = r->CopyTexture.get();
  } else {
    area = {0, 0, Texture->Size.Width, Texture->Size.Height};
    source = Texture;
  }
  if (!source->Texture2D) return false;
  void* data;
  uint32_t rowPitch, depthPitch;
  if (CheckDX11Result(c.Map(source->Texture2D.get(), 0, plat::gpu::MapKind::Read, data, rowPitch, depthPitch)))
    return false;
  const int32_t w = std::min(area.Right - area.Left, source->Width), h = std::min(area.Bottom - area.Top, source->Height);
  TScanLines lines(size_t(std::max(h, 0)));
  // Rows are stepped by the pitch that Map returned, which may be larger than the width in bytes
  // because drivers pad rows.
  for (int32_t i = 0; i < h; ++i) lines[size_t(i)] = static_cast<uint8_t*>(data) + size_t(i) * rowPitch;
  // This bitmap only points into the mapped memory, so the copy to the target has to finish before
  // Unmap.
  auto temp = MakeRef<TRefBitmap>(w, std::max(h, 0), pfA8R8G8B8, std::move(lines), int32_t(rowPitch), nullptr);
  bool ok = true;
  if (auto* sys = As<TSysBitmap>(target))
    sys->CopyRect({0, 0, w, h}, temp.get(), {0, 0}, 0);
  else if (auto* direct = As<TDirectBitmap>(target))
    direct->CopyRect({0, 0, w, h}, temp.get(), {0, 0});
  else
    ok = false;
  c.Unmap(source->Texture2D.get(), 0);
  return ok;
}

Ref<TBitmap> TDX11VolumeSurface::LockBox(int32_t, int32_t left, int32_t top, int32_t front, int32_t right,
                                         int32_t bottom, int32_t back) {
  DX11Lock lock;
  if (!Texture || !Texture->LiveRenderer()) return nullptr;
  BoxWidth = right - left;
  BoxHeight = bottom - top;
  BoxDepth = back - front;
  if (BoxWidth < 1 || BoxHeight < 1 || BoxDepth < 1) return nullptr;
  BoxLeft = left, BoxTop = top, BoxFront = front;
  const size_t pitch = size_t(BoxWidth) * 4;
  // The buffer starts as zeros, so texels the caller leaves alone are uploaded as zero.
  BoxData.assign(pitch * size_t(BoxHeight) * size_t(BoxDepth), 0);
  TScanLines lines(size_t(BoxHeight) * size_t(BoxDepth));
  for (size_t i = 0; i < lines.size(); ++i) lines[i] = BoxData.data() + i * pitch;
  return MakeRef<TRefBitmap>(BoxWidth, BoxHeight * BoxDepth, pfA8R8G8B8, std::move(lines), int32_t(pitch), nullptr);
}

bool TDX11VolumeSurface::UnlockBox(int32_t, Ref<TBitmap>& bitmap) {
  DX11Lock lock;
  TDX11Renderer* r = Texture ? Texture->LiveRenderer() : nullptr;
  if (!r) return false;
  if (Texture->Texture3D && !BoxData.empty()) {
    const plat::gpu::Box box{BoxLeft, BoxTop, BoxFront, BoxLeft + BoxWidth, BoxTop + BoxHeight, BoxFront + BoxDepth};
    // The upload reads BoxData, not the bitmap passed in. The last two arguments are the bytes of
    // one row and of one slice.
    r->DXDevice->ImmediateContext->UpdateSubresource(*Texture->Texture3D, 0, box, BoxData.data(), uint32_t(BoxWidth) * 4,
                                                     uint32_t(BoxWidth) * uint32_t(BoxHeight) * 4);
  }
  bitmap.reset();
  return Texture->RemakeShaderView();
}

// ---- vertex lists and shaders -------------------------------------------------------------------------

void TDX11VertexList::Dispose() {
  DX11Lock lock;
  VertexBuffer.reset();
  IndexBuffer.reset();
  inherited::Dispose();
}

// The indices simply count 0, 1, 2 and so on, so vertices are drawn in the order they are stored.
// Start 6 with 2 triangles gives an IndexCount of 6 and needs 12 indices.
bool TDX11VertexList::SetPrimitives(int32_t startIndex, int32_t triangleCount, int32_t) {
  DX11Lock lock;
  if (!Renderer || !Renderer->Initialized) {
    IndexBuffer.reset();
    IndexCount = 0;
    return false;
  }
  StartIndex = std::max(startIndex, 0);
  IndexCount = 3 * std::max(triangleCount, 0);
  // A range drawn from a later start reads the indices up to its end.
  const int32_t needed = StartIndex + IndexCount;
  // Any larger buffer already holds the same counting indices, so it is reused and only the range
  // drawn changes.
  if (IndexBuffer && IndexBuffer->ElementCount >= needed) return true;
  IndexBuffer = MakeRef<TDXIndexList>(Renderer->DXDevice.get(), needed);
  if (IndexBuffer->Map()) {
    std::vector<uint16_t> indices(static_cast<size_t>(needed));
    for (int32_t i = 0; i < needed; ++i) indices[size_t(i)] = uint16_t(i);
    IndexBuffer->SetIndices(0, indices, needed);
    if (IndexBuffer->Unmap()) return true;
  }
  IndexBuffer.reset();
  IndexCount = 0;
  return false;
}

namespace {
// Three groups of four floats make a row of 12 floats, 48 bytes. SetVertices writes raw rows of
// that shape, so a change here must be made there too.
TDXParamsList VertexLayout() {
  TDXParamsList l;
  const TDXParamType t[] = {dxpt_Vector4, dxpt_Vector4, dxpt_Vector4};
  const UString n[] = {u"POSITION", u"TEXCOORD", u"COLOR"};
  MakeParamsList(l, t, n);
  return l;
}
}  // namespace

bool TDX11VertexList::SetVertices(int32_t bufferStart, std::span<const TVertexParams> vertices, int32_t first,
                                  int32_t count) {
  DX11Lock lock;
  if (!Renderer || !Renderer->Initialized) return false;
  // The sum is taken in size_t so that two large int32_t values cannot overflow and slip past the
  // check.
  if (first < 0 || count < 0 || size_t(first) + size_t(count) > vertices.size()) AssertFailed(std::string_view(), kUnit, 2133);
  if (!VertexBuffer || VertexBuffer->ElementCount < count) {
    static const TDXParamsList layout = VertexLayout();
    VertexBuffer = MakeRef<TDXVertexList>(Renderer->DXDevice.get(), layout, count);
  }
  if (!VertexBuffer->Map()) return false;
  // Written row by row as the layout packs them (position, texture, colour), straight into the
  // mapped store: a frame of tiles sets hundreds of small lists.
  const int32_t n = bufferStart < 0 ? 0 : std::min(count, VertexBuffer->ElementCount - bufferStart);
  // The corners of a quad mostly share one colour: it is turned into floats once.
  uint32_t color = 0;
  float rgba[4] = {0, 0, 0, 0};
  for (int32_t i = 0; i < n; ++i) {
    const TVertexParams& v = vertices[size_t(first + i)];
    if (v.Color != color) {
      color = v.Color;
      // Alpha sits in the top byte, then red, green and blue: 0xFF336699 becomes 0.2, 0.4, 0.6 and
      // 1.
      rgba[0] = float((color >> 16) & 0xFF) / 255;
      rgba[1] = float((color >> 8) & 0xFF) / 255;
      rgba[2] = float(color & 0xFF) / 255;
      rgba[3] = float(color >> 24) / 255;
    }
    const float row[12] = {v.X, v.Y, v.Z, 1, v.TexCoord[0], v.TexCoord[1], v.TexCoord[2], v.TexCoord[3],
                           rgba[0], rgba[1], rgba[2], rgba[3]};
    std::memcpy(VertexBuffer->Mapped + size_t(bufferStart + i) * sizeof row, row, sizeof row);
  }
  VertexBuffer->Unmap(bufferStart + count);
  return true;
}

void TDX11Shader::Dispose() {
  DX11Lock lock;
  PSConstBuffer.reset();
  if (Params) Params->Clear();
  Params.reset();
  DrawingState.reset();
  inherited::Dispose();
}

}  // namespace qel
