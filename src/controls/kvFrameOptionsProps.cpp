/*
 * Builds the cells of an options list, each wrapping one real control that the base class reaches
 * through Inner. Values travel as text through GetValue and SetValue, whatever the control: the
 * edit box gives its text, a choice its decimal index, check boxes and radio buttons "0" or "1".
 * Radio buttons also listen to their own control's change event and clear the rest of their group
 * across all lines. The factories at the end share one signature, so a line can create a cell
 * without knowing its class.
 */
#include "controls/kvFrameOptionsProps.h"

#include "controls/kvFrameCaptionUtils.h"
#include "controls/kvFrameComboBox.h"
#include "controls/kvFrameEdit.h"
#include "foundation/kvBaseUtils.h"
#include "foundation/kvCaseFolding.h"
#include "foundation/kvStringUtils.h"

namespace qel {

bool OptionsAccelerators = false;

namespace {

// Unscaled pixels; CreateSpacerProp passes them through ScaleY.
constexpr int32_t kSpacerHeight = 8;
constexpr uint8_t kCaptionAlignLeft = 2;

}  // namespace

// ---- edit ---------------------------------------------------------------------------------------

TOptionsPropProxy::TOptionsPropProxy(Ref<TDrawFrame> frame)
    : TOptionsProp(std::move(frame)), Edit(CreateFrameEdit(AddChildFrame())) {
  Inner = Edit;
}

UString TOptionsPropProxy::GetValue() {
  UString text;
  // With a callback the edit box is not read; text goes in empty, so a callback that writes
  // nothing yields an empty value.
  if (ValueCallback)
    ValueCallback(Inner, text, {}, false);
  else
    text = Edit->GetText();
  return text;
}

void TOptionsPropProxy::SetValue(UStringView text) {
  // The callback gets the new text in place of the edit box, so showing it in the control is left
  // to the callback.
  if (ValueCallback) {
    UString unused;
    ValueCallback(Inner, unused, text, true);
  } else if (Edit->GetText() != text) {
    Edit->SetText(text);
  }
}

// ---- choice -------------------------------------------------------------------------------------

TComboProp::TComboProp(Ref<TDrawFrame> frame) : TOptionsProp(std::move(frame)) {
  TFrameButton* button = CreateButtonHook(AddChildFrame(), u"");
  button->SetWidthMode(0);
  Caption = button->GetCaption();
  Caption->SetAlignment(kCaptionAlignLeft);
  Inner = button;
  Helper = GetComboHelper(nullptr, button, true);
  Helper->OnChange = [this](TComboHelper*, TFrameControl*, UStringView text, bool) {
    // The match is exact and the first one wins: with "A|B|A", picking the third entry shows index
    // 0. A text outside Choices changes nothing.
    for (size_t i = 0; i < Choices.size(); ++i)
      if (Choices[i] == text) {
        ShowChoice(int32_t(i));
        return;
      }
  };
}

void TComboProp::ShowChoice(int32_t index) {
  // An index out of range keeps the current choice. Index, the caption and the helper's text
  // change together here, so they stay in step.
  if (index < 0 || size_t(index) >= Choices.size()) return;
  Index = index;
  Caption->SetText(Choices[size_t(index)]);
  Helper->Text = Choices[size_t(index)];
}

void TComboProp::SetText(UStringView text) {
  // "A||BC" gives "A", an empty choice and "BC": each bar ends one piece and the remainder after
  // the last bar is added before the loop breaks. Even an empty text leaves one (empty) choice, so
  // ShowChoice(0) below always finds an entry.
  Choices.clear();
  size_t start = 0;
  for (;;) {
    const size_t bar = text.find(u'|', start);
    Choices.emplace_back(text.substr(start, bar == UStringView::npos ? UStringView::npos : bar - start));
    if (bar == UStringView::npos) break;
    start = bar + 1;
  }
  // The helper's list mirrors Choices in the same order.
  Helper->Strings->Clear();
  for (const UString& c : Choices) Helper->Strings->Add(c);
  Index = -1;
  ShowChoice(0);
}

// Index is -1 until SetText has run; after that ShowChoice has checked it against Choices, so it
// can be used unchecked.
UString TComboProp::GetText() { return Index >= 0 ? Choices[size_t(Index)] : UString(); }

UString TComboProp::GetValue() { return Index >= 0 ? IntToText(Index) : UString(); }

void TComboProp::SetValue(UStringView text) {
  // With three choices "2" shows the last one; "abc" becomes -1 and is dropped here, while "7" is
  // dropped by ShowChoice.
  const int32_t index = StrToIntDef(text, -1);
  if (index >= 0) ShowChoice(index);
}

void TComboProp::SetChoice(UStringView name) {
  for (size_t i = 0; i < Choices.size(); ++i)
    if (SameTextFolded(Choices[i], name)) {
      // Goes through the virtual SetValue, so an override sees a choice made by name too. Without
      // a match the current choice stays.
      SetValue(IntToText(int32_t(i)));
      return;
    }
}

// ---- check and radio ------------------------------------------------------------------------------

TCheckProp::TCheckProp(Ref<TDrawFrame> frame) : TOptionsProp(std::move(frame)) {
  TFrameCheckBox* box = CreateCheckBoxHook(AddChildFrame(), u"");
  Caption = box->GetCaption();
  Inner = box;
}

UString TCheckProp::GetValue() { return static_cast<TFrameCheckBox*>(Inner)->IsChecked() ? u"1" : u"0"; }

// Any nonzero number checks the box; text that is not a number counts as 0 and unchecks it.
void TCheckProp::SetValue(UStringView text) { static_cast<TFrameCheckBox*>(Inner)->SetChecked(StrToIntDef(text, 0) != 0); }

TRadioProp::TRadioProp(Ref<TDrawFrame> frame) : TOptionsProp(std::move(frame)) {
  TFrameRadioButton* radio = CreateRadioButtonHook(AddChildFrame(), u"");
  Caption = radio->GetCaption();
  Inner = radio;
  GetEvents(radio)->Subscribe(kCtrlEvChanged, this);
}

UString TRadioProp::GetValue() { return static_cast<TFrameRadioButton*>(Inner)->Checked ? u"1" : u"0"; }

void TRadioProp::SetValue(UStringView text) {
  static_cast<TFrameRadioButton*>(Inner)->SetChecked(StrToIntDef(text, 0) != 0);
}

void TRadioProp::HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) {
  auto* radio = static_cast<TFrameRadioButton*>(Inner);
  // Only this cell's own button becoming checked clears the group. A button unchecked below fails
  // the Checked test in its own cell, so clearing does not spread back. Without a line there is no
  // list to search.
  if (sender != Inner || param != kCtrlEvChanged || !radio->Checked || !Line) {
    TOptionsProp::HandleEvent(sender, param, data);
    return;
  }
  for (TOptionsLine* line : Line->List->Lines)
    for (TOptionsProp* p : line->Props)
      if (auto* other = As<TRadioProp>(p); other && other != this && other->Group == Group)
        static_cast<TFrameRadioButton*>(other->Inner)->SetChecked(false);
}

// ---- factories ------------------------------------------------------------------------------------

TOptionsProp* CreateSpacerProp(Ref<TDrawFrame> frame) {
  auto* p = NewControl<TOptionsProp>(std::move(frame));
  // A spacer has no inner control, only this height.
  p->FixedHeight = p->ScaleY(kSpacerHeight);
  return p;
}

TOptionsProp* CreateLabelProp(Ref<TDrawFrame> frame) {
  auto* p = NewControl<TOptionsProp>(std::move(frame));
  p->Caption = CreateCaption(p->AddChildFrame(), u"");
  GetHyperlinkHelper(p->Caption);
  // The caption is both text and inner control, so the cell's width is that of its label.
  p->Inner = p->Caption;
  return p;
}

TOptionsProp* CreateEditProp(Ref<TDrawFrame> frame) { return NewControl<TOptionsPropProxy>(std::move(frame)); }
TOptionsProp* CreateChoiceProp(Ref<TDrawFrame> frame) { return NewControl<TComboProp>(std::move(frame)); }
TOptionsProp* CreateCheckProp(Ref<TDrawFrame> frame) { return NewControl<TCheckProp>(std::move(frame)); }
TOptionsProp* CreateRadioProp(Ref<TDrawFrame> frame) { return NewControl<TRadioProp>(std::move(frame)); }

}  // namespace qel
