// Every video clip that is not a GIF as a frame source: one FFmpeg video decoder driven in frame
// numbers, decoding forward when the frame asked for is close ahead and seeking otherwise,
// learning the last decodable frame at the end of the clip, and dropping from hardware to
// software decoding when hardware decoding keeps failing.
//
// Threads: a source is used by one thread at a time; HWSlots is shared by all.
#pragma once

#include <atomic>
#include <cstdint>

#include "media/FFMpegDll2.h"
#include "render3d/kvVideoSource.h"

namespace qel {

// Frame sources holding hardware decoding now; at most kMaxHWSlots.
extern std::atomic<int32_t> HWSlots;
constexpr int32_t kMaxHWSlots = 10;
bool AcquireHWSlot();
void ReleaseHWSlot();

// Microseconds per frame for a frame rate; for an unknown rate the stream's time base when it is
// a plausible frame duration, else 25 frames a second.
double FrameDurationOf(TRational frameRate, TRational timeBase);

class TVideoSource2 : public TFrameSource {
  QEL_CLASS(TVideoSource2, TFrameSource)

 public:
  // The stream must not be nil; Video is nil when no frame could be decoded.
  TVideoSource2(Ref<TStream> stream, const UString& name, bool hwWanted, bool multithread);

  bool SeekToFrame(int32_t index) override;
  UString GetPixelFormatName() override;
  bool RenderToYUV(TYUVImage& image) override;
  // Only 24-bit bitmaps are painted.
  bool RenderToBitmap(TBitmap& bitmap) override;
  bool IsHardwareDecoding() override { return HWDecoding; }

  UString Name;
  int64_t StartPosition = 0;
  Ref<TStream> Stream;
  bool HWDecoding = false;
  bool FirstFrameOK = false;
  int32_t HWErrors = 0;
  bool Multithread = false;
  Ref<TFFMpegVideo> Video;
  double FrameDuration = 0;  // microseconds
  double FramesPerUs = 0;
  int32_t CurrentFrameIndex = -1;
  int32_t LastFrameIndex = 0;  // 0: not known yet
  // Requests that sent the decoder to a key frame. A frame ahead whose key frame the decoder has
  // passed is decoded on to instead, however far: the seek would decode the same frames, and
  // start the decoder's threads afresh on top.
  int32_t Seeks = 0;
  Ref<TFFVideoFormatConvertor> PlanesConvertor, BitmapConvertor, RGBAConvertor;

 protected:
  void Dispose() override;

 private:
  bool OpenVideo();
  bool SeekPath(int32_t& n);
  int32_t FrameIndexOfTime(int64_t time) const;
  // The frame of the container's last key frame entry at or before frame n; n itself where the
  // clip tells none. Entries may stand a few frames early (decoding times, before reordering),
  // but all of them alike: two frames with the same answer lie after the same key frame.
  int32_t KeyFrameAtOrBefore(int32_t n) const;
};

Ref<TFrameSource> CreateVideoFrameSource(Ref<TStream> stream, const UString& name, bool hwWanted, bool multithread);

void FFMpegVideoSource2Init();
void FFMpegVideoSource2Done();

}  // namespace qel
