// Readers of the short comma lists that show descriptions, skins and button descriptions keep in
// ini items (points, colours, vectors, font style words), the hue/saturation/lightness colour
// operations of the generators and the navigation bar, and the reader of "TextWithSize:" names.
// Every reader takes a nil item and answers its default for a value of the wrong shape; none
// raises. Pure functions, safe from any thread.
#pragma once

#include <cstdint>

#include "foundation/UString.h"
#include "foundation/kvFloatTypes.h"
#include "foundation/kvIni.h"
#include "imaging/kvBitmap.h"
#include "imaging/kvColorUtils.h"

namespace qel {

struct TIntPoint {
  int32_t X = 0, Y = 0;
  bool operator==(const TIntPoint&) const = default;
};

// Exactly two items; any other count gives def.
TIntPoint ReadIniPoint(const TIniItem* item, TIntPoint def);
// The value's colour text with def as an opaque colour; the low three bytes.
void ReadIniFColor(TFColor& out, const TIniItem* item, TFColor def);
TColor32 ReadIniColor32(const TIniItem* item, TColor32 def);
// Exactly four (three) items; any other count gives the whole default, a malformed item that
// component of it.
void ReadIniFloat4(float out[4], const TIniItem* item, const float def[4]);
void ReadIniFloat3(float out[3], const TIniItem* item, const float def[3]);
// Bit 0 "Bold", 1 "Italic", 2 "Underline", 3 "StrikeOut"; items compare exactly, so a blank
// before a word makes it unknown.
uint8_t ReadIniFontStyle(const TIniItem* item);
// A COLORREF integer (red in the low byte) keeps its colour.
void IntToFColor(TFColor& out, int32_t value);
bool IsOneText(UStringView text);
void FloatToText6(UString& out, double value);

// name: "TextWithSize:" width ":" height ":" text; blanks before each field are skipped, the text
// runs to the end and may hold colons, an unreadable size is 0.
void ParseTextWithSizeKey(UString& text, UStringView name, int32_t& width, int32_t& height);

// On 0..255 scales, a hue circle of 256 steps (255 in the inverse), converted in place:
// red -> hue, green -> saturation, blue -> lightness, and back.
void RGBToHSL255(int32_t& r, int32_t& g, int32_t& b);
void HSLToRGB255(int32_t& h, int32_t& s, int32_t& l);
// Shifts one pixel's hue (steps of the 256-step circle, wrapping), saturation and lightness
// (clamped to 0..255); alpha stays.
void ShiftPixelHSL(TFColorA& pixel, int32_t dH, int32_t dS, int32_t dL);
// Shifts every pixel of the rectangle of an A8R8G8B8 bitmap by hue degrees and saturation and
// lightness percents; alpha stays. Asks the load-yield policy after each row and stops when it
// says so. Bitmaps of other formats are left as they are.
void AdjustHSL(TBitmap* bitmap, const TRect& rect, int32_t hue, int32_t saturation, int32_t lightness);

}  // namespace qel
