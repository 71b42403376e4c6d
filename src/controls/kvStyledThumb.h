// The draggable, state-styled box of scroll bars and radio buttons. UI thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "app/kvFrameControls.h"
#include "controls/kvStyledControls.h"

namespace qel {

// Thumb flag bits.
constexpr uint8_t kThumbHot = 1;
constexpr uint8_t kThumbPressed = 2;

// The draggable box of a scroll bar and the round box of a radio button: it shows the states
// "def", "hot", "down", "press" and "disabled" of its style, hit-tests on the state "hittest",
// and may carry an icon over the box.
class TStyledThumb : public TFrameControl {
  QEL_CLASS(TStyledThumb, TFrameControl)
  TStyledThumb(Ref<TDrawFrame> frame, TCustomStyle* style);

  void UpdateState();
  void SetIcon(TImage* image);

  void GetPaintBounds(TRect& rect) override;
  void Paint(TDrawSurfaceEx* surface) override;
  void MouseEvent(TMouseData& mouse) override;
  void MouseLeave() override;
  void EnabledChanged() override;
  void Resized() override;
  bool HitTest(int32_t x, int32_t y) override;

  TCustomStyle* Style;  // not counted: the style item keeps it
  TStyleState* State = nullptr;
  Ref<TStageView> View;
  Ref<TStageView> HitView;
  bool ViewDirty = true;
  uint8_t ThumbFlags = 0;
  TPoint DragOffset{0, 0};
  Ref<TImage> Icon;
  // Asked to correct each proposed position (parent coordinates) while dragging.
  std::function<void(int32_t& x, int32_t& y)> OnDrag;
  // 0 never clicks, 1 clicks on release over the thumb, 2 clicks on press.
  int32_t ClickMode = 0;

 protected:
  void Dispose() override;

 private:
  void SetFlags(uint8_t flags);
  void RefreshView();
};

}  // namespace qel
