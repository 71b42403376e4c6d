/*
 * Turns a face name, point size and style into a GDI font, measures text with it and paints text
 * into bitmaps that become images. Measuring and drawing share one route: FontParamsToLogFont
 * builds the request, CreateGdiFont makes the font, and TSelectedFont or TScreenFont holds it in a
 * context for a scope. RenderText joins the parts: it sizes a rectangle, paints over a filled
 * background and, for transparent fonts, recovers alpha from the painted pixels. The live DIB
 * count is the state shared between calls, and it decides where the finished pixels are kept.
 */
#include "text/winFontUtils.h"

#include <algorithm>
#include <cmath>

#include "imaging/SysBitmap.h"
#include "imaging/kvBitmap.h"
#include "imaging/kvPixelFormat.h"

namespace qel {

namespace {

// One point is 1/72 inch, so dpi times this factor is pixels per point.
constexpr double kPointsToInch = 0.013888888888888888;
constexpr char16_t kDefaultFace[] = u"Arial";

uint32_t ColorRefOf(TFColor c) { return plat::MakeColorRef(c.R, c.G, c.B); }
uint32_t Argb(TFColor c) { return 0xFF000000u | uint32_t(c.R) << 16 | uint32_t(c.G) << 8 | c.B; }

// The alpha estimate of one channel, nothing (-1) when the pixel keeps the background's value.
int ChannelAlpha(int c, int b) {
  // Neither division can meet a zero: c > b means b is below 255, and c < b means b is above 0.
  if (c > b) return int(std::nearbyint((c - b) * 255.0 / (255 - b)));
  if (c < b) return int(std::nearbyint((b - c) * 255.0 / b));
  return -1;
}

// Text drawn over a known background becomes the text colour with straight alpha: the largest
// alpha that explains the pixel from the background, and the colour that alpha leaves.
void Unblend(TFastDIB& dib, TFColor back, TFColor text) {
  // The pixels compared with this get their alpha forced to 255 first, so the alpha byte stored in
  // the DIB has no say in the match.
  const TFColorA fg{text.B, text.G, text.R, 255};
  for (int32_t y = 0; y < dib.AbsHeight; ++y) {
    TFColorA* row = dib.Pixels32(y);
    for (int32_t x = 0; x < dib.Width(); ++x) {
      TFColorA& px = row[x];
      const TFColorA p{px.B, px.G, px.R, 255};
      if (p.B == back.B && p.G == back.G && p.R == back.R) {
        px.A = 0;
        continue;
      }
      // Without this case a fully covered pixel could come out translucent: text of grey 120 over
      // 240 would get alpha 128 and a near-black colour instead of its own colour at 255.
      if (p == fg) {
        px.A = 255;
        continue;
      }
      const int c[3] = {px.B, px.G, px.R}, b[3] = {back.B, back.G, back.R};
      int a = 0;
      // The largest estimate is needed because a smaller one would ask some channel for a colour
      // outside 0 to 255. With background 240 and pixel 120 in each channel, 120 * 255 / 240 =
      // 127.5 rounds to 128, and the colour is -120 * 255 / 128 + 240, about 1. The clamp below
      // takes up what rounding the alpha pushes past the range.
      for (int k = 0; k < 3; ++k) a = std::max(a, ChannelAlpha(c[k], b[k]));
      uint8_t out[3];
      for (int k = 0; k < 3; ++k)
        out[k] = a > 0 ? uint8_t(std::clamp(int(std::nearbyint((c[k] - b[k]) * 255.0 / a + b[k])), 0, 255)) : 0;
      px = {out[0], out[1], out[2], uint8_t(a)};
    }
  }
}

}  // namespace

// A long name is replaced whole, not cut. The result is a view: it either borrows the caller's
// characters, which must outlive it, or points at the static default.
UStringView UsableFaceName(UStringView name) {
  return name.size() > kMaxFaceNameLength ? UStringView(kDefaultFace) : name;
}

bool FontParamsToLogFont(plat::LogFontW& lf, int32_t dpi, UStringView name, float size, uint8_t style) {
  const UStringView face = UsableFaceName(name);
  lf = plat::LogFontW{};
  // A negative height asks GDI for the character height without internal leading. At 96 dpi, 9
  // points give 864 / 72 = 12, so -12 is stored.
  lf.Height = -int32_t(std::nearbyint(double(float(float(dpi) * size)) * kPointsToInch));
  lf.Weight = (style & kFontBold) ? plat::FW_BOLD : 0;
  lf.Italic = (style & kFontItalic) ? 1 : 0;
  lf.Underline = (style & kFontUnderline) ? 1 : 0;
  lf.StrikeOut = (style & kFontStrikeOut) ? 1 : 0;
  lf.CharSet = 1;
  lf.Quality = 2;
  // The structure was zeroed above and the face has at most kMaxFaceNameLength units, so a
  // terminating zero remains after the copy.
  std::copy(face.begin(), face.end(), lf.FaceName);
  return true;
}

plat::HFONT CreateGdiFont(UStringView name, int32_t dpi, float size, uint8_t style) {
  plat::LogFontW lf;
  FontParamsToLogFont(lf, dpi, name, size, style);
  return plat::CreateFontIndirectW(lf);
}

plat::HFONT CreateFontHandle(const TFontParams& font) {
  int32_t dpiX, dpiY;
  GetScreenDpi(dpiX, dpiY);
  return CreateGdiFont(font.Name, dpiY, font.Size, font.Style);
}

// The reverse of FontParamsToLogFont: -12 at 96 dpi becomes 12 / 1.3333 = 9 points. Weights from
// FW_BOLD up all become the one bold flag, so the exact weight is not kept, and the font's colours
// are left as they were.
void LogFontToFontParams(const plat::LogFontW& lf, int32_t dpi, TFontParams& font) {
  size_t len = 0;
  while (len < kMaxFaceNameLength && lf.FaceName[len]) ++len;
  font.Name.assign(lf.FaceName, len);
  font.Size = float(-lf.Height / (dpi * kPointsToInch));
  font.Style = uint8_t((lf.Weight >= plat::FW_BOLD ? kFontBold : 0) | (lf.Italic ? kFontItalic : 0) |
                       (lf.Underline ? kFontUnderline : 0) | (lf.StrikeOut ? kFontStrikeOut : 0));
}

void GetSystemMessageFont(TFontParams& font) {
  // The desktop has no message font to ask for: the default family at the size dialogs use.
  MakeFontParams(font, kDefaultFace, 9.0f, 0, TFColor{0, 0, 0}, TFColor{240, 240, 240}, false);
}

void GetCharABC(plat::Abc& abc, plat::HDC dc, char16_t c) {
  // GetTextRangeWidth reads the zeros as a character without overhang.
  if (!plat::GetCharABCWidthsW(dc, c, c, &abc)) abc = {0, 0, 0};
}

namespace {
void FontMetricsOf(TFontMetrics& metrics, const plat::TextMetricW& tm) {
  metrics = TFontMetrics{};
  metrics.Ascent = tm.Ascent;
  metrics.Descent = tm.Descent;
  metrics.Height = tm.Height;
}
}  // namespace

void GetDCFontMetrics(TFontMetrics& metrics, plat::HDC dc) {
  plat::TextMetricW tm;
  if (plat::GetTextMetricsW(dc, tm)) {
    FontMetricsOf(metrics, tm);
  } else {
    // The caller's earlier values are cleared on failure, so they cannot pass for this context's
    // metrics.
    metrics = TFontMetrics{};
  }
}

void GdiFontMetrics(TFontMetrics& metrics, UStringView name, int32_t dpi, float size, uint8_t style) {
  plat::LogFontW lf;
  FontParamsToLogFont(lf, dpi, name, size, style);
  plat::TextMetricW tm;
  // Both routes start from the same LogFontW, so the fallback below measures the very request that
  // was refused here.
  if (plat::GetRequestTextMetricsW(lf, tm)) {
    FontMetricsOf(metrics, tm);
    return;
  }
  // A request no face answers makes no font, and its context measures in the one it starts with.
  TScreenFont s(plat::CreateFontIndirectW(lf));
  GetDCFontMetrics(metrics, s.DC());
}

// Takes ownership of the font even when there is no context to select it into. The context must
// outlive this object.
TSelectedFont::TSelectedFont(plat::HDC dc, plat::HFONT font) : dc_(dc), font_(font) {
  if (dc_ && font_) old_ = plat::SelectObject(dc_, font_);
}

TSelectedFont::~TSelectedFont() {
  // The old object goes back first, because GDI does not delete a font properly while it is
  // selected into a context.
  if (old_) plat::SelectObject(dc_, old_);
  if (font_) plat::DeleteObject(font_);
}

void ScreenFontMetrics(TFontMetrics& metrics, const TFontParams& font) {
  int32_t dpiX, dpiY;
  GetScreenDpi(dpiX, dpiY);
  GdiFontMetrics(metrics, font.Name, dpiY, font.Size, font.Style);
}

int32_t GetTextRangeWidth(plat::HDC dc, const UString& text, int32_t start, int32_t count, int32_t& left,
                          int32_t& right) {
  // Computed in 64 bits so that an extreme start cannot overflow. For 5 characters, start 4 and
  // count 10, the count becomes 2; a start of 7 makes it negative, which returns 0 below with both
  // overhangs already zeroed.
  count = std::min<int64_t>(count, int64_t(text.size()) - start + 1);
  left = right = 0;
  if (start < 1 || count < 1) return 0;
  plat::Abc a, c;
  GetCharABC(a, dc, text[size_t(start) - 1]);
  GetCharABC(c, dc, text[size_t(start + count) - 2]);
  plat::TextSize size{0, 0};
  plat::GetTextExtentPoint32W(dc, text.data() + start - 1, count, size);
  if (a.A < 0) left = a.A;
  if (c.C < 0) right = c.C;
  // The overhangs are zero or negative, so subtracting them widens the result: an extent of 50
  // with left -2 and right -1 gives 53.
  return size.Cx - left - right;
}

void GetTextRangeExtent(TTextRangeExtent& ext, plat::HDC dc, const UString& text, int32_t start, int32_t count) {
  ext = TTextRangeExtent{};
  ext.Width = GetTextRangeWidth(dc, text, start, count, ext.LeftOverhang, ext.RightOverhang);
  ext.InnerWidth = ext.Width - ext.LeftOverhang - ext.RightOverhang;
  TFontMetrics m;
  GetDCFontMetrics(m, dc);
  ext.Ascent = m.Ascent, ext.Descent = m.Descent, ext.Height = m.Height;
}

void ScreenTextRangeExtent(TTextRangeExtent& ext, const TFontParams& font, const UString& text, int32_t start,
                           int32_t count) {
  TScreenFont s(font);
  GetTextRangeExtent(ext, s.DC(), text, start, count);
}

void SetDCFontColors(plat::HDC dc, const TFontParams& font) {
  plat::SetTextColor(dc, ColorRefOf(font.Colors.TextColor));
  if (font.Colors.Transparent) {
    plat::SetBkMode(dc, plat::TRANSPARENT);
  } else {
    plat::SetBkMode(dc, plat::OPAQUE);
    plat::SetBkColor(dc, ColorRefOf(font.Colors.BackColor));
  }
}

void GetTextRenderRect(TFontUtils* utils, TRect& rect, const TFontParams& font, const UString& text, int32_t start,
                       int32_t count) {
  TTextRangeExtent e;
  ScreenTextRangeExtent(e, font, text, start, count);
  rect.Top = 0;
  rect.Bottom = e.Height;
  if (font.Colors.Transparent && !(font.Style & (kFontUnderline | kFontStrikeOut))) {
    rect.Left = e.LeftOverhang;
    rect.Right = e.InnerWidth;
  } else {
    rect.Left = std::min(e.LeftOverhang, 0);
    rect.Right = std::max(e.LeftOverhang + e.InnerWidth + e.RightOverhang, e.LeftOverhang + e.InnerWidth);
  }
  rect.Right += 1;
  if (font.Style & kFontUnderline) {
    int32_t position = 0, thickness = 0;
    utils->GetUnderlineMetrics(font, position, thickness);
    // The position is measured upwards from the baseline, so an underline below it is negative.
    // Ascent 15, position -2 and thickness 1 reach row 18, which extends a rectangle only 17 high.
    rect.Bottom = std::max(rect.Bottom, rect.Top + e.Ascent - position + thickness);
  }
}

std::atomic<int32_t> TCountDib::Live{0};

TCountDib::TCountDib() { ++Live; }

void TCountDib::Dispose() {
  // The flag lets each instance leave the count once, even if Dispose runs again.
  if (counted_) --Live;
  counted_ = false;
  inherited::Dispose();
}

Ref<TSysBitmap> CreateCountDib(int32_t width, int32_t height, int32_t bpp) {
  auto dib = MakeRef<TCountDib>();
  dib->SetSize(width, height, bpp);
  return WrapFastDIB(std::move(dib));
}

void TWinFontUtils::GetDefaultFont(TFontParams& font) {
  GetSystemMessageFont(font);
  // With this set, RenderText takes its 32-bit path, and the back colour serves only as the ground
  // that Unblend removes.
  font.Colors.Transparent = true;
}

void TWinFontUtils::GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) { ScreenFontMetrics(metrics, font); }

void TWinFontUtils::GetUnderlineMetrics(const TFontParams& font, int32_t& position, int32_t& thickness) {
  TScreenFont s(font);
  plat::OutlineTextMetric otm{};
  if (plat::GetOutlineTextMetricsA(s.DC(), sizeof otm, &otm)) {
    position = otm.UnderscorePosition;
    thickness = otm.UnderscoreSize;
  } else {
    // Zeros leave the rectangle in GetTextRenderRect ending no lower than the ascent on the
    // underline's account.
    position = thickness = 0;
  }
}

int32_t TWinFontUtils::GetTextWidthEx(const TFontParams& font, const UString& text, int32_t start, int32_t count,
                                      int32_t& left, int32_t& right) {
  TScreenFont s(font);
  return GetTextRangeWidth(s.DC(), text, start, count, left, right);
}

Ref<TImage> TWinFontUtils::RenderText(const TFontParams& font, const UString& text, int32_t start, int32_t count,
                                      TPoint& offset) {
  // A start below 1 is moved to the first character without shortening the count, whereas
  // GetTextRangeWidth returns 0 for such a start.
  start = std::max(start, 1);
  count = int32_t(std::min<int64_t>(count, int64_t(text.size()) - start + 1));
  offset = {0, 0};
  if (count <= 0) return nullptr;
  TRect rect;
  GetTextRenderRect(this, rect, font, text, start, count);
  const int32_t width = std::max(rect.Right - rect.Left, 1), height = std::max(rect.Bottom - rect.Top, 1);
  const bool transparent = font.Colors.Transparent;
  Ref<TSysBitmap> bitmap = CreateCountDib(width, height, transparent ? 32 : 24);
  // Needed in both modes: an opaque image keeps this ground, and Unblend can only work from a
  // background of one known colour.
  bitmap->FillRect({0, 0, width, height}, Argb(font.Colors.BackColor));
  auto* view = static_cast<TDibBitmap*>(bitmap.get());
  TFastDIB* dib = view->Source.get();
  {
    // The scope ends before the DIB can be released below, since the destructor still needs its
    // context to put the old font back.
    TSelectedFont f(dib->DC, font);
    plat::SetTextColor(dib->DC, ColorRefOf(font.Colors.TextColor));
    // The fill has already painted the background, so the text must not paint its own, even for an
    // opaque font.
    plat::SetBkMode(dib->DC, plat::TRANSPARENT);
    const plat::GdiRect clip{0, 0, width, height};
    if (f.Made())
      plat::ExtTextOutW(dib->DC, -rect.Left, -rect.Top, plat::ETO_CLIPPED, &clip, text.data() + start - 1, count,
                        nullptr);
  }
  if (transparent) Unblend(*dib, font.Colors.BackColor, font.Colors.TextColor);
  // The text was painted shifted by the negated rectangle corner, and this offset undoes the
  // shift: with Left -2 it is drawn at x = 2 and the image belongs 2 pixels left of the text
  // origin.
  offset = {rect.Left, rect.Top};
  // Cached text images would otherwise hold a DIB section each, without bound.
  if (TCountDib::LiveCount() > kMaxLiveTextDibs) {
    auto plain = MakeRef<TDirectBitmap>(width, height, transparent ? pfA8R8G8B8 : pfR8G8B8);
    plain->Assign(bitmap.get());
    bitmap.reset();
    return ImageFromBitmap(std::move(plain), {});
  }
  return ImageFromBitmap(std::move(bitmap), {});
}

void WinFontUtilsInit() {
  // A service installed earlier is kept, so calling this again changes nothing.
  if (!GetFontUtils()) SetFontUtils(MakeRef<TWinFontUtils>());
}

// Removes whichever service is installed, including one that WinFontUtilsInit found in place and
// kept.
void WinFontUtilsDone() { SetFontUtils(nullptr); }

}  // namespace qel
