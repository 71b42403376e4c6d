// Helpers attached to frame controls: the anchor that keeps chosen edges of one control at fixed
// distances from the edges of another, following moves and resizes. UI thread only.
#pragma once

#include <cstdint>

#include "app/kvFrameControls.h"

namespace qel {

// Anchor sides.
constexpr uint8_t kAnchorLeft = 1;
constexpr uint8_t kAnchorTop = 2;
constexpr uint8_t kAnchorRight = 4;
constexpr uint8_t kAnchorBottom = 8;

// The control's position summed over its ancestors, and its rectangle there.
TPoint AbsoluteOrigin(TFrameControl* c);
TRect AbsoluteRect(TFrameControl* c);
// Places the control at a rectangle in root coordinates.
void SetAbsoluteRect(TFrameControl* c, const TRect& r);

class TFrameAnchor : public TEventHandler {
  QEL_CLASS(TFrameAnchor, TEventHandler)
  // Holds no reference to either control and forgets one that is disposed.
  TFrameAnchor(TFrameControl* reference, TFrameControl* anchored, uint8_t sides);

  void RecordMargins();
  // Stores the margins and, with sides and both controls, moves the anchored control by them.
  void SetMargins(int32_t left, int32_t top, int32_t right, int32_t bottom);
  // The anchored control covers the reference on the anchored sides.
  void Fill() { SetMargins(0, 0, 0, 0); }

  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;

  TFrameControl* Reference = nullptr;
  TFrameControl* Anchored = nullptr;
  uint8_t AnchorSides = 0;
  // Left and top: anchored minus reference; right and bottom: reference minus anchored.
  TRect AnchorMargins{0, 0, 0, 0};
};

// A new anchor; the caller decides its lifetime (a control's tag list may keep it).
Ref<TFrameAnchor> CreateAnchor(TFrameControl* reference, TFrameControl* anchored, uint8_t sides);

}  // namespace qel
