/*
 * Draws an edit box from up to three part images, the frame and two arrow buttons, around a child
 * text editor. TEditStyle computes the part rectangles and renders the images; TFrameEdit keeps
 * the hot, pressed and fade state that picks their look. Mouse, focus and editor events start
 * fades, and while one runs Update keeps asking for further updates and repaints, with Paint
 * refreshing the images to the current step. Size, enabled state or button kind affect the layout
 * or look, so LayoutParts must run after they change.
 */
#include "controls/kvFrameEdit.h"

#include <algorithm>
#include <cmath>

#include "app/kvKeyInput.h"
#include "app/kvFrameControlStyles.h"
#include "foundation/kvBaseUtils.h"
#include "foundation/zuExceptions.h"
#include "imaging/kvBitmap.h"
#include "imaging/kvPixelFormat.h"

namespace qel {

namespace {

constexpr const char* kUnitName = "kvFrameEdit";

TColor32 Opaque(TColor32 c) { return c | 0xFF000000u; }

// A one-pixel frame: top and left in one colour, bottom and right in the other.
void Frame3D(TDirectBitmap& b, int32_t w, int32_t h, TColor32 topLeft, TColor32 bottomRight) {
  b.FillRect({0, 0, w, 1}, topLeft);
  b.FillRect({0, 0, 1, h}, topLeft);
  // Filled second, so the top-right and bottom-left corner pixels take this colour.
  b.FillRect({0, h - 1, w, h}, bottomRight);
  b.FillRect({w - 1, 0, w, h}, bottomRight);
}

}  // namespace

// ---- style ------------------------------------------------------------------------------------------

void TEditStyle::Layout(TEditLayout& layout, int32_t w, int32_t h, int32_t kind) {
  layout.PartCount = kind >= 0 && kind <= 2 ? kind + 1 : 1;
  layout.Parts[0].Rect = {0, 0, w, h};
  layout.TextRect = {5, 4, w - 5, h - 4};
  layout.Inner = {2, 2, w - 2, h - 2};
  for (TEditPartLayout& p : layout.Parts) {
    p.FadeTime[0] = 30;
    p.FadeTime[1] = 50;
  }
  // The rectangles of unused parts are left as they were, so readers must stop at PartCount.
  if (layout.PartCount < 2) return;
  // The button width follows from the height alone. A 100x24 box has Inner 2..98 by 2..22, so b is
  // 18: the buttons span 80..98 and the text rectangle ends at 77 instead of 95. The area is
  // copied before Inner is narrowed, since it needs the old right edge.
  const int32_t b = layout.Inner.Bottom - layout.Inner.Top - 2;
  TRect area = layout.Inner;
  area.Left = std::max(layout.Inner.Left, layout.Inner.Right - b);
  layout.TextRect.Right -= b;
  layout.Inner.Right -= b;
  if (layout.PartCount == 2) {
    layout.Parts[1].Rect = area;
  } else {
    // Part 1 is the lower button and part 2 the upper one; in a 24 pixel high box they meet at 12.
    const int32_t mid = area.Top + (area.Bottom - area.Top) / 2;
    layout.Parts[1].Rect = {area.Left, mid, area.Right, area.Bottom};
    layout.Parts[2].Rect = {area.Left, area.Top, area.Right, mid};
  }
}

TPoint TEditStyle::SizeForText(int32_t tw, int32_t th, int32_t kind) {
  TEditLayout l;
  const int32_t w = tw + 10, h = th + 8;
  Layout(l, w, h, kind);
  // A trial layout shows how much width the buttons take, and that is added. For text 80x16 with
  // one button the trial is 90x24 and leaves 62 for the text, so the width becomes 108. One
  // correction is enough because the height, and with it the button width, stays the same.
  const TPoint size{w + (w - 10 - (l.TextRect.Right - l.TextRect.Left)), h};
  Layout(l, size.X, size.Y, kind);
  QEL_ASSERT(l.TextRect.Right - l.TextRect.Left == tw, "");
  return size;
}

bool TEditStyle::DrawPart(Ref<TImage>& image, int32_t part, int32_t w, int32_t h, int32_t kind, float fade, bool pressed,
                          bool enabled) {
  // Rounding the fade to 1/256 steps lets the name check below skip rendering while the step, size
  // and flags are unchanged. The part is not in the name, so each part needs an image reference of
  // its own.
  const int32_t c = std::clamp(int32_t(std::nearbyint(fade * 256)), 0, 256);
  UString key = u"DefEditTh:" + IntToText(w) + u"," + IntToText(h) + u"," + IntToText(c);
  key += pressed ? u'T' : u'F';
  key += enabled ? u'T' : u'F';
  if (image && image->Params.Name == key) return false;
  // A part with no area ends up with a null image, which Paint skips.
  image.reset();
  if (w <= 0 || h <= 0 || !Styles) return true;
  TControlStyles& s = *Styles;
  const TColor32 hot = Store ? Store->ReadSchemeColor(u"selfone", s.SelFone) : s.SelFone;
  auto toHot = [&](TColor32 col) { return c > 0 ? LerpColor32(Opaque(col), Opaque(hot), c) : Opaque(col); };
  auto bitmap = MakeRef<TDirectBitmap>(w, h, pfR8G8B8);
  if (part == 0) {
    const TColor32 frame = !enabled ? Opaque(s.Shadow3D) : toHot(s.TextFrameColor);
    bitmap->FillRect({0, 0, w, h}, frame);
    bitmap->FillRect({1, 1, w - 1, h - 1}, Opaque(s.TextFone));
  } else {
    bitmap->FillRect({0, 0, w, h}, Opaque(s.Fone));
    if (!enabled) Frame3D(*bitmap, w, h, Opaque(s.Light3D), Opaque(s.Light3D));
    else if (pressed) Frame3D(*bitmap, w, h, toHot(s.Shadow3D), toHot(s.Light3D));
    else Frame3D(*bitmap, w, h, toHot(s.Light3D), toHot(s.Shadow3D));
    TFontParams font{};
    if (TStyleState* st = Store ? Store->GetItemState(TByteString("edit"), u"def", Scale) : nullptr) font = st->Font;
    TColor32 arrow = FColorToColor32(font.Colors.TextColor, 255);
    if (!enabled) arrow = AverageColor32(arrow, Opaque(s.Fone));
    const int32_t ih = h - 2;
    // The arrow has n rows, each a centred strip. At h = 20, n is 4: the down arrow's rows are 9,
    // 7, 5 and 3 pixels wide, the up arrow's 1, 3, 5 and 7. A button of 4 pixels or less gets no
    // rows. Pressing shifts the arrow one pixel right and down.
    const int32_t n = std::min(ih - 2, std::max(2, ih / 4));
    const bool up = kind == 2 && part == 2;
    const int32_t shift = pressed ? 1 : 0;
    const int32_t top = (h - n) / 2 - (up ? 1 : 0) + shift;
    for (int32_t r = 0; r < n; ++r) {
      const int32_t rw = up ? 2 * r + 1 : 2 * n - 2 * r + 1;
      const int32_t left = (w - rw) / 2 + shift;
      bitmap->FillRect({left, top + r, left + rw, top + r + 1}, arrow);
    }
  }
  image = ImageFromBitmap(Ref<TBitmap>(std::move(bitmap)), key);
  return true;
}

TEditStyle* GetEditStyle(TControlStyles* styles) {
  if (!styles) return nullptr;
  auto* style = GetCustomStyle<TEditStyle>(styles->GetItem(TByteString("edit")), float(styles->ScaleX));
  if (!style->Styles) style->Styles = styles;
  return style;
}

// ---- box --------------------------------------------------------------------------------------------

TFrameEdit* CreateFrameEdit(Ref<TDrawFrame> frame) { return NewControl<TFrameEdit>(std::move(frame)); }

TFrameEdit::TFrameEdit(Ref<TDrawFrame> frame) : TFrameControl(std::move(frame)) {
  TControlStyles* styles = GetStyles();
  Style = GetEditStyle(styles);
  if (styles) {
    Font = styles->Store->GetItemState(TByteString("edit"), u"def", float(styles->ScaleX))->Font;
  } else {
    // The base version is named explicitly, as this class's own override would only copy Font onto
    // itself.
    TFrameControl::GetFontParams(Font);
  }
  Editor = CreateEditText(AddChildFrame(), u"");
  TEventsWithTags* events = GetEvents(Editor);
  events->Subscribe(kCtrlEvChanged, this);
  events->Subscribe(kCtrlEvMouse, this);
  events->Subscribe(kCtrlEvMouseLeave, this);
}

void TFrameEdit::Dispose() {
  for (Ref<TImage>& image : PartImages) image.reset();
  // Cleared before the inherited disposal, so that later events and layouts find no editor and
  // leave it alone.
  Editor = nullptr;
  inherited::Dispose();
}

int32_t TFrameEdit::GetWidth() {
  if (!Style || !Editor) return Width;
  // The editor's current height matters here too, since the width of the buttons depends on it.
  return Style->SizeForText(Editor->GetWidth(), Editor->Height, ButtonKind).X;
}

int32_t TFrameEdit::GetHeightFor(int32_t width) {
  if (!Style || !Editor) return Height;
  return Style->SizeForText(width, Editor->GetHeightFor(width), ButtonKind).Y;
}

void TFrameEdit::ConstrainSize(int32_t& w, int32_t& h) {
  TFrameControl::ConstrainSize(w, h);
  // Applied after the base constraints, so with AutoHeight the text decides the height whatever
  // was asked for.
  if (AutoHeight) h = GetHeightFor(w);
}

void TFrameEdit::Resized() {
  LayoutParts();
  TFrameControl::Resized();
}

void TFrameEdit::LayoutParts() {
  if (!Style) return;
  // The layout comes first: the editor's bounds, the baseline derived from its position and the
  // image sizes all rely on it.
  Style->Layout(Layout, Width, Height, ButtonKind);
  if (Editor) {
    Editor->SetBoundsRect(Layout.TextRect);
    Baseline = Editor->Baseline + Editor->GetPos().Y;
  }
  UpdatePartImages(true);
}

float TFrameEdit::PartFade(int32_t i) { return FadeFactor(Fades[i], EditTick()); }

bool TFrameEdit::AnyFadeRunning() const {
  return std::any_of(std::begin(Fades), std::end(Fades), [](const TFadeState& f) { return f.Active != 0; });
}

void TFrameEdit::UpdatePartImages(bool invalidate) {
  if (!Style) return;
  bool changed = false;
  for (int32_t i = 0; i < 3; ++i) {
    if (i >= Layout.PartCount) {
      // Dropping the image of a part no longer in use counts as a change, so the box is repainted
      // without it.
      changed |= bool(PartImages[i]);
      PartImages[i].reset();
      continue;
    }
    const TRect& r = Layout.Parts[i].Rect;
    changed |= Style->DrawPart(PartImages[i], i, r.Right - r.Left, r.Bottom - r.Top, ButtonKind, PartFade(i),
                               i == PressedPart && i == HotPart, IsEnabled());
  }
  if (changed && invalidate) Invalidate();
}

void TFrameEdit::FadePart(int32_t i, bool state) {
  if (!FadeStart(Fades[i], state ? 1 : 0, Layout.Parts[i].FadeTime[state ? 1 : 0], EditTick())) return;
  // A running fade is drawn by later paints. Without one no update would follow, so the images are
  // brought to their new look at once.
  if (Fades[i].Active) {
    ScheduleUpdate();
    Invalidate();
  } else {
    UpdatePartImages(true);
  }
}

void TFrameEdit::Paint(TDrawSurfaceEx* surface) {
  // The box is being painted already, so the refresh must not invalidate it again.
  if (AnyFadeRunning()) UpdatePartImages(false);
  const TRect clip{0, 0, Width, Height};
  for (int32_t i = 0; i < Layout.PartCount; ++i)
    if (PartImages[i]) surface->DrawImageAt(PartImages[i].get(), clip, Layout.Parts[i].Rect.Left, Layout.Parts[i].Rect.Top);
}

void TFrameEdit::Update() {
  if (AnyFadeRunning()) {
    ScheduleUpdate();
    Invalidate();
  }
  TFrameControl::Update();
}

void TFrameEdit::EnabledChanged() {
  TFrameControl::EnabledChanged();
  if (Editor) Editor->SetReadOnly(!IsEnabled());
  // GetFontParams gives a different text colour while disabled, so the children's font has to be
  // passed down again.
  PropagateParentFont();
  LayoutParts();
}

void TFrameEdit::GetFontParams(TFontParams& font) {
  font = Font;
  if (!IsEnabled())
    if (TControlStyles* styles = GetStyles()) font.Colors.TextColor = MakeFColor(uint8_t(styles->Shadow3D >> 16),
                                                                                 uint8_t(styles->Shadow3D >> 8),
                                                                                 uint8_t(styles->Shadow3D));
}

int32_t TFrameEdit::MouseHitTest(TMouseData& mouse) {
  if (mouse.Kind == 4 && !Active) return 0;
  return TFrameControl::MouseHitTest(mouse);
}

void TFrameEdit::ActiveChanged() {
  FadePart(0, IsHighlighted());
  TFrameControl::ActiveChanged();
}

void TFrameEdit::HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) {
  TFrameControl::HandleEvent(sender, param, data);
  if (!Editor || sender != Editor) return;
  switch (param) {
    case kCtrlEvChanged:
      Changed(data);
      return;
    case kCtrlEvMouse:
      // Kept apart from Hot, so the frame stays lit when the box's own MouseLeave clears Hot while
      // the pointer is over the editor.
      EditorHot = true;
      HotPart = 0;
      break;
    case kCtrlEvMouseLeave:
      EditorHot = false;
      HotPart = -1;
      break;
    default:
      return;
  }
  FadePart(0, IsHighlighted());
}

void TFrameEdit::MouseEvent(TMouseData& mouse) {
  // A disabled box drops a press in progress and neither clicks nor passes the event to the base.
  if (!IsEnabled()) {
    HotPart = 0;
    if (PressedPart != -1) {
      PressedPart = -1;
      UpdatePartImages(true);
    }
    return;
  }
  // Part 0 covers the whole box, so the parts must be tested in rising order: a pointer over a
  // button matches part 0 first and then the button, which wins.
  HotPart = 0;
  for (int32_t i = 0; i < 3; ++i) {
    if (i >= Layout.PartCount) {
      // A fade left active on an unused part would keep AnyFadeRunning true and the updates going.
      Fades[i].Active = 0;
      continue;
    }
    const TRect& r = Layout.Parts[i].Rect;
    const bool hot = mouse.Pos.X >= r.Left && mouse.Pos.X < r.Right && mouse.Pos.Y >= r.Top && mouse.Pos.Y < r.Bottom;
    if (hot) HotPart = i;
    if (i == 0) {
      Hot = hot;
      FadePart(0, IsHighlighted());
    } else {
      FadePart(i, hot);
    }
  }
  // Catches a release that was not seen here: the left button is no longer down, so the press is
  // over.
  if (PressedPart != -1 && !(mouse.State & kShiftLeft)) PressedPart = -1;
  if (mouse.Kind == 1 && mouse.Button == 1 && !mouse.Captured) {
    // Set before Click, so that a click handler can tell from PressedPart which part was hit. The
    // click comes on the press, not on the release.
    PressedPart = HotPart;
    UpdatePartImages(true);
    Click();
  } else if (mouse.Kind == 2 && mouse.Button == 1 && PressedPart != -1) {
    PressedPart = -1;
    UpdatePartImages(true);
  } else if (mouse.Kind == 0 && PressedPart != -1) {
    // The pointer may have left or re-entered the held part, which changes its pressed look.
    UpdatePartImages(true);
  }
  TFrameControl::MouseEvent(mouse);
}

void TFrameEdit::MouseLeave() {
  // PressedPart is kept, so a button still held looks pressed again when the pointer returns to
  // it.
  HotPart = -1;
  Hot = false;
  FadePart(0, IsHighlighted());
  for (int32_t i = 1; i < Layout.PartCount; ++i) FadePart(i, false);
  TFrameControl::MouseLeave();
}

}  // namespace qel
