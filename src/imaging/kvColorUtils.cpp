#include "imaging/kvColorUtils.h"

#include <algorithm>

#include "foundation/kvByteStringLists.h"

namespace qel {

namespace {

uint8_t SaturateChannel(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// Hexadecimal digits of either case as a channel: more than two significant digits saturate to
// 255 instead of wrapping; def for an empty range or any other byte.
uint8_t HexChannelDef(const TByteString& s, int32_t start, int32_t count, uint8_t def) {
  // The reader answers its default only for a bad byte, so two defaults disagree exactly then.
  if (count <= 0 || s.HexToIntDef(0, start, count) != s.HexToIntDef(1, start, count)) return def;
  while (count > 0 && s.ByteAt(start) == '0') {
    ++start;
    --count;
  }
  return count > 2 ? 255 : static_cast<uint8_t>(s.HexToInt(start, count));
}

bool StartsWithHash(const TByteString& s, int32_t start, int32_t count) {
  return count > 0 && s.ByteAt(start) == '#';
}

// A channel item: decimal, or hexadecimal after "#" when hexAllowed; def when absent or
// unreadable.
uint8_t ChannelItem(const TCommaList& list, int32_t index, bool hexAllowed, uint8_t def) {
  int32_t start = 0, count = 0;
  if (!list.GetItemRange(index, start, count)) return def;
  if (hexAllowed && StartsWithHash(list.Text, start, count))
    return HexChannelDef(list.Text, start + 1, count - 1, def);
  return SaturateChannel(list.Text.ToInt64Def(def, start, count));
}

// "#RRGGBB" gives its low 24 bits as they stand; a decimal COLORREF has red in its low byte.
TColor32 PackedColorItem(const TCommaList& list) {
  int32_t start = 0, count = 0;
  list.GetItemRange(0, start, count);
  const TByteString& s = list.Text;
  if (StartsWithHash(s, start, count)) return Color32RGB(static_cast<uint32_t>(s.HexToIntDef(0, start + 1, count - 1)));
  return FColorToColor32(ColorRefToFColor(static_cast<uint32_t>(s.ToIntDef(0, start, count))), 0);
}

}  // namespace

TColor32 ParseColor32(const TByteString& text, TColor32 def) {
  TCommaList list;
  list.Split(text, ',');
  switch (list.Count()) {
    case 1:
    case 2:
      return PackedColorItem(list) | TColor32(ChannelItem(list, 1, true, 255)) << 24;
    case 3:
    case 4:
      return MakeColor32(ChannelItem(list, 0, false, 0), ChannelItem(list, 1, false, 0),
                         ChannelItem(list, 2, false, 0), ChannelItem(list, 3, false, 255));
    default:
      return def;
  }
}

TColor32 ByteStringToColor32(const TByteString& text) { return ParseColor32(text, 0); }

TColor32 TextToColor32(UStringView text) { return ParseColor32(TByteString::FromUnicode(text), 0); }

// ---- arithmetic --------------------------------------------------------------------------------

namespace {

uint8_t Channel(TColor32 c, int shift) { return static_cast<uint8_t>(c >> shift); }

uint8_t LerpByte(uint8_t x, uint8_t y, int32_t t) { return static_cast<uint8_t>(x + t * (y - x) / 256); }

// Applies f to the four channels of two colours, channel by channel.
template <class F>
TColor32 PerChannel(TColor32 x, TColor32 y, F f) {
  TColor32 r = 0;
  for (int shift = 0; shift < 32; shift += 8) r |= TColor32(f(Channel(x, shift), Channel(y, shift))) << shift;
  return r;
}

}  // namespace

TColor32 PremultiplyColor32(TColor32 c) {
  uint32_t a = c >> 24;
  if (a == 255) return c;
  if (a == 0) return 0;
  auto mul = [a](uint8_t v) { return static_cast<uint8_t>(v * a / 255); };
  return MakeColor32(mul(Channel(c, 16)), mul(Channel(c, 8)), mul(Channel(c, 0)), static_cast<uint8_t>(a));
}

TFColor AverageFColor(TFColor x, TFColor y) {
  auto avg = [](uint8_t p, uint8_t q) { return static_cast<uint8_t>((p + q) >> 1); };
  return {avg(x.B, y.B), avg(x.G, y.G), avg(x.R, y.R)};
}

TColor32 AverageColor32(TColor32 x, TColor32 y) {
  return PerChannel(x, y, [](uint8_t p, uint8_t q) { return static_cast<uint8_t>((p + q) >> 1); });
}

TFColor LerpFColor(TFColor c1, TFColor c2, int32_t t) {
  t = std::clamp(t, 0, 256);
  return {LerpByte(c1.B, c2.B, t), LerpByte(c1.G, c2.G, t), LerpByte(c1.R, c2.R, t)};
}

TColor32 LerpColor32(TColor32 c1, TColor32 c2, int32_t t) {
  t = std::clamp(t, 0, 256);
  return PerChannel(c1, c2, [t](uint8_t p, uint8_t q) { return LerpByte(p, q, t); });
}

void BlendColorToPixel(TFColorA& pixel, TColor32 color) {
  const int32_t a = color >> 24;
  const int32_t b = pixel.A;
  if (a == 0) return;
  if (a == 255 || b == 0) {
    pixel = {Channel(color, 0), Channel(color, 8), Channel(color, 16), static_cast<uint8_t>(a)};
    return;
  }
  uint8_t* channels[3] = {&pixel.B, &pixel.G, &pixel.R};
  if (b == 255) {
    // Floor division: a darker colour pulls the channel down by the same steps as a lighter one
    // pushes it up.
    for (int i = 0; i < 3; ++i) {
      int32_t d = *channels[i], s = Channel(color, 8 * i);
      *channels[i] = static_cast<uint8_t>(d + ((a * (s - d)) >> 8));
    }
    return;
  }
  // n is the covered fraction in 1/256 steps; k = 65536 / n turns the weighted sum back into an
  // unpremultiplied channel. The sum never exceeds 2^24 nor goes below 0, so 32 bits hold it.
  const int32_t n = a + b - ((a * b) >> 8);
  const int32_t k = 65536 / n;
  for (int i = 0; i < 3; ++i) {
    int32_t db = *channels[i] * b, s = Channel(color, 8 * i);
    *channels[i] = static_cast<uint8_t>(((db + (s - (db >> 8)) * a) * k) >> 16);
  }
  pixel.A = static_cast<uint8_t>(std::min(n, 255));
}

}  // namespace qel
