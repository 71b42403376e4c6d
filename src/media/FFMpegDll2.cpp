#include "media/FFMpegDll2.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/kvStringUtils.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuLog.h"
#include "imaging/SysBitmap.h"
#include "media/zuFFLoad.h"

namespace qel {

UString FFMpegFolder;
uint16_t FFMpegLibraries = kFFMpegLibraries;
// No device type this platform's FFmpeg could give the decoders is known: none is asked for, so
// that every run does not begin with two failures in the log.
bool HWDecodingWanted = false;

UString HWDeviceTypeName;
int32_t HWDeviceType = AV_HWDEVICE_TYPE_NONE;
int32_t HWPixelFormat = AV_PIX_FMT_NONE;
AVBufferRef* HWDevice = nullptr;
bool HWDeviceOK = false;
bool HWInitDone = false;
std::atomic<int32_t> LiveDecoders{0};

namespace {

constexpr const char* kUnitName = "FFMpegDll2";

// The buffer through which FFmpeg reads the container.
constexpr int kIOBufferSize = 32 * 1024 + 64;

// FFmpeg memory that no FFmpeg object has taken over yet.
struct TAVFree {
  void operator()(void* p) const { FF.av_free(p); }
};
using TAVBuffer = std::unique_ptr<uint8_t, TAVFree>;

// Read errors in a row after which a stream that is not at its end counts as ended all the same.
constexpr int kMaxErrorRun = 64;
// "Try again" answers in a row that one call waits through before it gives up for now.
constexpr int kMaxRetries = 16;

std::recursive_mutex g_initLock;
bool g_tried = false;
bool g_available = false;
UString g_lastFolder;

void Log(const UString& text) { GetLog()->WriteLine(u"ffmpeg: " + text); }
UString IntText(int64_t v) { return AsciiToU(std::to_string(v)); }

// FFmpeg asks this for every further file or address a container names (playlist entries,
// concatenated files, image sequences): a show's container reads its own bytes and nothing else.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// No exception may cross FFmpeg's frames: a failing stream is an I/O error to it.
int AVIORead(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<TFFAVStream*>(opaque);
  try {
    const int32_t n = self->Source->Read(std::span<uint8_t>(buffer, size_t(size)), size);
    return n > 0 ? n : AVERROR_EOF;
  } catch (...) {
    return AVERROR(EIO);
  }
}

int64_t AVIOSeek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<TFFAVStream*>(opaque);
  try {
    const int64_t start = self->SourceStart;
    const int64_t size = self->Source->GetSize();
    int64_t target;
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE:
        return size - start;
      case SEEK_SET:
        target = start + offset;
        break;
      case SEEK_CUR:
        target = self->Source->GetPosition() + offset;
        break;
      case SEEK_END:
        target = size + offset;
        break;
      default:
        Log(u"Unknown seek \"whence\" parameter");
        return AVERROR(EINVAL);
    }
    if (target < start || target > size) return AVERROR(EINVAL);
    self->Source->SetPosition(target);
    return target - start;
  } catch (...) {
    return AVERROR(EIO);
  }
}

enum AVPixelFormat GetHWFormatCallback(AVCodecContext* context, const enum AVPixelFormat* formats) {
  return AVPixelFormat(HWGetFormat(context, reinterpret_cast<const int32_t*>(formats)));
}

// Makes the device once; InitFFMpeg calls it with the libraries loaded.
void CreateHWDevice() {
  if (HWInitDone) return;
  HWInitDone = true;
  if (LiveDecoders.fetch_add(1) + 1 > 1 && HWDevice) return;
  if (HWDeviceTypeName.empty()) return;
  const std::string name = UToUtf8(HWDeviceTypeName);
  HWDeviceType = FF.av_hwdevice_find_type_by_name(name.c_str());
  HWPixelFormat = HWPixelFormatOf(HWDeviceType);
  int r = FF.av_hwdevice_ctx_create(&HWDevice, AVHWDeviceType(HWDeviceType), nullptr, nullptr, 0);
  if (r < 0) Log(u"Failed to create specified HW device.");
  if (HWPixelFormat == -1) {
    r = -1;
    Log(u"Cannot support \"" + HWDeviceTypeName + u"\" in this example.");
  }
  HWDeviceOK = r >= 0;
}

void DecoderGone() {
  if (LiveDecoders.fetch_sub(1) - 1 == 0) ReleaseHWDevice();
}

// A stream's time base, repaired (and written back) when its denominator is 0.
AVRational RepairedTimeBase(::AVStream* stream) {
  if (stream->time_base.den == 0) stream->time_base.den = stream->time_base.num != 0 ? stream->time_base.num : 1;
  return stream->time_base;
}

// FFmpeg answers a result beyond 64 bits with AV_NOPTS_VALUE: a known time stays known, at the
// end of the range.
int64_t ToMicroseconds(int64_t t, AVRational base) {
  const int64_t us = FF.av_rescale_q(t, base, AVRational{1, AV_TIME_BASE});
  if (us != AV_NOPTS_VALUE || t == AV_NOPTS_VALUE) return us;
  return t > 0 ? INT64_MAX : INT64_MIN + 1;
}

// A file may carry any 64-bit time, so sums and differences of times saturate instead of
// wrapping; they never reach kNoTime (AV_NOPTS_VALUE), which would turn a time into "unknown".
int64_t AddTimes(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN + 1;
  return r == INT64_MIN ? INT64_MIN + 1 : r;
}
int64_t SubtractTimes(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN + 1;
  return r == INT64_MIN ? INT64_MIN + 1 : r;
}

// The start and the duration of a stream in its own time base and in microseconds.
template <class Info>
void ReadStreamTimes(::AVStream* stream, Info& info) {
  const AVRational base = RepairedTimeBase(stream);
  info.StartTime = stream->start_time;
  if (stream->start_time != AV_NOPTS_VALUE) info.StartTimeUs = ToMicroseconds(stream->start_time, base);
  info.StreamDuration = stream->duration;
  if (stream->duration != AV_NOPTS_VALUE) info.StreamDurationUs = ToMicroseconds(stream->duration, base);
}

// Opens a decoder for a stream of the container, with the settings given.
AVCodecContext* OpenDecoder(::AVStream* stream, int threads, bool hardware, const UString& unsupported,
                            const UString& openFailed) {
  const AVCodec* decoder = FF.avcodec_find_decoder(stream->codecpar->codec_id);
  if (!decoder) {
    Log(unsupported);
    return nullptr;
  }
  if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
    Log(u"avcodec_find_decoder: LDecoder.name = " + AsciiToU(decoder->name));
  AVCodecContext* ctx = FF.avcodec_alloc_context3(decoder);
  if (!ctx) return nullptr;
  if (FF.avcodec_parameters_to_context(ctx, stream->codecpar) < 0) {
    FF.avcodec_free_context(&ctx);
    return nullptr;
  }
  ctx->pkt_timebase = stream->time_base;
  ctx->max_pixels = kFFMpegMaxFramePixels;
  ctx->thread_count = threads;
  if (hardware) {
    ctx->get_format = GetHWFormatCallback;
    if (!HWDevice) {
      FF.avcodec_free_context(&ctx);
      return nullptr;
    }
    ctx->hw_device_ctx = FF.av_buffer_ref(HWDevice);
  }
  if (FF.avcodec_open2(ctx, decoder, nullptr) < 0) {
    Log(openFailed);
    FF.avcodec_free_context(&ctx);
    return nullptr;
  }
  return ctx;
}

// The messages of a stream choice that fails.
struct TStreamChoiceTexts {
  const char16_t* None;
  UString (*Invalid)(int32_t index);
  UString (*NotOfType)(int32_t index);
};

// The stream a decoder takes: index, or for a negative one the current stream, else the first;
// -1, logged, when there is none or it is out of range or of another type.
int32_t ChooseStream(const AVFormatContext* fc, int32_t index, int32_t current, int32_t first, AVMediaType type,
                     const TStreamChoiceTexts& texts) {
  if (index < 0) {
    index = current >= 0 ? current : first;
    if (index < 0) Log(texts.None);
    return index;
  }
  if (index >= int32_t(fc->nb_streams)) {
    Log(texts.Invalid(index));
    return -1;
  }
  if (fc->streams[index]->codecpar->codec_type != type) {
    Log(texts.NotOfType(index));
    return -1;
  }
  return index;
}

// The slot's decoder, looked for once after each close.
template <class Select, class Open>
bool EnsureSlotDecoder(TPacketSlot& slot, Select select, Open open) {
  if (!slot.Opened) {
    slot.Opened = true;
    slot.StreamIndex = select();
    slot.Decoder = slot.StreamIndex >= 0 ? open(slot.StreamIndex) : nullptr;
    if (slot.Decoder && !slot.Packet) slot.Packet = FF.av_packet_alloc();
    if (!slot.Packet) slot.Decoder = nullptr;
  }
  return slot.Decoder != nullptr;
}

const TStreamChoiceTexts kVideoTexts{
    u"no video stream.", [](int32_t i) { return u"stream index #" + IntText(i) + u" is invalid."; },
    [](int32_t i) { return u"stream #" + IntText(i) + u" is not video stream."; }};
const TStreamChoiceTexts kAudioTexts{
    u"No audio stream.", [](int32_t i) { return u"Stream index is invalid (" + IntText(i) + u")"; },
    [](int32_t i) { return u"Stream is not audio stream (" + IntText(i) + u")"; }};

}  // namespace

// ---- the gate -------------------------------------------------------------------------------------

bool InitFFMpeg() {
  std::lock_guard<std::recursive_mutex> lock(g_initLock);
  if (g_tried && (g_available || FFMpegFolder == g_lastFolder)) return g_available;
  // Before the units start there is no loader: nothing is tried yet.
  if (!FFLoader) return false;
  g_lastFolder = FFMpegFolder;
  g_tried = true;
  FFLoader->Folder = g_lastFolder;
  try {
    g_available = FFLoader->Load(FFMpegLibraries);
  } catch (const Exception& e) {
    // A library without an entry point the player calls cannot be used; the player goes on
    // without FFmpeg.
    Log(e.Message());
    g_available = false;
  }
  if (g_available && HWDecodingWanted) CreateHWDevice();
  return g_available;
}

int32_t HWPixelFormatOf(int32_t deviceType) {
  switch (deviceType) {
    case AV_HWDEVICE_TYPE_CUDA: return AV_PIX_FMT_CUDA;
    case AV_HWDEVICE_TYPE_DXVA2: return AV_PIX_FMT_DXVA2_VLD;
    case AV_HWDEVICE_TYPE_VIDEOTOOLBOX: return AV_PIX_FMT_VIDEOTOOLBOX;
    case AV_HWDEVICE_TYPE_D3D11VA: return AV_PIX_FMT_D3D11;
    default: return -1;
  }
}

void InitHWDevice() {
  if (InitFFMpeg()) CreateHWDevice();
}

void ReleaseHWDevice() {
  if (HWDevice) FF.av_buffer_unref(&HWDevice);
  HWDevice = nullptr;
}

int32_t HWGetFormat(AVCodecContext*, const int32_t* formats) {
  for (const int32_t* p = formats; p && *p != -1; ++p)
    if (*p == HWPixelFormat) return *p;
  Log(u"Failed to get HW surface format.");
  return -1;
}

void FFMpegDll2Done() {
  if (HWInitDone) {
    HWInitDone = false;
    DecoderGone();
  }
}

UString GetMetadataTag(const AVDictionary* dictionary, const char* key, const UString& def) {
  const AVDictionaryEntry* e = FF.av_dict_get(dictionary, key, nullptr, 0);
  return e && e->value ? Utf8ToU(e->value) : def;
}

// ---- the media stream -----------------------------------------------------------------------------

void TAVIOContextFree::operator()(AVIOContext* context) const {
  FF.av_freep(&context->buffer);
  FF.avio_context_free(&context);
}

TFFAVStream::TFFAVStream() { InitFFMpeg(); }

void TFFAVStream::Dispose() {
  Close();
  inherited::Dispose();
}

bool TFFAVStream::Open(TStream* source, const UString& name) {
  QEL_ASSERT(source != nullptr, std::string_view());
  Close();
  if (!InitFFMpeg()) return false;
  Source = source;
  SourceStart = source->GetPosition();
  FormatContext = FF.avformat_alloc_context();
  if (!FormatContext) return false;
  TAVBuffer buffer(static_cast<uint8_t*>(FF.av_malloc(kIOBufferSize)));
  if (buffer)
    IOContext.reset(FF.avio_alloc_context(buffer.get(), kIOBufferSize, 0, this, AVIORead, nullptr, AVIOSeek));
  if (!IOContext) {
    Close();
    return false;
  }
  // The context has the buffer now and may replace it; whichever it holds goes with it.
  (void)buffer.release();
  FormatContext->pb = IOContext.get();
  FormatContext->flags |= AVFMT_FLAG_NONBLOCK | AVFMT_FLAG_CUSTOM_IO;
  FormatContext->io_open = RefuseNestedOpen;
  // Containers that open further inputs make contexts of their own, which take over the protocol
  // list but not io_open: no protocol is on it.
  AVDictionary* options = nullptr;
  FF.av_dict_set(&options, "protocol_whitelist", "none", 0);
  const std::string url = UToUtf8(name);
  const int opened = FF.avformat_open_input(&FormatContext, url.c_str(), nullptr, &options);
  FF.av_dict_free(&options);
  if (opened < 0) {
    // FFmpeg has freed the format context; the I/O context is still ours.
    ErrorText = FFErrorText(name, opened);
    Close();
    return false;
  }
  // Probing decodes frames too: the pixel cap holds there as well.
  const std::string maxPixels = std::to_string(kFFMpegMaxFramePixels);
  std::vector<AVDictionary*> probe(FormatContext->nb_streams, nullptr);
  for (AVDictionary*& o : probe) FF.av_dict_set(&o, "max_pixels", maxPixels.c_str(), 0);
  const int found = FF.avformat_find_stream_info(FormatContext, probe.data());
  for (AVDictionary*& o : probe) FF.av_dict_free(&o);
  if (found < 0) {
    ErrorText = u"Could not find codec parameters: " + name;
    Close();
    return false;
  }
  FormatContext->pb->eof_reached = 0;
  FormatContext->pb->error = 0;
  return true;
}

void TFFAVStream::Close() {
  EndOfStream = false;
  ReadErrorSeen = false;
  Drained = false;
  errorRun_ = 0;
  LastFrameTime = kNoTime;
  ReleasePacket(Slot);
  if (Slot.Packet) FF.av_packet_free(&Slot.Packet);
  Slot = {};
  // With custom I/O, closing the container leaves the I/O context to its maker.
  if (FormatContext) FF.avformat_close_input(&FormatContext);
  IOContext.reset();
  Source = nullptr;
}

TFileStreamInfo TFFAVStream::GetStreamInfo() const {
  TFileStreamInfo info;
  if (!FormatContext) return info;
  info.StartTime = FormatContext->start_time;
  if (FormatContext->duration != AV_NOPTS_VALUE) info.Duration = FormatContext->duration;
  info.BitRate = int32_t(uint32_t(uint64_t(FormatContext->bit_rate)));
  const AVDictionary* tags = FormatContext->metadata;
  info.Title = GetMetadataTag(tags, "title", {});
  info.Author = GetMetadataTag(tags, "author", {});
  info.Copyright = GetMetadataTag(tags, "copyright", {});
  info.Comment = GetMetadataTag(tags, "comment", {});
  info.Album = GetMetadataTag(tags, "album", {});
  info.Genre = GetMetadataTag(tags, "genre", {});
  info.Year = StrToIntDef(GetMetadataTag(tags, "year", {}), 0);
  info.Track = StrToIntDef(GetMetadataTag(tags, "track", {}), 0);
  return info;
}

bool TFFAVStream::SendDrain(TPacketSlot& slot) {
  Drained = true;
  ReadErrorSeen = true;
  const int r = FF.avcodec_send_packet(slot.Decoder, nullptr);
  if (r == AVERROR_EOF) {
    EndOfStream = true;
    return false;
  }
  // The slot holds no data, but the decoder now has frames to give.
  slot.HasPacket = true;
  slot.Sent = true;
  return true;
}

bool TFFAVStream::ReadAndSendPacket(TPacketSlot& slot) {
  if (!FormatContext || !slot.Decoder || !slot.Packet || EndOfStream) return false;
  if (slot.HasPacket && slot.Sent) return true;
  int retries = 0;
  for (;;) {
    if (!slot.HasPacket) {
      const int r = FF.av_read_frame(FormatContext, slot.Packet);
      if (r == AVERROR(EAGAIN)) {
        if (++retries > kMaxRetries) return false;
        continue;
      }
      if (r < 0) {
        // Only the end of the data ends the stream; other errors (a damaged stretch) are skipped
        // unless they go on and on.
        const bool atEnd = r == AVERROR_EOF || r == AVERROR(EPIPE) || FF.avio_feof(FormatContext->pb) ||
                           ++errorRun_ > kMaxErrorRun;
        ReadErrorSeen = true;
        if (!atEnd) continue;
        if (Drained) {
          EndOfStream = true;
          return false;
        }
        // The decoder gives out the frames it still holds, whatever the slot's stream.
        return SendDrain(slot);
      }
      errorRun_ = 0;
      slot.HasPacket = true;
      slot.Sent = false;
      if (slot.Packet->stream_index != slot.StreamIndex) {
        ReleasePacket(slot);
        continue;
      }
    }
    const int r = FF.avcodec_send_packet(slot.Decoder, slot.Packet);
    if (r == 0) {
      slot.Sent = true;
      return true;
    }
    // The decoder has frames to give first: the packet waits in the slot.
    if (r == AVERROR(EAGAIN)) return true;
    // A packet the decoder refuses is dropped; the next one is read.
    ReleasePacket(slot);
    if (r == AVERROR_EOF) {
      EndOfStream = true;
      return false;
    }
  }
}

void TFFAVStream::PacketDone(TPacketSlot& slot) {
  if (slot.Sent) ReleasePacket(slot);
}

void TFFAVStream::ReleasePacket(TPacketSlot& slot) {
  if (slot.HasPacket && slot.Packet) FF.av_packet_unref(slot.Packet);
  slot.HasPacket = false;
  slot.Sent = false;
}

// The decoder's flush, in frames of their own that touch nothing of ours: the thread sanitizer's
// rules name FlushDecoderThreads (foundation/SanitizerOptions.h), since FFmpeg parks its decoder
// threads through atomics the sanitizer does not see before it frees what they wrote. A
// sanitizer's stack names a frame by the call it made, so the named frame calls the one that
// enters FFmpeg; neither is a tail call.
static __attribute__((noinline)) void EnterFlush(AVCodecContext* decoder) {
  FF.avcodec_flush_buffers(decoder);
  asm volatile("" ::: "memory");
}
static __attribute__((noinline)) void FlushDecoderThreads(AVCodecContext* decoder) {
  EnterFlush(decoder);
  asm volatile("" ::: "memory");
}

// The decoder's end, in the same way: freeing the context joins FFmpeg's decoder threads through
// the same unseen atomics before it destroys what they waited on.
static __attribute__((noinline)) void EnterFree(AVCodecContext** decoder) {
  FF.avcodec_free_context(decoder);
  asm volatile("" ::: "memory");
}
static __attribute__((noinline)) void FreeDecoderThreads(AVCodecContext** decoder) {
  EnterFree(decoder);
  asm volatile("" ::: "memory");
}

bool TFFAVStream::Seek(AVCodecContext* decoder, int32_t streamIndex, int64_t time, int32_t flags) {
  if (!FormatContext) return false;
  if (!(flags & 2) && streamIndex >= 0 && streamIndex < int32_t(FormatContext->nb_streams)) {
    ::AVStream* stream = FormatContext->streams[streamIndex];
    time = FF.av_rescale_q(time, AVRational{1, AV_TIME_BASE}, RepairedTimeBase(stream));
    // Times count from the stream's start, the container's timestamps from wherever it began.
    if (stream->start_time != AV_NOPTS_VALUE) time = AddTimes(time, stream->start_time);
  }
  if (decoder) FlushDecoderThreads(decoder);
  EndOfStream = false;
  ReadErrorSeen = false;
  Drained = false;
  errorRun_ = 0;
  int r = FF.av_seek_frame(FormatContext, streamIndex, time, AVSEEK_FLAG_BACKWARD);
  if (r < 0 && Kind == 2) r = FF.av_seek_frame(FormatContext, streamIndex, time, AVSEEK_FLAG_ANY);
  if (r < 0) Log(u"Could not seek to position");
  ReleasePacket(Slot);
  return r >= 0;
}

// ---- the video decoder ----------------------------------------------------------------------------

UString GetCodecName(int32_t codecId) {
  const AVCodec* decoder = FF.avcodec_find_decoder ? FF.avcodec_find_decoder(AVCodecID(codecId)) : nullptr;
  if (!decoder || !decoder->name) return {};
  std::string name = decoder->name;
  if (name == "h264") name = "H.264";
  else if (name == "mpeg2video") name = "MPEG2";
  for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
  return AsciiToU(name);
}

TFFMpegVideo::TFFMpegVideo() {
  AVStream = MakeRef<TFFAVStream>();
  AVStream->Kind = 1;
  ++LiveDecoders;
}

void TFFMpegVideo::Dispose() {
  Convertor.reset();
  Close();
  AVStream.reset();
  DecoderGone();
  inherited::Dispose();
}

bool TFFMpegVideo::Open(TStream* source, const UString& name) {
  Close();
  const bool ok = source && AVStream->Open(source, name);
  ReadStreamInfo();
  return ok;
}

void TFFMpegVideo::Close() {
  EndOfVideo = false;
  SeekStream = -1;
  VideoStream = -1;
  ResetFrame();
  if (CodecContext) FreeDecoderThreads(&CodecContext);
  CodecContext = nullptr;
  CodecStream = -1;
  AVStream->Close();
  ReadStreamInfo();
  HWInUse = false;
  HWLatched = false;
}

void TFFMpegVideo::ReadStreamInfo() {
  FrameCount = 0;
  Duration = 0;
  StreamCount = VideoStreamCount = FirstVideoStream = -1;
  AVFormatContext* fc = AVStream->FormatContext;
  if (!fc) {
    StreamInfo = {};
    return;
  }
  StreamCount = int32_t(fc->nb_streams);
  VideoStreamCount = 0;
  for (int32_t i = 0; i < StreamCount; ++i) {
    const ::AVStream* s = fc->streams[i];
    // A cover picture is a video stream of one frame that is no video.
    if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && s->disposition != AV_DISPOSITION_ATTACHED_PIC) {
      if (VideoStreamCount++ == 0) FirstVideoStream = i;
    }
  }
  StreamInfo = GetVideoStreamInfo(-1);
  Duration = AVStream->GetStreamInfo().Duration;
  const TRational rate = StreamInfo.FrameRate;
  if (VideoStreamCount >= 1 && rate.Den >= 1) {
    const int64_t us = StreamInfo.StreamDurationUs >= 1 ? StreamInfo.StreamDurationUs : Duration;
    // Held well inside 64 bits: the frame source counts in 32.
    const double frames = double(us) / 1000000.0 * rate.Num / rate.Den;
    FrameCount = us < 0 ? 0 : int64_t(std::nearbyint(std::min(frames, 0x1p62)));
  }
}

TVideoStreamInfo TFFMpegVideo::GetVideoStreamInfo(int32_t index) {
  TVideoStreamInfo info;
  AVFormatContext* fc = AVStream->FormatContext;
  if (!fc) return info;
  index = ChooseStream(fc, index, -1, FirstVideoStream, AVMEDIA_TYPE_VIDEO, kVideoTexts);
  if (index < 0) return info;
  ::AVStream* s = fc->streams[index];
  const AVCodecParameters* par = s->codecpar;
  info.Language = GetMetadataTag(s->metadata, "language", {});
  info.CodecName = GetCodecName(par->codec_id);
  info.CodecId = par->codec_id;
  ReadStreamTimes(s, info);
  info.BitRate = int32_t(uint32_t(uint64_t(par->bit_rate)));
  info.Height = par->height;
  info.Width = par->width;
  const AVRational sar = s->sample_aspect_ratio.num != 0 ? s->sample_aspect_ratio : par->sample_aspect_ratio;
  info.SampleAspectRatio = {sar.num, sar.den};
  if (sar.den != 0) info.SampleAspect = float(sar.num) / float(sar.den);
  if (sar.num != 0) {
    int dn = 0, dd = 1;
    FF.av_reduce(&dn, &dd, int64_t(sar.num) * info.Width, int64_t(sar.den) * info.Height, 1024 * 1024);
    info.DisplayAspectRatio = {dn, dd};
    if (dd != 0) info.DisplayAspect = float(dn) / float(dd);
  }
  if (info.DisplayAspect == -1.0f && info.Height > 0) info.DisplayAspect = float(info.Width) / float(info.Height);
  info.PixelFormat = par->format;
  info.HasAlpha = HasAlphaFormat(par->format);
  const AVRational rate = s->avg_frame_rate.num != 0 && s->avg_frame_rate.den != 0 ? s->avg_frame_rate : s->r_frame_rate;
  info.FrameRate = {rate.num, rate.den};
  size_t size = 0;
  const uint8_t* matrix = FF.av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (matrix && size >= 9 * sizeof(int32_t)) {
    const double a = FF.av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (!std::isnan(a)) info.Rotation = ((int32_t(std::trunc(-a)) % 360) + 360) % 360;
  }
  return info;
}

int32_t TFFMpegVideo::SelectVideoStream(int32_t index) {
  AVFormatContext* fc = AVStream->FormatContext;
  if (!fc) return -1;
  index = ChooseStream(fc, index, VideoStream, FirstVideoStream, AVMEDIA_TYPE_VIDEO, kVideoTexts);
  if (index < 0) return -1;
  if (index != VideoStream) ResetFrame();
  VideoStream = index;
  SeekStream = index;
  return index;
}

AVCodecContext* TFFMpegVideo::OpenVideoDecoder(int32_t index) {
  ::AVStream* s = AVStream->FormatContext->streams[index];
  QEL_ASSERT(s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO, std::string_view());
  if (s->codecpar->width == 0 || s->codecpar->height == 0) {
    Log(u"frame size of codec is invalid in OpenVideoDecoder");
    return nullptr;
  }
  if (CodecContext && CodecStream == index) return CodecContext;
  ThreadCount = std::clamp(ThreadsWanted, 1, 8);
  const bool hardware = HWInUse && HWDeviceOK;
  if (CodecContext) FreeDecoderThreads(&CodecContext);
  CodecStream = -1;
  CodecContext = OpenDecoder(s, hardware ? 1 : ThreadCount, hardware, u"avcodec_find_decoder: Unsupported codec",
                             u"Error while opening codec for input file stream");
  if (CodecContext) CodecStream = index;
  return CodecContext;
}

bool TFFMpegVideo::EnsureDecoder() {
  return EnsureSlotDecoder(
      AVStream->Slot, [this] { return SelectVideoStream(-1); }, [this](int32_t i) { return OpenVideoDecoder(i); });
}

void TFFMpegVideo::LatchHW() {
  if (HWLatched) return;
  HWInUse = HWWanted;
  HWLatched = true;
}

bool TFFMpegVideo::DecodeFrame(int64_t minTime) {
  LatchHW();
  CurrentFrame = nullptr;
  TFFAVStream& st = *AVStream;
  if (!st.IsOpen() || (st.EndOfStream && st.ReadErrorSeen) || !EnsureDecoder()) return false;
  if (!DecodedFrame) DecodedFrame = FF.av_frame_alloc();
  if (!SoftwareFrame) SoftwareFrame = FF.av_frame_alloc();
  if (!DecodedFrame || !SoftwareFrame) return false;
  for (;;) {
    if (!st.ReadAndSendPacket(st.Slot)) {
      if (st.EndOfStream) EndOfVideo = true;
      return false;
    }
    const int r = FF.avcodec_receive_frame(CodecContext, DecodedFrame);
    if (r == 0) break;
    if (r == AVERROR_EOF) {
      EndOfVideo = true;
      st.EndOfStream = true;
      st.ReleasePacket(st.Slot);
      return false;
    }
    // "Try again" wants the next packet; a damaged frame is skipped likewise.
    st.PacketDone(st.Slot);
  }
  UpdateFrameTime();
  // A frame whose time is not known is shown rather than passed over.
  if (FrameInfo.Time != kNoTime && minTime > FrameInfo.Time) return true;
  if (HWInUse && HWDeviceOK && DecodedFrame->format == HWPixelFormat) {
    if (FF.av_hwframe_transfer_data(SoftwareFrame, DecodedFrame, 0) < 0) return false;
    CurrentFrame = SoftwareFrame;
  } else {
    CurrentFrame = DecodedFrame;
  }
  SetFrameInfo();
  return true;
}

void TFFMpegVideo::UpdateFrameTime() {
  TFFAVStream& st = *AVStream;
  const AVFrame* f = DecodedFrame;
  const AVPacket* p = st.Slot.Packet;
  ::AVStream* s = st.FormatContext->streams[st.Slot.StreamIndex];
  const AVRational base = RepairedTimeBase(s);
  auto fromStream = [&](int64_t t) {
    if (s->start_time != AV_NOPTS_VALUE) t = SubtractTimes(t, s->start_time);
    return ToMicroseconds(t, base);
  };
  if (f->pts != AV_NOPTS_VALUE) {
    DecodedFrame->pts = f->best_effort_timestamp;
    FrameInfo.Time = fromStream(f->pts);
    return;
  }
  const int64_t dts = st.Slot.HasPacket && p->data ? p->dts : AV_NOPTS_VALUE;
  const int64_t pts = st.Slot.HasPacket && p->data ? p->pts : AV_NOPTS_VALUE;
  int64_t t;
  if (dts == AV_NOPTS_VALUE && f->reordered_opaque != AV_NOPTS_VALUE) t = f->reordered_opaque;
  else if (dts != AV_NOPTS_VALUE) t = dts;
  else t = pts;
  int64_t guess = kNoTime;
  // At the end the drained frames come without a packet: the next step at the same distance.
  if (t == AV_NOPTS_VALUE && st.ReadErrorSeen && st.LastFrameTime != kNoTime && FrameInfo.Time != kNoTime)
    guess = SubtractTimes(AddTimes(FrameInfo.Time, FrameInfo.Time), st.LastFrameTime);
  if (FrameInfo.Time != kNoTime) st.LastFrameTime = FrameInfo.Time;
  FrameInfo.Time = t != AV_NOPTS_VALUE ? fromStream(t) : guess;
}

void TFFMpegVideo::SetFrameInfo() {
  const AVFrame* d = DecodedFrame;
  const AVFrame* c = CurrentFrame;
  const AVPacket* p = AVStream->Slot.Packet;
  FrameInfo.PixelFormat = c->format;
  FrameInfo.PictType = c->pict_type;
  FrameInfo.Width = d->width;
  FrameInfo.Height = d->height;
  FrameInfo.KeyFrame = d->key_frame != 0;
  FrameInfo.Interlaced = d->interlaced_frame != 0;
  FrameInfo.TopFieldFirst = d->top_field_first != 0;
  TRational& rate = StreamInfo.FrameRate;
  // A field-rate stream counts frames, not fields, from its first interlaced frame on.
  if (FrameInfo.Interlaced && rate.Num > 0 && rate.Den > 0 && double(rate.Num) / rate.Den > 48) {
    rate.Num /= 2;
    FrameCount /= 2;
  }
  const bool packet = AVStream->Slot.HasPacket && p->data;
  FrameInfo.PacketDts = packet ? p->dts : kNoTime;
  FrameInfo.PacketPts = packet ? p->pts : kNoTime;
  FrameInfo.PacketStreamIndex = packet ? p->stream_index : -1;
  FrameInfo.PacketPos = packet ? p->pos : -1;
  FrameInfo.Valid = true;
}

void TFFMpegVideo::ResetFrame() {
  CurrentFrame = nullptr;
  if (DecodedFrame) FF.av_frame_free(&DecodedFrame);
  if (SoftwareFrame) FF.av_frame_free(&SoftwareFrame);
  if (FrameInfo.Time != kNoTime && AVStream) AVStream->LastFrameTime = FrameInfo.Time;
  FrameInfo = {};
}

bool TFFMpegVideo::Seek(int64_t t) {
  EndOfVideo = false;
  LatchHW();
  const bool ok = AVStream->Seek(CodecContext, SeekStream, t, 0);
  if (!ok && AVStream->EndOfStream) EndOfVideo = true;
  ResetFrame();
  if (!ok) return false;
  const int64_t d = FrameCount > 0 && Duration > 0 ? std::max<int64_t>(Duration / FrameCount, 1) : 1;
  for (;;) {
    if (!DecodeFrame(SubtractTimes(t, d / 2))) return false;
    if (AVStream->EndOfStream || t <= 0 || FrameInfo.Time == kNoTime) return true;
    const int64_t end = AddTimes(t, d / 2);
    if (FrameInfo.Time >= end || SubtractTimes(end, FrameInfo.Time) < d) return true;
  }
}

int64_t TFFMpegVideo::KeyFrameTimeAtOrBefore(int64_t time) const {
  if (!FF.av_index_search_timestamp || !FF.avformat_index_get_entry || !AVStream) return kNoTime;
  AVFormatContext* fc = AVStream->FormatContext;
  if (!fc || SeekStream < 0 || SeekStream >= int32_t(fc->nb_streams)) return kNoTime;
  ::AVStream* stream = fc->streams[SeekStream];
  const AVRational base = RepairedTimeBase(stream);
  int64_t t = FF.av_rescale_q(time, AVRational{1, AV_TIME_BASE}, base);
  // As Seek counts: from the stream's start.
  if (stream->start_time != AV_NOPTS_VALUE) t = AddTimes(t, stream->start_time);
  const int i = FF.av_index_search_timestamp(stream, t, AVSEEK_FLAG_BACKWARD);
  const AVIndexEntry* e = i >= 0 ? FF.avformat_index_get_entry(stream, i) : nullptr;
  if (!e || !(e->flags & AVINDEX_KEYFRAME) || e->timestamp == AV_NOPTS_VALUE) return kNoTime;
  int64_t key = e->timestamp;
  if (stream->start_time != AV_NOPTS_VALUE) key = SubtractTimes(key, stream->start_time);
  return ToMicroseconds(key, base);
}

bool TFFMpegVideo::CopyFrameToBitmap(TBitmap* bitmap) {
  if (!CurrentFrame || !FrameInfo.Valid || !bitmap) return false;
  if (bitmap->Width != FrameInfo.Width || bitmap->Height != FrameInfo.Height) return false;
  auto* rows = As<TSysBitmap>(bitmap);
  if (!rows) return false;
  if (bitmap->BytesPerPixel() == 4) return FrameToBitmap32(rows, CurrentFrame, FrameInfo.PixelFormat, Convertor);
  return FrameToBitmap24(rows, CurrentFrame, FrameInfo.PixelFormat, Convertor);
}

bool TFFMpegVideo::NeedsHWDecoding() const {
  const int32_t id = StreamInfo.CodecId;
  if (id != AV_CODEC_ID_H264 && id != AV_CODEC_ID_VP9 && id != AV_CODEC_ID_HEVC) return false;
  const TRational r = StreamInfo.FrameRate;
  const double fps = r.Num != 0 && r.Den != 0 ? std::nearbyint(double(r.Num) / r.Den) : 30;
  return fps * StreamInfo.Width * StreamInfo.Height > 30000000;
}

bool TFFMpegVideo::IsMultithreadCodec() const {
  const int32_t id = StreamInfo.CodecId;
  return id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_VP9 || id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_AV1;
}

// ---- the audio decoder ----------------------------------------------------------------------------

TInputLayout FrameInputLayout(const AVFrame* frame) {
  const AVChannelLayout& l = frame->ch_layout;
  if (l.order == AV_CHANNEL_ORDER_NATIVE && FF.av_channel_layout_check(&l) &&
      __builtin_popcountll(l.u.mask) == l.nb_channels)
    return {l.nb_channels, l.u.mask};
  AVChannelLayout def{};
  FF.av_channel_layout_default(&def, l.nb_channels);
  const TInputLayout r{l.nb_channels, def.order == AV_CHANNEL_ORDER_NATIVE ? def.u.mask : 0};
  FF.av_channel_layout_uninit(&def);
  return r;
}

namespace {
// A layout of the channel count with the mask, or FFmpeg's default of the count for mask 0.
AVChannelLayout MakeLayout(int32_t channels, uint64_t mask) {
  AVChannelLayout l{};
  if (mask) {
    l.order = AV_CHANNEL_ORDER_NATIVE;
    l.nb_channels = channels;
    l.u.mask = mask;
  } else {
    FF.av_channel_layout_default(&l, channels);
  }
  return l;
}
}  // namespace

TFFMpegAudio::TFFMpegAudio() : OutFormat(AV_SAMPLE_FMT_S16) {
  AVStream = MakeRef<TFFAVStream>();
  AVStream->Kind = 2;
  ResetBlock();
}

void TFFMpegAudio::Dispose() {
  Close();
  AVStream.reset();
  inherited::Dispose();
}

bool TFFMpegAudio::Open(TStream* source, const UString& name, bool useSourceFormat) {
  Close();
  const bool ok = source && AVStream->Open(source, name);
  ReadStreamInfo();
  if (useSourceFormat) {
    if (StreamInfo.SampleRate > 0) OutRate = StreamInfo.SampleRate;
    if (StreamInfo.Channels == 1) OutChannels = 1;
    ResetBlock();
  }
  return ok;
}

void TFFMpegAudio::Close() {
  AudioStream = -1;
  InRate = InChannels = InFormat = -1;
  InLayout = 0;
  BlocksDecoded = 0;
  ResetBlock();
  FreeResampler();
  if (CodecContext) FreeDecoderThreads(&CodecContext);
  CodecContext = nullptr;
  CodecStream = -1;
  if (Frame) FF.av_frame_free(&Frame);
  if (ConvertBuffer) FF.av_freep(&ConvertBuffer);
  ConvertBufferSize = 0;
  if (AccBuffer) FF.av_freep(&AccBuffer);
  AccCapacity = 0;
  if (AVStream) AVStream->Close();
  ReadStreamInfo();
}

void TFFMpegAudio::ReadStreamInfo() {
  Duration = 0;
  StreamCount = AudioStreamCount = FirstAudioStream = -1;
  AVFormatContext* fc = AVStream ? AVStream->FormatContext : nullptr;
  if (!fc) {
    StreamInfo = {};
    return;
  }
  StreamCount = int32_t(fc->nb_streams);
  AudioStreamCount = 0;
  for (int32_t i = 0; i < StreamCount; ++i)
    if (fc->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && AudioStreamCount++ == 0) FirstAudioStream = i;
  StreamInfo = GetAudioStreamInfo(-1);
  Duration = AVStream->GetStreamInfo().Duration;
}

TAudioStreamInfo TFFMpegAudio::GetAudioStreamInfo(int32_t index) {
  TAudioStreamInfo info;
  AVFormatContext* fc = AVStream->FormatContext;
  if (!fc) return info;
  if (index < 0) index = FirstAudioStream;
  if (index < 0 || index >= int32_t(fc->nb_streams)) return info;
  ::AVStream* s = fc->streams[index];
  const AVCodecParameters* par = s->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_AUDIO) return info;
  info.Language = GetMetadataTag(s->metadata, "language", {});
  info.CodecName = GetCodecName(par->codec_id);
  ReadStreamTimes(s, info);
  info.BitRate = int32_t(uint32_t(uint64_t(par->bit_rate)));
  info.Channels = par->ch_layout.nb_channels;
  info.SampleRate = par->sample_rate;
  info.SampleFormat = par->format;
  return info;
}

void TFFMpegAudio::ResetBlock() {
  BlockFormat.Channels = OutChannels;
  BlockFormat.SampleRate = OutRate;
  BlockFormat.SampleFormat = OutFormat;
  BlockFormat.BytesPerSample = FF.av_get_bytes_per_sample ? FF.av_get_bytes_per_sample(AVSampleFormat(OutFormat)) : 0;
  BlockFormat.BytesPerSecond = OutChannels * OutRate * BlockFormat.BytesPerSample;
  BlockTime = PacketDts = PacketPts = BlockDuration = kNoTime;
  PacketStreamIndex = -1;
  BlockValid = false;
  BlockData = nullptr;
  BlockSize = 0;
}

void TFFMpegAudio::FreeResampler() {
  if (Swr) FF.swr_free(&Swr);
  Swr = nullptr;
  SwrFlushed = false;
}

int32_t TFFMpegAudio::SelectAudioStream(int32_t index) {
  AVFormatContext* fc = AVStream->FormatContext;
  if (!fc) return -1;
  index = ChooseStream(fc, index, AudioStream, FirstAudioStream, AVMEDIA_TYPE_AUDIO, kAudioTexts);
  if (index < 0) return -1;
  if (index != AudioStream) {
    ResetBlock();
    FreeResampler();
    InChannels = -1;
  }
  AudioStream = index;
  SeekStream = index;
  return index;
}

AVCodecContext* TFFMpegAudio::OpenAudioDecoder(int32_t index) {
  ::AVStream* s = AVStream->FormatContext->streams[index];
  QEL_ASSERT(s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO, std::string_view());
  if (CodecContext && CodecStream == index) return CodecContext;
  if (CodecContext) FreeDecoderThreads(&CodecContext);
  CodecStream = -1;
  CodecContext = OpenDecoder(s, 1, false,
                             u"Unsupported codec (id=" + IntText(s->codecpar->codec_id) + u") for input file stream #" + IntText(index),
                             u"Error while opening codec for input file stream #" + IntText(index));
  if (CodecContext) CodecStream = index;
  return CodecContext;
}

bool TFFMpegAudio::EnsureDecoder() {
  return EnsureSlotDecoder(
      AVStream->Slot, [this] { return SelectAudioStream(-1); }, [this](int32_t i) { return OpenAudioDecoder(i); });
}

void TFFMpegAudio::SetBlockTime() {
  TFFAVStream& st = *AVStream;
  const AVPacket* p = st.Slot.Packet;
  const bool packet = st.Slot.HasPacket && p->data;
  PacketDts = packet ? p->dts : kNoTime;
  PacketPts = packet ? p->pts : kNoTime;
  int64_t t = PacketDts != kNoTime ? PacketDts : PacketPts;
  if (t == kNoTime) {
    BlockTime = kNoTime;
    return;
  }
  ::AVStream* s = st.FormatContext->streams[st.Slot.StreamIndex];
  if (s->start_time != AV_NOPTS_VALUE) t = SubtractTimes(t, s->start_time);
  BlockTime = ToMicroseconds(t, RepairedTimeBase(s));
}

bool TFFMpegAudio::DecodeBlock() {
  TFFAVStream& st = *AVStream;
  if (!st.IsOpen() || (st.EndOfStream && st.ReadErrorSeen) || !EnsureDecoder()) return false;
  if (!Frame) Frame = FF.av_frame_alloc();
  if (!Frame) return false;
  ResetBlock();
  int r;
  for (;;) {
    if (!st.ReadAndSendPacket(st.Slot)) return st.EndOfStream && FlushResampler();
    r = FF.avcodec_receive_frame(CodecContext, Frame);
    if (r == 0) break;
    if (r == AVERROR_EOF) {
      st.EndOfStream = true;
      st.ReleasePacket(st.Slot);
      return FlushResampler();
    }
    // "Try again" wants the next packet; a damaged frame is skipped likewise.
    st.PacketDone(st.Slot);
  }
  SetBlockTime();
  int32_t offset = 0;
  do {
    const int32_t n = Resample(offset);
    if (n < 0) {
      r = n;
      break;
    }
    offset += n;
    r = FF.avcodec_receive_frame(CodecContext, Frame);
  } while (r == 0);
  PacketStreamIndex = st.Slot.HasPacket && st.Slot.Packet->data ? st.Slot.Packet->stream_index : -1;
  st.PacketDone(st.Slot);
  if (r == AVERROR_EOF) st.ReleasePacket(st.Slot);
  const bool ok = r == 0 || r == AVERROR(EAGAIN) || r == AVERROR_EOF;
  if (BlockFormat.BytesPerSample > 0 && OutRate > 0 && OutChannels > 0)
    BlockDuration = int64_t(std::nearbyint(double(BlockSize) * 1000000.0 / BlockFormat.BytesPerSample / OutRate / OutChannels));
  BlockValid = true;
  ++BlocksDecoded;
  return ok;
}

int32_t TFFMpegAudio::Resample(int32_t offset) {
  const TInputLayout in = FrameInputLayout(Frame);
  if (in.Mask != InLayout || in.Channels != InChannels || Frame->sample_rate != InRate || Frame->format != InFormat) {
    FreeResampler();
    InLayout = in.Mask;
    InChannels = in.Channels;
    InRate = Frame->sample_rate;
    InFormat = Frame->format;
  }
  AVChannelLayout outLayout = MakeLayout(OutChannels, 0);
  const uint64_t outMask = outLayout.order == AV_CHANNEL_ORDER_NATIVE ? outLayout.u.mask : 0;
  const uint8_t* data;
  int size;
  if (outMask == InLayout && OutChannels == InChannels && OutRate == InRate && OutFormat == InFormat) {
    data = Frame->extended_data[0];
    size = FF.av_samples_get_buffer_size(nullptr, InChannels, Frame->nb_samples, AVSampleFormat(InFormat), 1);
    if (size < 0) return size;
  } else {
    if (!Swr) {
      AVChannelLayout inLayout = MakeLayout(InChannels, InLayout);
      if (FF.swr_alloc_set_opts2(&Swr, &outLayout, AVSampleFormat(OutFormat), OutRate, &inLayout,
                                 AVSampleFormat(InFormat), InRate, 0, nullptr) < 0)
        Swr = nullptr;
      FF.av_channel_layout_uninit(&inLayout);
      if (Swr && FF.swr_init(Swr) < 0) {
        Log(u"swr_init() failed");
        FreeResampler();
      }
    }
    if (!Swr || InRate <= 0) {
      FF.av_channel_layout_uninit(&outLayout);
      Log(u"Can not resample");
      return -1;
    }
    // Room for every sample the resampler can give now, those it holds from earlier frames
    // included: it is never left holding output it could not hand over.
    const int64_t bound = std::max<int64_t>(FF.swr_get_out_samples(Swr, Frame->nb_samples),
                                            int64_t(OutRate) * Frame->nb_samples / InRate);
    const int count = int(bound + 256);
    const int bytes = FF.av_samples_get_buffer_size(nullptr, OutChannels, count, AVSampleFormat(OutFormat), 0);
    if (bytes < 0) {
      FF.av_channel_layout_uninit(&outLayout);
      return bytes;
    }
    FF.av_fast_malloc(&ConvertBuffer, &ConvertBufferSize, size_t(bytes));
    if (!ConvertBuffer) {
      FF.av_channel_layout_uninit(&outLayout);
      Log(u"av_fast_malloc() failed");
      return AVERROR(ENOMEM);
    }
    uint8_t* out[1] = {ConvertBuffer};
    const int n = FF.swr_convert(Swr, out, count, const_cast<const uint8_t**>(Frame->extended_data), Frame->nb_samples);
    if (n < 0) {
      FF.av_channel_layout_uninit(&outLayout);
      Log(u"swr_convert() failed");
      return n;
    }
    data = ConvertBuffer;
    size = n * OutChannels * FF.av_get_bytes_per_sample(AVSampleFormat(OutFormat));
  }
  FF.av_channel_layout_uninit(&outLayout);
  if (!AccBuffer || AccCapacity < offset + size) {
    void* grown = FF.av_realloc(AccBuffer, size_t(offset) + size_t(size));
    if (!grown) return AVERROR(ENOMEM);
    AccBuffer = static_cast<uint8_t*>(grown);
    AccCapacity = offset + size;
  }
  if (size > 0) std::memcpy(AccBuffer + offset, data, size_t(size));
  BlockData = AccBuffer;
  BlockSize = offset + size;
  return size;
}

bool TFFMpegAudio::FlushResampler() {
  if (!Swr || SwrFlushed) return false;
  SwrFlushed = true;
  const int count = int(FF.swr_get_out_samples(Swr, 0)) + 256;
  const int bytes = FF.av_samples_get_buffer_size(nullptr, OutChannels, count, AVSampleFormat(OutFormat), 0);
  if (bytes <= 0) return false;
  FF.av_fast_malloc(&ConvertBuffer, &ConvertBufferSize, size_t(bytes));
  if (!ConvertBuffer) return false;
  uint8_t* out[1] = {ConvertBuffer};
  const int n = FF.swr_convert(Swr, out, count, nullptr, 0);
  if (n <= 0) return false;
  const int32_t size = n * OutChannels * BlockFormat.BytesPerSample;
  if (!AccBuffer || AccCapacity < size) {
    void* grown = FF.av_realloc(AccBuffer, size_t(size));
    if (!grown) return false;
    AccBuffer = static_cast<uint8_t*>(grown);
    AccCapacity = size;
  }
  std::memcpy(AccBuffer, ConvertBuffer, size_t(size));
  BlockData = AccBuffer;
  BlockSize = size;
  BlockDuration = int64_t(std::nearbyint(double(n) * 1000000.0 / OutRate));
  BlockValid = true;
  ++BlocksDecoded;
  return true;
}

bool TFFMpegAudio::Seek(int64_t t) {
  // Seeking an MP2 stream before anything was decoded lands wrong; one block opens the decoder.
  if (!Frame && !CodecContext && StreamInfo.CodecName == u"MP2") DecodeBlock();
  // Asked for the start with nothing decoded, the stream stands there already: on a stream that
  // cannot seek, FFmpeg's fallback would read it to its end looking for the time.
  const bool atStart = BlocksDecoded == 0 && t <= 0;
  const bool ok = atStart || AVStream->Seek(CodecContext, SeekStream, t, 0);
  ResetBlock();
  // What the resampler holds belongs to the old position.
  FreeResampler();
  InChannels = -1;
  if (!ok) return false;
  while (true) {
    DecodeBlock();
    if (AVStream->EndOfStream || t <= 0 || BlockTime == kNoTime || BlockTime >= t) break;
  }
  return ok;
}

}  // namespace qel
