/*
 * Tells real pointer moves from jitter and reports when the pointer has rested too long: an
 * accepted move stamps LastMove, and Expired measures from there.
 */
#include "slides/MouseMoveDetection.h"

#include <atomic>
#include <cstdlib>

#include "foundation/kvTime.h"

namespace qel {

namespace {

uint32_t ClockTick() { return static_cast<uint32_t>(GetTickCount64Ms()); }

std::atomic<TTickSource> g_tick{nullptr};

}  // namespace

uint32_t MoveDetectorTick() {
  TTickSource source = g_tick.load();
  return source ? source() : ClockTick();
}

void SetMoveDetectorTickSource(TTickSource source) { g_tick.store(source); }

bool TMouseMoveDetector::Moved(int32_t x, int32_t y) {
  if (EventCount == 0) {
    LastX = x;
    LastY = y;
    ++EventCount;
    return false;
  }
  // Widened before subtracting, as coordinates at opposite ends of int32 would overflow.
  const int64_t d = std::llabs(int64_t(x) - LastX) + std::llabs(int64_t(y) - LastY);
  if (d <= 5) return false;
  LastX = x;
  LastY = y;
  LastMove = MoveDetectorTick();
  ++EventCount;
  return true;
}

void TMouseMoveDetector::SetExpired(bool expired) {
  if (expired) {
    // Expired then finds a difference of Interval + 1, even across the tick's wrap: with Interval
    // 3000 the stamp lies 3001 ms back.
    LastMove = MoveDetectorTick() - Interval - 1;
    RestartPending = false;
  } else {
    RestartPending = true;
  }
}

bool TMouseMoveDetector::Expired() {
  const uint32_t now = MoveDetectorTick();
  if (RestartPending) {
    RestartPending = false;
    LastMove = now;
  }
  return now - LastMove > Interval;
}

}  // namespace qel
