// A read-only view of a bitmap cut into a grid of equal tiles in which every tile carries a
// one-pixel border repeating its own edge, so that filtered sampling at a tile's edge never
// picks up the neighbouring tile. Nothing is copied: each pixel asked for maps back into the
// source.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/SysBitmap.h"

namespace qel {

// Columns * 2 wider and Rows * 2 taller than the source, in its format. Along each axis the view
// is a run of cells of TileWidth + 2 (TileHeight + 2) pixels: a border, the tile's pixels, a
// border. A source whose size is not a multiple of the grid leaves pixels past the last cell;
// they repeat the source's nearest pixels. Reads only: any number of threads may read it while
// nobody writes the source.
class TTileBitmap : public TBitmap {
  QEL_CLASS(TTileBitmap, TBitmap)
 public:
  // columns and rows at least 1 and no more than the source's width and height. A source handed
  // over as a Ref is the view's, also when it fails (then it goes with it); a pointer is lent.
  TTileBitmap(RefOrBorrow<TSysBitmap> source, int32_t columns, int32_t rows);

  // The distances (dx, dy) from (x, y) back to the source pixel it shows; true when y lies on a
  // border row.
  bool MapTilePixel(int32_t x, int32_t y, int32_t& dx, int32_t& dy) const;

  // Count cut to Width - x; the checks and texts of the direct bitmap's GetPixels.
  int32_t GetPixels(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const override;
  void GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const override;
  void GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const override;
  void GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const override;
  // Pixels on a border row or column come with alpha 0.
  void GetPixels32(std::span<TFColorA> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const override;

  RefOrBorrow<TSysBitmap> Source;
  int32_t TileWidth = 0, TileHeight = 0;
  // One per column of the view: 1 for a border column.
  std::vector<uint8_t> BorderColumns;

 protected:
  void Dispose() override;
  // The view has no row memory; its pixel operations never ask for it.
  const uint8_t* RowStart(int32_t) const override { return nullptr; }

 private:
  // The checks of a typed run; line is the one of the buffer check.
  void CheckTileRun(size_t elementSize, size_t bufferLength, int32_t offset, int32_t x, int32_t y, int32_t count,
                    int32_t line) const;
  // Count source pixels of elementSize bytes for the run starting at (x, y); the border rows of
  // the alpha channel are the caller's.
  template <class T>
  void CopyRun(T* out, int32_t x, int32_t y, int32_t count) const;
};

}  // namespace qel
