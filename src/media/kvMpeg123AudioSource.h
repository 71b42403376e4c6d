// MP3 files as audio sources: the first factory of the source factory chain takes names ending
// in ".mp3" and hands everything else, and any MP3 it cannot open, to the factory before it.
#pragma once

#include "media/kvAudioSource.h"
#include "media/mpg123decoder.h"

namespace qel {

// Decoded blocks are handed out straight from the decoder's buffer.
class TMpg123AudioSource : public TBlockAudioSource {
  QEL_CLASS(TMpg123AudioSource, TBlockAudioSource)

 public:
  // Keeps a reference of its own to the stream.
  TMpg123AudioSource(const TAudioFormat& format, double durationMs, double startMs, Ref<TMP3Decoder> decoder,
                     TStream& stream);

  TMP3Decoder* Decoder() const { return Decoder_.get(); }

 protected:
  int32_t GetBlock(const uint8_t*& block) override;
  void Dispose() override;

 private:
  Ref<TMP3Decoder> Decoder_;
  Ref<TStream> Stream;
};

Ref<TAudioSource> CreateMp3Source(TStream& stream, const UString& name, double startMs);

// Installs CreateMp3Source in front of the factory chain, and puts the chain back.
void Mpeg123AudioSourceInit();
void Mpeg123AudioSourceDone();

}  // namespace qel
