/*
 * Lays a dialog out as a client panel above a strip of buttons and turns clicks on the OK and
 * Cancel buttons into the form's result. The getters make the panels on first use and lay the form
 * out again each time they make one. Adding a button reports a change to the dialog, which then
 * measures the strip anew and gives the client panel the remaining height. The dialog hears a
 * button's clicks when it is passed to AddButton as the handler.
 */
#include "controls/kvFrameDialogForm.h"

#include <algorithm>

namespace qel {

const char16_t OkButtonId[] = u"{BCE04BDD-5BD4-4F17-84A8-57933FAF6C5A}";
const char16_t CancelButtonId[] = u"{11B26CFF-2F32-4603-BE9D-78D2CAFB49BB}";

// ---- buttons panel --------------------------------------------------------------------------

TButtonsPanel::TButtonsPanel(Ref<TDrawFrame> frame) : TFramePanel(std::move(frame)) {
  Insets = {ScaleX(10), ScaleY(13), ScaleX(10), ScaleY(13)};
  Spacing = ScaleX(8);
}

TFrameButton* TButtonsPanel::AddButton(UStringView caption, UStringView name, TEventHandler* handler) {
  if (!CreateButtonHook) return nullptr;
  TFrameButton* button = CreateButtonHook(AddChildFrame(), name);
  button->GetCaption()->SetText(caption);
  if (handler) GetEvents(button)->Subscribe(kCtrlEvClick, handler);
  Buttons.push_back(button);
  // The button must be in the list by now, because the dialog answers the change by sizing the
  // strip from that list. LayoutButtons follows since the strip may have kept its size.
  Changed(nullptr);
  LayoutButtons();
  return button;
}

void TButtonsPanel::LayoutButtons() {
  // Placed from the right: with a width of 300, a right inset of 10, spacing 8 and buttons 75 and
  // 80 wide, the last stands at 210 and the first at 127.
  int32_t x = Width - Insets.Right;
  for (auto it = Buttons.rbegin(); it != Buttons.rend(); ++it) {
    x -= (*it)->Width;
    (*it)->SetPos(x, (Height - (*it)->Height) / 2);
    x -= Spacing;
  }
}

void TButtonsPanel::Changed(TRefObject* data) {
  if (OnChange) OnChange(this);
  TFramePanel::Changed(data);
}

void TButtonsPanel::Resized() {
  LayoutButtons();
  TFramePanel::Resized();
}

int32_t TButtonsPanel::GetWidth() {
  if (Buttons.empty()) return 0;
  int32_t w = Insets.Left + Insets.Right + (int32_t(Buttons.size()) - 1) * Spacing;
  for (TFrameButton* b : Buttons) w += b->Width;
  return w;
}

int32_t TButtonsPanel::GetHeightFor(int32_t) {
  // Without buttons the strip takes no height, not even its insets.
  if (Buttons.empty()) return 0;
  int32_t h = 0;
  for (TFrameButton* b : Buttons) h = std::max(h, b->Height);
  return h + Insets.Top + Insets.Bottom;
}

// ---- dialog form ------------------------------------------------------------------------------

void TFrameDialogForm::Setup() {
  TFramePanel* panel = GetClientPanel();
  if (TControlStyles* styles = GetStyles()) panel->SetColor(styles->DlgFone);
}

TFramePanel* TFrameDialogForm::GetClientPanel() {
  if (!ClientPanel) {
    ClientPanel = CreatePanel(AddChildFrame(), u"");
    LayoutPanels();
  }
  return ClientPanel;
}

TButtonsPanel* TFrameDialogForm::GetButtonsPanel() {
  if (!ButtonsPanel) {
    ButtonsPanel = NewControl<TButtonsPanel>(AddChildFrame());
    ButtonsPanel->OnChange = decltype(ButtonsPanel->OnChange)::Method<&TFrameDialogForm::ButtonsChanged>(this);
    LayoutPanels();
  }
  return ButtonsPanel;
}

void TFrameDialogForm::LayoutPanels() {
  if (ButtonsPanel) {
    // The strip is sized first, as the height returned here sets both its own top and the client
    // panel's bottom.
    const int32_t h = ButtonsPanel->SetWidth(Width);
    ButtonsPanel->SetPos(0, Height - h);
    if (ClientPanel) ClientPanel->SetBoundsRect({0, 0, Width, Height - h});
  } else if (ClientPanel) {
    ClientPanel->SetBoundsRect({0, 0, Width, Height});
  }
}

void TFrameDialogForm::Resized() {
  LayoutPanels();
  TFormComponent::Resized();
}

void TFrameDialogForm::HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) {
  if (param == kCtrlEvClick)
    if (auto* button = As<TFrameButton>(sender); button && FormServices) {
      const UString name = GetName(button);
      if (name == CancelButtonId) FormServices->CloseWithResult(0);
      else if (name == OkButtonId) FormServices->CloseWithResult(1);
    }
  TFormComponent::HandleEvent(sender, param, data);
}

}  // namespace qel
