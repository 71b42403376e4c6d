/*
 * Computes the rectangles of a tab control's row, arrows and pages, and paints its parts into
 * 32-bit bitmaps returned as named images. The rectangles of the row and the arrows rest on
 * GetTabHeight. The drawing methods keep no state: they take colours from Styles and read the
 * variant out of the picture's name, by the letters GetStateName writes.
 */
#include "controls/kvSimpleTabControlTheme.h"

#include <algorithm>

#include "app/kvDrawFrames.h"
#include "imaging/kvSvgUtils.h"
#include "controls/kvThemedControlUtils.h"
#include "imaging/kvBitmap.h"
#include "imaging/kvPixelFormat.h"
#include "text/kvTextServices.h"

namespace qel {

namespace {

constexpr int32_t kTabHeightWithoutFrame = 22;

// At least 1 by 1, and cleared to zero alpha, so whatever the drawing leaves out, such as a tab's
// corners, stays transparent.
Ref<TDirectBitmap> NewPicture(int32_t w, int32_t h) {
  auto bitmap = MakeRef<TDirectBitmap>(std::max(w, 1), std::max(h, 1), GetPixelFormat(u"A8R8G8B8"));
  bitmap->FillRect(bitmap->BoundsRect(), 0);
  return bitmap;
}

Ref<TImage> ToImage(Ref<TDirectBitmap> bitmap, UStringView name) {
  return ImageFromBitmap(Ref<TBitmap>(std::move(bitmap)), UString(name));
}

bool Holds(UStringView name, char16_t c) { return name.find(c) != UStringView::npos; }

// The rows of the picture upside down: tabs below the pages are the ones above, mirrored.
void FlipRows(TDirectBitmap& bitmap) {
  // The indexes close in from both ends, so an odd middle row stays put. The 4 is the bytes per
  // pixel of NewPicture's format.
  for (int32_t top = 0, bottom = bitmap.Height - 1; top < bottom; ++top, --bottom) {
    uint8_t* a = bitmap.RowBytes(top);
    uint8_t* b = bitmap.RowBytes(bottom);
    std::swap_ranges(a, a + size_t(bitmap.Width) * 4, b);
  }
}

}  // namespace

void TSimpleTabControlTheme::GetFont(TFontParams& font) { font = Styles->Font; }

int32_t TSimpleTabControlTheme::GetTabHeight(TDrawFrame* frame) {
  if (!frame) return kTabHeightWithoutFrame;
  TFontMetrics m;
  frame->GetFontMetrics(m, Styles->Font);
  return m.Ascent + m.Descent + 4;
}

TRect TSimpleTabControlTheme::GetPageRect(TPoint size, bool bottom) {
  if (bottom) return {6, 4, size.X - 6, size.Y - 28};
  return {6, 26, size.X - 6, size.Y - 6};
}

TRect TSimpleTabControlTheme::GetStripRect(TDrawFrame* frame, TPoint size, bool arrows, bool bottom) {
  const int32_t h = GetTabHeight(frame);
  // Two pixels taller than a tab, the same two DrawTab adds to a selected one. With h 20 and a
  // width of 300, arrows cut the strip to 260.
  TRect r = bottom ? TRect{0, size.Y - h - 2, size.X, size.Y} : TRect{0, 0, size.X, h + 2};
  if (arrows) r.Right -= 2 * h;
  return r;
}

TRect TSimpleTabControlTheme::GetArrowRect(TDrawFrame* frame, TPoint size, int32_t index, bool bottom) {
  const int32_t h = GetTabHeight(frame);
  const TRect strip = GetStripRect(frame, size, false, bottom);
  // The arrows sit on the row's line of tabs.
  const int32_t top = bottom ? strip.Top : strip.Bottom - h;
  // Index 0 is the rightmost square: at width 300 and h 20 it spans 280 to 300 and index 1 spans
  // 260 to 280, the gap GetStripRect leaves.
  const int32_t right = size.X - index * h;
  return {right - h, top, right, top + h};
}

// A selected tab below the pages is "bs", a plain one above is empty. DrawTab does not read the h,
// so hot and plain tabs differ in name only.
UString TSimpleTabControlTheme::GetStateName(int32_t state, bool bottom) {
  UString name = bottom ? u"b" : u"";
  if (state == kTabStateSelected) name += u's';
  else if (state == kTabStateHot) name += u'h';
  return name;
}

Ref<TImage> TSimpleTabControlTheme::DrawPageFrame(UStringView name, int32_t rowHeight, TPoint size) {
  Ref<TDirectBitmap> bitmap = NewPicture(size.X, size.Y);
  const TRect all = bitmap->BoundsRect();
  const bool bottom = Holds(name, u'b');
  // The tab row's share stays transparent. A 100 by 80 picture with a row of 22 gets its outer
  // frame at {0, 22, 100, 80}, the inner at {1, 23, 99, 79} and the fill at {2, 24, 98, 78}.
  TRect r = bottom ? TRect{0, 0, size.X, size.Y - rowHeight} : TRect{0, rowHeight, size.X, size.Y};
  DrawEdgeLines(*bitmap, r, Styles->HiLight3D, Styles->Color, all);
  r = {r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
  DrawEdgeLines(*bitmap, r, Styles->Light3D, Styles->Shadow3D, all);
  FillRectClipped(*bitmap, r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1, Styles->Fone, all);
  return ToImage(std::move(bitmap), name);
}

Ref<TImage> TSimpleTabControlTheme::DrawArrow(UStringView name, int32_t direction, TPoint size) {
  Ref<TDirectBitmap> bitmap = NewPicture(size.X, size.Y);
  const bool sunken = Holds(name, u's');
  const TColorStyles& s = *Styles;
  if (sunken)
    Draw3DBox(*bitmap, s.DkShadow3D, s.Shadow3D, s.HiLight3D, s.Light3D, s.Fone);
  else
    Draw3DBox(*bitmap, s.HiLight3D, s.Light3D, s.DkShadow3D, s.Shadow3D, s.Fone);
  // A third of the shorter side, made odd by the low bit and at least 3: a side of 20 gives 6,
  // then 7.
  const int32_t glyph = std::max(3, (std::min(size.X, size.Y) / 3) | 1);
  const int32_t shift = sunken ? 1 : 0;
  const int32_t x = (size.X - glyph / 2) / 2 + shift, y = (size.Y - glyph) / 2 + shift;
  DrawArrowGlyph(*bitmap, x, y, glyph, s.Color, direction == 0);
  return ToImage(std::move(bitmap), name);
}

Ref<TImage> TSimpleTabControlTheme::DrawTab(UStringView name, uint8_t edgeKind, uint8_t partFlags, TPoint size,
                                            TPoint& offset) {
  const bool selected = Holds(name, u's'), bottom = Holds(name, u'b');
  int32_t w = size.X, h = size.Y;
  offset = {0, 0};
  // A selected tab overlaps its neighbours: 80 by 20 becomes 84 by 22 with offset {-2, -2}, or
  // {-2, 0} below the pages. At the row's start it does not grow left.
  if (selected) {
    const int32_t growLeft = edgeKind == kTabEdgeFirstAtRowStart ? 0 : 2;
    w += growLeft + 2;
    h += 2;
    offset = {-growLeft, bottom ? 0 : -2};
  }
  Ref<TDirectBitmap> bitmap = NewPicture(w, h);
  const TRect all = bitmap->BoundsRect();
  const TColorStyles& s = *Styles;
  auto fill = [&](int32_t l, int32_t t, int32_t r, int32_t b, TColor32 c) { FillRectClipped(*bitmap, l, t, r, b, c, all); };
  // A cut side gets neither corner nor edge lines, so the tab seems to run on. Later fills
  // overwrite earlier ones, so the face goes first.
  const bool left = !(partFlags & kTabCutLeft), right = !(partFlags & kTabCutRight);
  fill(0, 2, w, h, s.Fone);
  fill(left ? 2 : 0, 0, right ? w - 2 : w, 2, s.Fone);
  fill(left ? 2 : 0, 0, right ? w - 2 : w, 1, s.HiLight3D);
  if (left) {
    fill(0, 2, 1, h, s.HiLight3D);
    fill(1, 1, 2, 2, s.HiLight3D);
    fill(1, 2, 2, h, s.Light3D);
  }
  if (right) {
    fill(w - 1, 2, w, h, s.DkShadow3D);
    fill(w - 2, 1, w - 1, 2, s.DkShadow3D);
    fill(w - 2, 2, w - 1, h, s.Shadow3D);
  }
  if (bottom) FlipRows(*bitmap);
  return ToImage(std::move(bitmap), name);
}

}  // namespace qel
