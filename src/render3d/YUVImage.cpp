#include "render3d/YUVImage.h"

#include <algorithm>
#include <cstring>

#include "foundation/kvBitUtils.h"
#include "foundation/zuExceptions.h"
#include "render3d/DX11Buffers.h"
#include "render3d/DX11Wrapper.h"

namespace qel {

namespace {
constexpr const char* kUnitName = "YUVImage";

// The planes' textures end where their padding ends, at the power of two above the frame, so
// that beyond the padding the texture's own edge (sampled clamped) takes over. Other textures
// are at least 32 texels a side: beside a small frame that would leave unpadded texels, and the
// chroma textures would no longer be half the luma's.
int32_t PlaneAlign(int32_t n) { return n <= 0 ? 0 : int32_t(CeilPowerOfTwo(uint32_t(n))); }

// Chroma of an odd-sized frame keeps its last column and row: half the size, rounded up.
int32_t ChromaExtent(int32_t n) { return (n + 1) / 2; }

// The locked area of a plane: the padded frame, halved for U and V.
TSize LockedSize(const T3DYUV& image, int32_t index) {
  const bool chroma = index == T3DYUV::kPlaneU || index == T3DYUV::kPlaneV;
  return chroma ? TSize{ChromaExtent(image.PaddedWidth), ChromaExtent(image.PaddedHeight)}
                : TSize{image.PaddedWidth, image.PaddedHeight};
}

void SetOwner(TPlaneTexture& texture, T3DYUV* owner) {
  TLockGuard guard(*texture.ObjectLock);
  texture.Owner = owner;
}

// A frame of a software GPU's video is 8 MB turned into RGB on the CPU: written in the driver's
// own order, it goes up without a second pass over it.
bool UploadsRedFirst(T3DScreen* screen) {
  DX11Lock lock;
  auto* r = screen ? As<TDX11Renderer>(screen->Renderer.get()) : nullptr;
  return r && r->DXDevice && r->DXDevice->D3DDevice && r->DXDevice->D3DDevice->UploadsRedFirst();
}

// Inside the image's monitor for the life of the scope.
struct Inside {
  explicit Inside(TMonitor& m) : Monitor(m) { Monitor.Enter(); }
  ~Inside() { Monitor.Leave(); }
  TMonitor& Monitor;
};
}  // namespace

// ---- plane textures ------------------------------------------------------------------------------

void TPlaneTexture::ReleaseDeviceObject() {
  T3DYUV* owner = Owner;
  if (!owner) return inherited::ReleaseDeviceObject();
  Inside in(*owner);
  {
    DX11Lock lock;
    inherited::ReleaseDeviceObject();
  }
  owner->Invalid = true;
  owner->UploadedRect = {0, 0, 0, 0};
}

void TPlaneTexture::SetPlaneSize(TSize size, TSize alignedSize) {
  if (size == Size && alignedSize == AlignedSize) return;
  ReleaseDeviceObject();
  Size = size;
  AlignedSize = alignedSize;
  InvAlignedWidth = alignedSize.Width > 0 ? 1.0 / alignedSize.Width : 0.0;
  InvAlignedHeight = alignedSize.Height > 0 ? 1.0 / alignedSize.Height : 0.0;
}

// ---- the image ------------------------------------------------------------------------------------

T3DYUV::T3DYUV(T3DScreen* screen, int32_t width, int32_t height, bool rgba) : TYUVImage(width, height) {
  RGBAMode = rgba;
  PaddedWidth = std::min<int64_t>(int64_t(width) + 8, CeilPowerOfTwo(uint32_t(std::max(width, 0))));
  PaddedHeight = std::min<int64_t>(int64_t(height) + 8, CeilPowerOfTwo(uint32_t(std::max(height, 0))));
  if (rgba) {
    WantedRect = {0, 0, std::max(width, 0), std::max(height, 0)};
    RedFirst = UploadsRedFirst(screen);
    // Not padded: sized as any other texture.
    RGBATexture = MakeRef<TRGBATexture>(screen, RedFirst);
    RGBATexture->SetSize({width, height});
    RGBATexture->GetTexture();
    SetOwner(*RGBATexture, this);
    return;
  }
  // The video shaders sample all three planes at the luma's coordinates, so the chroma textures
  // are exactly half the luma's, whatever alignment half the frame alone would get.
  const TSize aligned{PlaneAlign(width), PlaneAlign(height)};
  const TSize chromaAligned{aligned.Width > 0 ? std::max(aligned.Width / 2, 1) : 0,
                            aligned.Height > 0 ? std::max(aligned.Height / 2, 1) : 0};
  YTexture = MakeRef<TVideoTexture>(screen);
  UTexture = MakeRef<TVideoTexture>(screen);
  VTexture = MakeRef<TVideoTexture>(screen);
  YTexture->SetPlaneSize({width, height}, aligned);
  const TSize chromaSize{ChromaExtent(width), ChromaExtent(height)};
  UTexture->SetPlaneSize(chromaSize, chromaAligned);
  VTexture->SetPlaneSize(chromaSize, chromaAligned);
  GrayMode = 0;
  for (TPlaneTexture* t : {YTexture.get(), UTexture.get(), VTexture.get()}) {
    t->GetTexture();
    SetOwner(*t, this);
  }
}

TPlaneTexture* T3DYUV::PlaneTexture(int32_t index) const {
  switch (index) {
    case kPlaneY: return YTexture.get();
    case kPlaneU: return UTexture.get();
    case kPlaneV: return VTexture.get();
    case kPlaneGrey: return GreyTexture.get();
    case kPlaneRGBA: return RGBATexture.get();
    default: AssertFailed(std::string_view(), kUnitName, __LINE__);
  }
}

namespace {
// Rows one after another in one block: a part of the plane goes up in one upload. Rows start
// 64 bytes apart at least, as libswscale's vector code writes best.
Ref<TSysBitmap> PlaneInOneBlock(TSize size, bool redFirst) {
  const int32_t pitch = (size.Width * 4 + 63) / 64 * 64;
  auto block = MakeRef<TPoolItem>();
  block->Data.resize(size_t(pitch) * size_t(size.Height));
  TScanLines lines(size_t(size.Height));
  for (int32_t y = 0; y < size.Height; ++y) lines[size_t(y)] = block->Data.data() + size_t(y) * size_t(pitch);
  return MakeRef<TRefBitmap>(size.Width, size.Height, redFirst ? pfA8B8G8R8 : pfA8R8G8B8, std::move(lines), pitch,
                             std::move(block));
}
}  // namespace

Ref<TBitmap> T3DYUV::LockPlane(int32_t index) {
  Inside in(*this);
  TPlaneTexture* plane = PlaneTexture(index);
  T3DTexture* texture = plane ? plane->GetTexture() : nullptr;
  T3DSurface* surface = texture ? texture->GetSurface(0) : nullptr;
  if (!surface) return nullptr;
  const TSize size = LockedSize(*this, index);
  Ref<TBitmap> bitmap;
  if (index == kPlaneRGBA) {
    // Kept from frame to frame: only the drawn part goes up, and the rest may be wanted later.
    if (!RGBPixels || RGBPixels->Width != size.Width || RGBPixels->Height != size.Height)
      RGBPixels = PlaneInOneBlock(size, RedFirst);
    UploadedRect = {0, 0, 0, 0};
    bitmap = RGBPixels;
  } else {
    bitmap = surface->Lock({0, 0, size.Width, size.Height}, false);
  }
  if (bitmap) ++LockCount;
  return bitmap;
}

namespace {
// The rectangle of the plane to upload for a part of the frame: a part reaching the frame's right
// or bottom edge takes the edge copies beyond it, which filtering at that edge reads.
TRect UploadRect(const T3DYUV& image, const TRect& part) {
  TRect r = IntersectRects(part, {0, 0, image.Width, image.Height});
  if (RectIsEmpty(r)) return {0, 0, 0, 0};
  if (r.Right >= image.Width) r.Right = image.PaddedWidth;
  if (r.Bottom >= image.Height) r.Bottom = image.PaddedHeight;
  return r;
}

// Uploads the rectangle of the bitmap to the surface at the same place.
bool WriteRect(T3DSurface& surface, const TSysBitmap& pixels, const TRect& rect) {
  const TRect r = IntersectRects(rect, {0, 0, pixels.Width, pixels.Height});
  if (RectIsEmpty(r)) return true;
  const size_t offset = size_t(r.Left) * size_t(pixels.BytesPerPixel());
  const int32_t rows = r.Bottom - r.Top;
  const ptrdiff_t pitch = rows > 1 ? pixels.Row8(r.Top + 1) - pixels.Row8(r.Top) : ptrdiff_t(pixels.Pitch);
  bool even = pitch > 0;
  for (int32_t y = r.Top + 1; even && y < r.Bottom; ++y) even = pixels.Row8(y) - pixels.Row8(y - 1) == pitch;
  if (even) return surface.Write(r, pixels.Row8(r.Top) + offset, int32_t(pitch));
  bool ok = true;
  for (int32_t y = r.Top; y < r.Bottom; ++y)
    ok = surface.Write({r.Left, y, r.Right, y + 1}, pixels.Row8(y) + offset, int32_t(pixels.Pitch)) && ok;
  return ok;
}

bool Contains(const TRect& outer, const TRect& inner) {
  return inner.Left >= outer.Left && inner.Top >= outer.Top && inner.Right <= outer.Right &&
         inner.Bottom <= outer.Bottom;
}
}  // namespace

void T3DYUV::Prepare() {
  if (!RGBAMode) return;
  Inside in(*this);
  TPlaneTexture* plane = RGBATexture.get();
  T3DTexture* texture = plane ? plane->GetTexture() : nullptr;
  T3DSurface* surface = texture ? texture->GetSurface(0) : nullptr;
  if (!surface) return;
  const TSize size = LockedSize(*this, kPlaneRGBA);
  if (RGBPixels && RGBPixels->Width == size.Width && RGBPixels->Height == size.Height) return;
  RGBPixels = PlaneInOneBlock(size, RedFirst);
  // Blank: no frame is on the texture yet, whatever this upload leaves there.
  DX11Lock lock;
  WriteRect(*surface, *RGBPixels, {0, 0, size.Width, size.Height});
  UploadedRect = {0, 0, 0, 0};
}

bool T3DYUV::ShowRGBPart(const TRect& part) {
  Inside in(*this);
  WantedRect = part;
  // Being written: its unlock uploads the part just set. A texture the device let go of is
  // filled again from memory.
  if (!RGBPixels || LockCount > 0) return false;
  const TRect r = UploadRect(*this, part);
  if (RectIsEmpty(r) || Contains(UploadedRect, r)) return true;
  TPlaneTexture* plane = RGBATexture.get();
  T3DTexture* texture = plane ? plane->GetTexture() : nullptr;
  T3DSurface* surface = texture ? texture->GetSurface(0) : nullptr;
  if (!surface) return false;
  DX11Lock lock;
  if (!WriteRect(*surface, *RGBPixels, r)) return false;
  UploadedRect = r;
  return true;
}

bool T3DYUV::UnlockPlane(int32_t index, Ref<TBitmap>& plane) {
  Inside in(*this);
  QEL_ASSERT(LockCount >= 1, std::string_view());
  TPlaneTexture* texture = PlaneTexture(index);
  if (!plane) return false;
  auto* rows = As<TSysBitmap>(plane.get());
  if (index <= kPlaneV && rows && rows->BytesPerPixel() == 1) {
    const bool chroma = index != kPlaneY;
    PadPlane(*rows, chroma ? ChromaExtent(Width) : Width, chroma ? ChromaExtent(Height) : Height);
  }
  // The RGB plane's texture may be wider and taller than the frame too: filtering at the frame's
  // edge would blend in whatever lies beyond it (transparent or stale texels).
  if (index == kPlaneRGBA && rows && rows->BytesPerPixel() == 4) PadPlane32(*rows, Width, Height);
  DX11Lock lock;
  T3DTexture* device = texture ? texture->DeviceTexture.get() : nullptr;
  T3DSurface* surface = device ? device->GetSurface(0) : nullptr;
  bool ok;
  if (index == kPlaneRGBA && rows && rows == RGBPixels.get()) {
    const TRect r = UploadRect(*this, WantedRect);
    ok = surface && WriteRect(*surface, *rows, r);
    if (ok) UploadedRect = r;
  } else {
    ok = surface && surface->Unlock(plane);
  }
  // The plane is back whatever the upload did: a lock that never ended would hold disposal forever.
  plane.reset();
  --LockCount;
  return ok;
}

bool T3DYUV::WritePlanes(const TPlaneRows (&planes)[3]) {
  if (RGBAMode || GrayMode) return false;
  Inside in(*this);
  for (int32_t i = kPlaneY; i <= kPlaneV; ++i) {
    TPlaneTexture* plane = PlaneTexture(i);
    T3DTexture* texture = plane ? plane->GetTexture() : nullptr;
    T3DSurface* surface = texture ? texture->GetSurface(0) : nullptr;
    const TPlaneRows& rows = planes[i];
    if (!surface || !rows.Data || rows.Pitch <= 0) return false;
    const bool chroma = i != kPlaneY;
    const int32_t w = chroma ? ChromaExtent(Width) : Width, h = chroma ? ChromaExtent(Height) : Height;
    const TSize locked = LockedSize(*this, i);
    if (w < 1 || h < 1 || rows.Pitch < w) return false;
    if (!surface->Write({0, 0, w, h}, rows.Data, rows.Pitch)) return false;
    // The padding as UnlockPlane makes it: each row's last byte to its right, the last row below.
    if (const int32_t right = locked.Width - w; right > 0) {
      EdgeRows.resize(size_t(right) * size_t(h));
      for (int32_t y = 0; y < h; ++y)
        std::memset(EdgeRows.data() + size_t(y) * size_t(right), rows.Data[ptrdiff_t(y) * rows.Pitch + w - 1],
                    size_t(right));
      if (!surface->Write({w, 0, locked.Width, h}, EdgeRows.data(), right)) return false;
    }
    if (const int32_t below = locked.Height - h; below > 0) {
      EdgeRows.resize(size_t(w) * size_t(below));
      const uint8_t* last = rows.Data + ptrdiff_t(h - 1) * rows.Pitch;
      for (int32_t y = 0; y < below; ++y) std::memcpy(EdgeRows.data() + size_t(y) * size_t(w), last, size_t(w));
      if (!surface->Write({0, h, w, locked.Height}, EdgeRows.data(), w)) return false;
    }
  }
  return true;
}

void T3DYUV::FlushPlanes() {
  Inside in(*this);
  for (int32_t i = kPlaneY; i <= kPlaneRGBA; ++i)
    if (TPlaneTexture* t = PlaneTexture(i)) t->Flush();
}

std::mutex& YUVReleaseLock() {
  static std::mutex lock;
  return lock;
}

void T3DYUV::Dispose() {
  {
    std::lock_guard hold(YUVReleaseLock());
    if (OnRelease) OnRelease(this);
    OnRelease = {};
  }
  Ref<TPlaneTexture> planes[5];
  {
    Inside in(*this);
    // The frame source's thread may still be writing a plane: it hands the plane back inside the
    // monitor, which wakes this wait.
    while (LockCount > 0) Wait();
    planes[0] = std::move(YTexture);
    planes[1] = std::move(UTexture);
    planes[2] = std::move(VTexture);
    planes[3] = std::move(GreyTexture);
    planes[4] = std::move(RGBATexture);
  }
  // The screen holds its object lock while it makes its objects, and so this image's monitor,
  // let go of the device: the textures leave only outside the monitor.
  for (Ref<TPlaneTexture>& t : planes) {
    if (!t) continue;
    SetOwner(*t, nullptr);
    t.reset();
  }
  inherited::Dispose();
}

void PadPlane32(TSysBitmap& plane, int32_t frameWidth, int32_t frameHeight) {
  const int32_t w = std::min(frameWidth, plane.Width), h = std::min(frameHeight, plane.Height);
  if (w < 1 || h < 1) return;
  for (int32_t y = 0; y < h; ++y) std::fill(plane.Row32(y) + w, plane.Row32(y) + plane.Width, plane.Row32(y)[w - 1]);
  for (int32_t y = h; y < plane.Height; ++y) std::memcpy(plane.Row32(y), plane.Row32(h - 1), size_t(w) * 4);
}

void PadPlane(TSysBitmap& plane, int32_t frameWidth, int32_t frameHeight) {
  const int32_t w = std::min(frameWidth, plane.Width), h = std::min(frameHeight, plane.Height);
  if (w < 1 || h < 1) return;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = plane.Row8(y);
    std::memset(row + w, row[w - 1], size_t(plane.Width - w));
  }
  for (int32_t y = h; y < plane.Height; ++y) std::memcpy(plane.Row8(y), plane.Row8(h - 1), size_t(w));
}

}  // namespace qel
