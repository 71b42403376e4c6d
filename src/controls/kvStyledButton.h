// The push button's look: the box image of its state from the style sheet, a caption inside the
// content margins, sizes from the sheet and the DPI scale, and a hit test on the visible pixels
// of the box. The unit's start step installs it as CreateButtonHook. UI thread only.
#pragma once

#include <cstdint>

#include "controls/kvStdFrameControls.h"
#include "controls/kvStyledControls.h"

namespace qel {

// One per style item "btn", in the item's custom styles.
class TButtonStyle : public TRefObject {
  QEL_CLASS(TButtonStyle, TRefObject)
  explicit TButtonStyle(TStyleItem* item);

  TPoint DefaultSize(TFrameControl* control);
  int32_t ContentToWidth(TFrameControl* control, int32_t w) const;
  int32_t ContentToHeight(TFrameControl* control, int32_t h) const;
  TRect ContentRect(TFrameControl* control, int32_t width, int32_t height) const;
  TStyleState* GetStyleState(TFrameControl* control, UStringView name) const;
  Ref<TStageView> GetHitView(TFrameControl* control, int32_t width, int32_t height) const;

  TStyleItem* Item;  // not counted
  int32_t DefaultWidth = 85;  // at 96 dpi
  double LineHeight = 0;      // the "def" font's line height at 96 dpi; 0 until needed
  float Margins[4] = {5, 5, 5, 5};  // left, top, right, bottom at 96 dpi
};

// The style of the control's item "btn", made on first use.
TButtonStyle* GetButtonStyle(TFrameControl* control);

class TStyledButton : public TFrameButton {
  QEL_CLASS(TStyledButton, TFrameButton)
  explicit TStyledButton(Ref<TDrawFrame> frame);

  void UpdateState();
  // The state name the flags choose.
  UStringView StateName() const;

  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;
  void StyleChanged() override;
  void GetPaintBounds(TRect& rect) override;
  void Paint(TDrawSurfaceEx* surface) override;
  void MouseEvent(TMouseData& mouse) override;
  void MouseLeave() override;
  void EnabledChanged() override;
  void ConstrainSize(int32_t& w, int32_t& h) override;
  void Resized() override;
  void ActiveChanged() override;
  void KeyPress(TKeyboardData& key) override;
  void GetFontParams(TFontParams& font) override;
  bool HitTest(int32_t x, int32_t y) override;
  int32_t GetWidth() override;
  int32_t GetHeightFor(int32_t width) override;
  void CaptionChanged() override;
  void DefaultChanged() override { UpdateState(); }
  void PushedChanged() override { UpdateState(); }
  void SetWidthMode(uint8_t mode) override;
  void SetHeightMode(uint8_t mode) override;

  TButtonStyle* Style = nullptr;
  TStyleState* State = nullptr;
  Ref<TStageView> View;
  Ref<TStageView> HitView;
  bool Hot = false;
  bool MouseDown = false;
  bool KeyDown = false;
  TFocusHelper* FocusHelper = nullptr;

 protected:
  void Dispose() override;

 private:
  void ApplySizeRules() { SetSize(Width, Height); }
  void LayoutCaption();
  TStageView* EnsureHitView();
};

void StyledButtonInit();
void StyledButtonDone();

}  // namespace qel
