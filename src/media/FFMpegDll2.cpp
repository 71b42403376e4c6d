#include "media/FFMpegDll2.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "imaging/SysBitmap.h"
#include "media/FFMpegUtils2.h"
#include "media/zuFFLoad.h"

namespace qel {

UString FFMpegFolder;

namespace {

// The buffer through which FFmpeg reads the container.
constexpr int kIOBufferSize = 32 * 1024 + 64;

std::mutex g_initLock;
bool g_tried = false;
bool g_available = false;
UString g_lastFolder;

// FFmpeg asks this for every further file or address a container names (playlist entries,
// concatenated files, image sequences): a picture of a show reads its own bytes and nothing else.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

}  // namespace

bool InitFFMpeg() {
  std::lock_guard<std::mutex> lock(g_initLock);
  if (g_tried && (g_available || FFMpegFolder == g_lastFolder)) return g_available;
  g_tried = true;
  g_lastFolder = FFMpegFolder;
  g_available = LoadFFMpegLibraries(g_lastFolder);
  return g_available;
}

struct TFFMpegVideo::TState {
  TStream* Source = nullptr;
  int64_t Start = 0;  // the stream position of the container's first byte
  AVIOContext* IO = nullptr;
  AVFormatContext* Format = nullptr;
  AVCodecContext* Codec = nullptr;
  AVFrame* Frame = nullptr;
  AVPacket* Packet = nullptr;
  int StreamIndex = -1;
  AVRational TimeBase{0, 1};
  bool FrameReady = false;
  bool Flushed = false;

  ~TState() {
    if (Packet) FF.av_packet_free(&Packet);
    if (Frame) FF.av_frame_free(&Frame);
    if (Codec) FF.avcodec_free_context(&Codec);
    if (Format) FF.avformat_close_input(&Format);
    if (IO) {
      FF.av_free(IO->buffer);
      FF.avio_context_free(&IO);
    }
  }

  // No exception may cross FFmpeg's frames: a failing stream is an I/O error to it.
  static int Read(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<TState*>(opaque);
    try {
      const int32_t n = self->Source->Read(std::span<uint8_t>(buffer, size_t(size)), size);
      return n > 0 ? n : AVERROR_EOF;
    } catch (...) {
      return AVERROR(EIO);
    }
  }

  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<TState*>(opaque);
    try {
      const int64_t size = self->Source->GetSize();
      int64_t target;
      switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
          return size - self->Start;
        case SEEK_SET:
          target = self->Start + offset;
          break;
        case SEEK_CUR:
          target = self->Source->GetPosition() + offset;
          break;
        case SEEK_END:
          target = size + offset;
          break;
        default:
          return AVERROR(EINVAL);
      }
      if (target < self->Start || target > size) return AVERROR(EINVAL);
      self->Source->SetPosition(target);
      return target - self->Start;
    } catch (...) {
      return AVERROR(EIO);
    }
  }
};

TFFMpegVideo::TFFMpegVideo() = default;

void TFFMpegVideo::Dispose() {
  Close();
  inherited::Dispose();
}

void TFFMpegVideo::Close() {
  state_.reset();
  FrameInfo = {};
}

bool TFFMpegVideo::Open(TStream* stream, const UString& nameHint) {
  Close();
  if (!stream || !InitFFMpeg()) return false;
  auto st = std::make_unique<TState>();
  st->Source = stream;
  st->Start = stream->GetPosition();
  auto* buffer = static_cast<uint8_t*>(FF.av_malloc(kIOBufferSize));
  if (!buffer) return false;
  st->IO = FF.avio_alloc_context(buffer, kIOBufferSize, 0, st.get(), &TState::Read, nullptr, &TState::Seek);
  if (!st->IO) {
    FF.av_free(buffer);
    return false;
  }
  st->Format = FF.avformat_alloc_context();
  if (!st->Format) return false;
  st->Format->pb = st->IO;
  st->Format->flags |= AVFMT_FLAG_CUSTOM_IO;
  st->Format->io_open = RefuseNestedOpen;
  const std::string url = UToUtf8(nameHint);
  // Containers that open further inputs make contexts of their own, which take over the protocol
  // list but not io_open: no protocol is on it.
  AVDictionary* openOptions = nullptr;
  FF.av_dict_set(&openOptions, "protocol_whitelist", "none", 0);
  const int opened = FF.avformat_open_input(&st->Format, url.c_str(), nullptr, &openOptions);
  FF.av_dict_free(&openOptions);
  if (opened < 0) {
    st->Format = nullptr;  // freed by FFmpeg on failure
    return false;
  }
  // Probing decodes frames too: the pixel cap holds there as well.
  const std::string maxPixels = std::to_string(kFFMpegMaxFramePixels);
  std::vector<AVDictionary*> options(st->Format->nb_streams, nullptr);
  for (AVDictionary*& o : options) FF.av_dict_set(&o, "max_pixels", maxPixels.c_str(), 0);
  const int probed = FF.avformat_find_stream_info(st->Format, options.data());
  for (AVDictionary*& o : options) FF.av_dict_free(&o);
  if (probed < 0) return false;

  const AVCodecParameters* parameters = nullptr;
  for (unsigned i = 0; i < st->Format->nb_streams; ++i) {
    if (st->Format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      st->StreamIndex = int(i);
      parameters = st->Format->streams[i]->codecpar;
      st->TimeBase = st->Format->streams[i]->time_base;
      break;
    }
  }
  if (!parameters) return false;
  const AVCodec* codec = FF.avcodec_find_decoder(parameters->codec_id);
  if (!codec) return false;
  st->Codec = FF.avcodec_alloc_context3(codec);
  if (!st->Codec || FF.avcodec_parameters_to_context(st->Codec, parameters) < 0) return false;
  st->Codec->max_pixels = kFFMpegMaxFramePixels;
  st->Codec->thread_count = 1;
  if (FF.avcodec_open2(st->Codec, codec, nullptr) < 0) return false;
  st->Frame = FF.av_frame_alloc();
  st->Packet = FF.av_packet_alloc();
  if (!st->Frame || !st->Packet) return false;
  state_ = std::move(st);
  return true;
}

bool TFFMpegVideo::DecodeFrame(int64_t time) {
  if (!state_) return false;
  TState& st = *state_;
  st.FrameReady = false;
  FrameInfo = {};
  for (;;) {
    int r = FF.avcodec_receive_frame(st.Codec, st.Frame);
    if (r == 0) {
      const int64_t ts = st.Frame->best_effort_timestamp;
      const bool reached = time <= 0 || ts == AV_NOPTS_VALUE || st.TimeBase.den == 0 ||
                           double(ts) * st.TimeBase.num / st.TimeBase.den * 1e6 >= double(time);
      if (!reached) continue;
      st.FrameReady = true;
      FrameInfo = {st.Frame->format, st.Frame->width, st.Frame->height};
      return true;
    }
    if (r != AVERROR(EAGAIN) || st.Flushed) return false;
    r = FF.av_read_frame(st.Format, st.Packet);
    if (r < 0) {
      // The data has ended (or cannot be read on): drain what the decoder still holds.
      FF.avcodec_send_packet(st.Codec, nullptr);
      st.Flushed = true;
      continue;
    }
    if (st.Packet->stream_index == st.StreamIndex) r = FF.avcodec_send_packet(st.Codec, st.Packet);
    FF.av_packet_unref(st.Packet);
    if (r < 0 && r != AVERROR(EAGAIN)) return false;
  }
}

bool TFFMpegVideo::CopyFrameToBitmap(TBitmap* bitmap) {
  if (!state_ || !state_->FrameReady) return false;
  return FrameToBitmap(As<TSysBitmap>(bitmap), state_->Frame);
}

}  // namespace qel
