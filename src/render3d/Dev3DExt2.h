// Large images as tiled textures.
//
// A picture is cut into tiles of a few fixed sizes (64 to 512 pixels a side). Each tile is a small
// mip-mapped texture holding its part of the picture plus a one-pixel border copied from the
// neighbouring pixels, so that neighbouring tiles overlap by two pixels and bilinear or mip-mapped
// sampling shows no seam. Tiles are recycled between pictures: a slide change repaints and
// uploads tiles but does not allocate device textures.
//
// TTextureManager6 owns one TTileManager per tile size; TMultiTexture6 is the tiled texture of one
// picture; TTextureTile is one tile.
//
// Threads: tiled textures are prepared on the slide loader thread (PrepareTilesNow) while the UI
// thread draws others. Each tiled texture has a lock around its tiles; each tile manager a lock,
// shared with its tiles, around its free list; the texture manager's lock guards its list of
// textures and the links to it. Lock order: a texture's lock, then a tile manager's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "imaging/kvColorUtils.h"
#include "render3d/Dev3DApp2.h"

namespace qel {

class TTextureManager6;
class TTileManager;
class TMultiTexture6;

// Tiles freed by one picture serve the next at once.
constexpr bool kTileRecycling = true;
constexpr int32_t kTileReuseAge = 0;  // frames
constexpr int32_t kMaxTileManagers = 16;

class TTextureTile : public TCustomTexture {
  QEL_CLASS(TTextureTile, TCustomTexture)
  // A nil tile manager is an assertion failure. Made on the tile manager's screen.
  TTextureTile(TTileManager* tileManager, TSize size);

  TTileManager* TileManager = nullptr;  // not counted; nil once the tile manager went
  Ref<TCriticalSection> ManagerLock;    // the tile manager's lock, kept alive past it
  TMultiTexture6* Source = nullptr;     // the texture it serves; not counted
  TPoint Position{0, 0};                // top-left in the source picture, border included
  TSize UsedSize{0, 0};                 // the part holding picture pixels, border included
  uint8_t Dirty = 1;                    // to be painted again
  uint8_t Uploaded = 0;                 // painted content was uploaded or drawn
  int32_t FreedFrame = 0;

  // Level 0: the tile's part of the source, the rest of the tile by edge replication.
  void Paint(TSysBitmap* target) override;
  void UpdateContent() override;
  // The preloading step of one tile: painted when dirty, uploaded once, then a pause of 1 ms
  // while a show plays.
  void Flush() override;
  // The device texture made at once, left unpainted.
  void CreateUnpainted();
  // rect in tile pixels, p the tile point at the frame's origin. Batched: the quad goes into a
  // range of the screen's quad buffer and the caller flushes it, so that the tiles of a picture
  // go up in one upload; otherwise it is drawn at once.
  void Draw(const T3DBasis& frame, const TFloatPoint& p, const TFloatRect& rect, bool batched = false);
  void DrawSoftEdges(const T3DBasis& frame, const TFloatPoint& p, const T3DPoint& camera, const TFloatRect& rect,
                     uint8_t edges);

 protected:
  void Dispose() override;

 private:
  uint32_t DrawColour() const;
  bool skipContent_ = false;
};

class TTileManager : public TRefObject {
  QEL_CLASS(TTileManager, TRefObject)
  // A nil manager is an assertion failure.
  TTileManager(TTextureManager6* manager, int32_t width, int32_t height);

  Ref<TCriticalSection> Lock;          // shared with its tiles
  TTextureManager6* Manager = nullptr;  // not counted; nil once the manager went
  int32_t TileWidth, TileHeight;
  std::vector<TTextureTile*> FreeTiles;       // recycled; held through AllTiles
  std::vector<Ref<TTextureTile>> AllTiles;    // every tile it made

  // A tile for a wanted size (border included): a free one of enough age, or a new one; nil
  // once the manager went.
  Ref<TTextureTile> AllocTile(int32_t w, int32_t h);
  void FreeTile(TTextureTile* tile);

 protected:
  void Dispose() override;
};

class TTextureManager6 : public TRefObject {
  QEL_CLASS(TTextureManager6, TRefObject)
  // A nil screen is an assertion failure.
  explicit TTextureManager6(T3DScreen* screen);

  Ref<TCriticalSection> Lock;
  T3DScreen* Screen;  // not owned
  std::vector<Ref<TTileManager>> TileManagers;
  std::vector<TMultiTexture6*> Textures;  // the live tiled textures; not counted
  std::atomic<int32_t> Allocating{0};

  // The tile size for a wanted w x h: the most picture pixels covered, then the least waste,
  // then the first. Nil when none covers anything. Thread-safe.
  Ref<TTileManager> ChooseTileManager(int32_t w, int32_t h);
  void AddTileManager(int32_t width, int32_t height);

 protected:
  void Dispose() override;
};

class TMultiTexture6 : public TRefObject {
  QEL_CLASS(TMultiTexture6, TRefObject)
  // A nil manager is an assertion failure.
  explicit TMultiTexture6(TTextureManager6* manager);

  TTextureManager6* Manager = nullptr;  // not counted; nil once it went (read under ManagerLock)
  Ref<TCriticalSection> ManagerLock;
  int32_t Index = -1;  // in the manager's Textures
  std::vector<Ref<TTextureTile>> Tiles;
  uint8_t Premultiplied = 0;
  uint8_t SourceFlag = 0;
  TRect Rect{0, 0, 0, 0};  // the part of the picture held
  Ref<TBitmap> Source;     // a crop of Rect, or a tile view for sprite sheets
  Ref<TCriticalSection> Lock;
  // Draw settings, set before every draw.
  int32_t Opacity = 255;
  uint8_t Nearest = 0;
  uint8_t MipMapped = 0;
  uint8_t Isotropic = 0;  // as a tile's, handed to every tile at the draw
  double LodBias = 0;
  uint8_t Antialias = 0;
  uint8_t UseTint = 0;
  TFColor Tint{0, 0, 0};
  uint32_t BorderColor = 0;

  // A nil bitmap, an empty rect or one not inside the bitmap is an assertion failure. The bitmap
  // is borrowed: it must outlive the texture (it belongs to the picture's store, like the texture).
  void SetSource(TSysBitmap* bitmap, uint8_t flag, const TRect& rect, int32_t columns, int32_t rows,
                 bool premultiplied, bool grid);
  void ReleaseTiles();
  void AllocTilesRect(int32_t x, int32_t y, int32_t w, int32_t h);
  void AllocTiles();
  // Before a draw: tiles made when missing, dirty ones painted and uploaded.
  void PrepareTiles();
  // Ahead of display, on the loader thread: every tile painted and uploaded, 1 ms apart while a
  // show plays. Base level first: the tiles go up without their mip levels, which the first draw
  // that samples them makes (CompleteMips).
  void PrepareTilesNow(bool baseLevelFirst = false);
  // The same for the tiles whose rows (their border's too, within the picture) lie in the first
  // readyRows rows of the source; the rest wait for a later call. Tiles are made all at once.
  void PrepareTilesNow(bool baseLevelFirst, int32_t readyRows);
  // Some tile's levels below the base wait for their content.
  bool MipsPending() const { return mipsPending_.load(std::memory_order_acquire); }
  // Before a draw that may sample below the base level: the levels the tiles left for later.
  void CompleteMips();
  // rect in source pixels; p is the source point placed at the frame's origin.
  void Draw(const T3DBasis& frame, const TFloatPoint& p, const T3DPoint& camera, const TFloatRect& rect);
  void Draw2D(const TFloatPoint& origin, const TFloatPoint& p, const T3DPoint& camera, const TFlatVector& u,
              const TFlatVector& v);
  // The manager, nil once it went.
  TTextureManager6* LiveManager();
  // Whether the texture still belongs to this live manager.
  bool BelongsTo(const TTextureManager6* manager);

 protected:
  void Dispose() override;

 private:
  std::atomic<bool> mipsPending_{false};
};

// The fill of the rest of a 32-bit bitmap around its valid part: rows of the part extended left
// and right by their first and last pixels, then the part's first and last rows repeated above
// and below. The bitmap's progress method hears each row; false stops the fill.
void ReplicateEdges(TSysBitmap* bitmap, const TRect& valid);

}  // namespace qel
