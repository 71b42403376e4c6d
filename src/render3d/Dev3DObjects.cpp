// Device objects of the screen (textures painted from the CPU, triangle batches, pixel shaders)
// and the small 3D helpers of the drawing code.
#include <algorithm>
#include <array>
#include <cmath>

#include "foundation/zuExceptions.h"
#include "imaging/SysBitmapResize.h"
#include "render3d/DX11Buffers.h"
#include "render3d/Dev3DApp2.h"
#include "render3d/ShaderTables.h"

namespace qel {

namespace {
// Ties CPU-side objects to the device resources of a screen, which are made on demand and can be
// released and rebuilt. A texture creates its device texture when fetched, paints level 0 through
// its own paint method and derives the smaller levels from it. A vertex buffer collects triangles
// for a set of textures, or for consecutive ranges with one texture each, and uploads and draws
// them at a flush, which is when the textures are fetched. Device work on textures runs under the
// Direct3D lock, while a separate lock guards the screen's object list.
constexpr const char* kUnit = "Dev3DApp2";
}

// ---- base ------------------------------------------------------------------------------------------

T3DObject::T3DObject(T3DScreen* screen) {
  if (!screen) AssertFailed(std::string_view(), kUnit, 531);
  Screen = screen;
  // The object keeps its own reference to the list's lock, so Dispose can still lock and look at
  // Screen. ListIndex lets it leave the list without a search.
  ObjectLock = screen->ObjectsLock;
  TLockGuard guard(*ObjectLock);
  ListIndex = screen->Objects->Add(this);
}

void T3DObject::Dispose() {
  ReleaseDeviceObject();
  if (ObjectLock) {
    TLockGuard guard(*ObjectLock);
    if (Screen) {
      TList& list = *Screen->Objects;
      if (ListIndex < 0 || ListIndex >= list.Count() || list.Get(ListIndex) != this)
        AssertFailed(std::string(ClassName()) + " Index in T3DScreen.ObjList mismatch", kUnit, 561);
      // The last entry fills the gap: removal does not keep the order.
      const int32_t last = list.Count() - 1;
      if (ListIndex != last) {
        auto* moved = static_cast<T3DObject*>(list.Get(last));
        list.Put(ListIndex, moved);
        // Without the new index, the moved object's own disposal would look in the wrong slot and
        // fail the check above.
        moved->ListIndex = ListIndex;
      }
      list.Delete(last);
      Screen = nullptr;
    }
  }
  ObjectLock.reset();
  inherited::Dispose();
}

// ---- textures ------------------------------------------------------------------------------------------

int32_t AlignedTextureSize(int32_t n, double& inverse) {
  // Rounds up to a power of two, at least 32: 20 gives 32, 256 stays 256, and 300 finds 256 first
  // and doubles it to 512. Zero and negative sizes come back unchanged with inverse 0. A size
  // above 2^30 turns negative in the doubling and also gets inverse 0; GetTexture then makes no
  // texture.
  int32_t p = n;
  if (n > 0) {
    p = int32_t(1u << (31 - __builtin_clz(uint32_t(n))));
    if (p != n) p = int32_t(uint32_t(p) << 1);
  }
  if (p <= 0) {
    inverse = 0.0;
    return p;
  }
  p = std::max(p, 32);
  inverse = 1.0 / p;
  return p;
}

TCustomTexture::TCustomTexture(T3DScreen* screen) : T3DObject(screen) {}

void TCustomTexture::ReleaseDeviceObject() {
  DX11Lock lock;
  ContentValid = 0;
  MipsPending = 0;
  DeviceTexture.reset();
}

// Drops the device texture when the size changes; the next GetTexture makes one in the new size.
// Setting the same size again keeps texture and content.
void TCustomTexture::SetSize(TSize size) {
  if (size == Size) return;
  ReleaseDeviceObject();
  Size = size;
  AlignedSize.Width = AlignedTextureSize(size.Width, InvAlignedWidth);
  AlignedSize.Height = AlignedTextureSize(size.Height, InvAlignedHeight);
}

void TCustomTexture::SetMipMapped(bool flag) {
  // Tiles get this call at every draw, so the unchanged case returns before the device lock is
  // taken.
  if (uint8_t(flag) == MipMapped) return;
  // The content flag and the device texture change under the lock the UI thread releases them in.
  DX11Lock lock;
  // A texture made without a mip chain is made again with one; switching off keeps the chain.
  if (!MipsAllocated && ContentValid) ReleaseDeviceObject();
  MipsAllocated |= uint8_t(flag);
  MipMapped = flag;
}

void TCustomTexture::SetPremultiplied(bool flag) {
  DX11Lock lock;
  Premultiplied = flag;
  // The device texture carries its own copy of the flag, which DrawTriangles reads to choose the
  // shader.
  if (DeviceTexture) DeviceTexture->Premultiplied = flag;
}

// The kind is passed on when the device texture is created, so an existing one has to go.
void TCustomTexture::SetTextureKind(uint8_t kind) {
  ReleaseDeviceObject();
  TextureKind = kind;
}

T3DTexture* TCustomTexture::GetTexture() {
  // Loader threads prepare textures while the UI thread may swap or release the renderer: the
  // renderer is read, and the device texture made and filled, under the Direct3D lock.
  DX11Lock lock;
  // Returns null while the screen cannot render or the aligned size is not positive. A new device
  // texture starts with invalid content, which makes the line below paint it. If painting fails to
  // lock a level, ContentValid stays 0 and the next call tries again.
  if (!DeviceTexture && AlignedSize.Width > 0 && AlignedSize.Height > 0 && Screen && Screen->CanRender()) {
    DeviceTexture = Screen->Renderer->CreateTexture(TextureKind, Size, AlignedSize, MipMapped != 0);
    if (DeviceTexture) DeviceTexture->Premultiplied = Premultiplied;
    ContentValid = 0;
  }
  if (DeviceTexture && !ContentValid) UpdateContent();
  return DeviceTexture.get();
}

bool TCustomTexture::LockLevel(const TRect& rect, Ref<TBitmap>& bitmap, int32_t level) {
  // Cleared first, so a false return leaves the caller with no bitmap from an earlier level.
  bitmap.reset();
  if (!DeviceTexture) return false;
  const TRect r = IntersectRects(rect, {0, 0, AlignedSize.Width, AlignedSize.Height});
  if (RectIsEmpty(r)) return false;
  T3DSurface* surface = DeviceTexture->GetSurface(level);
  if (!surface) return false;
  bitmap = surface->Lock({0, 0, r.Right - r.Left, r.Bottom - r.Top}, false);
  return bool(bitmap);
}

void TCustomTexture::UpdateContent() {
  if (ContentValid) return;
  // Set before the work and taken back to 0 if a level cannot be locked. Objects with no CPU
  // content, such as render targets, count as valid from here on.
  ContentValid = 1;
  if (IsRenderTarget() || !DeviceTexture) return;
  const int32_t all = DeviceTexture->GetLevelCount();
  if (all > 16) AssertFailed(std::string_view(), kUnit, 1773);
  const int32_t n = BaseLevelFirst && all > 1 ? 1 : all;
  std::vector<Ref<TBitmap>> levels;
  // The levels stay locked until all are filled, because each is scaled down from the one before.
  // A 300 x 200 texture gives 300 x 200, 150 x 100, 75 x 50, 37 x 25 and so on, with no side below
  // 1.
  for (int32_t level = 0; level < n; ++level) {
    const int32_t w = std::max(1, int32_t(uint32_t(Size.Width) >> level));
    const int32_t h = std::max(1, int32_t(uint32_t(Size.Height) >> level));
    Ref<TBitmap> b;
    if (!LockLevel({0, 0, w, h}, b, level)) {
      ContentValid = 0;
      break;
    }
    auto* sys = As<TSysBitmap>(b.get());
    if (level > 0) {
      DownsampleLevel(levels.back().get(), b.get());
    } else if (!Premultiplied) {
      if (sys) Paint(sys);
    } else {
      if (b->PixelFormat->BytesPerPixel != 4 || !sys) AssertFailed(std::string_view(), kUnit, 1780);
      // This bitmap is built on the locked level's own scan lines and pitch, so painting into it
      // fills the level without a copy.
      auto prem = MakeRef<TSysBitmapPrem>(sys->Width, sys->Height, pfA8r8g8b8, sys->ScanLines, sys->Pitch);
      Paint(prem.get());
    }
    levels.push_back(std::move(b));
  }
  // Ahead of the uploads: from a loader thread, their fence is what the drawing thread waits for.
  if (ContentValid && (n < all || MipsPending)) DeviceTexture->SetSampledLevels(n);
  // With the base level alone filled out of several, the rest are owed to CompleteMips. After a
  // failed lock the old value stays.
  if (ContentValid) MipsPending = n < all;
  // Runs for the levels that were locked even when a later one failed, so none stays locked.
  for (int32_t level = int32_t(levels.size()) - 1; level >= 0; --level)
    DeviceTexture->GetSurface(level)->Unlock(levels[size_t(level)]);
}

// Levels are not kept on the CPU, so the whole chain is made again, with level 0 painted a second
// time. BaseLevelFirst must be 0 first, or UpdateContent would stop after the base level again.
void TCustomTexture::CompleteMips() {
  DX11Lock lock;
  BaseLevelFirst = 0;
  if (!MipsPending || !DeviceTexture) return;
  ContentValid = 0;
  UpdateContent();
}

void TCustomTexture::Flush() {
  // The texture may go with the renderer between the two calls unless the lock spans both.
  DX11Lock lock;
  if (T3DTexture* t = GetTexture()) t->EnsureResources();
}

namespace {
// Row y of a 32-bit bitmap of either memory layout.
TFColorA* Row32Of(TBitmap* b, int32_t y) {
  // The cast below relies on the caller: DownsampleLevel has checked that a bitmap is one of these
  // two classes.
  if (auto* s = As<TSysBitmap>(b)) return s->Row32(y);
  return reinterpret_cast<TFColorA*>(static_cast<TDirectBitmap*>(b)->RowBytes(y));
}
}  // namespace

void DownsampleLevel(TBitmap* source, TBitmap* target) {
  if (!source || !target) AssertFailed(std::string_view(), kUnit, 408);
  if (source->PixelFormat != target->PixelFormat) AssertFailed(std::string_view(), kUnit, 409);
  if (source->PixelFormat != pfA8R8G8B8 && source->PixelFormat != pfA8r8g8b8)
    AssertFailed(std::string_view(), kUnit, 410);
  if (!source->Is<TSysBitmap>() && !source->Is<TDirectBitmap>()) AssertFailed(std::string_view(), kUnit, 410);
  if (!target->Is<TSysBitmap>() && !target->Is<TDirectBitmap>()) AssertFailed(std::string_view(), kUnit, 410);
  // The 2 x 2 average needs a source of exactly twice the size. Going from 75 x 50 to 37 x 25
  // fails that, as 37 * 2 is 74, and so does a side that is already 1; those cases are scaled
  // bilinearly.
  if (target->Width * 2 != source->Width || target->Height * 2 != source->Height) {
    StretchBilinear32(target, source, target->BoundsRect(), source->BoundsRect(), 0);
    return;
  }
  for (int32_t y = 0; y < target->Height; ++y) {
    const TFColorA* a = Row32Of(source, 2 * y);
    const TFColorA* b = Row32Of(source, 2 * y + 1);
    TFColorA* t = Row32Of(target, y);
    for (int32_t x = 0; x < target->Width; ++x) {
      const TFColorA &p = a[2 * x], &q = a[2 * x + 1], &r = b[2 * x], &s = b[2 * x + 1];
      // Four bytes add up to at most 1020, which fits the int sum. The shift rounds down: 10, 11,
      // 11 and 11 give 43 and then 10.
      t[x].B = uint8_t((p.B + q.B + r.B + s.B) >> 2);
      t[x].G = uint8_t((p.G + q.G + r.G + s.G) >> 2);
      t[x].R = uint8_t((p.R + q.R + r.R + s.R) >> 2);
      t[x].A = uint8_t((p.A + q.A + r.A + s.A) >> 2);
    }
  }
}

// ---- shaders -------------------------------------------------------------------------------------------

TShader::TShader(T3DScreen* screen, TByteString code, uint8_t blendMode, int32_t paramCount)
    : T3DObject(screen), Code(std::move(code)), BlendMode(blendMode), ParamCount(paramCount) {
  // DeviceShader stays empty if the screen cannot render at this moment; DrawTriangles checks for
  // that and skips the draw.
  if (Screen->CanRender()) DeviceShader = Screen->Renderer->CreatePixelShader(Code, BlendMode, ParamCount);
}

TShader::TShader(T3DScreen* screen, const TPixelShaderEntry& entry)
    : TShader(screen, entry.Code, entry.BlendMode, entry.ParamCount) {}

// ---- vertex buffers ------------------------------------------------------------------------------------

void TVertexBuffer::EnsureCapacity(int32_t triangles, int32_t texCoordSets) {
  // Waiting triangles are drawn first, since the vertex list may be replaced. A list that is large
  // enough is kept and just Limit drops: with Capacity 1000, a request for 200 sets Limit to 200.
  Flush();
  if (!VertexList || Capacity < triangles) {
    VertexList.reset();
    Capacity = Limit = triangles;
    if (Screen && Screen->Renderer && Screen->Renderer->State != 1)
      VertexList = Screen->Renderer->CreateVertexList(triangles * 3, 1, texCoordSets);
  } else {
    Limit = triangles;
  }
  // Made once for the capacity, not per batch: every triangle writes its vertices whole.
  if (Vertices.size() != size_t(Capacity) * 3) Vertices.resize(size_t(Capacity) * 3);
}

void TVertexBuffer::SetTextures(std::span<TCustomTexture* const> textures, int32_t count) {
  if (count < 0 || size_t(count) > textures.size() || count > kMaxTextures)
    AssertFailed(std::string_view(), kUnit, 1440);
  // The caller's array may be this buffer's own (a batch continued after an overflow).
  std::array<TCustomTexture*, kMaxTextures> copy{};
  // The copy must be taken before EnsureCapacity or Flush runs, because a flush clears Textures.
  std::copy_n(textures.begin(), count, copy.begin());
  if (!VertexList || Vertices.empty())
    EnsureCapacity(Capacity == 0 ? kDefaultCapacity : Capacity, count);
  else
    Flush();
  Textures.assign(copy.begin(), copy.begin() + count);
  TextureCount = count;
  BatchOpen = true;
}

namespace {
void SetTexCoord(TVertexParams& v, int32_t set, float u, float w) {
  // Sets 0 and 1 lie together in TexCoord, the later ones in a second array: set 1 goes to
  // TexCoord[2] and [3], set 5 to TexCoords2to7[3].
  float* slot = set < 2 ? &v.TexCoord[set * 2] : &v.TexCoords2to7[set - 2][0];
  slot[0] = u;
  slot[1] = w;
}
}  // namespace

void TVertexBuffer::AddTriangle(const T3DPoint& p0, const T3DPoint& p1, const T3DPoint& p2,
                                std::span<const TFloatPoint> uv0, std::span<const TFloatPoint> uv1,
                                std::span<const TFloatPoint> uv2, uint32_t c0, uint32_t c1, uint32_t c2,
                                int32_t count) {
  // While the screen cannot render, triangles are dropped before any check, so callers need not
  // test for it.
  if (!Screen || !Screen->CanRender()) return;
  if (count < 0 || uv0.size() < size_t(count)) AssertFailed(std::string_view(), kUnit, 1557);
  if (uv1.size() < size_t(count)) AssertFailed(std::string_view(), kUnit, 1558);
  if (uv2.size() < size_t(count)) AssertFailed(std::string_view(), kUnit, 1559);
  if (count > kMaxTextures) AssertFailed(std::string_view(), kUnit, 1560);
  if (count > TextureCount) AssertFailed(std::string_view(), kUnit, 1561);
  // A full batch with at most one texture is drawn and reopened with the same texture, saved
  // beforehand because Flush clears the list. With two or more textures, overflowing is an
  // assertion failure.
  if (BatchOpen && Count >= Limit) {
    if (TextureCount >= 2) AssertFailed(std::string_view(), kUnit, 1518);
    std::array<TCustomTexture*, kMaxTextures> saved{};
    std::copy(Textures.begin(), Textures.end(), saved.begin());
    const int32_t n = TextureCount;
    Flush();
    SetTextures(std::span(saved.data(), size_t(n)), n);
  }
  // Writing past the open batch would corrupt memory: no batch open, or a limit of 0.
  if (!BatchOpen || Count >= Limit || Vertices.size() < size_t(Count + 1) * 3)
    AssertFailed(std::string_view(), kUnit, 1518);
  const T3DPoint* points[3] = {&p0, &p1, &p2};
  const std::span<const TFloatPoint> uvs[3] = {uv0, uv1, uv2};
  const uint32_t colours[3] = {c0, c1, c2};
  for (int i = 0; i < 3; ++i) {
    TVertexParams& v = Vertices[size_t(Count) * 3 + size_t(i)];
    // The array is reused between batches, so each vertex is reset in full to keep old texture
    // coordinates out.
    v = TVertexParams{};
    v.X = points[i]->X;
    v.Y = points[i]->Y;
    v.Z = points[i]->Z;
    v.Color = colours[i];
    if (count == 0) SetTexCoord(v, 0, v.X, v.Y);
    for (int32_t k = 0; k < count; ++k) {
      const TCustomTexture* t = Textures[size_t(k)];
      // Callers give coordinates in pixels. For a texture 300 wide, aligned to 512, X 256 becomes
      // 0.5. A missing texture gives 0.
      const double iu = t ? t->InvAlignedWidth : 0.0, iv = t ? t->InvAlignedHeight : 0.0;
      SetTexCoord(v, k, float(uvs[i][size_t(k)].X * iu), float(uvs[i][size_t(k)].Y * iv));
    }
  }
  ++Count;
}

void TVertexBuffer::StartRange(TCustomTexture* texture) {
  // A range needs room for at least a quad; a full batch goes out first.
  if (!BatchOpen || Ranges.empty() || TextureCount != 1 || Count + 2 > Limit) {
    TCustomTexture* one[] = {texture};
    SetTextures(one, 1);
  }
  // A range that got no triangles is taken over instead of leaving an empty one behind, as happens
  // when AddTriangle drops its input.
  if (!Ranges.empty() && Ranges.back().First == Count)
    Ranges.back().Texture = texture;
  else
    Ranges.push_back({Count, texture});
  // AddTriangle scales texture coordinates by the current texture's size.
  Textures[0] = texture;
}

void TVertexBuffer::DrawTriangles(int32_t first, int32_t count, std::span<TCustomTexture* const> textures) {
  const int32_t n = int32_t(textures.size());
  VertexList->SetPrimitives(first * 3, count, 3);
  std::array<T3DTexture*, kMaxTextures> devices{};
  bool premultiplied = false;
  for (int32_t k = 0; k < n; ++k) {
    TCustomTexture* t = textures[size_t(k)];
    // The fetch may create and paint the texture right here. If it gives nothing, the slot stays
    // null and the other textures are still set up.
    T3DTexture* d = t ? t->GetTexture() : nullptr;
    if (!d) continue;
    devices[size_t(k)] = d;
    premultiplied |= d->Premultiplied != 0;
    d->SetAddressMode(1, 1);
    d->SetFilter(t->NoSmoothing ? 0 : 1);
    d->SetAnisotropic(t->MipMapped != 0 && !t->Isotropic);
    d->SetLodBias(float(t->LodBias));
  }
  // The order of the tests sets the priority: no textures first, then premultiplied or
  // colour-modulated content, then the single-texture case, and 1 for what is left. One
  // premultiplied texture decides for the whole call.
  int32_t mode = 1;
  if (n == 0)
    mode = 6;
  else if (premultiplied || ModulateColour)
    mode = 7;
  else if (n == 1 && SingleTextureMode)
    mode = 5;
  const std::span<T3DTexture* const> used(devices.data(), size_t(n));
  TShader* shader = Screen->GetGeneratedShader(mode, used, n);
  if (shader && shader->DeviceShader) {
    Screen->Renderer->Draw(used, n, VertexList.get(), shader->DeviceShader.get());
    DrawCalls++;
  }
}

void TVertexBuffer::Flush() {
  if (VertexList && Count > 0 && Screen && Screen->CanRender()) {
    const int32_t n = Count * 3;
    // One upload serves all ranges; each draw then picks its part of the list.
    VertexList->SetVertices(0, std::span<const TVertexParams>(Vertices.data(), size_t(n)), 0, n);
    Uploads++;
    if (Ranges.empty()) {
      DrawTriangles(0, Count, std::span(Textures.data(), size_t(TextureCount)));
    } else {
      for (size_t i = 0; i < Ranges.size(); ++i) {
        // A range ends where the next begins, the last one at Count. Starts 0, 2 and 4 with Count
        // 6 give three draws of two triangles.
        const int32_t end = i + 1 < Ranges.size() ? Ranges[i + 1].First : Count;
        TCustomTexture* one[] = {Ranges[i].Texture};
        if (end > Ranges[i].First) DrawTriangles(Ranges[i].First, end - Ranges[i].First, one);
      }
    }
  }
  // The batch is closed even when nothing could be drawn, so its triangles are gone. SetTextures
  // or StartRange must open a new one before the next AddTriangle.
  Ranges.clear();
  Textures.clear();
  TextureCount = 0;
  Count = 0;
  BatchOpen = false;
}

// Waiting triangles are dropped, not drawn. Capacity is kept, so the next SetTextures builds a
// vertex list of the same size again.
void TVertexBuffer::ReleaseDeviceObject() {
  VertexList.reset();
  Textures.clear();
  Vertices.clear();
  TextureCount = Limit = Count = 0;
  BatchOpen = false;
}

// ---- helpers ---------------------------------------------------------------------------------------

void IdentityMatrix(TMatrix4& m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] = r == c ? 1.0f : 0.0f;
}

TFloatPoint ProjectToScreen(const T3DPoint& p, const T3DPoint& c, double scale) {
  // Follows the line from c through p to the plane Z = 0. With c (0, 0, -10), p (5, 0, 10) and
  // scale 1, d is 20 and X becomes 2.5; a point at Z 0 keeps its place. A point at about the
  // camera's depth gets a large fixed factor instead of a division by zero.
  const double d = p.Z * scale - c.Z;
  const double f = std::fabs(d) < 1e-6 ? 1000000.0 : 1.0 / d;
  return {float((c.X - p.X) * c.Z * f + c.X), float((c.Y - p.Y) * c.Z * f + c.Y)};
}

void ScreenPointToPlane(T3DPoint& q, const TFloatPoint& sp, const T3DPoint plane[3], const T3DPoint& c,
                        double scale) {
  if (c.Z == 0) AssertFailed("  Camera.Z = 0  ", kUnit, 451);
  const T3DPoint &o = plane[0], &a = plane[1], &b = plane[2];
  // The reverse of ProjectToScreen: plane[0] is a point of the plane, plane[1] and plane[2] are
  // directions in it, and their cross product is the normal. For a flat plane at Z 10, the same
  // camera, scale 1 and screen X 2.5, z is 10 and X comes back as 5. A ray nearly parallel to the
  // plane gets a tiny divisor, so the result is far away but finite.
  const double nx = double(a.Y) * b.Z - double(a.Z) * b.Y;
  const double ny = double(a.Z) * b.X - double(a.X) * b.Z;
  const double nz = double(a.X) * b.Y - double(a.Y) * b.X;
  double den = ((sp.X - c.X) * nx * scale + (sp.Y - c.Y) * ny * scale) / -c.Z + nz;
  if (std::fabs(den) < 1e-6) den = 1e-6;
  const double z = (o.Z * nz * scale + (o.Y - sp.Y) * ny * scale + (o.X - sp.X) * nx * scale) / den;
  q.Z = float(z);
  q.X = float((sp.X - c.X) * (z - c.Z) / -c.Z + c.X);
  q.Y = float((sp.Y - c.Y) * (z - c.Z) / -c.Z + c.Y);
}

bool PointBehindPlane(const T3DBasis& basis, const T3DPoint& c) {
  // Behind means a negative coordinate along the basis's third axis; a point exactly on the plane
  // does not count. The depth is divided by FieldOfViewTan before the test.
  return basis.Coords({c.X, c.Y, float(c.Z / FieldOfViewTan)}).Z < 0;
}

}  // namespace qel
