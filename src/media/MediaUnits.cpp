#include "foundation/Units.h"
#include "media/FFMpegAudioSource.h"
#include "media/FFMpegDll2.h"
#include "media/FFMpegVideoSource2.h"
#include "media/GifVideoSource.h"
#include "media/QelVideoObject.h"
#include "media/kvMpeg123AudioSource.h"
#include "media/kvMusic.h"
#include "media/kvWaveOut.h"
#include "media/mpg123decoder.h"
#include "media/winWaveOut.h"
#include "media/zuFFLoad.h"

namespace qel {

std::span<const UnitSteps> MediaUnits() {
  static const UnitSteps table[] = {
      {"zuFFLoad", FFLoadInit, FFLoadDone},
      {"FFMpegDll2", nullptr, FFMpegDll2Done},
      {"FFMpegAudioSource", FFMpegAudioSourceInit, FFMpegAudioSourceDone},
      {"mpg123decoder", Mpg123DecoderInit, Mpg123DecoderDone},
      // The MP3 factory goes in front of whatever the chain holds by then.
      {"kvMpeg123AudioSource", Mpeg123AudioSourceInit, Mpeg123AudioSourceDone},
      {"FFMpegVideoSource2", FFMpegVideoSource2Init, FFMpegVideoSource2Done},
      // In front of the video frame source: GIF names are its own.
      {"GifVideoSource", GifVideoSourceInit, GifVideoSourceDone},
      // In front of the object factory and main-picture look-ups of the slide units.
      {"QelVideoObject", QelVideoObjectInit, QelVideoObjectDone},
      {"kvWaveOut", nullptr, WaveOutDone},
      {"winWaveOut", WinWaveOutInit, WinWaveOutDone},
      {"kvMusic", MusicInit, MusicDone},
  };
  return table;
}

}  // namespace qel
