// The styled radio button: a thumb in the states of the sheet's radio button item as its round
// box, the dot icon on it when checked, a gap and a caption child. A press on the caption or the
// box selects it. The unit's start step installs CreateRadioButtonHook. UI thread only.
#pragma once

#include "controls/kvStyledCheckBox.h"

namespace qel {

// One per style item "radiobtn" and scale: the check box's sizes with the dot icon.
class TRadioButtonStyle : public TCheckBoxStyle {
  QEL_CLASS(TRadioButtonStyle, TCheckBoxStyle)
  using TCheckBoxStyle::TCheckBoxStyle;
  UStringView GetIconName(int32_t) override { return u"CheckOpt"; }
};

class TStyledRadioButton : public TFrameRadioButton {
  QEL_CLASS(TStyledRadioButton, TFrameRadioButton)
  explicit TStyledRadioButton(Ref<TDrawFrame> frame);

  TFrameCaption* GetCaption() override;
  void LayoutCaption() override;
  void StateChanged() override;
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;
  void MouseEvent(TMouseData& mouse) override;
  void ConstrainSize(int32_t& w, int32_t& h) override;
  void EnabledChanged() override;
  // Only the caption takes the mouse; the thumb answers for the box.
  bool HitTest(int32_t x, int32_t y) override;

  TRadioButtonStyle* Style = nullptr;
  TFocusHelper* FocusHelper = nullptr;
  TFrameCaption* Caption = nullptr;  // a child control
  TStyledThumb* Thumb = nullptr;     // a child control
};

void StyledRadioButtonInit();
void StyledRadioButtonDone();

}  // namespace qel
