#include "platform/gdi/gdi.h"

#include "platform/gdi/gdiobjects.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace plat {

namespace {

constexpr int kScreenBits = 32;
// The header's image size field is 32-bit.
constexpr uint64_t kMaxSectionBytes = 0xFFFFFFFFu;

// How the pixels of one DIB are laid out.
struct Layout {
  int BitCount = 0;
  uint32_t Masks[3] = {};  // red, green, blue of 16- and 32-bit pixels
  int Shifts[3] = {};
  int Widths[3] = {};
  const RgbQuad* Palette = nullptr;  // 1-, 4- and 8-bit pixels
  int PaletteCount = 0;
};

// A DIB's pixel memory seen in picture coordinates.
struct Surface {
  uint8_t* Bits = nullptr;
  int Width = 0, Height = 0;
  bool TopDown = false;
  int64_t Stride = 0;
  Layout L;

  uint8_t* Row(int y) const { return Bits + int64_t(TopDown ? y : Height - 1 - y) * Stride; }
};

int64_t StrideOf(int width, int bitCount) { return (int64_t(width) * bitCount + 31) / 32 * 4; }

// Validates the header and derives the layout; bits may be nullptr when only the check matters.
bool Describe(const BitmapInfo& info, const void* bits, Surface& s) {
  const BitmapInfoHeader& h = info.Header;
  const int bc = h.BitCount;
  if (bc != 1 && bc != 4 && bc != 8 && bc != 16 && bc != 24 && bc != 32) return false;
  const bool fields = h.Compression == BI_BITFIELDS;
  if (!(h.Compression == BI_RGB || (fields && (bc == 16 || bc == 32)))) return false;
  if (h.Width < 1 || h.Height == 0 || h.Height == INT_MIN) return false;
  s.Bits = static_cast<uint8_t*>(const_cast<void*>(bits));
  s.Width = h.Width;
  s.Height = h.Height < 0 ? -h.Height : h.Height;
  s.TopDown = h.Height < 0;
  s.Stride = StrideOf(s.Width, bc);
  if (uint64_t(s.Stride) * uint64_t(s.Height) > kMaxSectionBytes) return false;
  Layout& l = s.L;
  l.BitCount = bc;
  if (bc <= 8) {
    l.Palette = info.Colors;
    l.PaletteCount = (h.ClrUsed == 0 || h.ClrUsed > (1u << bc)) ? 1 << bc : int(h.ClrUsed);
    return true;
  }
  if (fields) {
    std::memcpy(l.Masks, info.Colors, sizeof l.Masks);
  } else if (bc == 16) {
    l.Masks[0] = 0x7C00, l.Masks[1] = 0x03E0, l.Masks[2] = 0x001F;
  } else {
    l.Masks[0] = 0xFF0000, l.Masks[1] = 0x00FF00, l.Masks[2] = 0x0000FF;
  }
  for (int c = 0; c < 3; ++c) {
    l.Shifts[c] = l.Masks[c] ? std::countr_zero(l.Masks[c]) : 0;
    l.Widths[c] = l.Masks[c] ? std::bit_width(l.Masks[c] >> l.Shifts[c]) : 0;
  }
  return true;
}

uint32_t ReadRaw(const uint8_t* row, int x, int bitCount) {
  switch (bitCount) {
    case 1:
      return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
      return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
    case 8:
      return row[x];
    case 16:
      return row[2 * x] | uint32_t(row[2 * x + 1]) << 8;
    case 24:
      return row[3 * x] | uint32_t(row[3 * x + 1]) << 8 | uint32_t(row[3 * x + 2]) << 16;
    default: {
      uint32_t v;
      std::memcpy(&v, row + 4 * x, 4);
      return v;
    }
  }
}

void WriteRaw(uint8_t* row, int x, int bitCount, uint32_t v) {
  switch (bitCount) {
    case 1: {
      const uint8_t bit = uint8_t(0x80 >> (x & 7));
      row[x >> 3] = uint8_t((row[x >> 3] & ~bit) | (v & 1 ? bit : 0));
      break;
    }
    case 4: {
      uint8_t& b = row[x >> 1];
      b = (x & 1) ? uint8_t((b & 0xF0) | (v & 15)) : uint8_t((b & 0x0F) | (v & 15) << 4);
      break;
    }
    case 8:
      row[x] = uint8_t(v);
      break;
    case 16:
      row[2 * x] = uint8_t(v), row[2 * x + 1] = uint8_t(v >> 8);
      break;
    case 24:
      row[3 * x] = uint8_t(v), row[3 * x + 1] = uint8_t(v >> 8), row[3 * x + 2] = uint8_t(v >> 16);
      break;
    default:
      std::memcpy(row + 4 * x, &v, 4);
      break;
  }
}

// A channel of any width as 8 bits; narrower ones repeat their high bits so that full stays 255.
uint32_t Widen(uint32_t v, int width) {
  if (width == 0) return 0;
  if (width >= 8) return (v >> (width - 8)) & 255;
  uint32_t out = 0;
  for (int shift = 8 - width; shift > -width; shift -= width) out |= shift >= 0 ? v << shift : v >> -shift;
  return out & 255;
}

uint32_t Narrow(uint32_t c, int width) { return width >= 8 ? c << (width - 8) : c >> (8 - width); }

ColorRef ColorOf(const Layout& l, uint32_t raw) {
  if (l.Palette) {
    if (int64_t(raw) >= l.PaletteCount) return 0;
    const RgbQuad& q = l.Palette[raw];
    return MakeColorRef(q.Red, q.Green, q.Blue);
  }
  uint32_t c[3];
  for (int i = 0; i < 3; ++i) c[i] = Widen((raw & l.Masks[i]) >> l.Shifts[i], l.Widths[i]);
  return MakeColorRef(uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]));
}

uint32_t RawOf(const Layout& l, ColorRef color) {
  const int r = color & 255, g = (color >> 8) & 255, b = (color >> 16) & 255;
  if (l.Palette) {
    uint32_t best = 0;
    int bestDistance = INT_MAX;
    for (int i = 0; i < l.PaletteCount && bestDistance > 0; ++i) {
      const RgbQuad& q = l.Palette[i];
      const int d = (q.Red - r) * (q.Red - r) + (q.Green - g) * (q.Green - g) + (q.Blue - b) * (q.Blue - b);
      if (d < bestDistance) bestDistance = d, best = uint32_t(i);
    }
    return best;
  }
  const uint32_t c[3] = {uint32_t(r), uint32_t(g), uint32_t(b)};
  uint32_t raw = 0;
  for (int i = 0; i < 3; ++i) raw |= (Narrow(c[i], l.Widths[i]) << l.Shifts[i]) & l.Masks[i];
  return raw;
}

bool SameLayout(const Layout& a, const Layout& b) {
  if (a.BitCount != b.BitCount) return false;
  if (a.Palette || b.Palette) {
    if (a.PaletteCount != b.PaletteCount) return false;
    for (int i = 0; i < a.PaletteCount; ++i) {
      const RgbQuad &p = a.Palette[i], &q = b.Palette[i];
      if (p.Red != q.Red || p.Green != q.Green || p.Blue != q.Blue) return false;
    }
    return true;
  }
  return std::equal(a.Masks, a.Masks + 3, b.Masks);
}

// Clips a block at (x, y) against an area of the given size; the partner position moves by as
// much as the block's start. False when nothing is left.
bool ClipAgainst(int& x, int& y, int& w, int& h, int& px, int& py, int width, int height) {
  const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t(x) + w, width), y1 = std::min<int64_t>(int64_t(y) + h, height);
  if (x1 <= x0 || y1 <= y0) return false;
  px = int(px + (x0 - x)), py = int(py + (y0 - y));
  x = int(x0), y = int(y0), w = int(x1 - x0), h = int(y1 - y0);
  return true;
}

}  // namespace

namespace {

bool SurfaceOf(HDC dc, Surface& s) {
  return dc && dc->Selected && Describe(dc->Selected->Info, dc->Selected->Memory.get(), s);
}

}  // namespace

HBITMAP CreateDIBSection(const BitmapInfo& info, uint8_t*& bits) {
  bits = nullptr;
  Surface s;
  if (!Describe(info, nullptr, s)) return nullptr;
  const size_t bytes = size_t(s.Stride) * size_t(s.Height);
  // Section memory starts zeroed. calloc clears a block the heap hands on again (the GPU layer
  // keeps tens of megabytes in the heap): on a virtual machine that costs less than the faults
  // of fresh pages, which took a 2400 x 1600 decode from 23 to 35 ms.
  std::unique_ptr<uint8_t[], FreeDibMemory> memory(static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1)));
  if (!memory) return nullptr;
  auto* section = new (std::nothrow) DibSection;
  if (!section) return nullptr;
  section->Info = info;
  section->Memory = std::move(memory);
  bits = section->Memory.get();
  return section;
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
  if (width < 1 || height < 1) return nullptr;
  BitmapInfo info{};
  info.Header = {sizeof(BitmapInfoHeader), width, -height, 1, uint16_t(kScreenBits), BI_RGB, 0, 0, 0, 0, 0};
  uint8_t* bits;
  return CreateDIBSection(info, bits);
}

namespace {

// The context its thread gave back last, kept for the next one asked for there: layout takes a
// screen context a line and gives it back at the line's end. Made anew in its place, so that it
// starts as a new one does, and not counted as live while kept.
class TSpareDC {
 public:
  ~TSpareDC() {
    if (dc_) {
      ++LiveObjectCounter();
      delete dc_;
    }
  }
  HDC Take() {
    HDC dc = dc_;
    if (dc) {
      dc_ = nullptr;
      ++LiveObjectCounter();
    }
    return dc;
  }
  bool Keep(HDC dc) {
    if (dc_) return false;
    dc->~DeviceContext();
    dc_ = new (dc) DeviceContext;
    --LiveObjectCounter();
    return true;
  }

 private:
  HDC dc_ = nullptr;
};

TSpareDC& SpareDC() {
  thread_local TSpareDC spare;
  return spare;
}

}  // namespace

HDC CreateCompatibleDC(HDC) {
  if (HDC kept = SpareDC().Take()) return kept;
  return new (std::nothrow) DeviceContext;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  if (!object) return nullptr;
  if (FontObject* font = object->AsFont()) return SelectFont(dc, font);
  DibSection* bitmap = object->AsDib();
  if (!dc || !bitmap || (bitmap->SelectedIn && bitmap->SelectedIn != dc)) return nullptr;
  DibSection* previous = dc->Selected;
  if (previous) previous->SelectedIn = nullptr;
  dc->Selected = bitmap;
  bitmap->SelectedIn = dc;
  return previous;
}

bool DeleteDC(HDC dc) {
  if (!dc) return false;
  if (dc->Selected) dc->Selected->SelectedIn = nullptr;
  DropFont(dc);
  if (!SpareDC().Keep(dc)) delete dc;
  return true;
}

bool DeleteObject(HGDIOBJ object) {
  if (!object) return false;
  if (DibSection* bitmap = object->AsDib(); bitmap && bitmap->SelectedIn) return false;
  if (FontObject* font = object->AsFont()) {
    if (!DeletableFont(font)) return false;
    DeleteFont(font);
    return true;
  }
  delete object;
  return true;
}

int GetDeviceCaps(HDC, int index) {
  if (index == LOGPIXELSX || index == LOGPIXELSY) return GetScreenDpi();
  return index == BITSPIXEL ? kScreenBits : 0;
}

bool BitBlt(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, uint32_t rop) {
  Surface d, s;
  if (rop != SRCCOPY || !SurfaceOf(dest, d) || !SurfaceOf(src, s)) return false;
  if (w < 1 || h < 1) return true;
  if (!ClipAgainst(x, y, w, h, sx, sy, d.Width, d.Height)) return true;
  if (!ClipAgainst(sx, sy, w, h, x, y, s.Width, s.Height)) return true;

  const bool same = SameLayout(d.L, s.L);
  // Within one bitmap, a block moving down is copied bottom row first so no row is read after
  // it was written; a row goes through a buffer, so overlap inside a row is harmless.
  const bool upward = d.Bits == s.Bits && sy < y;
  const int bc = d.L.BitCount;
  std::vector<uint32_t> line(size_t(w), 0);
  for (int i = 0; i < h; ++i) {
    const int r = upward ? h - 1 - i : i;
    const uint8_t* from = s.Row(sy + r);
    uint8_t* to = d.Row(y + r);
    if (same && bc >= 8) {
      const int bytes = bc / 8;
      std::memmove(to + int64_t(x) * bytes, from + int64_t(sx) * bytes, size_t(w) * size_t(bytes));
      continue;
    }
    for (int k = 0; k < w; ++k) {
      const uint32_t raw = ReadRaw(from, sx + k, s.L.BitCount);
      line[size_t(k)] = same ? raw : RawOf(d.L, ColorOf(s.L, raw));
    }
    for (int k = 0; k < w; ++k) WriteRaw(to, x + k, bc, line[size_t(k)]);
  }
  return true;
}

int StretchDIBits(HDC dest, int xd, int yd, int wd, int hd, int xs, int ys, int ws, int hs, const void* bits,
                  const BitmapInfo& info, uint32_t usage, uint32_t rop) {
  Surface d, s;
  if (rop != SRCCOPY || usage != DIB_RGB_COLORS || !bits || !SurfaceOf(dest, d) || !Describe(info, bits, s))
    return 0;
  if (wd < 1 || hd < 1 || ws < 1 || hs < 1) return 0;
  const bool same = SameLayout(d.L, s.L);
  // Each destination pixel takes the source pixel under its centre.
  auto sourceOf = [](int64_t i, int64_t start, int64_t from, int64_t to) { return start + (2 * i + 1) * from / (2 * to); };
  const int64_t rowEnd = std::min<int64_t>(int64_t(yd) + hd, d.Height);
  const int64_t colStart = std::max(xd, 0), colEnd = std::min<int64_t>(int64_t(xd) + wd, d.Width);
  for (int64_t y = std::max(yd, 0); y < rowEnd; ++y) {
    const int64_t sy = sourceOf(y - yd, ys, hs, hd);
    if (sy < 0 || sy >= s.Height) continue;
    const uint8_t* from = s.Row(int(sy));
    uint8_t* to = d.Row(int(y));
    for (int64_t x = colStart; x < colEnd; ++x) {
      const int64_t sx = sourceOf(x - xd, xs, ws, wd);
      if (sx < 0 || sx >= s.Width) continue;
      const uint32_t raw = ReadRaw(from, int(sx), s.L.BitCount);
      WriteRaw(to, int(x), d.L.BitCount, same ? raw : RawOf(d.L, ColorOf(s.L, raw)));
    }
  }
  return hd;
}

ColorRef SetPixel(HDC dc, int x, int y, ColorRef color) {
  Surface s;
  if (!SurfaceOf(dc, s) || x < 0 || y < 0 || x >= s.Width || y >= s.Height) return CLR_INVALID;
  const uint32_t raw = RawOf(s.L, color & 0xFFFFFF);
  WriteRaw(s.Row(y), x, s.L.BitCount, raw);
  return ColorOf(s.L, raw);
}

ColorRef GetPixel(HDC dc, int x, int y) {
  Surface s;
  if (!SurfaceOf(dc, s) || x < 0 || y < 0 || x >= s.Width || y >= s.Height) return CLR_INVALID;
  return ColorOf(s.L, ReadRaw(s.Row(y), x, s.L.BitCount));
}

std::atomic<size_t>& LiveObjectCounter() {
  static std::atomic<size_t> count{0};
  return count;
}

size_t LiveGdiObjectCount() { return LiveObjectCounter().load(); }

}  // namespace plat
