// The picture that video frame sources paint into: a lockable set of planes (Y, U and V, one
// RGBA plane, or one grey plane) whose layout the implementation on the device chooses.
//
// Threads: a frame source's thread locks, writes and unlocks planes while the UI thread draws;
// every plane operation runs inside the image's monitor.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/kvMonitors.h"
#include "imaging/kvBitmap.h"

namespace qel {

class TYUVImage : public TMonitor {
  QEL_CLASS(TYUVImage, TMonitor)
  TYUVImage(int32_t width, int32_t height) : Width(width), Height(height) {}

  // Layout: neither set - Y at full size, U and V at half size; RGBAMode - one 32-bit plane (B, G,
  // R, A bytes); GrayMode - one 16-bit grey plane. Set by the implementation when it is made.
  uint8_t RGBAMode = 0;
  uint8_t GrayMode = 0;
  int32_t Width, Height;
  // The picture is gone (the device dropped its textures): set by the image, cleared by the
  // frame source once it has painted a frame again.
  std::atomic<bool> Invalid{false};

  // Plane 0 Y, 1 U, 2 V, 3 grey, 4 RGBA: a bitmap over the plane's memory, or nil when the plane
  // does not exist in the layout or cannot be locked.
  virtual Ref<TBitmap> LockPlane(int32_t index) = 0;
  // Hands the bitmap of LockPlane back (it becomes nil); whether the plane took it.
  virtual bool UnlockPlane(int32_t index, Ref<TBitmap>& plane) = 0;
  // After a frame is written: every plane goes to the device for drawing.
  virtual void FlushPlanes() = 0;
};

}  // namespace qel
