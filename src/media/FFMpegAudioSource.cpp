/*
 * Brings FFmpeg into the audio pipeline in two roles: decoding a stream into blocks of sound, and
 * converting another source's blocks to a target format. FFMpegAudioSourceInit puts a factory for
 * each role into the global hooks and keeps the earlier ones, which FFMpegAudioSourceDone puts
 * back. A source pulls blocks from its TFFMpegAudio decoder, while a converter reads fixed-size
 * blocks from its inner source and runs them through a swresample context. InitFFMpeg must succeed
 * before either object is made.
 */
#include "media/FFMpegAudioSource.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "foundation/kvDecodeFailure.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuLog.h"
#include "media/zuFFLoad.h"

namespace qel {

namespace {
constexpr const char* kUnitName = "FFMpegAudioSource";

// The factory that was installed before this one; FFMpegSourceFactory falls back to it. The saved
// converter factory is only put back, never called from here.
TAudioSourceFactoryFunc g_nextFactory = nullptr;
TAudioConverterFactoryFunc g_savedConverter = nullptr;
bool g_installed = false;

// Indexed by FFmpeg's sample format number.
constexpr TSampleBitsKind kSampleFormats[] = {
    {8, 0},  {16, 1}, {32, 1}, {32, 3}, {64, 3},  {8, 4},
    {16, 5}, {32, 5}, {32, 7}, {64, 7}, {64, 1}, {64, 5},
};

// The channel count is taken from the mapped mask, not from the caller, so the two cannot
// disagree.
AVChannelLayout LayoutOfMask(uint32_t mask) {
  AVChannelLayout layout{};
  layout.order = AV_CHANNEL_ORDER_NATIVE;
  layout.u.mask = FFChannelLayout(mask);
  layout.nb_channels = std::popcount(layout.u.mask);
  return layout;
}

void LogLine(const UString& text) { GetLog()->WriteLine(u"ffmpeg: " + text); }
}  // namespace

// The index found is itself FFmpeg's format number: 16 bits of kind 1 gives 1. No match gives -1,
// which is FFmpeg's AV_SAMPLE_FMT_NONE.
int32_t FFSampleFormat(int32_t bits, uint8_t kind) {
  for (int32_t i = 0; i < int32_t(std::size(kSampleFormats)); ++i)
    if (kSampleFormats[i].Bits == bits && kSampleFormats[i].Kind == kind) return i;
  return -1;
}

TSampleBitsKind SampleBitsKind(int32_t sampleFormat) {
  if (sampleFormat < 0 || sampleFormat >= int32_t(std::size(kSampleFormats))) return {};
  return kSampleFormats[sampleFormat];
}

// Bits 0 to 17 keep their place and bits 18 to 24 move up by 11, so bit 18 becomes bit 29 and bit
// 24 becomes bit 35, which is why the result needs 64 bits. Higher mask bits are dropped.
uint64_t FFChannelLayout(uint32_t channelMask) {
  uint64_t layout = 0;
  for (int b = 0; b <= 24; ++b)
    if (channelMask & (1u << b)) layout |= uint64_t{1} << (b <= 17 ? b : b + 11);
  return layout;
}

// The inverse of FFChannelLayout. Layout bits without a counterpart are left out of both the mask
// and the count: bits 0, 1 and 29 give mask 0x40003 and 3 channels. channels may be null.
uint32_t ChannelMaskOfLayout(uint64_t layout, int32_t* channels) {
  uint32_t mask = 0;
  int32_t count = 0;
  for (int b = 0; b <= 24; ++b)
    if (layout & (uint64_t{1} << (b <= 17 ? b : b + 11))) {
      mask |= 1u << b;
      ++count;
    }
  if (channels) *channels = count;
  return mask;
}

// ---- TFFMpegAudioSource ----

namespace {
// Only mono and stereo set the channel fields; for other counts they stay as TAudioFormat's own
// defaults.
TAudioFormat BlockAudioFormat(const TFFMpegAudio& decoder) {
  TAudioFormat format;
  format.SampleRate = decoder.BlockFormat.SampleRate;
  const TSampleBitsKind bk = SampleBitsKind(decoder.BlockFormat.SampleFormat);
  format.BitsPerSample = bk.Bits;
  format.SampleKind = bk.Kind;
  if (decoder.BlockFormat.Channels == 1) SetChannelPair(format, kChannelMaskMono);
  else if (decoder.BlockFormat.Channels == 2) SetChannelPair(format, kChannelMaskStereo);
  return format;
}

// Returns the decoder it was given, so that the check and the seek can run inside the base class
// initialiser, ahead of the constructor body. Seek takes microseconds: 1500.5 ms becomes 1500500.
TFFMpegAudio& SeekedDecoder(TFFMpegAudio& decoder, double startMs) {
  QEL_ASSERT(InitFFMpeg(), "FFMpegDll2 not Inited");
  if (startMs > 0) decoder.Seek(int64_t(std::nearbyint(startMs * 1000)));
  return decoder;
}
}  // namespace

TFFMpegAudioSource::TFFMpegAudioSource(Ref<TFFMpegAudio> decoder, TStream& stream, double startMs)
    : TBlockAudioSource(BlockAudioFormat(SeekedDecoder(*decoder, startMs)), double(decoder->Duration) / 1000, startMs),
      Decoder_(std::move(decoder)),
      Stream(Ref<TStream>::Share(&stream)) {}

// The block handed out is the decoder's own buffer, not a copy. A return of 0 means the end of the
// sound.
int32_t TFFMpegAudioSource::GetBlock(const uint8_t*& block) {
  // A decoded packet may leave no samples yet (the resampler's delay): that is not the end.
  while (Decoder_->DecodeBlock())
    if (Decoder_->BlockSize > 0 && Decoder_->BlockData) {
      block = Decoder_->BlockData;
      return Decoder_->BlockSize;
    }
  return 0;
}

void TFFMpegAudioSource::Dispose() {
  // The decoder reads the stream until it is gone.
  Decoder_.reset();
  Stream.reset();
  inherited::Dispose();
}

// Nil means that FFmpeg cannot supply this sound, and the stream is then back where it was on
// entry, so another factory can try it. On success the stream stays with the new source, wherever
// decoding has left it.
Ref<TAudioSource> CreateFFMpegSource(TStream& stream, const UString& name, double startMs) {
  if (!InitFFMpeg()) return nullptr;
  const int64_t start = stream.GetPosition();
  Ref<TFFMpegAudio> decoder;
  try {
    decoder = MakeRef<TFFMpegAudio>();
    // A container FFmpeg reads need not hold sound.
    if (decoder->Open(&stream, name, true) && decoder->FirstAudioStream >= 0) {
      // The block format is what the source hands out (16-bit interleaved whatever the codec
      // decodes to), so that is what the planar rule looks at: AAC, Vorbis and MP3 decode to
      // planar samples and still play.
      const TAudioFormat format = BlockAudioFormat(*decoder);
      // Duration is in microseconds, so a start of 5000 ms in a 4 s sound compares 5,000,000 with
      // 4,000,000 and is turned down. A duration of 0 is turned down even for a start at 0.
      if (startMs * 1000 < double(decoder->Duration) && format.BitsPerSample > 0 && format.Channels > 0 &&
          !(format.SampleKind & kSamplePlanar))
        return MakeRef<TFFMpegAudioSource>(std::move(decoder), stream, startMs);
    }
  } catch (const std::exception& e) {
    if (!CaptureDecodeFailure(Utf8ToU(e.what()))) LogLine(u"no audio source for " + name + u": " + Utf8ToU(e.what()));
  }
  // The decoder goes first, as it reads from the stream that is about to be moved back.
  decoder.reset();
  stream.SetPosition(start);
  return nullptr;
}

Ref<TAudioSource> FFMpegSourceFactory(TStream& stream, const UString& name, double startMs) {
  if (Ref<TAudioSource> source = CreateFFMpegSource(stream, name, startMs)) return source;
  return g_nextFactory ? g_nextFactory(stream, name, startMs) : nullptr;
}

// ---- TFFMpegAudioConverter ----

TFFMpegAudioConverter::TFFMpegAudioConverter(Ref<TAudioSource> inner, const TAudioFormat& target)
    : TBlockAudioSource(target, inner ? inner->DurationMs() : 0, 0) {
  QEL_ASSERT(InitFFMpeg(), "FFMpegDll2 not Inited");
  // The base initialiser has already run by now, which is why it tests inner for null itself.
  QEL_ASSERT(inner, std::string_view());
  Inner = std::move(inner);
  try {
    Open(target);
  } catch (...) {
    // Dispose does not run for an object that was never made.
    FreeResources();
    throw;
  }
}

// Sizes both buffers so that one full input block lasts exactly as long as one output block, then
// builds and primes the resampler. It asks the inner source only for its format and frame size and
// reads no sound from it. Failures leave as exceptions, and the constructor frees what was made so
// far.
void TFFMpegAudioConverter::Open(const TAudioFormat& target) {
  const TAudioFormat& in = Inner->Format();
  inFrameBytes_ = Inner->BytesPerFrame();
  Num = in.SampleRate;
  Den = target.SampleRate;
  ReduceRatio(Num, Den);
  if (Num > 0 && Den > 0 && inFrameBytes_ > 0 && BytesPerFrame_ > 0) {
    // The smallest k that makes k * Den at least 1024 output frames. From 44100 to 48000 the ratio
    // is 147/160, so k = 1023 / 160 + 1 = 7: 1029 frames in and 1120 out, or 4116 and 4480 bytes
    // with 4-byte frames.
    const int64_t k = 1023 / Den + 1;
    InBytes = int32_t(k * Num * inFrameBytes_);
    OutBytes = int32_t(k * Den * BytesPerFrame_);
    InBuffer = static_cast<uint8_t*>(FF.av_realloc(InBuffer, size_t(InBytes)));
    OutBuffer = static_cast<uint8_t*>(FF.av_realloc(OutBuffer, size_t(OutBytes)));
  }
  AVChannelLayout outLayout = LayoutOfMask(target.ChannelMask);
  AVChannelLayout inLayout = LayoutOfMask(in.ChannelMask);
  if (FF.swr_alloc_set_opts2(&Resampler, &outLayout, AVSampleFormat(FFSampleFormat(target.BitsPerSample, target.SampleKind)),
                             target.SampleRate, &inLayout, AVSampleFormat(FFSampleFormat(in.BitsPerSample, in.SampleKind)),
                             in.SampleRate, 0, nullptr) < 0)
    Resampler = nullptr;
  QEL_ASSERT(Resampler, "Cannot create audio resample context.");
  QEL_ASSERT(FF.swr_init(Resampler) >= 0, "Cannot initialize audio resample context.");
  QEL_ASSERT(InBuffer && OutBuffer, "Cannot create audio resample context.");
  // One block of silence fills the filter's delay, so that every later block converts to exactly
  // OutBytes.
  std::memset(InBuffer, 0, size_t(InBytes));
  // One plane pointer is enough for interleaved samples; FFMpegConverterFactory turns planar
  // formats away.
  const uint8_t* src[1] = {InBuffer};
  uint8_t* dst[1] = {OutBuffer};
  QEL_ASSERT(FF.swr_convert(Resampler, dst, OutBytes / BytesPerFrame_, src, InBytes / inFrameBytes_) >= 0,
             "swr_convert(audio) failed");
}

// Each round converts a full input block. The last one is padded with silence to full length, and
// its output is then cut back to the share of the real input.
int32_t TFFMpegAudioConverter::GetBlock(const uint8_t*& block) {
  const int32_t outFrames = OutBytes / BytesPerFrame_;
  for (;;) {
    const int32_t n = ReadFully(*Inner, std::span<uint8_t>(InBuffer, size_t(InBytes)));
    if (n <= 0) return 0;
    if (n < InBytes) std::memset(InBuffer + n, 0, size_t(InBytes - n));
    const uint8_t* src[1] = {InBuffer};
    uint8_t* dst[1] = {OutBuffer};
    const int r = FF.swr_convert(Resampler, dst, outFrames, src, InBytes / inFrameBytes_);
    // This runs on the output thread: a failed conversion ends the sound, and a count other than
    // asked is handed out as it came.
    if (r < 0) {
      LogLine(u"swr_convert(audio) failed");
      return 0;
    }
    int32_t bytes = r * BytesPerFrame_;
    if (n < InBytes) {
      // Only the part that stands for real input; whole frames, or the channels would swap.
      const int64_t part = (int64_t(n) * OutBytes + InBytes - 1) / InBytes;
      const int64_t frames = (part + BytesPerFrame_ - 1) / BytesPerFrame_;
      bytes = int32_t(std::min<int64_t>(bytes, frames * BytesPerFrame_));
    }
    if (bytes > 0) {
      block = OutBuffer;
      return bytes;
    }
    // Without output, a short read means the end, while after a full block the loop reads on.
    if (n < InBytes) return 0;
  }
}

void TFFMpegAudioConverter::Dispose() {
  FreeResources();
  inherited::Dispose();
}

// Serves both Dispose and a constructor that failed halfway, so each resource is tested first.
// swr_free and av_freep set the pointers to null, which makes a second call harmless.
void TFFMpegAudioConverter::FreeResources() {
  Inner.reset();
  if (Resampler) FF.swr_free(&Resampler);
  if (InBuffer) FF.av_freep(&InBuffer);
  if (OutBuffer) FF.av_freep(&OutBuffer);
}

// Nil means no converter was made: a planar format on either side, no FFmpeg, or a failed set-up,
// which is logged and not thrown on.
Ref<TAudioSource> FFMpegConverterFactory(TAudioSource& source, const TAudioFormat& target) {
  if ((source.Format().SampleKind & kSamplePlanar) || (target.SampleKind & kSamplePlanar) || !InitFFMpeg())
    return nullptr;
  try {
    return MakeRef<TFFMpegAudioConverter>(Ref<TAudioSource>::Share(&source), target);
  } catch (const std::exception& e) {
    LogLine(Utf8ToU(e.what()));
    return nullptr;
  }
}

// The guard matters: a second run would save FFMpegSourceFactory as its own fallback, and it would
// then call itself without end.
void FFMpegAudioSourceInit() {
  if (g_installed) return;
  g_nextFactory = AudioSourceFactory;
  g_savedConverter = AudioConverterFactory;
  AudioSourceFactory = FFMpegSourceFactory;
  AudioConverterFactory = FFMpegConverterFactory;
  g_installed = true;
}

// A hook is put back only while it still points here, so a factory installed later stays in place.
// FFMpegSourceFactory can still be called afterwards, as it tests the fallback for null.
void FFMpegAudioSourceDone() {
  if (!g_installed) return;
  if (AudioSourceFactory == FFMpegSourceFactory) AudioSourceFactory = g_nextFactory;
  if (AudioConverterFactory == FFMpegConverterFactory) AudioConverterFactory = g_savedConverter;
  g_nextFactory = nullptr;
  g_savedConverter = nullptr;
  g_installed = false;
}

}  // namespace qel
