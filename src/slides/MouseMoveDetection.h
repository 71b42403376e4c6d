// Whether the mouse really moved, and how long ago: the screen-saver exit on movement and the
// auto-hide of the navigation panel. UI thread only.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"

namespace qel {

class TMouseMoveDetector : public TRefObject {
  QEL_CLASS(TMouseMoveDetector, TRefObject)

  // The first position is only recorded; later ones count as a move only when more than 5 pixels
  // (Manhattan distance) from the last recorded one, so the jitter of a resting mouse is ignored.
  bool Moved(int32_t x, int32_t y);
  // True: expired at once. False: the next Expired restarts the interval from then.
  void SetExpired(bool expired);
  // More than Interval ms since the last move, on the wrapping 32-bit tick.
  bool Expired();

  int32_t EventCount = 0;
  bool RestartPending = false;
  int32_t LastX = 0;
  int32_t LastY = 0;
  uint32_t LastMove = 0;
  uint32_t Interval = 0;
};

// The low 32 bits of the millisecond clock; tests may replace it (nullptr restores it). The
// overlay's fades run on the same tick.
using TTickSource = uint32_t (*)();
void SetMoveDetectorTickSource(TTickSource source);
uint32_t MoveDetectorTick();

}  // namespace qel
