#include "imaging/SysPngUtils.h"

#include <cstring>

namespace qel {

static constexpr const char* kUnitName = "SysPngUtils";

namespace {

// A colour key of a grey or RGB image ends up as an alpha plane while decoding; that plane is
// what makes such a picture need alpha.
bool HasKeyAlpha(const TChunkIHDR& header) {
  return (header.ColorType == 0 || header.ColorType == 2) && !header.ImageAlpha.empty();
}

// Value k of a packed row of depth bits, high-order bits first.
inline uint32_t PackedValue(const uint8_t* row, uint32_t k, uint32_t depth) {
  const uint32_t bit = k * depth;
  return (row[bit >> 3] >> (8 - depth - (bit & 7))) & ((1u << depth) - 1);
}

// Grey levels of the row as 8-bit values: packed depths stretched to 0..255 (k × 255 div
// (2^depth − 1)), 8-bit values (and the high bytes kept from 16-bit samples) as they are.
const uint8_t* GreyRow(const uint8_t* src, uint32_t width, uint32_t depth, uint8_t* scratch) {
  if (depth >= 8) return src;
  const uint32_t top = (1u << depth) - 1;
  uint8_t levels[16];
  for (uint32_t k = 0; k <= top; ++k) levels[k] = static_cast<uint8_t>(k * 255 / top);
  for (uint32_t x = 0; x < width; ++x) scratch[x] = levels[PackedValue(src, x, depth)];
  return scratch;
}

void GreyTo24(const uint8_t* grey, uint32_t width, uint8_t* out) {
  for (uint32_t x = 0; x < width; ++x, out += 3) out[0] = out[1] = out[2] = grey[x];
}

// alpha nil: opaque.
void GreyTo32(const uint8_t* grey, const uint8_t* alpha, uint32_t width, uint8_t* out) {
  for (uint32_t x = 0; x < width; ++x, out += 4) {
    out[0] = out[1] = out[2] = grey[x];
    out[3] = alpha ? alpha[x] : 255;
  }
}

// Each pixel's three bytes are read as a word whose fourth byte is the next pixel's; the last
// pixel is read byte by byte, as the row may end there.
template <bool Alpha>
void ColorTo32Rows(const uint8_t* bgr, const uint8_t* alpha, uint32_t width, uint8_t* out) {
  uint32_t x = 0;
  for (; x + 1 < width; ++x, out += 4, bgr += 3) {
    uint32_t pixel;
    std::memcpy(&pixel, bgr, 4);
    pixel = (pixel & 0xFFFFFF) | uint32_t{Alpha ? alpha[x] : uint8_t{255}} << 24;
    std::memcpy(out, &pixel, 4);
  }
  if (x < width) {
    out[0] = bgr[0];
    out[1] = bgr[1];
    out[2] = bgr[2];
    out[3] = Alpha ? alpha[x] : 255;
  }
}

void ColorTo32(const uint8_t* bgr, const uint8_t* alpha, uint32_t width, uint8_t* out) {
  if (alpha)
    ColorTo32Rows<true>(bgr, alpha, width, out);
  else
    ColorTo32Rows<false>(bgr, alpha, width, out);
}

struct TPaletteTable {
  TFColorA Colors[256];
  uint32_t Count = 0;
};

// Every entry takes its alpha from tRNS (255 past its end); the last fully transparent entry
// becomes 0, 0, 0, 0 as a whole. Entries keep the colours the reader put through the gamma table.
void BuildPaletteTable(const TPNGObject& png, const TChunkIHDR& header, TPaletteTable& table) {
  const TChunkPLTE* plte = png.FindChunk<TChunkPLTE>();
  const TChunktRNS* trns = png.FindChunk<TChunktRNS>();
  table.Count = plte ? static_cast<uint32_t>(plte->Count) : 0;
  int32_t clear = -1;
  for (uint32_t m = 0; m < table.Count; ++m) {
    const TPngRGBQuad& c = header.BitmapInfo.Colors[m];
    const uint8_t a = trns ? trns->PaletteValues[m] : 255;
    table.Colors[m] = {c.Blue, c.Green, c.Red, a};
    if (a == 0) clear = static_cast<int32_t>(m);
  }
  if (clear >= 0) table.Colors[clear] = {0, 0, 0, 0};
}

void PaletteTo32(const uint8_t* src, uint32_t width, uint32_t depth, const TPaletteTable& table, uint8_t* out) {
  if (depth == 8) {
    for (uint32_t x = 0; x < width; ++x, out += 4) {
      if (src[x] >= table.Count) throw EPngError();
      std::memcpy(out, &table.Colors[src[x]], 4);
    }
    return;
  }
  for (uint32_t x = 0; x < width; ++x, out += 4) {
    const uint32_t m = PackedValue(src, x, depth);
    if (m >= table.Count) throw EPngError();
    std::memcpy(out, &table.Colors[m], 4);
  }
}

}  // namespace

TPixelFormat* ChoosePngPixelFormat(const TPNGObject& png, bool want32) {
  if (png.Chunks.empty()) return nullptr;
  const auto* header = dynamic_cast<const TChunkIHDR*>(png.Chunks.front().get());
  if (!header) return nullptr;
  switch (header->ColorType) {
    case 3:
    case 4:
    case 6: return pfA8R8G8B8;
    case 0:
    case 2: return want32 || HasKeyAlpha(*header) ? pfA8R8G8B8 : pfR8G8B8;
    default: return nullptr;
  }
}

bool CopyPngToBitmap(const TPNGObject& png, TSysBitmap* bitmap) {
  if (!bitmap || static_cast<int64_t>(bitmap->Width) != png.PngWidth() ||
      static_cast<int64_t>(bitmap->Height) != png.PngHeight())
    return false;
  const bool wide = bitmap->PixelFormat && bitmap->PixelFormat->BitsPerPixel == 32;
  TPixelFormat* format = ChoosePngPixelFormat(png, wide);
  if (!format || bitmap->PixelFormat != format) return false;

  const TChunkIHDR& header = png.GetPngHeader();
  const uint32_t width = header.Width, depth = header.BitDepth;
  TByteDynArray scratch;
  TPaletteTable palette;
  if (header.ColorType == 0) scratch.resize(width);
  if (header.ColorType == 3) {
    if (depth > 8) AssertFailed("", kUnitName, __LINE__);
    BuildPaletteTable(png, header, palette);
  }
  for (uint32_t y = 0; y < header.Height; ++y) {
    const uint8_t* src = png.PngScanLine(y);
    const uint8_t* alpha = png.PngAlphaScanLine(y);
    uint8_t* out = bitmap->Row8(static_cast<int32_t>(y));
    switch (header.ColorType) {
      case 0:
      case 4: {
        const uint8_t* grey = header.ColorType == 0 ? GreyRow(src, width, depth, scratch.data()) : src;
        if (wide)
          GreyTo32(grey, alpha, width, out);
        else
          GreyTo24(grey, width, out);
        break;
      }
      case 2:
      case 6:
        if (wide)
          ColorTo32(src, alpha, width, out);
        else
          std::memcpy(out, src, size_t{width} * 3);
        break;
      case 3: PaletteTo32(src, width, depth, palette, out); break;
      default: return false;
    }
  }
  return true;
}

}  // namespace qel
