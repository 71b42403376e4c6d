// The show clock's smoothing: the music clock advances in audio-buffer steps and with the jitter
// of thread scheduling; the interpolator turns its readings, one per frame, into steady frame
// times.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"

namespace qel {

// UI thread only (the engine's frame step).
class TFrameInterpolator : public TRefObject {
  QEL_CLASS(TFrameInterpolator, TRefObject)

 public:
  static constexpr int32_t kRingSize = 32;
  static constexpr int32_t kWarmUpReadings = 16;

  // True holds at once; false lets one more reading pass through unchanged, so that the first
  // reading after a start, from which the engine takes its clock offset, is the raw one.
  void SetHold(bool hold);
  // The frame time for the clock reading x: unchanged while held or warming up, and until the
  // ring of steps is full; afterwards the step predicted from the last 32 readings, moved a sixth
  // of the way towards x.
  double Smooth(double x);

  double Output = 0;
  int32_t WarmUp = kWarmUpReadings;
  double LastInput = 0;
  double Deltas[kRingSize] = {};
  int32_t Count = 0;
  int32_t RingIndex = 0;
  double Sum = 0;
  bool Hold = false;
  bool ReleasePending = false;
};

}  // namespace qel
