/*
 * Implements the state changes, key handling and notifications of the standard controls, leaving
 * the look to virtual methods. Setters return early when nothing changes, then store the value and
 * call a change method, so handlers see the new state. Buttons under one root share a
 * TButtonHelper, which holds plain pointers to the focused, default and cancel buttons and turns
 * Enter and Esc into clicks. StdFrameControlsInit must run before captions are made, because they
 * copy the text filter on creation.
 */
#include "controls/kvStdFrameControls.h"

#include <algorithm>

#include "app/kvFrameControlStyles.h"

namespace qel {

TCaptionTextFilter CaptionTextFilter = nullptr;
TCreateButtonProc CreateButtonHook = nullptr;
TCreateSpeedButtonProc CreateSpeedButtonHook = nullptr;
TCreateCheckBoxProc CreateCheckBoxHook = nullptr;
TCreateRadioButtonProc CreateRadioButtonHook = nullptr;
TCreateScrollBarProc CreateScrollBarHook = nullptr;
TGetFocusHelperProc GetFocusHelperHook = nullptr;

// Only the text colour is replaced, its red, green and blue taken from bits 16, 8 and 0 with the
// top byte dropped. Without a parent the rest of the font stays as passed in; without styles the
// colour does too.
void DisabledFont(TFrameControl* control, TFontParams& font) {
  if (control->Parent) control->Parent->GetFontParams(font);
  if (TControlStyles* styles = control->GetStyles()) {
    const TColor32 c = styles->Shadow3D;
    font.Colors.TextColor = MakeFColor(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
  }
}

// The flag remembers that the previous character was a dropped ampersand, so the next one is kept:
// "Save && &Exit" becomes "Save & Exit".
UString StripAmpersands(UStringView text) {
  UString out;
  out.reserve(text.size());
  bool removed = false;
  for (char16_t c : text) {
    if (c == u'&' && !removed) {
      removed = true;
      continue;
    }
    removed = false;
    out += c;
  }
  return out;
}

// ---- push buttons -----------------------------------------------------------------------------

TFrameButton::TFrameButton(Ref<TDrawFrame> frame) : TStdControl(std::move(frame)) {
  TabStop = true;
  TFrameControl* root = GetRoot();
  // The first button under a root makes the helper and later ones find it. Detach hands the
  // reference to the root's tags, so ButtonHelper is a plain pointer and must be read before that.
  ButtonHelper = FindTag<TButtonHelper>(root);
  if (!ButtonHelper) {
    auto helper = MakeRef<TButtonHelper>();
    GetEvents(root)->Subscribe(kCtrlEvKeyDown, helper.get());
    ButtonHelper = helper.get();
    root->GetTags()->Add(helper.Detach());
  }
}

// The helper can outlive the button, so each role it holds is cleared first; otherwise Enter or
// Esc would click a disposed button.
void TFrameButton::Dispose() {
  if (TButtonHelper* h = ButtonHelper) {
    if (h->FocusedButton == this) h->FocusedButton = nullptr;
    if (h->CancelButton == this) h->CancelButton = nullptr;
    if (h->DefaultButton == this) h->DefaultButton = nullptr;
  }
  ButtonHelper = nullptr;
  inherited::Dispose();
}

TFrameCaption* TFrameButton::GetCaption() {
  if (!Caption) {
    Caption = NewControl<TFrameCaption>(AddChildFrame());
    Caption->TextFilter = CaptionTextFilter;
    Caption->Alignment = 1;
    GetEvents(Caption)->Subscribe(kCtrlEvChanged, this);
  }
  return Caption;
}

void TFrameButton::HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) {
  TStdControl::HandleEvent(sender, param, data);
  // The second test matters before the caption exists, when a null sender would equal the null
  // Caption.
  if (sender == Caption && Caption && param == kCtrlEvChanged) CaptionChanged();
}

void TFrameButton::SetWidthMode(uint8_t mode) {
  if (mode == WidthMode) return;
  WidthMode = mode;
  Changed(nullptr);
}

void TFrameButton::SetHeightMode(uint8_t mode) {
  if (mode == HeightMode) return;
  HeightMode = mode;
  Changed(nullptr);
}

void TFrameButton::SetDefault(bool on) {
  TButtonHelper& h = *ButtonHelper;
  if (on && h.DefaultButton != this) {
    // The role moves before either button is told, so both already see the new owner when they
    // update their look.
    TFrameButton* old = std::exchange(h.DefaultButton, this);
    if (old) old->DefaultChanged();
    DefaultChanged();
  } else if (!on && h.DefaultButton == this) {
    h.DefaultButton = nullptr;
    DefaultChanged();
  }
}

void TFrameButton::SetCancel(bool on) {
  TButtonHelper& h = *ButtonHelper;
  if (on) h.CancelButton = this;
  else if (h.CancelButton == this) h.CancelButton = nullptr;
}

bool TFrameButton::IsDefault() const { return ButtonHelper && ButtonHelper->DefaultButton == this; }

bool TFrameButton::IsDefaultLook() const {
  if (!ButtonHelper) return false;
  return ButtonHelper->FocusedButton == this || (!ButtonHelper->FocusedButton && ButtonHelper->DefaultButton == this);
}

void TFrameButton::SetPushed(bool on) {
  if (on == Pushed) return;
  Pushed = on;
  PushedChanged();
}

void TFrameButton::ActiveChanged() {
  if (Active) ButtonHelper->SetFocusedButton(this);
  else if (ButtonHelper->FocusedButton == this) ButtonHelper->SetFocusedButton(nullptr);
  TStdControl::ActiveChanged();
}

void TButtonHelper::SetFocusedButton(TFrameButton* button) {
  if (button == FocusedButton) return;
  if (TFrameButton* old = std::exchange(FocusedButton, button)) old->Invalidate();
  if (button) button->DefaultChanged();
  // The default button looks default only while no button has the focus, so its look can change
  // whenever the focused one does.
  if (DefaultButton) DefaultButton->DefaultChanged();
}

void TButtonHelper::HandleEvent(TRefObject*, int32_t, TRefObject* data) {
  auto* key = As<TKeyboardData>(data);
  if (!key || key->Kind != 1) return;
  if (key->Code == kVkReturn) {
    // A disabled focused button does not pass Enter on to the default one: nothing is clicked and
    // the key stays unhandled.
    TFrameButton* target = FocusedButton ? FocusedButton : DefaultButton;
    if (target && target->IsEnabled()) {
      key->Handled = true;
      target->Click();
    }
  } else if (key->Code == kVkEscape) {
    // The form's own Esc handling still runs.
    if (CancelButton && CancelButton->IsEnabled()) CancelButton->Click();
  }
}

TFocusHelper* GetFocusHelper(TFrameControl* control) {
  TFrameControl* root = GetRootControl(control);
  if (!root) return nullptr;
  if (auto* helper = TFrameControl::FindTag<TFocusHelper>(root)) return helper;
  auto helper = MakeRef<TFocusHelper>(root);
  // The copy gives the tags a reference of their own, while the local one keeps the helper valid
  // for the return.
  root->GetTags()->Add(Ref<TFocusHelper>(helper).Detach());
  return helper.get();
}

// ---- scroll bars ------------------------------------------------------------------------------

TFrameScrollBar::TFrameScrollBar(Ref<TDrawFrame> frame, int32_t kind) : TFrameControl(std::move(frame)), Kind(kind) {
  WheelHitTest = false;
}

// Clamping comes before the comparison, so asking for 1.3 when already at 1 changes nothing.
// PositionChanged runs on every real change; notify false only spares the owner the event.
void TFrameScrollBar::SetPosition(float position, float pageSize, bool notify) {
  position = std::clamp(position, 0.0f, 1.0f);
  pageSize = std::clamp(pageSize, 0.0f, 1.0f);
  if (position == Position && pageSize == PageSize) return;
  Position = position;
  PageSize = pageSize;
  PositionChanged();
  if (notify) Changed(nullptr);
}

void TFrameScrollBar::SetLineStep(float step) {
  if (step == LineStep) return;
  LineStep = step;
  Changed(nullptr);
}

void TFrameScrollBar::SetPageStep(float step) {
  if (step == PageStep) return;
  PageStep = step;
  Changed(nullptr);
}

// ---- check boxes ------------------------------------------------------------------------------

TFrameCheckBox::TFrameCheckBox(Ref<TDrawFrame> frame) : TStdControl(std::move(frame)) { TabStop = true; }

void TFrameCheckBox::SetState(uint8_t state) {
  if (state == State) return;
  State = state;
  StateChanged();
}

uint8_t TFrameCheckBox::NextState(uint8_t s) const {
  // Rows: allow grayed, grayed first; columns: from unchecked, grayed, checked.
  static constexpr uint8_t kCycle[2][2][3] = {{{2, 0, 0}, {2, 2, 0}}, {{2, 0, 1}, {1, 2, 0}}};
  // With grayed allowed but not first, the states run 0, 2, 1, 0; with grayed first, 0, 1, 2, 0.
  // Without it, a box already grayed goes to unchecked or, with GrayedFirst, to checked. The
  // minimum keeps larger values inside the table.
  return kCycle[AllowGrayed][GrayedFirst][std::min<uint8_t>(s, 2)];
}

// The state changes before the click, so its handlers read the new one; with AllowToggle off the
// click still goes out.
void TFrameCheckBox::Toggle() {
  if (AllowToggle) SetState(NextState(State));
  Click();
}

void TFrameCheckBox::KeyPress(TKeyboardData& key) {
  if (IsEnabled() && key.Code == kVkSpace && key.Kind == 1) {
    key.Handled = true;
    Toggle();
  }
  TStdControl::KeyPress(key);
}

void TFrameCheckBox::GetFontParams(TFontParams& font) {
  if (IsEnabled()) TStdControl::GetFontParams(font);
  else DisabledFont(this, font);
}

// GetFontParams answers differently once the enabled state changes, so the font is passed on again
// before the repaint.
void TFrameCheckBox::EnabledChanged() {
  TStdControl::EnabledChanged();
  PropagateParentFont();
  Invalidate();
}

void TFrameCheckBox::ActiveChanged() {
  TStdControl::ActiveChanged();
  Invalidate();
}

void TFrameCheckBox::Resized() {
  LayoutCaption();
  TStdControl::Resized();
}

// ---- radio buttons ----------------------------------------------------------------------------

TFrameRadioButton::TFrameRadioButton(Ref<TDrawFrame> frame) : TStdControl(std::move(frame)) { TabStop = true; }

void TFrameRadioButton::SetChecked(bool on) {
  if (on == Checked) return;
  Checked = on;
  // Siblings are unchecked, and report it, before this button reports its own change. Their calls
  // take the other branch, which touches no siblings, so the recursion ends there. Groups are
  // formed by parent: radio buttons under another parent are unaffected.
  if (on && Parent) {
    for (int32_t i = 0; i < Parent->ChildCount; ++i)
      if (auto* r = As<TFrameRadioButton>(Parent->Child(i)); r && r != this) r->SetChecked(false);
  } else if (!on && Parent && Parent->FocusedChild == this) {
    Parent->SetFocusedChild(nullptr);
  }
  StateChanged();
}

void TFrameRadioButton::SelectByClick() {
  SetFocus(this);
  Click();
}

void TFrameRadioButton::FocusChanged(bool focused) {
  TStdControl::FocusChanged(focused);
  // Gaining the focus checks the button however the focus arrived; losing it does not uncheck.
  if (focused) SetChecked(true);
  Invalidate();
}

void TFrameRadioButton::GetFontParams(TFontParams& font) {
  if (IsEnabled()) TStdControl::GetFontParams(font);
  else DisabledFont(this, font);
}

void TFrameRadioButton::EnabledChanged() {
  TStdControl::EnabledChanged();
  PropagateParentFont();
  Invalidate();
}

void TFrameRadioButton::Resized() {
  LayoutCaption();
  TStdControl::Resized();
}

// ---- speed buttons ----------------------------------------------------------------------------

TFrameSpeedButton::TFrameSpeedButton(Ref<TDrawFrame> frame) : TStdControl(std::move(frame)) { Flat = true; }

void TFrameSpeedButton::SetDown(bool on) {
  if (on == Down) return;
  Down = on;
  DownChanged();
}

// ClickPart is valid only while the handlers run. It is reset on the exception path too, or a
// later reader would take an old part for a current click.
void TFrameSpeedButton::FireClick(int32_t part) {
  ClickPart = part;
  try {
    Notify(kCtrlEvClick);
  } catch (...) {
    ClickPart = 0;
    throw;
  }
  ClickPart = 0;
}

void TFrameSpeedButton::Click() { FireClick(1); }

void TFrameSpeedButton::DropDownClick() { FireClick(2); }

void TFrameSpeedButton::MainClick() {
  // A button with a drop-down part does not toggle here, even with AllowToggle set.
  if (!DropDown && AllowToggle) SetDown(!Down);
  Click();
}

// The factory hooks for the controls themselves are not filled here; only the focus helper hook
// and the filter are, and StdFrameControlsDone clears those two.
void StdFrameControlsInit() {
  InitBidiClassTable();
  CaptionTextFilter = &StripAmpersands;
  GetFocusHelperHook = &GetFocusHelper;
}

void StdFrameControlsDone() {
  CaptionTextFilter = nullptr;
  GetFocusHelperHook = nullptr;
}

}  // namespace qel
