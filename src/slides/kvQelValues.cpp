/*
 * Turns the text of ini items into colours, vectors and style bits, and shifts pixel colours
 * through hue, saturation and lightness. The float readers share one loop and the two ini colour
 * readers share ParseColor32. AdjustHSL scales its arguments once and sends each pixel through
 * ShiftPixelHSL, which converts to HSL, shifts and converts back in 0..255 integers.
 */
#include "slides/kvQelValues.h"

#include <algorithm>
#include <cmath>

#include "foundation/kvBaseUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvPixelFormat.h"
#include "imaging/zuLoadCallBack.h"

namespace qel {

namespace {

// Halves go to the even neighbour in the default rounding mode: 127.5 gives 128, 0.5 gives 0.
int32_t RoundInt(double v) { return int32_t(std::nearbyint(v)); }

void ReadFloats(float* out, int32_t n, const TIniItem* item, const float* def) {
  TCommaList list = TIniItem::GetCommaList(item, ',');
  if (list.Count() != n) {
    std::copy(def, def + n, out);
    return;
  }
  for (int32_t i = 0; i < n; i++) out[i] = float(list.GetFloatDef(i, def[i]));
}

// m1 and m2 are fractions of 1, x a hue position where 42.5 is a sixth of the 255 circle. The
// callers pass a hue of 0..255 moved by at most 85, so x lies in -85..340 and a single wrap is
// enough.
int32_t HueToRGB255(double m1, double m2, double x) {
  if (x > 255) x -= 255;
  if (x < 0) x += 255;
  double v;
  if (x < 42.5)
    v = m1 + (m2 - m1) * x / 42.5;
  else if (x < 127.5)
    v = m2;
  else if (x < 170)
    v = m1 + (m2 - m1) * (170 - x) / 42.5;
  else
    v = m1;
  return RoundInt(v * 255);
}

// Leading blanks of the field starting at pos (0-based) are skipped.
size_t SkipBlanks(UStringView text, size_t pos) {
  while (pos < text.size() && text[pos] == u' ') pos++;
  return pos;
}

int32_t FieldInt(UStringView field) {
  if (field.empty()) return 0;
  return TByteString::FromUnicode(field).ToIntDef(0);
}

}  // namespace

TIntPoint ReadIniPoint(const TIniItem* item, TIntPoint def) {
  TCommaList list = TIniItem::GetCommaList(item, ',');
  if (list.Count() != 2) return def;
  return {list.GetIntDef(0, def.X), list.GetIntDef(1, def.Y)};
}

TColor32 ReadIniColor32(const TIniItem* item, TColor32 def) {
  return ParseColor32(TIniItem::GetValueBytes(item), def);
}

void ReadIniFColor(TFColor& out, const TIniItem* item, TFColor def) {
  const TColor32 c = ParseColor32(TIniItem::GetValueBytes(item), FColorToColor32(def, 255));
  // TFColor holds blue, green, red in that order, and blue is the low byte here.
  out = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)};
}

void ReadIniFloat4(float out[4], const TIniItem* item, const float def[4]) { ReadFloats(out, 4, item, def); }
void ReadIniFloat3(float out[3], const TIniItem* item, const float def[3]) { ReadFloats(out, 3, item, def); }

uint8_t ReadIniFontStyle(const TIniItem* item) {
  // A word's place in this table is its bit, so the order is fixed: "Bold,Underline" gives 1 + 4 =
  // 5.
  static constexpr UStringView kWords[4] = {u"Bold", u"Italic", u"Underline", u"StrikeOut"};
  TCommaList list = TIniItem::GetCommaList(item, ',');
  uint8_t style = 0;
  for (int32_t i = 0; i < list.Count(); i++) {
    const UString word = list.GetUnicode(i);
    for (int32_t bit = 0; bit < 4; bit++)
      if (word == kWords[bit]) style |= uint8_t(1 << bit);
  }
  return style;
}

void IntToFColor(TFColor& out, int32_t value) {
  const uint32_t v = uint32_t(value);
  out = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

bool IsOneText(UStringView text) { return text == u"1"; }

void FloatToText6(UString& out, double value) { out = FloatToTextTrim(value, 6); }

void ParseTextWithSizeKey(UString& text, UStringView name, int32_t& width, int32_t& height) {
  constexpr size_t kPrefix = 13;  // "TextWithSize:"
  UString all(name);
  // The added colon ends a last field that has none. "TextWithSize:120: 40:a:b" gives 120, then 40
  // after the skipped blank, and leaves "a:b"; "TextWithSize:120" gives height 0 and an empty
  // text.
  all += u':';
  size_t pos = std::min(kPrefix, name.size());
  // One size field from pos to the next colon; pos moves past that colon.
  auto field = [&all, &pos] {
    const size_t start = SkipBlanks(all, pos);
    const size_t colon = std::min(all.find(u':', start), all.size());
    pos = std::min(colon + 1, all.size());
    return FieldInt(UStringView(all).substr(start, colon - start));
  };
  width = field();
  height = field();
  text.assign(name.substr(std::min(SkipBlanks(all, pos), name.size())));
}

void RGBToHSL255(int32_t& r, int32_t& g, int32_t& b) {
  const int32_t mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const double l = (mx + mn) * 0.5;
  double h = 0, s = 0;
  if (mx != mn) {
    const double d = mx - mn;
    s = l < 128 ? d * 255 / (mx + mn) : d * 255 / (511 - mx - mn);
    if (r == mx)
      h = (g - b) / d;
    else if (g == mx)
      h = (b - r) / d + 2;
    else
      h = (r - g) / d + 4;
    h *= 42.5;
    // Negative when red is largest and blue exceeds green.
    if (h < 0) h += 255;
    if (h > 255) h -= 255;
  }
  r = RoundInt(h);
  g = RoundInt(s);
  b = RoundInt(l);
}

// Rounding to integers makes the round trip inexact: red 255,0,0 becomes 0,255,128 and comes back
// as 255,1,1.
void HSLToRGB255(int32_t& h, int32_t& s, int32_t& l) {
  if (s == 0) {
    h = s = l;
    return;
  }
  const double hd = h, sd = s, ld = l;
  const double m2 = ld >= 128 ? (ld + sd - ld * sd / 255) / 255 : (255 + sd) * ld / 65025;
  const double m1 = ld * 2 / 255 - m2;
  h = HueToRGB255(m1, m2, hd + 85);
  s = HueToRGB255(m1, m2, hd);
  l = HueToRGB255(m1, m2, hd - 85);
}

void ShiftPixelHSL(TFColorA& p, int32_t dH, int32_t dS, int32_t dL) {
  int32_t a = p.R, b = p.G, c = p.B;
  RGBToHSL255(a, b, c);
  // One wrap is enough for dH in -256..256, which AdjustHSL gives for hues of -360..360 degrees.
  a += dH;
  if (a < 0) a += 256;
  if (a > 255) a -= 256;
  b = std::clamp(b + dS, 0, 255);
  c = std::clamp(c + dL, 0, 255);
  HSLToRGB255(a, b, c);
  p.R = uint8_t(a);
  p.G = uint8_t(b);
  p.B = uint8_t(c);
}

void AdjustHSL(TBitmap* bitmap, const TRect& rect, int32_t hue, int32_t saturation, int32_t lightness) {
  // Leaving early also keeps the pixels exact, since even a zero shift goes through the rounding
  // of both conversions.
  if (hue == 0 && saturation == 0 && lightness == 0) return;
  auto* target = As<TSysBitmap>(bitmap);
  if (!target || target->PixelFormat != pfA8R8G8B8) return;
  // Integer division drops the fraction: 90 degrees become 64 steps, 10 percent becomes 25.
  const int32_t dH = hue * 256 / 360, dS = saturation * 256 / 100, dL = lightness * 256 / 100;
  const TRect r = IntersectRects(rect, target->BoundsRect());
  if (RectIsEmpty(r)) return;
  for (int32_t y = r.Top; y < r.Bottom; y++) {
    auto* row = reinterpret_cast<TFColorA*>(target->Row8(y));
    for (int32_t x = r.Left; x < r.Right; x++) {
      ShiftPixelHSL(row[x], dH, dS, dL);
    }
    // Stopping leaves the rows above shifted and the rest as they were.
    if (!LoadCallBack()) return;
  }
}

}  // namespace qel
