// A window that is never shown, for devices that render off-screen.
#pragma once

#include "foundation/kvFloatTypes.h"
#include "render3d/Dev3DCore.h"

namespace qel {

class TDumbWindow : public TRefObject {
  QEL_CLASS(TDumbWindow, TRefObject)
  T3DWindowHandle Handle = 0;         // 0 before creation and after destruction
  T3DWindowHandle CreatedHandle = 0;  // as created

  // Creates the window on first use, then moves and sizes it.
  void SetBounds(const TRect& rect);
  void EnsureHandle();

 protected:
  void Dispose() override;
};

}  // namespace qel
