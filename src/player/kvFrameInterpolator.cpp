#include "player/kvFrameInterpolator.h"

namespace qel {

void TFrameInterpolator::SetHold(bool hold) {
  if (hold) {
    Hold = true;
    ReleasePending = false;
  } else if (Hold) {
    ReleasePending = true;
  }
}

double TFrameInterpolator::Smooth(double x) {
  if (Hold || WarmUp > 0) {
    if (!Hold) WarmUp--;
    Output = x;
  } else {
    Count++;
    // The ring is never reset: a hold only suspends it, and the steps around it still count.
    if (Count > kRingSize) Sum -= Deltas[RingIndex];
    const double d = x - LastInput;
    Sum += d;
    Deltas[RingIndex] = d;
    RingIndex = (RingIndex + 1) % kRingSize;
    if (Count > kRingSize) {
      const double predicted = Output + Sum * 0.03125;
      Output = predicted + (x - predicted) * 0.16666666666666666;
    } else {
      Output = x;
    }
  }
  LastInput = x;
  if (ReleasePending) {
    ReleasePending = false;
    Hold = false;
  }
  return Output;
}

}  // namespace qel
