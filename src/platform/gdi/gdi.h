// Device contexts and device-independent bitmaps in software: the part of the Windows drawing
// interface that bitmaps drawing onto one another need (block copies, stretched copies from
// memory, single pixels). There is no screen behind it: the "screen" is a 32-bit device, and
// every device context is a memory one that draws into the bitmap selected into it.
//
// Pixels follow the DIB rules: rows padded to 4 bytes, bottom-up for a positive header height,
// 16-bit pixels 5-5-5 unless bit-field masks say otherwise, 1-, 4- and 8-bit pixels index the
// colour table. Coordinates are always those of the picture, row 0 at the top.
//
// Objects belong to one thread at a time; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr uint32_t DIB_RGB_COLORS = 0;
constexpr uint32_t SRCCOPY = 0x00CC0020;
// GetDeviceCaps index of the bits per pixel.
constexpr int BITSPIXEL = 12;

struct BitmapInfoHeader {
  uint32_t Size;
  int32_t Width;
  int32_t Height;  // positive: rows bottom-up in memory
  uint16_t Planes;
  uint16_t BitCount;
  uint32_t Compression;
  uint32_t SizeImage;
  int32_t XPelsPerMeter;
  int32_t YPelsPerMeter;
  uint32_t ClrUsed;
  uint32_t ClrImportant;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

struct RgbQuad {
  uint8_t Blue, Green, Red, Reserved;
};

// The header and a full colour table; with BI_BITFIELDS the first three entries hold the red,
// green and blue masks.
struct BitmapInfo {
  BitmapInfoHeader Header;
  RgbQuad Colors[256];
};

// 0x00BBGGRR.
using ColorRef = uint32_t;
constexpr ColorRef CLR_INVALID = 0xFFFFFFFFu;
constexpr ColorRef MakeColorRef(uint8_t r, uint8_t g, uint8_t b) { return r | (uint32_t(g) << 8) | (uint32_t(b) << 16); }

// Bitmaps are the only objects drawn with, so the handle of any object is that of a bitmap.
class GdiObject;
class DeviceContext;
using HGDIOBJ = GdiObject*;
using HBITMAP = GdiObject*;
using HDC = DeviceContext*;

// A bitmap over zeroed memory of its own laid out as the header says (1, 4, 8, 16, 24 or 32 bits;
// BI_RGB, or BI_BITFIELDS for 16 and 32 bits); bits receives the pixel memory. The colour table
// or masks are taken at creation. Nullptr, with bits nullptr, for another header, a size above
// 4 GiB - 1 or when the memory cannot be had.
HBITMAP CreateDIBSection(const BitmapInfo& info, uint8_t*& bits);
// A bitmap of the screen's layout (32 bits, top-down). dc is not consulted.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// A memory device context with no bitmap selected. dc is not consulted.
HDC CreateCompatibleDC(HDC dc);
// Selects a bitmap and answers the one selected before (nullptr for none, or on failure: a
// bitmap is selected into one context at a time).
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Gives the context up, releasing its selection.
bool DeleteDC(HDC dc);
// False for nullptr and for a bitmap still selected into a context.
bool DeleteObject(HGDIOBJ object);
// BITSPIXEL: the screen's depth, 32; 0 for other indexes.
int GetDeviceCaps(HDC dc, int index);

// SRCCOPY of the w x h block at (sx, sy) of src's bitmap to (x, y) of dest's, clipped to both;
// the two may be one context. Pixels keep their bits when both bitmaps share a layout, else
// they pass through 8-bit red, green and blue (alpha and unused bits become 0). False without
// bitmaps or for another operation.
bool BitBlt(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, uint32_t rop);
// SRCCOPY of the ws x hs block at (xs, ys) of the DIB in bits, laid out as info says, scaled to
// the wd x hd block at (xd, yd) of dest's bitmap (nearest pixel), clipped to both. Answers the
// rows of the destination block, 0 on failure (no bitmap, another header or operation,
// extents below 1).
int StretchDIBits(HDC dest, int xd, int yd, int wd, int hd, int xs, int ys, int ws, int hs, const void* bits,
                  const BitmapInfo& info, uint32_t usage, uint32_t rop);
// The colour actually stored; CLR_INVALID outside the bitmap or without one.
ColorRef SetPixel(HDC dc, int x, int y, ColorRef color);
ColorRef GetPixel(HDC dc, int x, int y);

// Contexts and bitmaps not yet deleted, for leak checks.
size_t LiveGdiObjectCount();

}  // namespace plat
