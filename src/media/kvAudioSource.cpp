/*
 * Delivers sound as PCM bytes through a chain of sources, each pulling from the one it wraps. A
 * caller uses ReadData, which calls Read; block sources serve Read from blocks that GetBlock
 * supplies, either from a WAV stream or by converting what ReadFully collects from an inner
 * source. Byte positions and sizes are derived from milliseconds and the format, in whole frames.
 * The creating functions ask an installed factory first and fall back on the WAV reader and the
 * converters here; null means that nothing could handle the sound or the conversion.
 */
#include "media/kvAudioSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "foundation/kvBitUtils.h"
#include "foundation/zuExceptions.h"

namespace qel {

namespace {
constexpr const char* kUnitName = "kvAudioSource";

// Beyond these a WAV header describes no sound anyone recorded, and the one-second read buffer
// and the rate arithmetic would be meaningless.
constexpr uint32_t kMaxWavSampleRate = 1'000'000;
constexpr int32_t kMaxWavBitsPerSample = 32;

// A double frame count to a 64-bit integer without leaving the range of either.
int64_t ClampToInt64(double v) {
  constexpr double kLimit = 4.0e18;
  // NaN has to be caught first: clamp would hand it through, and casting it to an integer is
  // undefined. The limit stays below 2^63, about 9.22e18, so the cast below always fits.
  if (!(v == v)) return 0;
  return static_cast<int64_t>(std::clamp(v, -kLimit, kLimit));
}
}  // namespace

// Bits are summed over the channels and then rounded up to whole bytes: 2 channels of 16 bits give
// 39 / 8 = 4, one channel of 12 bits gives 19 / 8 = 2.
int32_t BytesPerFrame(const TAudioFormat& format) { return (format.Channels * format.BitsPerSample + 7) / 8; }

// The channel count is not compared; SetChannelPair derives it from the mask, so formats set
// through it cannot differ in count alone.
bool SameAudioFormat(const TAudioFormat& a, const TAudioFormat& b) {
  return a.SampleRate == b.SampleRate && a.BitsPerSample == b.BitsPerSample && a.SampleKind == b.SampleKind &&
         a.ChannelMask == b.ChannelMask;
}

void SetChannelPair(TAudioFormat& format, uint32_t mask) {
  format.Channels = CountBits(mask & 0xFFFFFFu);
  format.ChannelMask = mask;
}

// Rounding to whole frames comes before the multiplication, so the offset never falls inside a
// frame: 10.01 ms at 44100 Hz is 441.441, hence 441 frames, or 1764 bytes at 4 bytes a frame.
int64_t MsToBytes(const TAudioFormat& format, double ms) {
  return ClampToInt64(std::nearbyint(static_cast<double>(format.SampleRate) * ms / 1000.0)) * BytesPerFrame(format);
}

// An incomplete frame at the end does not count: 1766 bytes at 4 bytes a frame are 441 frames,
// which is 10 ms at 44100 Hz. A format without a frame size or rate gives 0 instead of a division
// by zero.
double BytesToMs(const TAudioFormat& format, int64_t bytes) {
  const int32_t frameBytes = BytesPerFrame(format);
  if (frameBytes <= 0 || format.SampleRate <= 0) return 0;
  return static_cast<double>((bytes / frameBytes) * 1000) / format.SampleRate;
}

// Moves the sign to a and divides both by their greatest common divisor: 48000 / 44100 becomes 160
// / 147. For 0 / 0 the divisor is 0, and the test for more than 1 keeps it from being used.
void ReduceRatio(int64_t& a, int64_t& b) {
  if (b < 0) {
    a = -a;
    b = -b;
  }
  if (b == 1) return;
  const int64_t g = std::gcd(a, b);
  if (g > 1) {
    a /= g;
    b /= g;
  }
}

// ---- TAudioSource ----

TAudioSource::TAudioSource(const TAudioFormat& format, double durationMs, double startMs)
    : Format_(format), DurationMs_(durationMs), BytesPerFrame_(qel::BytesPerFrame(format)) {
  Position_ = MsToBytes(startMs);
  Size_ = MsToBytes(durationMs);
}

// Position_ advances here and not in Read, so an override of Read must leave it as it found it or
// bytes would be counted twice.
int32_t TAudioSource::ReadData(std::span<uint8_t> buffer) {
  const int32_t n = Read(buffer);
  if (n > 0) Position_ += n;
  return n;
}

// ---- TBlockAudioSource ----

int32_t TBlockAudioSource::Read(std::span<uint8_t> buffer) {
  // What a call does not use of a block stays in blockPtr_ and blockLeft_ for the next call, so
  // the memory GetBlock hands out must stay valid until GetBlock is called again.
  const int64_t saved = Position_;
  const int32_t count = static_cast<int32_t>(std::min<size_t>(buffer.size(), INT32_MAX));
  int32_t copied = 0;
  while (copied < count) {
    if (blockLeft_ > 0) {
      const int32_t n = std::min(blockLeft_, count - copied);
      std::memcpy(buffer.data() + copied, blockPtr_, static_cast<size_t>(n));
      blockPtr_ += n;
      blockLeft_ -= n;
      copied += n;
      continue;
    }
    // GetBlock sees the position at which its block will begin; the old value comes back after the
    // loop because ReadData adds the whole count itself.
    Position_ = saved + copied;
    const uint8_t* block = nullptr;
    const int32_t length = GetBlock(block);
    if (length <= 0 || !block) break;
    blockPtr_ = block;
    blockLeft_ = length;
  }
  Position_ = saved;
  return copied;
}

// ---- WAV ----

namespace {
// On a match the stream stands right behind the four tag bytes, where the chunk's size follows;
// ReadWavHeader reads on from there.
bool TagAt(TStream& stream, int64_t position, const char (&tag)[5]) {
  uint8_t bytes[4];
  stream.SetPosition(position);
  if (stream.Read(bytes, 4) != 4) return false;
  return std::memcmp(bytes, tag, 4) == 0;
}
}  // namespace

// Answers the header's format tag, or 0 with the stream back at its start; info is written only on
// success. The format chunk is expected first, so its fields are read at fixed offsets from the
// start.
int32_t ReadWavHeader(TStream& stream, TWavInfo& info) {
  const int64_t start = stream.GetPosition();
  try {
    const int64_t size = stream.GetSize();
    if (size > start + 36 && TagAt(stream, start, "RIFF")) {
      stream.SetPosition(start + 16);
      // Chunk sizes are unsigned: a "negative" one would walk backwards for ever.
      const uint32_t fmtSize = stream.ReadUInt32();
      const int32_t tag = stream.ReadWord();
      const int32_t channels = stream.ReadWord();
      const uint32_t rate = stream.ReadUInt32();
      stream.SetPosition(start + 34);
      const int32_t bits = stream.ReadWord();
      TWavInfo found;
      if ((channels == 1 || channels == 2) && rate >= 1 && rate <= kMaxWavSampleRate && bits >= 1 &&
          bits <= kMaxWavBitsPerSample) {
        SetChannelPair(found.Format, channels == 1 ? kChannelMaskMono : kChannelMaskStereo);
        found.Format.SampleRate = static_cast<int32_t>(rate);
        found.Format.BitsPerSample = bits;
        found.Format.SampleKind = bits == 8 ? 0 : kSampleSigned;
        // The chunk walk begins behind the format chunk, whose size varies: a size of 16 leads to
        // offset 36, one of 18 to offset 38.
        int64_t pos = start + 20 + fmtSize;
        while (pos + 4 < size) {
          const bool isData = TagAt(stream, pos, "data");
          const uint32_t chunkSize = stream.ReadUInt32();
          if (isData) {
            found.DataOffset = pos + 8;
            found.DataSize = chunkSize;
            // A data chunk that claims to reach past the end of the stream makes the whole header
            // count as unusable.
            if (found.DataOffset + found.DataSize > size) break;
            info = found;
            return tag;
          }
          // Widening to 64 bits before adding keeps a chunk size near 4 GB from wrapping, so pos
          // grows by at least 8 each round and the loop ends.
          pos += 8 + static_cast<int64_t>(chunkSize);
        }
      }
    }
  } catch (const EStreamError&) {
    // A chunk header cut off by the end of the stream: no WAV file.
  }
  stream.SetPosition(start);
  return 0;
}

TWavAudioSource::TWavAudioSource(TStream& stream, const TWavInfo& info, double startMs)
    : TBlockAudioSource(info.Format, qel::BytesToMs(info.Format, info.DataSize), startMs),
      stream_(Ref<TStream>::Share(&stream)),
      dataEnd_(info.DataOffset + info.DataSize) {
  // A start before the sound or past its end must not read the header or what follows the data.
  stream.SetPosition(info.DataOffset + std::clamp<int64_t>(MsToBytes(startMs), 0, info.DataSize));
  // The buffer holds one second of sound, which is also the largest block: 176400 bytes for 16-bit
  // stereo at 44100 Hz.
  buffer_.resize(static_cast<size_t>(BytesPerFrame_) * static_cast<size_t>(Format_.SampleRate));
}

// The stream's own position is the read cursor, so nothing else may move the stream while this
// source is in use. Past the end of the data the clamp gives 0, which ends the sound.
int32_t TWavAudioSource::GetBlock(const uint8_t*& block) {
  const int64_t left = dataEnd_ - stream_->GetPosition();
  const int32_t want = static_cast<int32_t>(std::clamp<int64_t>(left, 0, static_cast<int64_t>(buffer_.size())));
  if (want <= 0) return 0;
  block = buffer_.data();
  return stream_->Read(buffer_, want);
}

void TWavAudioSource::Dispose() {
  stream_.reset();
  inherited::Dispose();
}

// ---- converters ----

int32_t ReadFully(TAudioSource& source, std::span<uint8_t> buffer) {
  // A source may deliver less than asked without being at its end, so only a result of 0 or less
  // stops the loop. The converters can therefore take a short total as the end.
  size_t got = 0;
  while (got < buffer.size()) {
    const int32_t n = source.ReadData(buffer.subspan(got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<int32_t>(got);
}

namespace {
TAudioFormat StereoOf(TAudioFormat format) {
  SetChannelPair(format, kChannelMaskStereo);
  return format;
}

TAudioFormat WithRate(TAudioFormat format, int32_t rate) {
  format.SampleRate = rate;
  return format;
}
}  // namespace

TMono2StereoResampler::TMono2StereoResampler(Ref<TAudioSource> inner)
    : TBlockAudioSource(StereoOf(inner->Format()), inner->DurationMs(), inner->PositionMs()) {
  QEL_ASSERT(inner->Format().Channels == 1, "mono source expected");
  innerFrameBytes_ = inner->BytesPerFrame();
  input_.resize(static_cast<size_t>(kFramesPerBlock) * innerFrameBytes_);
  output_.resize(input_.size() * 2);
  // The move comes last because the lines above still read through inner.
  inner_ = std::move(inner);
}

int32_t TMono2StereoResampler::GetBlock(const uint8_t*& block) {
  const int32_t got = ReadFully(*inner_, input_);
  // Bytes of an incomplete last frame are dropped.
  const int32_t frames = innerFrameBytes_ > 0 ? got / innerFrameBytes_ : 0;
  if (frames <= 0) return 0;
  const size_t fb = static_cast<size_t>(innerFrameBytes_);
  if (fb == 2) {
    // The device case: 16-bit mono to 16-bit stereo, one 32-bit frame per input sample.
    const uint8_t* in = input_.data();
    uint8_t* out = output_.data();
    for (int32_t i = 0; i < frames; ++i, in += 2, out += 4) {
      out[0] = out[2] = in[0];
      out[1] = out[3] = in[1];
    }
  } else {
    for (int32_t i = 0; i < frames; ++i) {
      // Frame i goes to places 2i and 2i + 1: with 3-byte frames, input bytes 3 to 5 land at 6 to
      // 8 and again at 9 to 11.
      std::memcpy(&output_[2 * i * fb], &input_[i * fb], fb);
      std::memcpy(&output_[(2 * i + 1) * fb], &input_[i * fb], fb);
    }
  }
  block = output_.data();
  return 2 * frames * innerFrameBytes_;
}

void TMono2StereoResampler::Dispose() {
  inner_.reset();
  inherited::Dispose();
}

TAudioResampler::TAudioResampler(Ref<TAudioSource> inner, int32_t newRate)
    : TBlockAudioSource(WithRate(inner->Format(), newRate), inner->DurationMs(), inner->PositionMs()) {
  QEL_ASSERT(inner->Format().BitsPerSample == 16, "16-bit source expected");
  // num_ / den_ is the number of input frames per output frame, so 48000 to 44100 Hz gives 160 /
  // 147.
  num_ = inner->Format().SampleRate;
  den_ = newRate;
  ReduceRatio(num_, den_);
  QEL_ASSERT(num_ > 0 && den_ > 0, "sample rates must be positive");
  // Whole periods of the two rates per block, at least 1024 output frames.
  const int64_t k = 1023 / den_ + 1;
  inFrames_ = static_cast<int32_t>(k * num_);
  outFrames_ = static_cast<int32_t>(k * den_);
  channels_ = inner->Format().Channels;
  // The extra frame is the look-ahead: the last output frames of a block may lie between its last
  // input frame and the first of the next.
  input_.resize(static_cast<size_t>(inFrames_ + 1) * channels_);
  output_.resize(static_cast<size_t>(outFrames_) * channels_);
  inner_ = std::move(inner);
}

int32_t TAudioResampler::GetBlock(const uint8_t*& block) {
  const int32_t ch = channels_;
  const size_t frameBytes = static_cast<size_t>(ch) * 2;
  // Frames at the front of input_ that are valid: the carried look-ahead frame, then new ones.
  int32_t have = 0;
  if (primed_) {
    // The last block found no real frame behind it, so all input has been used up.
    if (!carriedValid_) return 0;
    std::memmove(input_.data(), input_.data() + static_cast<size_t>(inFrames_) * ch, frameBytes);
    have = 1;
  }
  if (!innerEnded_) {
    // The first block has no carried frame and reads one more: 1121 frames, then 1120 each time in
    // the example above.
    const int32_t want = primed_ ? inFrames_ : inFrames_ + 1;
    auto bytes = std::span<uint8_t>(reinterpret_cast<uint8_t*>(input_.data() + static_cast<size_t>(have) * ch),
                                    static_cast<size_t>(want) * frameBytes);
    const int32_t got = ReadFully(*inner_, bytes);
    if (static_cast<size_t>(got) < bytes.size()) innerEnded_ = true;
    have += got / static_cast<int32_t>(frameBytes);
  }
  primed_ = true;
  carriedValid_ = have > inFrames_;
  if (have <= 0) return 0;
  // Past the end the look-ahead is silence: the last frame leads to zero over one step.
  std::fill(input_.begin() + static_cast<ptrdiff_t>(have) * ch, input_.end(), int16_t(0));
  const int32_t blockIn = std::min(have, inFrames_);
  // A short last block gives the output frames that lie before its end, rounded up: 100 input
  // frames at 160 / 147 make (14700 + 159) / 160 = 92.
  const int32_t outCount = blockIn == inFrames_
                               ? outFrames_
                               : static_cast<int32_t>((static_cast<int64_t>(blockIn) * den_ + num_ - 1) / num_);

  // Output frame i lies at input frame i × num / den of the block: whole part idx, remainder
  // frac, both advanced by exact integer steps so nothing drifts.
  const int64_t stepIdx = num_ / den_, stepFrac = num_ % den_;
  const double toWeight = 32768.0 / static_cast<double>(den_);
  const int16_t* in = input_.data();
  int16_t* out = output_.data();
  int64_t idx = 0, frac = 0;
  for (int32_t i = 0; i < outCount; ++i) {
    const int16_t* s0 = in + idx * ch;
    if (frac == 0) {
      for (int32_t c = 0; c < ch; ++c) out[c] = s0[c];
    } else {
      // 15-bit weights keep weight × difference inside 32 bits.
      const int32_t w = static_cast<int32_t>(static_cast<double>(frac) * toWeight);
      const int16_t* s1 = s0 + ch;
      // Adding 16384, half of 32768, rounds to nearest. With frac 13 of 147 the weight is 2897, so
      // between 100 and 200 the result is 100 + (306084 >> 15) = 109.
      for (int32_t c = 0; c < ch; ++c) out[c] = static_cast<int16_t>(s0[c] + ((w * (s1[c] - s0[c]) + 16384) >> 15));
    }
    out += ch;
    idx += stepIdx;
    frac += stepFrac;
    // Both frac and stepFrac are below den_, so their sum is below twice that and one subtraction
    // is enough.
    if (frac >= den_) {
      frac -= den_;
      ++idx;
    }
  }
  block = reinterpret_cast<const uint8_t*>(output_.data());
  return static_cast<int32_t>(static_cast<size_t>(outCount) * frameBytes);
}

void TAudioResampler::Dispose() {
  inner_.reset();
  inherited::Dispose();
}

// ---- factories ----

TAudioSourceFactoryFunc AudioSourceFactory = nullptr;
TAudioConverterFactoryFunc AudioConverterFactory = nullptr;

Ref<TAudioSource> CreateSourceFromStream(TStream& stream, const UString& name, double startMs) {
  if (AudioSourceFactory)
    if (Ref<TAudioSource> source = AudioSourceFactory(stream, name, startMs)) return source;
  TWavInfo info;
  // Only format tag 1, plain PCM, is played from here; a valid header with another tag gives null.
  if (ReadWavHeader(stream, info) == 1) return MakeRef<TWavAudioSource>(stream, info, startMs);
  return nullptr;
}

Ref<TAudioSource> CreateSourceFromStream(Ref<TStream> stream, const UString& name, double startMs) {
  if (!stream) return nullptr;
  return CreateSourceFromStream(*stream, name, startMs);
}

Ref<TAudioSource> CreateSourceFromFile(const UString& name, double startMs) {
  return CreateSourceFromStream(ReadFile(name), name, startMs);
}

Ref<TAudioSource> ConvertSource(Ref<TAudioSource> source, const TAudioFormat& target) {
  if (!source) return nullptr;
  const TAudioFormat& format = source->Format();
  if (format.Channels == 1 && target.Channels == 2) {
    // Mono to stereo is done last: the recursion first brings the sound to the target's rate and
    // sample size in mono, so that work handles half the data. The mono target keeps the inner
    // call out of this branch. The format is a reference into the source, so it is read before the
    // source is moved on.
    TAudioFormat mono = target;
    mono.Channels = format.Channels;
    mono.ChannelMask = format.ChannelMask;
    Ref<TAudioSource> converted = ConvertSource(std::move(source), mono);
    if (!converted) return nullptr;
    return MakeRef<TMono2StereoResampler>(std::move(converted));
  }
  if (SameAudioFormat(format, target)) return source;
  // The converter factory gets a reference while the source stays owned here, so the resampler
  // below can still take it if the factory declines.
  if (AudioConverterFactory)
    if (Ref<TAudioSource> converted = AudioConverterFactory(*source, target)) return converted;
  // The resampler changes nothing but the rate, hence the demand for equal channel counts and 16
  // bits on both sides.
  if (format.Channels == target.Channels && format.BitsPerSample == 16 && target.BitsPerSample == 16 &&
      format.SampleRate > 0 && target.SampleRate > 0)
    return MakeRef<TAudioResampler>(std::move(source), target.SampleRate);
  return nullptr;
}

}  // namespace qel
