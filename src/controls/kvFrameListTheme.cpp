/*
 * Finds or makes the list theme of a style sheet and paints items by state. GetItemColors holds
 * the state rules, and both GetItemFont and DrawItem go through it, so an item's text and
 * background agree. The sheet's "list" item stores the themes; later lookups match them by their
 * Styles pointer.
 */
#include "controls/kvFrameListTheme.h"

namespace qel {

namespace {

TFColor RGBOf(TColor32 c) { return MakeFColor(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)); }

Ref<TListTheme> CreateListTheme(TControlStyles* styles) { return MakeRef<TListTheme>(styles); }

}  // namespace

TCreateListThemeProc CreateListThemeHook = nullptr;

TListTheme* GetListTheme(TControlStyles* styles) {
  if (!styles) return nullptr;
  TList* cache = TStyleItem::GetCustomStyles(styles->GetItem(TByteString("list")));
  if (!cache) return nullptr;
  for (int32_t i = 0; i < cache->Count(); ++i)
    if (auto* theme = As<TListTheme>(cache->Get(i)); theme && theme->Styles == styles) return theme;
  Ref<TListTheme> theme = CreateListThemeHook ? CreateListThemeHook(styles) : CreateListTheme(styles);
  if (!theme) return nullptr;
  // Detach hands the cache a reference of its own, so the plain pointer returned below outlives
  // the local one.
  cache->Add(Ref<TListTheme>(theme).Detach());
  return theme.get();
}

bool TListTheme::GetItemColors(bool active, bool enabled, uint8_t state, TFontParams& font, TFColor& frameColor) {
  font = Styles->TextFont;
  // Disabled wins over focus and selection. The outline equals the background, so DrawItem fills
  // the row and then draws no edges.
  if (!enabled) {
    font.Colors.TextColor = RGBOf(Styles->Light3D);
    frameColor = font.Colors.BackColor;
    return true;
  }
  if ((state & (kItemFocused | kItemSelected)) == 0) return false;
  if (active) {
    font = Styles->SelFont;
  } else {
    font.Colors.BackColor = AverageFColor(font.Colors.BackColor, RGBOf(Styles->Shadow3D));
  }
  // A selected item without the focus gets a background halfway to the list's own, so the focused
  // one stands out in a range.
  if (!(state & kItemFocused)) font.Colors.BackColor = AverageFColor(font.Colors.BackColor, RGBOf(Styles->TextFone));
  frameColor = LerpFColor(font.Colors.BackColor, font.Colors.TextColor, 64);
  return true;
}

void TListTheme::GetItemFont(bool active, bool enabled, uint8_t state, TFontParams& font) {
  TFColor frame{};
  GetItemColors(active, enabled, state, font, frame);
}

void TListTheme::DrawItem(bool active, bool enabled, uint8_t state, uint8_t previous, uint8_t, TDrawSurfaceEx* surface,
                          const TRect& r) {
  TFontParams font{};
  TFColor frame{};
  if (!GetItemColors(active, enabled, state, font, frame)) return;
  surface->FillRect(r, FColorToColor32(font.Colors.BackColor, 255));
  if (SameFColor(frame, font.Colors.BackColor)) return;
  const TColor32 c = FColorToColor32(frame, 255);
  surface->FillRect({r.Left, r.Top, r.Left + 1, r.Bottom}, c);
  surface->FillRect({r.Right - 1, r.Top, r.Right, r.Bottom}, c);
  surface->FillRect({r.Left, r.Bottom - 1, r.Right, r.Bottom}, c);
  if ((previous & (kItemFocused | kItemSelected)) == 0) surface->FillRect({r.Left, r.Top, r.Right, r.Top + 1}, c);
}

int32_t TListTheme::GetItemHeight(TDrawFrame* frame) {
  TFontMetrics m{};
  if (frame) frame->GetFontMetrics(m, Styles->TextFont);
  // With a line height of 13 and the default padding this is 3 + 3 + 13 = 19; a nil frame leaves
  // the metrics zero and gives 6.
  return Padding.Top + Padding.Bottom + m.Height;
}

void FrameListThemeInit() { CreateListThemeHook = CreateListTheme; }

void FrameListThemeDone() { CreateListThemeHook = nullptr; }

}  // namespace qel
