// Every sound FFmpeg can decode as an audio source, and every format conversion the built-in
// converters cannot do through FFmpeg's resampler. The unit's start step puts the FFmpeg source
// into the factory chain and the FFmpeg converter into the converter hook; without the libraries
// both decline.
//
// Sources are not locked: created by one thread, read by one thread at a time.
#pragma once

#include <cstdint>

#include "media/FFMpegDll2.h"
#include "media/kvAudioSource.h"

struct SwrContext;

namespace qel {

// FFmpeg's sample format number for bits and kind flags (the planar flag included); -1 for none.
int32_t FFSampleFormat(int32_t bits, uint8_t kind);
// Bits and kind flags of an FFmpeg sample format; (0, 0) for one without a counterpart.
struct TSampleBitsKind {
  int32_t Bits = 0;
  uint8_t Kind = 0;
};
TSampleBitsKind SampleBitsKind(int32_t sampleFormat);
// Speaker mask bits 0-17 are FFmpeg's layout bits; mask bits 18-24 are layout bits 29-35.
uint64_t FFChannelLayout(uint32_t channelMask);
// Back to a speaker mask; channels = the layout bits that have a mask bit.
uint32_t ChannelMaskOfLayout(uint64_t layout, int32_t* channels = nullptr);

// Decoded blocks are handed out straight from the decoder.
class TFFMpegAudioSource : public TBlockAudioSource {
  QEL_CLASS(TFFMpegAudioSource, TBlockAudioSource)

 public:
  // Keeps a reference of its own to the stream, which the decoder reads.
  TFFMpegAudioSource(Ref<TFFMpegAudio> decoder, TStream& stream, double startMs);

  TFFMpegAudio* Decoder() const { return Decoder_.get(); }

 protected:
  int32_t GetBlock(const uint8_t*& block) override;
  void Dispose() override;

 private:
  Ref<TFFMpegAudio> Decoder_;
  Ref<TStream> Stream;
};

// Another source converted through swresample in whole blocks of the two rates' ratio.
class TFFMpegAudioConverter : public TBlockAudioSource {
  QEL_CLASS(TFFMpegAudioConverter, TBlockAudioSource)

 public:
  // Raises an assertion when the resampler cannot be made for the two formats.
  TFFMpegAudioConverter(Ref<TAudioSource> inner, const TAudioFormat& target);

  // The reduced ratio of the inner rate to the target rate, and the block sizes in bytes.
  int64_t Num = 0, Den = 0;
  int32_t InBytes = 0, OutBytes = 0;

 protected:
  int32_t GetBlock(const uint8_t*& block) override;
  void Dispose() override;

 private:
  void Open(const TAudioFormat& target);
  void FreeResources();

  Ref<TAudioSource> Inner;
  uint8_t* InBuffer = nullptr;
  uint8_t* OutBuffer = nullptr;
  SwrContext* Resampler = nullptr;
  int32_t inFrameBytes_ = 0;
};

// Nil when the libraries are not there, the stream is not a sound FFmpeg decodes, or startMs is
// at or past its end; the stream's position is then put back for the next reader.
Ref<TAudioSource> CreateFFMpegSource(TStream& stream, const UString& name, double startMs);
// CreateFFMpegSource, else the factory that was installed before.
Ref<TAudioSource> FFMpegSourceFactory(TStream& stream, const UString& name, double startMs);
// Nil when either format is planar, the libraries are not there or no resampler can be made.
Ref<TAudioSource> FFMpegConverterFactory(TAudioSource& source, const TAudioFormat& target);

void FFMpegAudioSourceInit();
void FFMpegAudioSourceDone();

}  // namespace qel
