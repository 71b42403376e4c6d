// Audio sources: the PCM format record, the source base classes every sound is read through, the
// WAV reader, the two built-in converters (mono to stereo, linear sample-rate conversion), the
// conversion chain to a target format and the factory chain that turns a stream or a file name
// into a source.
//
// Sources are not locked: one is created on the thread that asks for it and afterwards read by
// one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvStream.h"

namespace qel {

// SampleKind flags; no flag at all means unsigned integer samples, interleaved.
constexpr uint8_t kSampleSigned = 1;
constexpr uint8_t kSampleFloat = 2;
constexpr uint8_t kSamplePlanar = 4;

// Speaker masks of the two channel pairs used throughout.
constexpr uint32_t kChannelMaskStereo = 3;  // front left + front right
constexpr uint32_t kChannelMaskMono = 4;    // front centre

struct TAudioFormat {
  int32_t SampleRate = 0;
  int32_t BitsPerSample = 0;
  uint8_t SampleKind = 0;
  int32_t Channels = 0;
  uint32_t ChannelMask = 0;
};

// What every sound ends as on the way to the speakers: 44,100 Hz, 16-bit signed stereo.
constexpr TAudioFormat kDeviceAudioFormat{44100, 16, kSampleSigned, 2, kChannelMaskStereo};

// (Channels × BitsPerSample + 7) div 8.
int32_t BytesPerFrame(const TAudioFormat& format);
// Rate, bits, kind and mask; the channel count is not compared.
bool SameAudioFormat(const TAudioFormat& a, const TAudioFormat& b);
// Channels = the set bits among bits 0 to 23 of the mask, ChannelMask = the mask.
void SetChannelPair(TAudioFormat& format, uint32_t mask);
// round(SampleRate × ms / 1000) whole frames, ties to even, in bytes.
int64_t MsToBytes(const TAudioFormat& format, double ms);
// Whole frames only: a partial frame is dropped before the multiplication.
double BytesToMs(const TAudioFormat& format, int64_t bytes);

// Divides both by their greatest common divisor (unless b is 1); a negative b negates both.
void ReduceRatio(int64_t& a, int64_t& b);

class TAudioSource;
// Reads until the buffer is full or the source ends; the bytes that came.
int32_t ReadFully(TAudioSource& source, std::span<uint8_t> buffer);

class TAudioSource : public TRefObject {
  QEL_CLASS(TAudioSource, TRefObject)

 public:
  TAudioSource(const TAudioFormat& format, double durationMs, double startMs);

  // Copies up to buffer.size() bytes and answers how many; 0 or less means the sound has ended.
  // Does not move Position.
  virtual int32_t Read(std::span<uint8_t> buffer) = 0;
  // Read, then a positive result advances Position. Consumers read through this.
  int32_t ReadData(std::span<uint8_t> buffer);

  const TAudioFormat& Format() const { return Format_; }
  double DurationMs() const { return DurationMs_; }
  int32_t BytesPerFrame() const { return BytesPerFrame_; }
  // Byte position of the next delivered byte, counted from the beginning of the sound.
  int64_t Position() const { return Position_; }
  // The whole sound in bytes.
  int64_t Size() const { return Size_; }
  double PositionMs() const { return BytesToMs(Position_); }

  int64_t MsToBytes(double ms) const { return qel::MsToBytes(Format_, ms); }
  double BytesToMs(int64_t bytes) const { return qel::BytesToMs(Format_, bytes); }

 protected:
  TAudioFormat Format_;
  double DurationMs_ = 0;
  int32_t BytesPerFrame_ = 0;
  int64_t Position_ = 0;
  int64_t Size_ = 0;
};

// A source that produces its sound a block at a time; Read hands the blocks out piecewise.
class TBlockAudioSource : public TAudioSource {
  QEL_CLASS(TBlockAudioSource, TAudioSource)

 public:
  using TAudioSource::TAudioSource;

  int32_t Read(std::span<uint8_t> buffer) override;

 protected:
  // The next block and its length in bytes (0 or less at the end). The block stays valid until
  // the next call. While it runs, Position holds the position of the block's first byte.
  virtual int32_t GetBlock(const uint8_t*& block) = 0;

 private:
  const uint8_t* blockPtr_ = nullptr;
  int32_t blockLeft_ = 0;
};

struct TWavInfo {
  TAudioFormat Format;
  int64_t DataOffset = 0;  // stream position of the first sample byte
  int64_t DataSize = 0;    // bytes of the data chunk
};

// The WAVE format tag (1 for PCM) of the RIFF file at the stream's position, or 0 with the stream
// position put back. Only mono and stereo are taken, and only a data chunk that lies wholly inside
// the stream.
int32_t ReadWavHeader(TStream& stream, TWavInfo& info);

// PCM samples of a WAV file's data chunk, and nothing after it.
class TWavAudioSource : public TBlockAudioSource {
  QEL_CLASS(TWavAudioSource, TBlockAudioSource)

 public:
  // Keeps a reference of its own to the stream.
  TWavAudioSource(TStream& stream, const TWavInfo& info, double startMs);

 protected:
  int32_t GetBlock(const uint8_t*& block) override;
  void Dispose() override;

 private:
  Ref<TStream> stream_;
  int64_t dataEnd_ = 0;
  std::vector<uint8_t> buffer_;  // one second
};

// Each mono frame twice in a row: left = right.
class TMono2StereoResampler : public TBlockAudioSource {
  QEL_CLASS(TMono2StereoResampler, TBlockAudioSource)

 public:
  static constexpr int32_t kFramesPerBlock = 4096;
  // The inner source must be mono (assertion).
  explicit TMono2StereoResampler(Ref<TAudioSource> inner);

 protected:
  int32_t GetBlock(const uint8_t*& block) override;
  void Dispose() override;

 private:
  Ref<TAudioSource> inner_;
  int32_t innerFrameBytes_ = 0;
  std::vector<uint8_t> input_;
  std::vector<uint8_t> output_;
};

// Linear interpolation between neighbouring 16-bit frames. The phase runs on across blocks, so
// the output rate is exactly the ratio of the two rates everywhere.
class TAudioResampler : public TBlockAudioSource {
  QEL_CLASS(TAudioResampler, TBlockAudioSource)

 public:
  // Both rates must be positive (assertion); the inner source must have 16-bit samples.
  TAudioResampler(Ref<TAudioSource> inner, int32_t newRate);

  int32_t InputFramesPerBlock() const { return inFrames_; }
  int32_t OutputFramesPerBlock() const { return outFrames_; }

 protected:
  int32_t GetBlock(const uint8_t*& block) override;
  void Dispose() override;

 private:
  Ref<TAudioSource> inner_;
  int64_t num_ = 1, den_ = 1;
  int32_t inFrames_ = 0, outFrames_ = 0;
  int32_t channels_ = 0;
  // Input frames of the block, then one frame looked ahead (the next block's first).
  std::vector<int16_t> input_;
  std::vector<int16_t> output_;
  bool primed_ = false;
  // input_ ends with a real frame of the source, still to be output.
  bool carriedValid_ = false;
  bool innerEnded_ = false;
};

// ---- the factory chain ----

// Each factory borrows the stream; a source that keeps it takes a reference of its own. Nil
// when the factory declines.
using TAudioSourceFactoryFunc = Ref<TAudioSource> (*)(TStream& stream, const UString& name, double startMs);
// Borrows the source; a converter that wraps it takes a reference of its own. Nil to decline.
using TAudioConverterFactoryFunc = Ref<TAudioSource> (*)(TAudioSource& source, const TAudioFormat& target);

// Set by unit start steps only (and by tests through a guard that restores them).
extern TAudioSourceFactoryFunc AudioSourceFactory;
extern TAudioConverterFactoryFunc AudioConverterFactory;

// The factory chain, then the WAV reader (PCM only). Nil for a nil stream or when nothing
// takes it; the stream reference handed in is let go then.
Ref<TAudioSource> CreateSourceFromStream(Ref<TStream> stream, const UString& name, double startMs);
Ref<TAudioSource> CreateSourceFromStream(TStream& stream, const UString& name, double startMs);
// Through the ReadFile hook; nil when the file does not open.
Ref<TAudioSource> CreateSourceFromFile(const UString& name, double startMs);

// The source brought to the target format: itself when it already matches, otherwise wrapped in
// converters. Nil (and the source let go) when no conversion applies.
Ref<TAudioSource> ConvertSource(Ref<TAudioSource> source, const TAudioFormat& target);

}  // namespace qel
