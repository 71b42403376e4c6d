/*
 * Serves a video stream frame by frame, turning frame numbers into microsecond times and back
 * through FrameDuration and FramesPerUs. The constructor opens the decoder through OpenVideo,
 * which decodes the first frame and fills Params from it and from the stream's details.
 * SeekToFrame then leaves the wanted picture in Video->CurrentFrame, and the render methods
 * convert whatever stands there, so a seek comes before a render. HWDecoding doubles as the record
 * of a held hardware slot: wherever it is cleared, the slot goes back to the shared HWSlots
 * counter.
 */
#include "media/FFMpegVideoSource2.h"

#include <algorithm>
#include <cmath>

#include "foundation/SysLock.h"
#include "foundation/kvBaseUtils.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuLog.h"
#include "media/zuFFLoad.h"

namespace qel {

namespace {
constexpr const char* kUnitName = "FFMpegVideoSource2";

// Minimum frame times for DecodeFrame: keep every frame, or drop it on the way to a later one.
constexpr int64_t kKeepFrame = -2147483647;
constexpr int64_t kDropFrame = 2147483647;
// Failed frame requests after which a hardware decoder is given up for software.
constexpr int32_t kMaxHWErrors = 5;
// Frame durations, µs, that a time base can plausibly stand for: 240 frames a second to one.
constexpr double kShortestFrame = 1e6 / 240, kLongestFrame = 1e6;
constexpr double kFallbackFrameDuration = 1e6 / 25;

TFrameSourceFactoryFunc g_nextFactory = nullptr;
bool g_installed = false;
}  // namespace

std::atomic<int32_t> HWSlots{0};

// Counts first and takes the count back when it is too high, so two threads cannot both get the
// last slot. With 10 held, the eleventh caller sees 11, undoes it and gets false; HWSlots may
// stand above the limit for that moment. Each true must be matched by one ReleaseHWSlot.
bool AcquireHWSlot() {
  if (HWSlots.fetch_add(1) + 1 <= kMaxHWSlots) return true;
  HWSlots.fetch_sub(1);
  return false;
}

void ReleaseHWSlot() { HWSlots.fetch_sub(1); }

// A rate of 30000/1001 gives 1001 * 1e6 / 30000, about 33367 µs. Without a rate, a time base of
// 1/25 gives 40000 µs and is taken, while 1/90000 gives about 11 µs, below kShortestFrame, and
// ends in the 40000 µs fallback. The result is above zero on every path, which OpenVideo needs for
// its division.
double FrameDurationOf(TRational frameRate, TRational timeBase) {
  if (frameRate.Num > 0 && frameRate.Den > 0) return double(frameRate.Den) * 1e6 / frameRate.Num;
  if (timeBase.Num > 0 && timeBase.Den > 0) {
    const double d = double(timeBase.Num) * 1e6 / timeBase.Den;
    if (d >= kShortestFrame && d <= kLongestFrame) return d;
  }
  return kFallbackFrameDuration;
}

TVideoSource2::TVideoSource2(Ref<TStream> stream, const UString& name, bool hwWanted, bool multithread) {
  QEL_ASSERT(stream, std::string_view());
  Name = name;
  Stream = std::move(stream);
  Multithread = multithread;
  // The clip need not begin at the stream's start: every reopening goes back to this position.
  StartPosition = Stream->GetPosition();
  HWDecoding = hwWanted && AcquireHWSlot();
  // At most two tries: the second runs only when the first failed with the slot still held, and it
  // goes without hardware from the rewound stream. When that fails too, Video stays nil, which
  // CreateVideoFrameSource takes as failure.
  for (;;) {
    if (OpenVideo()) break;
    Video.reset();
    if (!HWDecoding) break;
    ReleaseHWSlot();
    HWDecoding = false;
    Stream->SetPosition(StartPosition);
  }
}

void TVideoSource2::Dispose() {
  PlanesConvertor.reset();
  BitmapConvertor.reset();
  RGBAConvertor.reset();
  // Video was opened on a plain pointer to the stream, so it goes before the stream's reference
  // does.
  Video.reset();
  Stream.reset();
  if (HWDecoding) ReleaseHWSlot();
  HWDecoding = false;
  inherited::Dispose();
}

bool TVideoSource2::OpenVideo() {
  Video = MakeRef<TFFMpegVideo>();
  if (!Video->Open(Stream.get(), Name)) return false;
  // A clip that does not call for hardware gives its slot back at once, for another source to use.
  if (!Video->NeedsHWDecoding() && HWDecoding) {
    ReleaseHWSlot();
    HWDecoding = false;
  }
  Video->HWWanted = HWDecoding;
  int32_t threads = Video->IsMultithreadCodec() && Multithread ? int32_t(ProcessorCount()) : 1;
  // Exactly eight processors give six threads; other counts pass unchanged, so 12 stays 12.
  if (threads == 8) threads = 6;
  Video->ThreadsWanted = threads;

  CurrentFrameIndex = -1;
  // Success takes a decoded picture with a pixel format other than -1. The parameters below are
  // filled in either way.
  bool result = false;
  if (Video->DecodeFrame(kKeepFrame) && Video->FrameInfo.Valid) {
    result = Video->CurrentFrame && Video->FrameInfo.PixelFormat != -1;
    if (result) FirstFrameOK = true;
    Params.Interlaced = Video->FrameInfo.Interlaced;
    Params.TopFieldFirst = Video->FrameInfo.TopFieldFirst;
    CurrentFrameIndex = 0;
  }

  const TVideoStreamInfo& info = Video->StreamInfo;
  Params.Rotation = info.Rotation;
  Params.HasAlpha = info.HasAlpha;
  Params.Width = info.Width;
  Params.Height = info.Height;
  const int32_t aspect = ClassifyAspect(info.DisplayAspect);
  // Classes 1 and 2 change places here; any other value becomes 0.
  Params.AspectClass = aspect == 1 ? 2 : aspect == 2 ? 1 : 0;
  const TRational rate = info.FrameRate;
  Params.FrameRate = rate.Num != 0 && rate.Den != 0 ? double(rate.Num) / rate.Den : 0;
  // A clip of unknown rate still steps in frames of some length: every seek would otherwise land
  // on frame 0 and every index be a NaN.
  TRational timeBase;
  // The time base is read from the chosen stream, or from the first video stream while none is
  // chosen.
  const int32_t index = Video->VideoStream >= 0 ? Video->VideoStream : Video->FirstVideoStream;
  if (AVFormatContext* fc = Video->AVStream->FormatContext; fc && index >= 0 && index < int32_t(fc->nb_streams))
    timeBase = {fc->streams[index]->time_base.num, fc->streams[index]->time_base.den};
  FrameDuration = FrameDurationOf(rate, timeBase);
  FramesPerUs = 1 / FrameDuration;
  Params.FrameRateNum = rate.Num;
  Params.FrameRateDen = rate.Den;
  // The 64-bit count is held to what Params can carry; a negative one becomes 0.
  Params.FrameCount = int32_t(std::clamp<int64_t>(Video->FrameCount, 0, INT32_MAX));
  switch (info.CodecId) {
    case AV_CODEC_ID_MPEG2VIDEO: Params.CodecClass = u"MPEG2"; break;
    case AV_CODEC_ID_MPEG4: Params.CodecClass = u"MPEG4"; break;
    case AV_CODEC_ID_H264: Params.CodecClass = u"H264"; break;
    case AV_CODEC_ID_VP9: Params.CodecClass = u"VP9"; break;
    case AV_CODEC_ID_HEVC: Params.CodecClass = u"HEVC"; break;
    default: Params.CodecClass = u"OTHER"; break;
  }
  Params.TotalTime = 0;
  return result;
}

// Half a frame is added before truncating, so a time goes to its nearest frame: at 40000 µs a
// frame, 59999 gives 1 and 60000 gives 2. The clamp works on the double, since converting one out
// of int32_t range is undefined.
int32_t TVideoSource2::FrameIndexOfTime(int64_t time) const {
  const double index = std::trunc((FrameDuration * 0.5 + double(time)) * FramesPerUs);
  return int32_t(std::clamp(index, 0.0, double(INT32_MAX)));
}

// Moves the decoder to frame n by time. n is changed when it lies past the end, and
// CurrentFrameIndex takes the frame really reached, which may differ from n.
bool TVideoSource2::SeekPath(int32_t& n) {
  HWErrors = 0;
  ++Seeks;
  TFFMpegVideo& v = *Video;
  bool ok = v.Seek(int64_t(std::trunc(n * FrameDuration)));
  // The start time was cut to whole microseconds and may fall just short of the frame: frame 1 at
  // 33366.67 µs is first sought at 33366, then at 33367.
  if ((!ok || !v.CurrentFrame) && !v.EndOfVideo) ok = v.Seek(int64_t(std::trunc(n * FrameDuration + 1)));
  if ((!ok || !v.CurrentFrame) && v.EndOfVideo) {
    // Past the end: the frame the decoder last reached is the clip's last one.
    if (v.FrameInfo.Time == kNoTime) return false;
    n = FrameIndexOfTime(v.FrameInfo.Time);
    ok = v.Seek(int64_t(std::trunc(n * FrameDuration)));
    // From now on SeekToFrame caps requests at this frame instead of running into the end again.
    if (ok) LastFrameIndex = n;
  }
  if (!ok || !v.CurrentFrame) return false;
  // A frame without a time stands for the one asked for.
  CurrentFrameIndex = v.FrameInfo.Time != kNoTime ? FrameIndexOfTime(v.FrameInfo.Time) : n;
  return true;
}

int32_t TVideoSource2::KeyFrameAtOrBefore(int32_t n) const {
  const int64_t key = Video->KeyFrameTimeAtOrBefore(int64_t(std::trunc(n * FrameDuration)));
  return key == kNoTime ? n : FrameIndexOfTime(key);
}


// Requests below 0 mean frame 0, and asking for the current frame again decodes nothing. The
// window is a tenth of a second: at 25 frames a second it is 2 frames, so from frame 10 a request
// for 12 is decoded forward, while 13 is sought if a later key frame lies before it. Going back
// always seeks.
bool TVideoSource2::SeekToFrame(int32_t n) {
  if (!Video) return false;
  n = std::max(n, 0);
  if (LastFrameIndex > 0 && n > LastFrameIndex) n = LastFrameIndex;
  const int32_t window = int32_t(std::trunc(100000 * FramesPerUs));
  bool result = true;
  // After a failed request the decoder's place is unknown: only a seek finds a frame again.
  if (CurrentFrameIndex >= 0 && n >= CurrentFrameIndex &&
      (n <= int64_t(CurrentFrameIndex) + window || KeyFrameAtOrBefore(n) <= KeyFrameAtOrBefore(CurrentFrameIndex))) {
    // Every frame on the way is still requested from the decoder; only the last is asked for as
    // one to keep.
    while (n > CurrentFrameIndex) {
      ++CurrentFrameIndex;
      if (!Video->DecodeFrame(CurrentFrameIndex == n ? kKeepFrame : kDropFrame)) {
        CurrentFrameIndex = -1;
        result = false;
        break;
      }
    }
  } else if (!SeekPath(n)) {
    CurrentFrameIndex = -1;
    result = false;
  }
  if (!result && !Video->IsEOF() && FirstFrameOK && HWDecoding) {
    ++HWErrors;
    GetLog()->WriteLine(u"ffmpeg. fHWErrors = " + IntToText(HWErrors));
    if (HWErrors > kMaxHWErrors) {
      GetLog()->WriteLine(u"ffmpeg. Fallback to software decoder");
      Video.reset();
      ReleaseHWSlot();
      HWDecoding = false;
      FirstFrameOK = false;
      Stream->SetPosition(StartPosition);
      if (!OpenVideo()) {
        Video.reset();
        return false;
      }
      return SeekToFrame(n);
    }
  }
  return result;
}

UString TVideoSource2::GetPixelFormatName() {
  const int32_t format = Video ? Video->FrameInfo.PixelFormat : -1;
  switch (format) {
    case AV_PIX_FMT_YUV420P: return u"YUV420P";
    case AV_PIX_FMT_YUVJ420P: return u"YUVJ420P";
    case AV_PIX_FMT_NV12: return u"NV12";
    case AV_PIX_FMT_YUV420P10LE: return u"YUV420P10LE";
    case -1: return u"None";
    default: return u"Unknown #" + IntToText(format);
  }
}

// Draws the frame left by the last seek, or the opening frame before any. The RGBA and the plane
// path each have their own convertor, and planes are flushed only after a successful conversion.
bool TVideoSource2::RenderToYUV(TYUVImage& image) {
  if (!Video || !Video->CurrentFrame) return false;
  const int32_t format = Video->FrameInfo.PixelFormat;
  // An image of one RGBA plane takes any frame turned into RGB here (a software GPU's images).
  const bool rgb = IsRGBAFormat(format) || image.RGBAMode;
  const bool ok = rgb ? FrameToYUVImageRGBA(image, Video->CurrentFrame, format, RGBAConvertor)
                      : FrameToYUVImagePlanes(image, Video->CurrentFrame, format, PlanesConvertor);
  if (ok) image.FlushPlanes();
  return ok;
}

bool TVideoSource2::RenderToBitmap(TBitmap& bitmap) {
  auto* rows = As<TSysBitmap>(&bitmap);
  // rows is nil for a bitmap that is not a TSysBitmap, and such a target is refused.
  if (!Video || !Video->CurrentFrame || !rows || bitmap.BytesPerPixel() != 3) return false;
  return FrameToBitmap24(rows, Video->CurrentFrame, Video->FrameInfo.PixelFormat, BitmapConvertor);
}

// Takes over the stream. A clip without a decodable first frame gives nil, and the half-built
// source is released on return.
Ref<TFrameSource> CreateVideoFrameSource(Ref<TStream> stream, const UString& name, bool hwWanted, bool multithread) {
  if (!stream || !InitFFMpeg()) return nullptr;
  auto source = MakeRef<TVideoSource2>(std::move(stream), name, hwWanted, multithread);
  if (!source->Video) return nullptr;
  return source;
}

void FFMpegVideoSource2Init() {
  // A second call would save this factory as its own predecessor, and Done would then put it back
  // instead of removing it.
  if (g_installed) return;
  g_nextFactory = FrameSourceFactory;
  FrameSourceFactory = CreateVideoFrameSource;
  g_installed = true;
}

void FFMpegVideoSource2Done() {
  if (!g_installed) return;
  // A factory installed over this one later stays in place. Such layers should be removed in
  // reverse order, or the later one puts this factory back when it leaves.
  if (FrameSourceFactory == CreateVideoFrameSource) FrameSourceFactory = g_nextFactory;
  g_nextFactory = nullptr;
  g_installed = false;
}

}  // namespace qel
