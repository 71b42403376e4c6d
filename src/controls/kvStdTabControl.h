// The tab control and its pages as the rest of the controls see them; the themed tab control
// gives them their behaviour and look.
#pragma once

#include "app/kvFrameControls.h"

namespace qel {

class TFrameTabControl : public TFrameControl {
  QEL_CLASS(TFrameTabControl, TFrameControl)
  using TFrameControl::TFrameControl;
};

class TFramePage : public TFrameControl {
  QEL_CLASS(TFramePage, TFrameControl)
  using TFrameControl::TFrameControl;

  // A page never takes the mouse itself; its children do.
  bool HitTest(int32_t, int32_t) override { return false; }
};

}  // namespace qel
