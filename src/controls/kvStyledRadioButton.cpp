/*
 * Builds a radio button from a thumb child as the round box and an optional caption child. Clicks
 * on the thumb arrive as events, while presses on the caption reach MouseEvent; both end in
 * SelectByClick. The style's rectangles place both children, and the checked mark is an icon
 * handed to the thumb.
 */
#include "controls/kvStyledRadioButton.h"

namespace qel {

namespace {

TFrameRadioButton* CreateStyledRadioButton(Ref<TDrawFrame> frame, UStringView name) {
  auto* button = NewControl<TStyledRadioButton>(std::move(frame));
  if (!name.empty()) TFrameControl::SetName(button, name);
  return button;
}

}  // namespace

TStyledRadioButton::TStyledRadioButton(Ref<TDrawFrame> frame) : TFrameRadioButton(std::move(frame)) {
  if (TControlStyles* styles = GetStyles())
    Style = GetCustomStyle<TRadioButtonStyle>(styles->GetItem(TByteString("radiobtn")), float(styles->ScaleX));
  FocusHelper = GetFocusHelper(this);
  if (FocusHelper) FocusHelper->Subscribe(1, this);
  Thumb = NewControl<TStyledThumb>(AddChildFrame(), Style);
  Thumb->ClickMode = 2;
  // Without this subscription clicks on the round box would not select the button, as HitTest
  // leaves that area out.
  TFrameControl::GetEvents(Thumb)->Subscribe(kCtrlEvClick, this);
  // Sizing and layout come last because they use the style and place the thumb.
  SetSize(Width, Height);
  LayoutCaption();
}

TFrameCaption* TStyledRadioButton::GetCaption() {
  if (!Caption) Caption = CreateMarkCaption(this);
  return Caption;
}

void TStyledRadioButton::ConstrainSize(int32_t& w, int32_t& h) {
  TFrameRadioButton::ConstrainSize(w, h);
  if (!Style) return;
  if (Caption) {
    const TPoint p = Style->PreferredSize(AutoSize ? Caption->GetWidth() : Caption->Width);
    h = p.Y;
    if (AutoSize) w = p.X;
  } else {
    // With no caption the width is fixed whatever AutoSize says; with a gap of 6 and a box of 13
    // it is 19.
    const TPoint p = Style->PreferredSize(0);
    w = p.X;
    h = p.Y;
  }
}

void TStyledRadioButton::LayoutCaption() {
  if (!Style) return;
  if (Caption) Caption->SetBoundsRect(Style->CaptionRectFor({Width, Height}, RightToLeft, Caption->GetWidth()));
  if (Thumb) Thumb->SetBoundsRect(Style->BoxRectFor({Width, Height}, RightToLeft));
}

void TStyledRadioButton::StateChanged() {
  // An unchecked button passes nil, which leaves the thumb without a mark.
  if (Thumb && Style) Thumb->SetIcon(Checked ? Style->GetCheckImage(kCheckChecked, IsEnabled()) : nullptr);
  Changed(nullptr);
}

void TStyledRadioButton::EnabledChanged() {
  TFrameRadioButton::EnabledChanged();
  // The dot follows the enabled colour.
  if (Checked) StateChanged();
}

void TStyledRadioButton::HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) {
  TFrameRadioButton::HandleEvent(sender, param, data);
  if (param == kCtrlEvClick && Thumb && sender == Thumb) {
    if (IsEnabled()) SelectByClick();
  } else if (param == kCtrlEvChanged && Caption && sender == Caption) {
    // The button is resized before the layout, which reads its new size.
    SetSize(Width, Height);
    LayoutCaption();
    Invalidate();
  } else if (param == kCtrlEvChanged && FocusHelper && sender == FocusHelper->Owner()) {
    Invalidate();
  }
}

bool TStyledRadioButton::HitTest(int32_t x, int32_t y) {
  // Only the caption counts as the button's own area; without one it claims no point.
  if (!Caption) return false;
  const TRect r = Caption->GetBoundsRect();
  return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
}

void TStyledRadioButton::MouseEvent(TMouseData& mouse) {
  TFrameRadioButton::MouseEvent(mouse);
  // The caption selects on the press itself, not on the release.
  if (IsEnabled() && mouse.Kind == 1 && mouse.Button == 1 && !mouse.Captured) SelectByClick();
}

void StyledRadioButtonInit() { CreateRadioButtonHook = CreateStyledRadioButton; }

void StyledRadioButtonDone() {
  // A factory that has replaced this one in the meantime is left in place.
  if (CreateRadioButtonHook == CreateStyledRadioButton) CreateRadioButtonHook = nullptr;
}

}  // namespace qel
