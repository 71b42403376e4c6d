// The speed button's look: flat until the mouse enters it, the box image of its state, a content
// caption inside the margins, an optional drop-down part with its arrow, and sizes from the sheet
// at the form's scale. The unit's start step installs it as CreateSpeedButtonHook.
// UI thread only.
#pragma once

#include <cstdint>

#include "controls/kvStdFrameControls.h"
#include "controls/kvStyledControls.h"

namespace qel {

class TSpeedButtonStyle : public TCustomStyle {
  QEL_CLASS(TSpeedButtonStyle, TCustomStyle)
  using TCustomStyle::TCustomStyle;

  void Init() override;
  TPoint MinSize(bool withDrop) const;
  TPoint ContentToSize(int32_t w, int32_t h, bool withDrop) const;
  TRect ContentRect(int32_t width, int32_t height, bool withDrop) const;
  // 0 "DropDown", 1 "DropDownSep" at DropWidth x DefaultHeight; made on first use.
  TImage* GetDropIcon(int32_t index);

  int32_t DefaultWidth = 32, DefaultHeight = 32, DropWidth = 16;
  float Margins[4] = {5, 5, 5, 5};  // already scaled
  Ref<TImage> DropIcons[2];
  bool DropIconsMade[2] = {false, false};

 protected:
  void Dispose() override;
};

class TStyledSpeedButton : public TFrameSpeedButton {
  QEL_CLASS(TStyledSpeedButton, TFrameSpeedButton)
  explicit TStyledSpeedButton(Ref<TDrawFrame> frame);

  void UpdateState();
  // Empty for no box.
  UStringView StateName() const;
  TFrameControl* GetContent() override;
  TFrameCaption* GetCaption() { return static_cast<TFrameCaption*>(GetContent()); }

  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;
  void GetPaintBounds(TRect& rect) override;
  void Paint(TDrawSurfaceEx* surface) override;
  int32_t MouseHitTest(TMouseData& mouse) override;
  void MouseEvent(TMouseData& mouse) override;
  void MouseLeave() override;
  void EnabledChanged() override;
  void ConstrainSize(int32_t& w, int32_t& h) override;
  void Resized() override;
  void GetFontParams(TFontParams& font) override;
  bool HitTest(int32_t x, int32_t y) override { return HitPart(x, y) != 0; }
  void SetFixedSize(bool on) override;
  void SetFlat(bool on) override;
  void DownChanged() override;
  void ContentChanged() override;

  // 0 outside the visible box, 2 on the drop-down part, else 1.
  int32_t HitPart(int32_t x, int32_t y);

  TSpeedButtonStyle* Style = nullptr;
  TFrameCaption* Content = nullptr;  // a child control
  TStyleState* State = nullptr;
  Ref<TStageView> View;
  Ref<TStageView> HitView;
  bool Hot = false;
  bool MouseDown = false;

 protected:
  void Dispose() override;

 private:
  void ApplySizeRules() { SetSize(Width, Height); }
  void LayoutContent();
  TRect DropIconRect(TImage* icon) const;
};

void StyledSpeedButtonInit();
void StyledSpeedButtonDone();

}  // namespace qel
