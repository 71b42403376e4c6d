/*
 * Serves pixel reads on the tiled view by translating view coordinates into source coordinates at
 * the moment of the call. The constructor fixes the cell size and flags the border columns. A
 * typed read checks its run, has MapTilePixel place the first pixel, and lets CopyRun walk on from
 * there with the help of BorderColumns. GetPixels is the untyped entry: it picks the typed read by
 * the pixel size and counts in bytes.
 */
#include "imaging/TileBitmap.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/zuExceptions.h"

namespace qel {

static constexpr const char* kUnitName = "TileBitmap";

TTileBitmap::TTileBitmap(RefOrBorrow<TSysBitmap> source, int32_t columns, int32_t rows) {
  // A tile narrower than one pixel would leave cells of borders only, mapping outside the source.
  if (!source || columns < 1 || rows < 1 || columns > source->Width || rows > source->Height ||
      int64_t(source->Width) + 2 * int64_t(columns) > INT32_MAX ||
      int64_t(source->Height) + 2 * int64_t(rows) > INT32_MAX)
    Fail(".Create - Invalid tile grid", __LINE__, kUnitName);
  Source = std::move(source);
  PixelFormat = Source->PixelFormat;
  // The division drops the remainder: a source 10 wide in 3 columns gives TileWidth 3, Width 16
  // and cells of 5, so column 15 lies past the last cell.
  TileWidth = Source->Width / columns;
  TileHeight = Source->Height / rows;
  Width = Source->Width + columns * 2;
  Height = Source->Height + rows * 2;
  BorderColumns.resize(size_t(Width));
  for (int32_t x = 0; x < Width; ++x) {
    const int32_t r = x % (TileWidth + 2);
    BorderColumns[size_t(x)] = r == 0 || r == TileWidth + 1;
  }
}

void TTileBitmap::Dispose() {
  Source.reset();
  inherited::Dispose();
}

bool TTileBitmap::MapTilePixel(int32_t x, int32_t y, int32_t& dx, int32_t& dy) const {
  // The distance back to the source: two per cell passed, plus one inside a cell past its first
  // border, plus two at its second border.
  auto axis = [](int32_t v, int32_t tile, int32_t& d) {
    // With a tile of 4, v = 0 to 5 gives d = 0, 1, 1, 1, 1, 2 and so source pixels 0, 0, 1, 2, 3,
    // 3; v = 6 starts the next cell with d = 2, source pixel 4.
    const int32_t q = v / (tile + 2), r = v % (tile + 2);
    d = 2 * q + (r == 0 ? 0 : r <= tile ? 1 : 2);
    return r == 0 || r == tile + 1;
  };
  // Whether x is a border is dropped here; callers look that up in BorderColumns.
  axis(x, TileWidth, dx);
  return axis(y, TileHeight, dy);
}

void TTileBitmap::CheckTileRun(size_t elementSize, size_t bufferLength, int32_t offset, int32_t x, int32_t y,
                               int32_t count, int32_t line) const {
  // The sums are made in 64 bits so that a large offset or count cannot wrap past the checks. An
  // empty run starting at Width passes.
  if (offset < 0 || count < 0 || uint64_t(offset) + uint64_t(count) > bufferLength) AssertFailed("", kUnitName, line);
  if (x < 0 || y < 0 || y >= Height || int64_t(x) + count > Width) Fail(".GetPixels out of Bitmap.Size", line, kUnitName);
  // CopyRun reads the source row as elements of this size, so a mismatch would step through it
  // wrongly.
  if (size_t(BytesPerPixel()) != elementSize) Fail(".GetPixels - Wrong pixel size", line, kUnitName);
}

template <class T>
void TTileBitmap::CopyRun(T* out, int32_t x, int32_t y, int32_t count) const {
  int32_t dx, dy;
  MapTilePixel(x, y, dx, dy);
  // The clamps hold a source whose size is not a multiple of the grid to its own pixels.
  const T* row = reinterpret_cast<const T*>(Source->Row8(std::clamp(y - dy, 0, Source->Height - 1)));
  const int32_t last = Source->Width - 1;
  int32_t sx = x - dx;
  // Neighbours with equal flags are either both inside a tile or the two borders where cells meet,
  // and both cases move on one source pixel.
  for (int32_t i = 0; i < count; ++i) {
    out[i] = row[std::clamp(sx, 0, last)];
    // A step between a border and the inside of the same cell stays on the tile's edge pixel.
    if (i + 1 < count && BorderColumns[size_t(x + i)] == BorderColumns[size_t(x + i + 1)]) ++sx;
  }
}

void TTileBitmap::GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const {
  CheckTileRun(1, buffer.size(), offset, x, y, count, 176);
  CopyRun(buffer.data() + offset, x, y, count);
}

void TTileBitmap::GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y,
                              int32_t count) const {
  CheckTileRun(2, buffer.size(), offset, x, y, count, 131);
  CopyRun(buffer.data() + offset, x, y, count);
}

void TTileBitmap::GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const {
  CheckTileRun(3, buffer.size(), offset, x, y, count, 145);
  CopyRun(buffer.data() + offset, x, y, count);
}

void TTileBitmap::GetPixels32(std::span<TFColorA> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const {
  CheckTileRun(4, buffer.size(), offset, x, y, count, 160);
  TFColorA* out = buffer.data() + offset;
  CopyRun(out, x, y, count);
  int32_t dx, dy;
  // The whole run lies in one row, so a single lookup decides for all its pixels; dx and dy are
  // not needed here.
  const bool borderRow = MapTilePixel(x, y, dx, dy);
  for (int32_t i = 0; i < count; ++i)
    if (borderRow || BorderColumns[size_t(x + i)]) out[i].A = 0;
}

int32_t TTileBitmap::GetPixels(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) const {
  CheckRunStart(offset, x, y, kUnitName, 85);
  const int32_t n = std::min(count, Width - x);
  if (n < 1) return 0;
  const int32_t bpp = BytesPerPixel();
  // Offset and buffer size count bytes here, but elements in the typed reads.
  if (int64_t(buffer.size()) - offset < int64_t(n) * bpp)
    Fail(".GetPixels - Not Enought Pixel Buffer Space", 91, kUnitName);
  auto through = [&](auto element) {
    // The offset may fall on any byte, so the run is made in a typed buffer and then copied
    // bytewise.
    std::vector<decltype(element)> run(static_cast<size_t>(n));
    if constexpr (sizeof(element) == 2)
      GetPixels16(run, 0, x, y, n);
    else if constexpr (sizeof(element) == 3)
      GetPixels24(run, 0, x, y, n);
    else
      GetPixels32(run, 0, x, y, n);
    std::memcpy(buffer.data() + offset, run.data(), size_t(n) * sizeof(element));
  };
  switch (bpp) {
    case 1:
      GetPixels8(buffer, offset, x, y, n);
      break;
    case 2:
      through(uint16_t{});
      break;
    case 3:
      through(TFColor{});
      break;
    case 4:
      through(TFColorA{});
      break;
    default:
      AssertFailed("", kUnitName, 121);
  }
  return n * bpp;
}

}  // namespace qel
