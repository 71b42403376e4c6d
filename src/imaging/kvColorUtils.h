// Colours as 32-bit ARGB integers and as 3- and 4-byte pixel records: packing, the colour texts
// of show descriptions and style sheets, premultiplying, averaging, interpolating, blending and
// equality. Pure functions without state, safe from any thread.
#pragma once

#include <cstdint>

#include "foundation/UString.h"
#include "foundation/kvByteString.h"

namespace qel {

// Alpha in bits 24-31, red 16-23, green 8-15, blue 0-7; 0 (transparent black) stands for "no
// colour given".
using TColor32 = uint32_t;
// Windows layout: red in bits 0-7, green 8-15, blue 16-23.
using TColorRef = uint32_t;

// One "R8G8B8" pixel: the low three bytes of a TColor32 in memory.
struct TFColor {
  uint8_t B, G, R;
  bool operator==(const TFColor&) const = default;
};
static_assert(sizeof(TFColor) == 3);

// One "A8R8G8B8" pixel.
struct TFColorA {
  uint8_t B, G, R, A;
  bool operator==(const TFColorA&) const = default;
};
static_assert(sizeof(TFColorA) == 4);

// ---- colour texts ----------------------------------------------------------------------------
// "#" and hexadecimal digits (the low 24 bits are red, green, blue) or a decimal COLORREF,
// optionally followed by "," and an alpha (hexadecimal after "#", else decimal; 255 when absent
// or unreadable); or three or four decimal items red, green, blue and alpha (0 for an unreadable
// colour item, 255 for an absent or unreadable alpha). Every channel number saturates to 0..255,
// so "1,2,3,300" is opaque and "-5,0,0" has no red. Any other number of items gives def.
TColor32 ParseColor32(const TByteString& text, TColor32 def);
TColor32 ByteStringToColor32(const TByteString& text);
TColor32 TextToColor32(UStringView text);

// ---- packing -----------------------------------------------------------------------------------
constexpr TColor32 MakeColor32(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return TColor32(a) << 24 | TColor32(r) << 16 | TColor32(g) << 8 | b;
}
constexpr TFColor MakeFColor(uint8_t r, uint8_t g, uint8_t b) { return {b, g, r}; }
constexpr TColor32 FColorToColor32(TFColor c, uint8_t a) { return MakeColor32(c.R, c.G, c.B, a); }
constexpr TColor32 Color32RGB(TColor32 c) { return c & 0xFFFFFFu; }
constexpr TColorRef FColorToColorRef(TFColor c) { return TColorRef(c.B) << 16 | TColorRef(c.G) << 8 | c.R; }
constexpr TFColor ColorRefToFColor(TColorRef c) {
  return {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
}

// ---- arithmetic --------------------------------------------------------------------------------
// Each of red, green and blue becomes c * a div 255; alpha stays (0 gives 0).
TColor32 PremultiplyColor32(TColor32 c);
// (x + y) shr 1 per channel; the 32-bit form averages alpha too.
TFColor AverageFColor(TFColor x, TFColor y);
TColor32 AverageColor32(TColor32 x, TColor32 y);
// c1 + t * (c2 - c1) div 256 per channel, the division truncating toward zero: t = 0 gives c1,
// 256 gives c2. t outside 0..256 is held to that range. The 32-bit form blends alpha too.
TFColor LerpFColor(TFColor c1, TFColor c2, int32_t t);
TColor32 LerpColor32(TColor32 c1, TColor32 c2, int32_t t);
// Source-over of an unpremultiplied colour onto an unpremultiplied pixel.
void BlendColorToPixel(TFColorA& pixel, TColor32 color);

// ---- comparison --------------------------------------------------------------------------------
constexpr bool SameFColor(TFColor x, TFColor y) { return x.B == y.B && x.G == y.G && x.R == y.R; }
// With ignoreTransparent, any two colours of alpha 0 are the same.
constexpr bool SameColor32(TColor32 x, TColor32 y, bool ignoreTransparent) {
  return x == y || (ignoreTransparent && (x >> 24) == 0 && (y >> 24) == 0);
}

}  // namespace qel
