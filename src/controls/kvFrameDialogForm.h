// The base of the program's dialogs drawn with frame controls: a client panel on top and a strip
// of right-aligned push buttons at the bottom, closing the form when one of the two well-known
// buttons is clicked. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/kvEventUtils.h"
#include "app/kvFormServices.h"
#include "controls/kvCommFrameControls.h"
#include "controls/kvStdFrameControls.h"

namespace qel {

// The names of the buttons every dialog form answers: OK closes with true, Cancel with false.
extern const char16_t OkButtonId[];
extern const char16_t CancelButtonId[];

class TButtonsPanel : public TFramePanel {
  QEL_CLASS(TButtonsPanel, TFramePanel)
  explicit TButtonsPanel(Ref<TDrawFrame> frame);

  // A button of the button factory, named and captioned; the handler (when given) hears its
  // clicks. The last added stands rightmost.
  TFrameButton* AddButton(UStringView caption, UStringView name, TEventHandler* handler);
  void LayoutButtons();

  void Changed(TRefObject* data) override;
  void Resized() override;
  int32_t GetWidth() override;
  int32_t GetHeightFor(int32_t width) override;

  std::vector<TFrameButton*> Buttons;  // children of the panel
  TEventMethod<void(TButtonsPanel* sender)> OnChange;
  TRect Insets{10, 13, 10, 13};
  int32_t Spacing = 8;
};

class TFrameDialogForm : public TFormComponent {
  QEL_CLASS(TFrameDialogForm, TFormComponent)
  TFrameDialogForm(TFrameControl* owner, bool fillOwner) : TFormComponent(owner, fillOwner) {}

  void Setup() override;
  TFramePanel* GetClientPanel();
  TButtonsPanel* GetButtonsPanel();
  void LayoutPanels();

  void Resized() override;
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;

  TFramePanel* ClientPanel = nullptr;   // children, made on first use
  TButtonsPanel* ButtonsPanel = nullptr;

 private:
  void ButtonsChanged(TButtonsPanel*) { LayoutPanels(); }
};

}  // namespace qel
