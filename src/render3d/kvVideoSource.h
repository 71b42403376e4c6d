// Frame sources: a video clip or an animated GIF that goes to a frame number and paints that
// frame into the planes of a YUV image or into a bitmap, the factory the video objects and frame
// extractors get them from, and the YUV image itself: a lockable set of planes (Y, U and V, one
// RGBA plane, or one grey plane) whose layout the implementation on the device chooses.
//
// Threads: a frame source is used by one thread at a time (a frame extractor's or the slide
// loader's). A frame source's thread locks, writes and unlocks planes while the UI thread draws;
// every plane operation runs inside the image's monitor.
#pragma once

#include <atomic>
#include <cstdint>

#include <vector>

#include "foundation/kvEventUtils.h"
#include "foundation/UString.h"
#include "foundation/kvMonitors.h"
#include "foundation/kvStream.h"
#include "imaging/kvBitmap.h"

namespace qel {

// The rows of one plane in memory its reader does not own: read only during the call it is given
// to.
struct TPlaneRows {
  const uint8_t* Data = nullptr;
  int32_t Pitch = 0;  // bytes from a row to the next
};

class TYUVImage : public TMonitor {
  QEL_CLASS(TYUVImage, TMonitor)
  TYUVImage(int32_t width, int32_t height) : Width(width), Height(height) {}

  // Layout: neither set - Y at full size, U and V at half size; RGBAMode - one 32-bit plane (B, G,
  // R, A bytes, or R, G, B, A where the plane's pixel format is A8B8G8R8); GrayMode - one 16-bit
  // grey plane. Set by the implementation when it is made.
  uint8_t RGBAMode = 0;
  uint8_t GrayMode = 0;
  int32_t Width, Height;
  // The picture is gone (the device dropped its textures): set by the image, cleared by the
  // frame source once it has painted a frame again.
  std::atomic<bool> Invalid{false};
  // Told by the image when its picture is gone; set by the one who keeps the image filled.
  TEventMethod<void(TYUVImage* image)> OnContentLost;

  // Plane 0 Y, 1 U, 2 V, 3 grey, 4 RGBA: a bitmap over the plane's memory, or nil when the plane
  // does not exist in the layout or cannot be locked.
  virtual Ref<TBitmap> LockPlane(int32_t index) = 0;
  // Hands the bitmap of LockPlane back (it becomes nil); whether the plane took it.
  virtual bool UnlockPlane(int32_t index, Ref<TBitmap>& plane) = 0;
  // After a frame is written: every plane goes to the device for drawing.
  virtual void FlushPlanes() = 0;
  // A frame's Y, U and V rows (8 bits a sample; U and V (Width + 1) / 2 by (Height + 1) / 2) read
  // straight into the three planes, in place of a lock, a copy and an unlock: a decoder's own
  // picture reaches the device without passing through memory of ours. False when the image
  // cannot take them so (another layout, no device); the writer then locks the planes.
  virtual bool WritePlanes(const TPlaneRows (&planes)[3]) {
    (void)planes;
    return false;
  }
  // Makes what the first frame written would make (memory, the device's storage), so that the
  // first frame costs what every other does; on the thread that writes the frames, before it
  // writes any. Nothing for an image with nothing to make.
  virtual void Prepare() {}
};

// What a frame source tells of its frames once it has opened.
struct TVideoParams {
  int32_t Width = 0, Height = 0;
  uint8_t AspectClass = 0;  // 0 other, 1 for 4:3, 2 for 16:9
  uint8_t Interlaced = 0, TopFieldFirst = 0;
  double FrameRate = 0;  // frames per second; 0 when unknown
  int32_t FrameRateNum = 0, FrameRateDen = 0;
  uint8_t HasAlpha = 0;
  int32_t TotalTime = 0;  // ms, where the source sums frame delays (GIF); 0 for video
  int32_t FrameCount = 0;
  UString CodecClass;  // "MPEG2", "MPEG4", "H264", "VP9", "HEVC", "OTHER" or "GIF"
  int32_t Rotation = 0;  // degrees clockwise to turn the picture by when it is shown
};

class TFrameSource : public TRefObject {
  QEL_CLASS(TFrameSource, TRefObject)

  // Whatever the source's users hang on it; released with the source.
  std::vector<Ref<TRefObject>> Attachments;
  TVideoParams Params;

  // Makes frame index (0-based) the current frame.
  virtual bool SeekToFrame(int32_t index) = 0;
  virtual UString GetPixelFormatName();
  // The current frame into the image's planes.
  virtual bool RenderToYUV(TYUVImage& image) = 0;
  // The current frame into a bitmap of Width x Height.
  virtual bool RenderToBitmap(TBitmap& bitmap) = 0;
  virtual bool IsHardwareDecoding();

 protected:
  void Dispose() override;
};

// The source keeps the stream it is given; a factory that makes none lets it go.
using TFrameSourceFactoryFunc = Ref<TFrameSource> (*)(Ref<TStream> stream, const UString& name, bool hwWanted,
                                                      bool multithread);
// Whether a name may become a frame source at all.
using TFrameSourceFilterFunc = bool (*)(const UString& name);

// Set by unit start steps only, in unit order: the video source first, the GIF source in front
// of it (and by tests through a guard that restores them).
extern TFrameSourceFactoryFunc FrameSourceFactory;
extern TFrameSourceFilterFunc FrameSourceFilter;

// Nil without a factory, for a name the filter refuses, or when no source could be made.
Ref<TFrameSource> CreateFrameSource(Ref<TStream> stream, const UString& name, bool hwWanted, bool multithread);

}  // namespace qel
