#include "controls/kvFrameInputBox.h"

#include "controls/kvFrameCaptionUtils.h"
#include "controls/kvFrameMessageBox.h"
#include "foundation/kvLocal.h"

namespace qel {

char16_t InputBoxPasswordChar = u'\u25CF';

void TInputBoxFrame::Build(UStringView choices, UStringView prompt, UStringView okText, UStringView cancelText,
                           bool password) {
  OptionsList = CreateOptionsList(GetClientPanel());
  OptionsList->ListMargins = {ScaleX(15), ScaleY(15), ScaleX(15), ScaleY(15)};
  OptionsList->GetFormat(0)->Columns = {ScaleX(12)};
  TOptionsProp* label = OptionsList->AddLine(0)->AddProp(CreateLabelProp);
  label->SetText(prompt);
  Prompt = label->Caption;
  // A plain label: the link look stays off and the mouse passes through.
  THyperlinkHelper* link = GetHyperlinkHelper(Prompt);
  link->SetInactive(true);
  link->SetTransparentWhenInactive(true);
  TOptionsLine* valueLine = OptionsList->AddLine(0);
  if (!choices.empty()) {
    ValueProp = valueLine->AddProp(CreateChoiceProp);
    ValueProp->SetText(choices);
  } else {
    auto* proxy = static_cast<TOptionsPropProxy*>(valueLine->AddProp(CreateEditProp));
    ValueProp = proxy;
    Edit = proxy->Edit;
    if (password) Edit->Editor->SetPasswordChar(InputBoxPasswordChar);
    GetEvents(Edit->Editor)->Subscribe(kCtrlEvChanged, this);
    SetFocus(Edit->Editor);
  }
  GetEvents(OptionsList->Content)->Subscribe(kCtrlEvResized, this);
  TButtonsPanel* buttons = GetButtonsPanel();
  OkButton = buttons->AddButton(okText, u"", this);
  if (OkButton) OkButton->SetDefault(true);
  CancelButton = buttons->AddButton(cancelText, u"", this);
  if (CancelButton) CancelButton->SetCancel(true);
  lastValue_ = GetValue();
}

int32_t TInputBoxFrame::ContentHeight() {
  if (!OptionsList) return 0;
  OptionsList->LayoutLines(0);
  int32_t bottom = OptionsList->ListMargins.Top;
  for (TOptionsLine* line : OptionsList->Lines)
    if (line->IsVisible()) bottom = line->GetPos().Y + line->Height;
  return bottom + OptionsList->ListMargins.Bottom;
}

void TInputBoxFrame::SizeDialog() {
  if (!FormServices) return;
  const int32_t width = ValueProp && !Edit ? ScaleX(300) : ScaleX(350);
  // The rows are measured at the final width.
  FormServices->SetClientSize(width, Height);
  const int32_t height = ContentHeight() + (ButtonsPanel ? ButtonsPanel->Height : 0);
  FormServices->SetClientSize(width, height);
}

UString TInputBoxFrame::GetValue() {
  if (!ValueProp) return {};
  if (!Edit && ValueProp->Caption) return ValueProp->Caption->Text;
  return Edit ? Edit->GetText() : ValueProp->GetValue();
}

void TInputBoxFrame::SetValue(UStringView text) {
  if (!ValueProp) return;
  if (!Edit && ValueProp->Caption) {
    ValueProp->Caption->SetText(text);
    ValueChanged();
  } else if (Edit) {
    Edit->SetText(text);
    Edit->Editor->SelectAll();
  }
}

bool TInputBoxFrame::Execute(TFormServices* owner, UString& value, bool centre) {
  if (GetValue() != value) SetValue(value);
  else if (OnChange) OnChange(this);
  if (centre && FormServices) {
    if (owner && owner->IsVisible()) FormServices->CenterInRect(TFormServices::GetBoundsRect(owner));
    else FormServices->CenterOnWorkArea();
  }
  const bool result = FormServices && FormServices->ShowModal(owner) != 0;
  if (result) value = GetValue();
  return result;
}

void TInputBoxFrame::ValueChanged() {
  // The editor reports selection moves as changes too; the caller hears of new values only.
  UString value = GetValue();
  if (value == lastValue_) return;
  lastValue_ = std::move(value);
  if (OnChange) OnChange(this);
}

void TInputBoxFrame::HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) {
  TFrameDialogForm::HandleEvent(sender, param, data);
  if (param == kCtrlEvChanged && As<TFrameEditText>(sender)) {
    ValueChanged();
  } else if (param == kCtrlEvResized && OptionsList && sender == OptionsList->Content) {
    OptionsList->UpdateLines();
  } else if (param == kCtrlEvClick) {
    if (sender == OkButton && FormServices) FormServices->CloseWithResult(1);
    else if (sender == CancelButton && FormServices) FormServices->CloseWithResult(0);
  }
}

TInputBoxFrame* CreateInputBox(Ref<TFormServices>& services, UStringView caption, UStringView prompt,
                               UStringView choices, UStringView okText, UStringView cancelText, bool password) {
  const UString ok = okText.empty() ? LocalizeText(u"Common", u"BtnOk", u"Ok") : UString(okText);
  const UString cancel = cancelText.empty() ? LocalizeText(u"Common", u"BtnCancel", u"Cancel") : UString(cancelText);
  services = AllocDialogFormServices();
  // Closing only hides the dialog, also when it is the program's first form (the password of the
  // show given on the command line): a main form's close would free it under its own modal loop.
  services->IsMainForm = false;
  auto* box = NewFormComponent<TInputBoxFrame>(services->Control, true, true, true);
  box->Build(choices, prompt, ok, cancel, password);
  services->SetCaption(UString(caption));
  box->SizeDialog();
  return box;
}

bool InputBox(TFormServices* owner, UString& value, UStringView choices, UStringView prompt, UStringView caption,
              UStringView okText, UStringView cancelText, bool password) {
  Ref<TFormServices> services;
  TInputBoxFrame* box = CreateInputBox(services, caption, prompt, choices, okText, cancelText, password);
  return box->Execute(owner, value, true);
}

}  // namespace qel
