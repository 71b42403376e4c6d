// The styled scroll bar: two arrow buttons at the ends, a track, and a draggable thumb whose
// length shows the visible fraction. Pressing an arrow or the track steps at once, again after a
// first delay and then at a short period, paced by the form's update passes; paging stops when
// the thumb reaches the pointer. The unit's start step installs it as CreateScrollBarHook.
// UI thread only.
#pragma once

#include <cstdint>

#include "controls/kvStdFrameControls.h"
#include "controls/kvStyledThumb.h"

namespace qel {

// One per style item "scroll" and scale.
class TScrollStyle : public TCustomStyle {
  QEL_CLASS(TScrollStyle, TCustomStyle)
  using TCustomStyle::TCustomStyle;

  void Init() override;
  // Direction 0 left, 1 up, 2 right, 3 down; variant 0 full colour, 1 the selection colour,
  // 2 half blend. Made on first use and kept with the style.
  TImage* GetArrowImage(int32_t direction, int32_t variant);

  int32_t Thickness = 16;
  Ref<TImage> ArrowImages[4][3];
  bool ArrowMade[4][3] = {};

 protected:
  void Dispose() override;
};

TScrollStyle* GetScrollStyle(TFrameControl* control);

// Parts of the bar.
enum : int32_t { kScrollNone = 0, kScrollArrow1 = 1, kScrollArrow2 = 2, kScrollTrack1 = 3, kScrollTrack2 = 4 };

// The repeat's first delay and period, milliseconds.
constexpr uint32_t kScrollRepeatDelay = 400;
constexpr uint32_t kScrollRepeatPeriod = 50;

// The tick the repeat is paced by; tests put a clock of their own here.
using TScrollTickFunc = uint32_t (*)();
extern TScrollTickFunc ScrollBarTick;

class TStyledScrollBar : public TFrameScrollBar {
  QEL_CLASS(TStyledScrollBar, TFrameScrollBar)
  TStyledScrollBar(Ref<TDrawFrame> frame, int32_t kind);

  TRect PartRect(int32_t part) const;
  // The part under the point, 0 on the thumb or outside.
  int32_t PartAt(int32_t x, int32_t y);
  void DragThumb(int32_t& x, int32_t& y);
  void Step();
  void LayoutThumb();

  void PositionChanged() override { LayoutThumb(); }
  void Paint(TDrawSurfaceEx* surface) override;
  int32_t MouseHitTest(TMouseData& mouse) override;
  void MouseEvent(TMouseData& mouse) override;
  void MouseLeave() override;
  void EnabledChanged() override;
  void ConstrainSize(int32_t& w, int32_t& h) override;
  void Resized() override;
  void Update() override;
  bool HitTest(int32_t x, int32_t y) override { return PartAt(x, y) != 0; }

  TScrollStyle* Style = nullptr;
  Ref<TStageView> ArrowView1, ArrowView2;
  TStyledThumb* Thumb = nullptr;  // a child control
  int32_t LayoutGuard = 0;
  bool Hot = false;
  int32_t PressedPart = kScrollNone;
  TPoint PressPoint{0, 0};
  uint32_t NextRepeat = 0;
  int32_t RepeatRequests = 0;
  int32_t RepeatDepth = 0;
  int32_t PaintedPressedPart = -1;
  bool PaintedHot = false;
  bool PaintedEnabled = true;

 protected:
  void Dispose() override;

 private:
  void SetPressedPart(int32_t part);
  void DropRepeat();
  int32_t ThumbLength(int32_t track) const;
};

void StyledScrollBarInit();
void StyledScrollBarDone();

}  // namespace qel
