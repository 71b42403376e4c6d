/*
 * Shows a button whose box follows its flags and whose size follows its content. Mouse, enabled
 * and down changes end in UpdateState, which maps the flags to a named style state and drops the
 * old box view; Paint makes the new one when needed. Size changes go through ApplySizeRules to
 * ConstrainSize, and LayoutContent then fits the caption inside the margins. Hit testing uses a
 * separate view, so a flat button without a box still reacts to the mouse.
 */
#include "controls/kvStyledSpeedButton.h"

#include <algorithm>
#include <cmath>

#include "app/kvDrawers.h"

namespace qel {

namespace {

int32_t Round(double v) { return int32_t(std::nearbyint(v)); }

TFrameSpeedButton* CreateStyledSpeedButton(Ref<TDrawFrame> frame, UStringView name) {
  auto* button = NewControl<TStyledSpeedButton>(std::move(frame));
  if (!name.empty()) TFrameControl::SetName(button, name);
  return button;
}

}  // namespace

// ---- the style --------------------------------------------------------------------------------

void TSpeedButtonStyle::Init() {
  TIniList* section = Item->Section;
  // Defaults are scaled like values from the sheet: a missing def_w at scale 1.5 gives 48.
  auto read = [&](UStringView key, double def) {
    return Round(TIniItem::GetFloat(TIniList::FindKey(section, key), def) * Scale);
  };
  DefaultWidth = read(u"def_w", 32);
  DefaultHeight = read(u"def_h", 32);
  DropWidth = read(u"drop_w", 16);
  const TCommaList margins = TIniItem::GetCommaList(TIniList::FindKey(section, u"content_marg"), ',');
  // The order is left, top, right, bottom. Each margin is rounded after scaling, so 5 at scale
  // 1.25 is stored as 6.
  for (int32_t i = 0; i < 4; ++i) Margins[i] = float(Round(Scale * margins.GetFloatDef(i, 5.0)));
}

void TSpeedButtonStyle::Dispose() {
  DropIcons[0].reset();
  DropIcons[1].reset();
  inherited::Dispose();
}

TPoint TSpeedButtonStyle::MinSize(bool withDrop) const {
  return {DefaultWidth + (withDrop ? DropWidth : 0), DefaultHeight};
}

// The inverse of ContentRect: with margins of 5 and a drop part of 16, content of 74 by 22 needs
// 100 by 32.
TPoint TSpeedButtonStyle::ContentToSize(int32_t w, int32_t h, bool withDrop) const {
  return {w + Round(Margins[0] + Margins[2]) + (withDrop ? DropWidth : 0), h + Round(Margins[1] + Margins[3])};
}

// A 100 by 32 button with margins of 5 and a drop part of 16 gives left 5, top 5, right 79, bottom
// 27.
TRect TSpeedButtonStyle::ContentRect(int32_t width, int32_t height, bool withDrop) const {
  const int32_t left = Round(Margins[0]), top = Round(Margins[1]);
  return {left, top, left + width - Round(Margins[0] + Margins[2]) - (withDrop ? DropWidth : 0),
          top + height - Round(Margins[1] + Margins[3])};
}

// The index must be 0 or 1, as it isn't checked. Each icon is fetched once, even if the result is
// null.
TImage* TSpeedButtonStyle::GetDropIcon(int32_t index) {
  if (!DropIconsMade[index]) {
    DropIconsMade[index] = true;
    DropIcons[index] = Store->GetIcon(index == 0 ? u"DropDown" : u"DropDownSep", DropWidth, DefaultHeight,
                                      Store->BlendColor(1.0f), 0);
  }
  return DropIcons[index].get();
}

// ---- the button -------------------------------------------------------------------------------

TStyledSpeedButton::TStyledSpeedButton(Ref<TDrawFrame> frame) : TFrameSpeedButton(std::move(frame)) {
  TControlStyles* styles = GetStyles();
  Style = GetCustomStyle<TSpeedButtonStyle>(styles->GetItem(TByteString("spdbtn")), float(styles->ScaleX));
  // A new button starts at its minimum size rather than at nothing.
  ApplySizeRules();
  UpdateState();
}

void TStyledSpeedButton::Dispose() {
  View.reset();
  HitView.reset();
  State = nullptr;
  inherited::Dispose();
}

// The caption is made on first request. Code in this class that only needs an existing caption
// tests Content instead, so that layout doesn't create one.
TFrameControl* TStyledSpeedButton::GetContent() {
  if (!Content) {
    Content = NewControl<TFrameCaption>(AddChildFrame());
    Content->Alignment = 1;
    static constexpr int32_t kEvents[] = {kCtrlEvChanged, kCtrlEvChildAdded, kCtrlEvChildRemoved};
    // These events arrive in HandleEvent, which sizes the button again when the caption changes.
    GetEvents(Content)->SubscribeMany(kEvents, this);
  }
  return Content;
}

// The tests run in order of precedence: disabled, then down, then hot. While a press is held with
// the pointer outside, the button shows "hot", a sign that letting go there won't click.
UStringView TStyledSpeedButton::StateName() const {
  if (!IsEnabled()) return Flat ? u"" : u"disabled";
  if (Down || (MouseDown && Hot)) return u"down";
  if (Hot || MouseDown) return u"hot";
  return Flat ? u"" : u"def";
}

void TStyledSpeedButton::UpdateState() {
  const UStringView name = StateName();
  TStyleState* state = name.empty() ? nullptr : Style->GetState(name);
  // An unchanged state still goes on when its view is gone, as after a resize, so that a repaint
  // is requested.
  if (state == State && (View || !state)) return;
  State = state;
  View.reset();
  Invalidate();
  LayoutContent();
}

void TStyledSpeedButton::LayoutContent() {
  if (!Content) return;
  const TRect r = Style->ContentRect(Width, Height, DropDown);
  Content->SetBoundsRect(r);
  // Moves the caption's baseline into button coordinates: 12 with a top margin of 5 gives 17. A
  // negative baseline means none and becomes -1.
  Baseline = Content->Baseline >= 0 ? Content->Baseline + r.Top : -1;
}

// The automatic size comes first and the minimum second, so short content can't shrink the button
// below the sheet's size. FixedSize skips both and leaves only the base class's rules.
void TStyledSpeedButton::ConstrainSize(int32_t& w, int32_t& h) {
  if (Style && !FixedSize) {
    if ((AutoWidth || AutoHeight) && Content) {
      const int32_t cw = Content->GetWidth();
      const TPoint size = Style->ContentToSize(cw, Content->GetHeightFor(cw), DropDown);
      if (AutoWidth) w = size.X;
      if (AutoHeight) h = size.Y;
    }
    const TPoint min = Style->MinSize(DropDown);
    w = std::max(w, min.X);
    h = std::max(h, min.Y);
  }
  TFrameSpeedButton::ConstrainSize(w, h);
}

TRect TStyledSpeedButton::DropIconRect(TImage* icon) const {
  const TBitmap* b = icon->GetBitmap();
  // Centres the bitmap in the strip at the right: Width 100, DropWidth 16 and a bitmap 10 wide
  // give 84 + 3 = 87.
  const int32_t x = Width - Style->DropWidth + (Style->DropWidth - b->Width) / 2;
  const int32_t y = (Height - b->Height) / 2;
  return {x, y, x + b->Width, y + b->Height};
}

void TStyledSpeedButton::GetPaintBounds(TRect& rect) {
  rect = UnionRect(rect, {0, 0, Width, Height});
  // The icon is requested at the default height, so it can overhang a lower button of fixed size:
  // a bitmap 32 high on a height of 20 starts at -6.
  if (DropDown)
    if (TImage* icon = Style->GetDropIcon(0)) rect = UnionRect(rect, DropIconRect(icon));
}

void TStyledSpeedButton::Paint(TDrawSurfaceEx* surface) {
  if (Width <= 0 || Height <= 0) return;
  if (State && !View) View = State->GetView(Width, Height);
  if (View) View->Draw(surface, 0, 0, View->Bounds);
  if (!DropDown) return;
  // The second image, the separator, is added only while the button is hot.
  for (int32_t i = 0; i < (Hot ? 2 : 1); ++i)
    if (TImage* icon = Style->GetDropIcon(i)) {
      const TRect r = DropIconRect(icon);
      surface->DrawImageAt(icon, r, r.Left, r.Top);
    }
}

int32_t TStyledSpeedButton::HitPart(int32_t x, int32_t y) {
  // Kept until Resized drops it, since the shape depends on the size.
  if (!HitView && Width > 0 && Height > 0) HitView = Style->GetView(u"hittest", Width, Height);
  if (!TStageView::HitTest(HitView.get(), x, y)) return 0;
  return DropDown && x >= Width - Style->DropWidth ? 2 : 1;
}

int32_t TStyledSpeedButton::MouseHitTest(TMouseData& mouse) {
  if (mouse.Kind == 4 && !WheelHitTest) return 0;
  return HitPart(mouse.Pos.X, mouse.Pos.Y);
}

void TStyledSpeedButton::MouseEvent(TMouseData& mouse) {
  if (IsEnabled()) {
    const int32_t part = HitPart(mouse.Pos.X, mouse.Pos.Y);
    if (mouse.Kind == 0) {
      Hot = part != 0;
      UpdateState();
      Invalidate();
    } else if (mouse.Kind == 1 && mouse.Button == 1 && !mouse.Captured) {
      Hot = part != 0;
      if (DropDown && part == 2) {
        // The drop-down part acts on the press and leaves MouseDown unset, so the release that
        // follows doesn't also count as a main click.
        DropDownClick();
      } else if (Hot) {
        MouseDown = true;
        if (GetTabStop()) SetFocus(this);
        UpdateState();
      }
    } else if (mouse.Kind == 2 && mouse.Button == 1 && MouseDown) {
      MouseDown = false;
      Hot = part != 0;
      UpdateState();
      // The click comes after the flags and look are settled, so its handler sees a released
      // button. Letting go outside the box cancels it.
      if (Hot) MainClick();
    }
  }
  TFrameSpeedButton::MouseEvent(mouse);
}

void TStyledSpeedButton::MouseLeave() {
  // MouseDown is left alone, so a press can still end in a click if the pointer comes back.
  Hot = false;
  UpdateState();
  Invalidate();
  TFrameSpeedButton::MouseLeave();
}

void TStyledSpeedButton::EnabledChanged() {
  TFrameSpeedButton::EnabledChanged();
  // GetFontParams depends on the enabled state, so the content has to pick up the font again.
  PropagateParentFont();
  UpdateState();
}

void TStyledSpeedButton::Resized() {
  HitView.reset();
  View.reset();
  LayoutContent();
  Invalidate();
  TFrameSpeedButton::Resized();
}

void TStyledSpeedButton::GetFontParams(TFontParams& font) {
  if (IsEnabled()) TFrameSpeedButton::GetFontParams(font);
  else DisabledFont(this, font);
}

void TStyledSpeedButton::HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) {
  TFrameSpeedButton::HandleEvent(sender, param, data);
  if (Content && sender == Content) {
    // The size is settled before the layout, which reads Width and Height. LayoutContent is called
    // outright because the size may come out unchanged.
    ApplySizeRules();
    LayoutContent();
  }
}

void TStyledSpeedButton::SetFixedSize(bool on) {
  FixedSize = on;
  ApplySizeRules();
}

void TStyledSpeedButton::SetFlat(bool on) {
  Flat = on;
  UpdateState();
}

void TStyledSpeedButton::DownChanged() {
  UpdateState();
  Changed(nullptr);
}

void TStyledSpeedButton::ContentChanged() {
  ApplySizeRules();
  LayoutContent();
  Invalidate();
}

void StyledSpeedButtonInit() { CreateSpeedButtonHook = &CreateStyledSpeedButton; }

void StyledSpeedButtonDone() { CreateSpeedButtonHook = nullptr; }

}  // namespace qel
