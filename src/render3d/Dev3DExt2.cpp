// Tiled textures: choosing tile sizes, covering a picture, recycling tiles, painting them with
// their borders and drawing them flat or in 3D.
#include "render3d/Dev3DExt2.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "foundation/SysLock.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuLog.h"
#include "imaging/TileBitmap.h"
#include "imaging/zuLoadCallBack.h"
#include "render3d/DX11Buffers.h"

namespace qel {

namespace {
// Cuts a picture into overlapping tiles, keeps freed tiles for reuse and draws them as textured
// quads. A picture's texture takes tiles from pools of fixed sizes, and each tile is painted when
// its device texture is fetched and its content is marked stale. Painting happens either ahead of
// display, in paced steps, or at the draw itself. Drawing clips the wanted rectangle to each tile
// and gathers plain quads in a shared vertex batch. Manager, pools and textures point at each
// other uncounted, so disposal cuts these links under locks that outlast their owners.
constexpr const char* kUnit = "Dev3DExt2";

constexpr TSize kTileSizes[] = {{512, 512}, {512, 256}, {256, 512}, {256, 256}, {256, 128},
                                {128, 256}, {256, 64},  {64, 256},  {64, 64}};

// Gives 0 without a manager or screen. The relaxed read is enough because the count is just
// compared with a tile's FreedFrame and orders no other data.
int32_t FrameCountOf(TTextureManager6* manager) {
  return manager && manager->Screen ? manager->Screen->FrameCount.load(std::memory_order_relaxed) : 0;
}
}  // namespace

// ---- edge replication ----------------------------------------------------------------------------

void ReplicateEdges(TSysBitmap* b, const TRect& v) {
  if (b->BytesPerPixel() != 4) AssertFailed(std::string_view(), kUnit, 195);
  if (RectIsEmpty(v)) return;
  const float step = 1.0f / float(b->Height);
  float done = 0;
  auto goOn = [&] {
    const bool result = b->Progress(done);
    done += step;
    return result;
  };
  // The sides are filled before the rows above and below, since those later copies take whole
  // rows, corners included. With Left 1 and Right 10 in a bitmap 16 wide, column 0 takes the pixel
  // of column 1, and columns 10 to 15 take that of column 9.
  for (int32_t y = v.Top; y < v.Bottom; ++y) {
    if (!goOn()) return;
    TFColorA* row = b->Row32(y);
    std::fill(row, row + v.Left, row[v.Left]);
  }
  for (int32_t y = v.Top; y < v.Bottom; ++y) {
    if (!goOn()) return;
    TFColorA* row = b->Row32(y);
    std::fill(row + v.Right, row + b->Width, row[v.Right - 1]);
  }
  const size_t rowBytes = size_t(b->Width) * 4;
  for (int32_t y = 0; y < v.Top; ++y) {
    if (!goOn()) return;
    std::memcpy(b->Row32(y), b->Row32(v.Top), rowBytes);
  }
  for (int32_t y = v.Bottom; y < b->Height; ++y) {
    if (!goOn()) return;
    std::memcpy(b->Row32(y), b->Row32(v.Bottom - 1), rowBytes);
  }
}

// ---- tiles -------------------------------------------------------------------------------------------

namespace {
T3DScreen* ScreenOf(TTileManager* tm) {
  if (!tm) AssertFailed(std::string_view(), kUnit, 489);
  return tm->Manager ? tm->Manager->Screen : nullptr;
}
}  // namespace

// The tile shares the lock object itself, so ReleaseTiles can still lock a tile whose manager has
// gone.
TTextureTile::TTextureTile(TTileManager* tm, TSize size)
    : TCustomTexture(ScreenOf(tm)), TileManager(tm), ManagerLock(tm->Lock) {
  SetSize(size);
}

void TTextureTile::Dispose() {
  inherited::Dispose();
  ManagerLock.reset();
}

// Reached through GetTexture and UpdateContent. A stop from LoadCallBack returns before the flags
// change, so the tile stays Dirty and is painted again later, even though UpdateContent has
// already marked its content valid.
void TTextureTile::Paint(TSysBitmap* target) {
  if (!LoadCallBack()) return;
  if (TMultiTexture6* mt = Source; mt && mt->Source) {
    const TBitmap* source = mt->Source.get();
    target->CopyRect({0, 0, UsedSize.Width, UsedSize.Height}, source, Position, 0);
    if (!LoadCallBack()) return;
    // These start as the whole used part and are clipped to what the source really covers. A tile
    // at Position -1 has picture column 0 in its column 1, so its column 0 has no source pixel and
    // is filled by replication.
    int32_t x = 0, y = 0, w = UsedSize.Width, h = UsedSize.Height, sx = Position.X, sy = Position.Y;
    if (ClipCopyRect(x, y, w, h, sx, sy, {target->Width, target->Height}, {source->Width, source->Height}))
      ReplicateEdges(target, {x, y, x + w, y + h});
  }
  Dirty = 0;
  Uploaded = 0;
}

void TTextureTile::UpdateContent() {
  if (skipContent_) {
    ContentValid = 1;
    return;
  }
  inherited::UpdateContent();
}

// Lets GetTexture create the device texture while UpdateContent skips the painting. ContentValid
// must go back to 0 afterwards, or the next GetTexture would take the empty texture for a painted
// one.
void TTextureTile::CreateUnpainted() {
  // The content flag is the UI thread's too when it releases the device texture.
  DX11Lock lock;
  skipContent_ = true;
  GetTexture();
  skipContent_ = false;
  ContentValid = 0;
}

// The first GetTexture paints a tile whose content is invalid. If the tile is still Dirty after
// that, as when a recycled tile holds another picture's pixels, its content is invalidated and
// painted once more. Lock and upload are skipped for nothing but the pause, which runs outside the
// device lock so that the drawing thread can get in.
void TTextureTile::Flush() {
  bool upload;
  {
    DX11Lock lock;
    T3DTexture* t = GetTexture();
    if (t && Dirty) {
      ContentValid = 0;
      t = GetTexture();
    }
    upload = t && !Uploaded;
    if (upload) inherited::Flush();
  }
  if (upload) {
    LoadPause(1);
    Uploaded = 1;
    LoadCallBack();
  }
}

uint32_t TTextureTile::DrawColour() const {
  if (Source && Source->UseTint) return MakeColor32(Source->Tint.R, Source->Tint.G, Source->Tint.B, Opacity);
  return MakeColor32(255, 255, 255, Opacity);
}

// A tile point (x, y) lands at Origin + (x - p.X) * U + (y - p.Y) * V, so U and V are the steps
// for one pixel. With p (1, 1), origin (100, 50, 0), U (2, 0, 0) and V (0, 2, 0), tile point (11,
// 6) goes to (120, 60, 0).
void TTextureTile::Draw(const T3DBasis& frame, const TFloatPoint& p, const TFloatRect& s, bool batched) {
  if (Opacity == 0 || !Source || !Screen) return;
  const uint32_t c = DrawColour();
  TVertexBuffer& batch = *Screen->QuadBuffer;
  if (batched) {
    batch.StartRange(this);
  } else {
    TCustomTexture* self[] = {this};
    batch.SetTextures(self, 1);
  }
  // The buffer reads this flag when it is flushed, not per triangle, so it holds for the whole
  // batch. That works because the tiles of one batch share the same Source.
  batch.ModulateColour = Source->UseTint;
  NoSmoothing = Source->Nearest;
  auto at = [&](float x, float y) -> T3DPoint {
    const float u = x - p.X, v = y - p.Y;
    return {frame.Origin.X + u * frame.U.X + v * frame.V.X, frame.Origin.Y + u * frame.U.Y + v * frame.V.Y,
            frame.Origin.Z + u * frame.U.Z + v * frame.V.Z};
  };
  const T3DPoint bl = at(s.Left, s.Bottom), tl = at(s.Left, s.Top), br = at(s.Right, s.Bottom),
                 tr = at(s.Right, s.Top);
  const TFloatPoint uvBL[] = {{s.Left, s.Bottom}}, uvTL[] = {{s.Left, s.Top}}, uvBR[] = {{s.Right, s.Bottom}},
                    uvTR[] = {{s.Right, s.Top}};
  batch.AddTriangle(bl, tl, br, uvBL, uvTL, uvBR, c, c, c, 1);
  batch.AddTriangle(br, tl, tr, uvBR, uvTL, uvTR, c, c, c, 1);
  if (!batched) {
    batch.Flush();
    batch.ModulateColour = 0;
  }
  Uploaded = 1;
}

void TTextureTile::DrawSoftEdges(const T3DBasis& frame, const TFloatPoint& p, const T3DPoint& camera,
                                 const TFloatRect& s, uint8_t edges) {
  if (Opacity == 0 || !Source || !Screen) return;
  const uint32_t c = DrawColour();
  TQuadGrid grid;
  Screen->BuildQuadGrid(grid, frame, p, camera, s, edges);
  // The feather ring samples the picture's own edge, never the border beyond it.
  const float right = float(UsedSize.Width - 1), bottom = float(UsedSize.Height - 1);
  // With UsedSize.Width 92, X is held within 1 to 91, which leaves out the border columns 0 and
  // 91.
  for (TFloatPoint& t : grid.TexCoords) {
    t.X = std::clamp(t.X, 1.0f, right);
    t.Y = std::clamp(t.Y, 1.0f, bottom);
  }
  NoSmoothing = Source->Nearest;
  TCustomTexture* self[] = {this};
  Screen->DrawQuadGrid(self, 1, grid, c, c, c, c, edges);
  Uploaded = 1;
}

// ---- tile managers -----------------------------------------------------------------------------------

TTileManager::TTileManager(TTextureManager6* manager, int32_t width, int32_t height)
    : Lock(MakeRef<TCriticalSection>()), Manager(manager), TileWidth(width), TileHeight(height) {
  if (!manager) AssertFailed(std::string_view(), kUnit, 396);
}

// Walks the free list from its end, so the tile freed last is tried first. A recycled tile keeps
// its device texture; ReleaseTiles marked it Dirty, so the old pixels are painted over. UsedSize
// is cut to the tile: 602 x 302 wanted from a 512 x 512 pool gives 512 x 302.
Ref<TTextureTile> TTileManager::AllocTile(int32_t w, int32_t h) {
  TLockGuard guard(*Lock);
  if (!Manager) return nullptr;
  const int32_t frame = FrameCountOf(Manager);
  Ref<TTextureTile> tile;
  for (size_t i = FreeTiles.size(); i-- > 0;) {
    if (frame - FreeTiles[i]->FreedFrame < kTileReuseAge) continue;
    tile = Ref<TTextureTile>::Share(FreeTiles[i]);
    FreeTiles.erase(FreeTiles.begin() + std::ptrdiff_t(i));
    break;
  }
  if (!tile) {
    tile = MakeRef<TTextureTile>(this, TSize{TileWidth, TileHeight});
    AllTiles.push_back(tile);
  }
  tile->UsedSize = {std::min(w, TileWidth), std::min(h, TileHeight)};
  return tile;
}

// ReleaseTiles already holds this same lock when it calls, so the lock must allow its thread to
// enter again. A tile must be freed once per use: listed twice, it could be handed to two
// pictures.
void TTileManager::FreeTile(TTextureTile* tile) {
  TLockGuard guard(*Lock);
  if (kTileRecycling) {
    tile->FreedFrame = FrameCountOf(Manager);
    FreeTiles.push_back(tile);
    return;
  }
  const auto at = std::find_if(AllTiles.begin(), AllTiles.end(), [&](const auto& t) { return t.get() == tile; });
  if (at != AllTiles.end()) AllTiles.erase(at);
}

void TTileManager::Dispose() {
  std::vector<Ref<TTextureTile>> all;
  {
    TLockGuard guard(*Lock);
    // Tiles still serving a texture are detached too: they outlive this manager through the
    // texture, which then releases them instead of handing them back here.
    for (const auto& t : AllTiles) t->TileManager = nullptr;
    FreeTiles.clear();
    // The references are moved out and dropped after the lock is left, because a tile's disposal
    // takes the device lock and the screen's object lock.
    all.swap(AllTiles);
  }
  all.clear();
  Lock.reset();
  inherited::Dispose();
}

// ---- the texture manager ------------------------------------------------------------------------------

TTextureManager6::TTextureManager6(T3DScreen* screen) : Lock(MakeRef<TCriticalSection>()), Screen(screen) {
  if (!screen) AssertFailed(std::string_view(), kUnit, 291);
  // The order of the table matters: ChooseTileManager keeps the earlier size on a tie. For 100 x
  // 100, both 256 x 128 and 128 x 256 cover 10000 pixels and waste 22768, so 256 x 128 wins.
  for (const TSize& s : kTileSizes) AddTileManager(s.Width, s.Height);
}

void TTextureManager6::AddTileManager(int32_t width, int32_t height) {
  TLockGuard guard(*Lock);
  if (TileManagers.size() >= size_t(kMaxTileManagers)) AssertFailed(std::string_view(), kUnit, 285);
  TileManagers.push_back(MakeRef<TTileManager>(this, width, height));
}

// For 100 x 60, several sizes cover all 6000 pixels, and 256 x 64 wins with the least waste,
// 10384. The products are 64-bit so that large pictures do not overflow them.
Ref<TTileManager> TTextureManager6::ChooseTileManager(int32_t w, int32_t h) {
  TLockGuard guard(*Lock);
  TTileManager* best = nullptr;
  int64_t bestCovered = 0, bestWaste = 0;
  for (const auto& tm : TileManagers) {
    const int64_t covered = int64_t(std::min(w, tm->TileWidth)) * std::min(h, tm->TileHeight);
    const int64_t waste = int64_t(tm->TileWidth) * tm->TileHeight - covered;
    if (!best || covered > bestCovered || (covered == bestCovered && waste < bestWaste)) {
      best = tm.get();
      bestCovered = covered;
      bestWaste = waste;
    }
  }
  if (!best || bestCovered <= 0) return nullptr;
  return Ref<TTileManager>::Share(best);
}

void TTextureManager6::Dispose() {
  if (Allocating.load() > 0) GetLog()->WriteLine(u"!!!!!!!!!! TTextureManager6 Dispose due AllocTiles");
  std::vector<Ref<TTileManager>> managers;
  {
    TLockGuard guard(*Lock);
    // Textures hold this lock object too, so they can see the nil link safely after the manager is
    // gone. Each pool's link is cut under the pool's own lock, which AllocTile holds while it uses
    // the manager.
    for (TMultiTexture6* t : Textures) t->Manager = nullptr;
    Textures.clear();
    for (const auto& tm : TileManagers) {
      TLockGuard tileGuard(*tm->Lock);
      tm->Manager = nullptr;
    }
    managers.swap(TileManagers);
  }
  managers.clear();
  Lock.reset();
  inherited::Dispose();
}

// ---- tiled textures ----------------------------------------------------------------------------------

TMultiTexture6::TMultiTexture6(TTextureManager6* manager) : Lock(MakeRef<TCriticalSection>()) {
  if (!manager) AssertFailed(std::string_view(), kUnit, 671);
  ManagerLock = manager->Lock;
  TLockGuard guard(*ManagerLock);
  Manager = manager;
  Index = int32_t(manager->Textures.size());
  manager->Textures.push_back(this);
}

TTextureManager6* TMultiTexture6::LiveManager() {
  TLockGuard guard(*ManagerLock);
  return Manager;
}

bool TMultiTexture6::BelongsTo(const TTextureManager6* manager) { return manager && LiveManager() == manager; }

void TMultiTexture6::Dispose() {
  // Tiles go first: they point back at this texture, and releasing them needs Lock, which is reset
  // further down.
  ReleaseTiles();
  Source.reset();
  if (ManagerLock) {
    TLockGuard guard(*ManagerLock);
    if (TTextureManager6* m = Manager) {
      auto& list = m->Textures;
      if (Index < 0 || size_t(Index) >= list.size() || list[size_t(Index)] != this)
        AssertFailed(std::string_view(), kUnit, 701);
      // The last entry moves into the gap and learns its new Index. Removing A from A, B, C leaves
      // C, B with C.Index 0. Without the update, C's own disposal would fail the check above.
      list[size_t(Index)] = list.back();
      list[size_t(Index)]->Index = Index;
      list.pop_back();
      Manager = nullptr;
    }
  }
  ManagerLock.reset();
  Lock.reset();
  inherited::Dispose();
}

// Old tiles are returned at once, but new ones are made at the next prepare or draw. Right and
// Bottom are exclusive, so they may equal the bitmap's width and height.
void TMultiTexture6::SetSource(TSysBitmap* bitmap, uint8_t flag, const TRect& rect, int32_t columns, int32_t rows,
                               bool premultiplied, bool grid) {
  if (!bitmap) AssertFailed(std::string_view(), kUnit, 741);
  if (RectIsEmpty(rect)) AssertFailed(std::string_view(), kUnit, 742);
  if (rect.Left < 0 || rect.Top < 0 || rect.Right > bitmap->Width || rect.Bottom > bitmap->Height)
    AssertFailed(std::string_view(), kUnit, 743);
  TLockGuard guard(*Lock);
  ReleaseTiles();
  Source.reset();
  SourceFlag = flag;
  Rect = rect;
  Premultiplied = premultiplied;
  if (grid)
    Source = MakeRef<TTileBitmap>(bitmap, columns, rows);
  else
    Source = MakeRef<TCropBitmap>(rect, bitmap);
}

void TMultiTexture6::ReleaseTiles() {
  TLockGuard guard(*Lock);
  for (const Ref<TTextureTile>& t : Tiles) {
    TLockGuard tileGuard(*t->ManagerLock);
    t->Source = nullptr;
    if (TTileManager* tm = t->TileManager) {
      tm->FreeTile(t.get());
      // The flags are reset after FreeTile but still under the tile manager's lock, so no other
      // texture can take the tile before it is marked for repainting.
      t->Uploaded = 0;
      t->Dirty = 1;
    }
  }
  // A tile handed back lives on in its manager; a detached one goes with this reference.
  Tiles.clear();
}

// Places a tile at the top left, recurses for the strip to its right at the tile's height, then
// moves down. A 600 x 300 picture first asks for 602 x 302 and gets a 512 x 512 tile using 512 x
// 302, which covers 510 columns. The recursion starts at x 510 with 90 columns left and asks for
// 92 x 302, served by a 256 x 512 tile. Each round advances f - 2 rows, at least one, so the loop
// ends.
void TMultiTexture6::AllocTilesRect(int32_t x, int32_t y, int32_t w, int32_t h) {
  while (h > 0) {
    Ref<TTileManager> tm;
    {
      TLockGuard guard(*ManagerLock);
      if (!Manager) return;
      tm = Manager->ChooseTileManager(w + 2, h + 2);
    }
    if (!tm) return;
    Ref<TTextureTile> t = tm->AllocTile(w + 2, h + 2);
    if (!t) return;
    t->SetMipMapped(MipMapped);
    t->SetPremultiplied(Premultiplied);
    t->Source = this;
    t->Position = {x - 1, y - 1};
    const int32_t e = t->UsedSize.Width, f = t->UsedSize.Height;
    Tiles.push_back(std::move(t));
    if (e - 2 < w) AllocTilesRect(x + e - 2, y, w - e + 2, f - 2);
    h -= f - 2;
    y += f - 2;
  }
}

void TMultiTexture6::AllocTiles() {
  TTextureManager6* manager;
  {
    TLockGuard guard(*ManagerLock);
    manager = Manager;
    if (!manager) return;
    // Counted up before the manager's lock is left, so that the manager's Dispose can tell that an
    // allocation is under way.
    ++manager->Allocating;
  }
  {
    TLockGuard guard(*Lock);
    if (Tiles.empty() && Source) {
      AllocTilesRect(0, 0, Source->Width, Source->Height);
      for (const auto& t : Tiles) t->CreateUnpainted();
    }
  }
  // The manager may have gone meanwhile: its counter went with it.
  TLockGuard guard(*ManagerLock);
  if (Manager)
    --manager->Allocating;
  else
    GetLog()->WriteLine(u"!!!!!!!!!! fTexMan removed due AllocTiles");
}

void TMultiTexture6::PrepareTiles() {
  TLockGuard guard(*Lock);
  if (Tiles.empty()) AllocTiles();
  for (const auto& t : Tiles) {
    t->SetMipMapped(MipMapped);
    t->LodBias = LodBias;
    t->SetPremultiplied(Premultiplied);
    if (t->Dirty) {
      DX11Lock lock;
      t->ContentValid = 0;
      t->GetTexture();
    }
  }
}

void TMultiTexture6::PrepareTilesNow(bool baseLevelFirst) { PrepareTilesNow(baseLevelFirst, INT32_MAX); }

void TMultiTexture6::PrepareTilesNow(bool baseLevelFirst, int32_t readyRows) {
  TLockGuard guard(*Lock);
  if (Tiles.empty()) AllocTiles();
  const int32_t height = Source ? Source->Height : 0;
  bool pending = false;
  for (const auto& t : Tiles) {
    // The bottom border reaches past the picture, so it is cut to the height first. In a picture
    // 300 high, a tile at -1 using 302 rows ends at 301; without the cut it would not count as
    // ready even with all 300 rows there.
    if (std::min(t->Position.Y + t->UsedSize.Height, height) > readyRows) continue;
    t->SetMipMapped(MipMapped);
    t->SetPremultiplied(Premultiplied);
    // A tile's content flags are the drawing thread's too, under the device lock.
    {
      DX11Lock lock;
      t->BaseLevelFirst = baseLevelFirst;
    }
    t->Flush();
    DX11Lock lock;
    t->BaseLevelFirst = 0;
    pending |= t->MipsPending != 0;
  }
  if (pending) mipsPending_.store(true, std::memory_order_release);
}

// The flag is read before the lock is taken, so the usual draw with nothing pending does not wait
// for a loader thread working on the tiles.
void TMultiTexture6::CompleteMips() {
  if (!MipsPending()) return;
  TLockGuard guard(*Lock);
  for (const auto& t : Tiles) t->CompleteMips();
  mipsPending_.store(false, std::memory_order_release);
}

void TMultiTexture6::Draw(const T3DBasis& frame, const TFloatPoint& p, const T3DPoint& camera,
                          const TFloatRect& rect) {
  if (Opacity == 0) return;
  TLockGuard guard(*Lock);
  PrepareTiles();
  const bool soft = Antialias && !Nearest;
  // The plain tiles share one upload, each drawn from its own range.
  TVertexBuffer* batch = nullptr;
  auto flush = [&batch] {
    if (!batch) return;
    batch->Flush();
    batch->ModulateColour = 0;
    batch = nullptr;
  };
  for (const auto& t : Tiles) {
    t->Opacity = uint8_t(std::clamp(Opacity, 0, 255));
    t->Isotropic = Isotropic;
    const float px = float(t->Position.X), py = float(t->Position.Y);
    // r is the wanted rectangle in tile pixels and s its part inside the border. In a 600-wide
    // picture with tiles at -1 (512 used) and 509 (92 used), s spans 1 to 511 and 1 to 91, which
    // is picture columns 0 to 510 and 510 to 600: they meet without overlapping.
    const TFloatRect r{rect.Left - px, rect.Top - py, rect.Right - px, rect.Bottom - py};
    const TFloatRect s{std::max(r.Left, 1.0f), std::max(r.Top, 1.0f), std::min(r.Right, float(t->UsedSize.Width - 1)),
                       std::min(r.Bottom, float(t->UsedSize.Height - 1))};
    if (FloatRectIsEmpty(s)) continue;
    uint8_t edges = 0;
    if (soft) {
      // An edge is softened where the rectangle really ends inside this tile. In the same picture
      // the first tile has r.Left 1 and gets the left edge, but r.Right 601 lies beyond 511, so
      // the join to the next tile stays hard.
      if (r.Left >= 1) edges |= kEdgeLeft;
      if (r.Top >= 1) edges |= kEdgeTop;
      if (r.Right <= float(t->UsedSize.Width - 1)) edges |= kEdgeRight;
      if (r.Bottom <= float(t->UsedSize.Height - 1)) edges |= kEdgeBottom;
    }
    const TFloatPoint q{p.X - px, p.Y - py};
    if (edges) {
      // Plain tiles gathered so far are drawn first, which keeps the tiles in list order.
      flush();
      t->DrawSoftEdges(frame, q, camera, s, edges);
    } else if (t->Screen && t->Screen->QuadBuffer) {
      t->Draw(frame, q, s, true);
      batch = t->Screen->QuadBuffer.get();
    }
  }
  flush();
}

// Lays the picture in the plane Z = 0, with the cross product of u and v as the normal. Draw
// itself does not complete mip levels, so that happens here first.
void TMultiTexture6::Draw2D(const TFloatPoint& o, const TFloatPoint& p, const T3DPoint& camera, const TFlatVector& u,
                            const TFlatVector& v) {
  T3DBasis frame;
  frame.Init({o.X, o.Y, 0}, {u.X, u.Y, 0}, {v.X, v.Y, 0}, {0, 0, u.X * v.Y - u.Y * v.X});
  CompleteMips();
  Draw(frame, p, camera, RectToFloatRect(Rect));
}

}  // namespace qel
