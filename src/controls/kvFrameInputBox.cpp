/*
 * Asks for one text value in a modal dialog. InputBox creates the form and fills it through Build,
 * sizes it from its measured rows, then runs it with Execute, which hands the value back only on
 * acceptance. Button, menu, edit and resize events meet in HandleEvent, which closes the form,
 * takes a new value or places the rows again. The value lives in the edit or in the choice
 * button's caption; lastValue_ only tells real changes from repeated notifications.
 */
#include "controls/kvFrameInputBox.h"

#include <algorithm>

#include "controls/kvFrameCaptionUtils.h"
#include "controls/kvFrameMessageBox.h"
#include "controls/kvMenuDesc.h"
#include "foundation/kvLocal.h"

namespace qel {

char16_t InputBoxPasswordChar = u'\u25CF';

namespace {

// Row layout at 96 dpi: the rows sit inside insets of 15, start one column of 12 in and keep
// margins of 3 across and 4 down around each row's control.
constexpr int32_t kInset = 15;
constexpr int32_t kColumn = 12;
constexpr int32_t kRowMarginX = 3;
constexpr int32_t kRowMarginY = 4;
// Event of the choice menu.
constexpr int32_t kChoiceEvent = 101;

// Empty pieces are kept: "a||b" gives "a", "" and "b". The result has at least one element, since
// text without a bar comes back whole, so Build may read Choices[0] unchecked.
std::vector<UString> SplitChoices(UStringView text) {
  std::vector<UString> out;
  size_t start = 0;
  for (;;) {
    const size_t bar = text.find(u'|', start);
    out.emplace_back(text.substr(start, bar == UStringView::npos ? UStringView::npos : bar - start));
    if (bar == UStringView::npos) return out;
    start = bar + 1;
  }
}

}  // namespace

void TInputBoxFrame::Build(UStringView choices, UStringView prompt, UStringView okText, UStringView cancelText,
                           bool password) {
  TFramePanel* panel = GetClientPanel();
  Prompt = CreateCaption(panel->AddChildFrame(), u"");
  Prompt->SetText(prompt);
  // A plain label: the link look stays off and the mouse passes through.
  THyperlinkHelper* link = GetHyperlinkHelper(Prompt);
  link->SetInactive(true);
  link->SetTransparentWhenInactive(true);
  if (!choices.empty()) {
    Choices = SplitChoices(choices);
    // Without the hook there is no value row: GetValue then returns an empty string and SetValue
    // does nothing.
    if (CreateButtonHook) {
      ChoiceButton = CreateButtonHook(panel->AddChildFrame(), u"");
      ChoiceButton->SetWidthMode(kSizeAtLeastDefault);
      ChoiceButton->GetCaption()->SetAlignment(2);
      ChoiceButton->GetCaption()->SetText(Choices[0]);
      // Not focused: Enter then goes to OK, not to the choice list.
      GetEvents(ChoiceButton)->Subscribe(kCtrlEvClick, this);
    }
  } else {
    Edit = CreateFrameEdit(panel->AddChildFrame());
    if (password) Edit->Editor->SetPasswordChar(InputBoxPasswordChar);
    GetEvents(Edit->Editor)->Subscribe(kCtrlEvChanged, this);
    SetFocus(Edit->Editor);
  }
  GetEvents(panel)->Subscribe(kCtrlEvResized, this);
  TButtonsPanel* buttons = GetButtonsPanel();
  OkButton = buttons->AddButton(okText, u"", this);
  if (OkButton) OkButton->SetDefault(true);
  CancelButton = buttons->AddButton(cancelText, u"", this);
  if (CancelButton) CancelButton->SetCancel(true);
  // The starting value, the first choice or the edit's initial text, is the baseline, so
  // ValueChanged reports only what differs from it.
  lastValue_ = GetValue();
  LayoutContent();
}

// At scale 1 and a panel width of 350, x is 15 + 12 + 3 = 30 and w is 320 - 12 - 6 = 302. The
// prompt starts at y 15 + 4 = 19; if it is 20 high, the value row starts at 47.
void TInputBoxFrame::LayoutContent() {
  if (!ClientPanel) return;
  const int32_t inset = ScaleX(kInset), mx = ScaleX(kRowMarginX), my = ScaleY(kRowMarginY);
  // A panel narrower than its two insets gives width 0, not a negative one.
  const int32_t clientWidth = std::max(0, ClientPanel->Width - 2 * inset);
  const int32_t column = std::min(ScaleX(kColumn), clientWidth);
  const int32_t x = inset + column + mx, w = std::max(0, clientWidth - column - 2 * mx);
  int32_t y = ScaleY(kInset);
  for (TFrameControl* row : {static_cast<TFrameControl*>(Prompt), Edit ? static_cast<TFrameControl*>(Edit) : ChoiceButton}) {
    if (!row) continue;
    const int32_t h = row->GetHeightFor(w);
    row->SetBoundsRect({x, y + my, x + w, y + my + h});
    // Advances by the height the control really has after SetBoundsRect, which may differ from h.
    y += my + row->Height + my;
  }
}

// Moves the rows as a side effect, so the result fits the panel's present width. At scale 1, rows
// 20 and 22 high give 47 + 22 + 4 + 15 = 88.
int32_t TInputBoxFrame::ContentHeight() {
  LayoutContent();
  int32_t bottom = ScaleY(kInset);
  for (TFrameControl* row : {static_cast<TFrameControl*>(Prompt), Edit ? static_cast<TFrameControl*>(Edit) : ChoiceButton})
    if (row) bottom = std::max(bottom, row->GetPos().Y + row->Height + ScaleY(kRowMarginY));
  return bottom + ScaleY(kInset);
}

void TInputBoxFrame::SizeDialog() {
  if (!FormServices) return;
  const int32_t width = ChoiceButton ? ScaleX(300) : ScaleX(350);
  // The rows are measured at the final width.
  FormServices->SetClientSize(width, Height);
  // The rows' height leaves out the buttons, so their panel is added.
  const int32_t height = ContentHeight() + (ButtonsPanel ? ButtonsPanel->Height : 0);
  FormServices->SetClientSize(width, height);
}

void TInputBoxFrame::Resized() {
  TFrameDialogForm::Resized();
  LayoutContent();
}

UString TInputBoxFrame::GetValue() {
  if (ChoiceButton) return ChoiceButton->GetCaption()->Text;
  return Edit ? Edit->GetText() : UString();
}

void TInputBoxFrame::SetValue(UStringView text) {
  if (ChoiceButton) {
    // The choice button is subscribed for clicks only, so a new caption has to be reported by
    // hand; the edit reports through its own changed event.
    ChoiceButton->GetCaption()->SetText(text);
    ValueChanged();
  } else if (Edit) {
    Edit->SetText(text);
    Edit->Editor->SelectAll();
  }
}

bool TInputBoxFrame::Execute(TFormServices* owner, UString& value, bool centre) {
  // An equal value would raise no change, so OnChange is called directly and the handler can still
  // judge the initial value.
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
  // Stored before the call, so a handler that sets the value again is compared with the new one,
  // and the recursion ends once the value settles.
  lastValue_ = std::move(value);
  if (OnChange) OnChange(this);
}

void TInputBoxFrame::ShowChoices() {
  auto menu = MakeRef<TMenuDesc>(u"InputBoxChoices");
  // Menu ids start at 1 and HandleEvent subtracts 1 again; an id of 0 becomes -1 and fails its
  // range check.
  for (int32_t i = 0; i < int32_t(Choices.size()); ++i) menu->AddItem(Choices[size_t(i)], i + 1, true);
  menu->SubscribeChoice(this, false, kChoiceEvent);
  const TPoint p = ChoiceButton->ClientToScreen(0, ChoiceButton->Height);
  TFormServices::PopupMenu(FormServices, std::move(menu), p.X, p.Y);
}

void TInputBoxFrame::HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) {
  TFrameDialogForm::HandleEvent(sender, param, data);
  if (param == kChoiceEvent) {
    if (auto* menu = As<TMenuDesc>(sender)) {
      const int32_t i = menu->GetSelectedId() - 1;
      if (ChoiceButton && i >= 0 && i < int32_t(Choices.size())) SetValue(Choices[size_t(i)]);
    }
    return;
  }
  if (param == kCtrlEvChanged && As<TFrameEditText>(sender)) {
    ValueChanged();
  } else if (param == kCtrlEvResized && sender == ClientPanel) {
    LayoutContent();
  } else if (param == kCtrlEvClick) {
    // Execute takes any nonzero modal result as acceptance.
    if (sender == OkButton && FormServices) FormServices->CloseWithResult(1);
    else if (sender == CancelButton && FormServices) FormServices->CloseWithResult(0);
    else if (sender == ChoiceButton) ShowChoices();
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
  // Has to follow Build: the width depends on whether a choice button exists, the height on the
  // rows.
  box->SizeDialog();
  return box;
}

bool InputBox(TFormServices* owner, UString& value, UStringView choices, UStringView prompt, UStringView caption,
              UStringView okText, UStringView cancelText, bool password) {
  // Keeps the form alive through Execute; box dies with it on return, after value has been copied
  // out.
  Ref<TFormServices> services;
  TInputBoxFrame* box = CreateInputBox(services, caption, prompt, choices, okText, cancelText, password);
  return box->Execute(owner, value, true);
}

}  // namespace qel
