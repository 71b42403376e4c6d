// The styled check box: a box drawn from the sheet's vector icons, a gap and a caption child, in
// either reading direction; a click anywhere on box, gap or caption toggles it. The styled radio
// button shares the style's sizes and uses a thumb as its round box. The unit's start step
// installs CreateCheckBoxHook. UI thread only.
#pragma once

#include <cstdint>

#include "controls/kvStdFrameControls.h"
#include "controls/kvStyledThumb.h"

namespace qel {

// One per style item "checkbox" and scale.
class TCheckBoxStyle : public TCustomStyle {
  QEL_CLASS(TCheckBoxStyle, TCustomStyle)
  using TCustomStyle::TCustomStyle;

  void Init() override;
  virtual UStringView GetIconName(int32_t state);
  // Made on first use per enabled state and check state.
  TImage* GetCheckImage(int32_t state, bool enabled);
  TPoint PreferredSize(int32_t captionWidth) const;
  TRect BoxRectFor(TPoint size, bool rightToLeft) const;
  TRect CaptionRectFor(TPoint size, bool rightToLeft, int32_t captionWidth) const;

  TRect BoxRect{0, 0, 13, 13};
  int32_t Gap = 6;
  Ref<TImage> CheckImages[2][3];
  bool CheckMade[2][3] = {};

 protected:
  void Dispose() override;
};

class TStyledCheckBox : public TFrameCheckBox {
  QEL_CLASS(TStyledCheckBox, TFrameCheckBox)
  explicit TStyledCheckBox(Ref<TDrawFrame> frame);

  // Hit parts: 2 the box, 3 the caption, 1 the strip between them.
  int32_t PartAt(int32_t x, int32_t y);

  TFrameCaption* GetCaption() override;
  void LayoutCaption() override;
  void StateChanged() override;
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;
  void GetPaintBounds(TRect& rect) override;
  void Paint(TDrawSurfaceEx* surface) override;
  void MouseEvent(TMouseData& mouse) override;
  void MouseLeave() override;
  void ConstrainSize(int32_t& w, int32_t& h) override;
  bool HitTest(int32_t x, int32_t y) override { return PartAt(x, y) != 0; }

  TCheckBoxStyle* Style = nullptr;
  TFrameCaption* Caption = nullptr;  // a child control
  TFocusHelper* FocusHelper = nullptr;
  bool Hot = false;
  bool Pressed = false;
};

// A caption for a check box or radio button: the ampersand filter, centred, and the owner told
// of its changes.
TFrameCaption* CreateMarkCaption(TFrameControl* owner);

void StyledCheckBoxInit();
void StyledCheckBoxDone();

}  // namespace qel
