/*
 * Turns MP3 streams into block audio sources and links that ability into the chain of source
 * factories. The factory function probes the stream with a decoder, then gives decoder and stream
 * to a source that pulls decoded blocks on demand. Init must run before the factory can be reached
 * through the chain.
 */
#include "media/kvMpeg123AudioSource.h"

#include <cmath>

#include "foundation/kvCaseFolding.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuFileUtils.h"

namespace qel {

namespace {
constexpr const char* kUnitName = "kvMpeg123AudioSource";

// The factory that was installed before this one, asked for everything this one declines.
TAudioSourceFactoryFunc g_nextFactory = nullptr;
bool g_installed = false;
}  // namespace

TMpg123AudioSource::TMpg123AudioSource(const TAudioFormat& format, double durationMs, double startMs,
                                       Ref<TMP3Decoder> decoder, TStream& stream)
    : TBlockAudioSource(format, durationMs, startMs),
      Decoder_(std::move(decoder)),
      Stream(Ref<TStream>::Share(&stream)) {}

int32_t TMpg123AudioSource::GetBlock(const uint8_t*& block) {
  QEL_ASSERT(Decoder_, "no mp3 decoder");
  if (!Decoder_->Read()) return -1;
  block = Decoder_->Buffer();
  return static_cast<int32_t>(Decoder_->Done());
}

void TMpg123AudioSource::Dispose() {
  // The decoder goes before the stream it was opened on.
  Decoder_.reset();
  Stream.reset();
  inherited::Dispose();
}

Ref<TAudioSource> CreateMp3Source(TStream& stream, const UString& name, double startMs) {
  if (SameTextFolded(ExtractFileExtension(name), u".mp3")) {
    const int64_t start = stream.GetPosition();
    auto decoder = MakeRef<TMP3Decoder>();
    // A duration of zero counts as a failed open, so the next factory gets its turn.
    if (decoder->Open(stream, name) && decoder->DurationMs() > 0) {
      // The seek takes whole milliseconds, 1500.4 becoming 1500, while the source keeps the
      // unrounded start.
      decoder->SeekMs(std::nearbyint(startMs));
      TAudioFormat format;
      format.SampleRate = decoder->Rate();
      QEL_ASSERT(decoder->Channels() == 1 || decoder->Channels() == 2, "not supported mp3 format");
      QEL_ASSERT(decoder->BytesPerSample() == 2, "not supported mp3 format");
      SetChannelPair(format, decoder->Channels() == 1 ? kChannelMaskMono : kChannelMaskStereo);
      format.BitsPerSample = 16;
      format.SampleKind = kSampleSigned;
      const double durationMs = decoder->DurationMs();
      return MakeRef<TMpg123AudioSource>(format, durationMs, startMs, std::move(decoder), stream);
    }
    // Closed before the rewind, so that closing cannot move the position afterwards.
    decoder->Close();
    // The next reader starts where this one did.
    stream.SetPosition(start);
  }
  return g_nextFactory ? g_nextFactory(stream, name, startMs) : nullptr;
}

void Mpeg123AudioSourceInit() {
  // A second pass would save CreateMp3Source as its own successor, and a declined name would then
  // recurse without end.
  if (g_installed) return;
  g_nextFactory = AudioSourceFactory;
  AudioSourceFactory = CreateMp3Source;
  g_installed = true;
}

void Mpeg123AudioSourceDone() {
  if (!g_installed) return;
  if (AudioSourceFactory == CreateMp3Source) AudioSourceFactory = g_nextFactory;
  g_nextFactory = nullptr;
  g_installed = false;
}

}  // namespace qel
