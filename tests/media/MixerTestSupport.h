// A mixer whose tracks come from sounds held in memory by name, recording every open.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "media/AudioTestSupport.h"
#include "media/kvCompositeAudioSource.h"

namespace qeltest {

class MemoryTracks {
 public:
  // 44,100 Hz stereo sounds by name.
  std::map<qel::UString, std::vector<int16_t>> Files;
  // (name, start ms) of every open asked for.
  std::vector<std::pair<qel::UString, double>> Opened;

  qel::TCompositeAudioSource::TTrackSourceFunc Opener() {
    return [this](const qel::UString& name, double startMs) -> qel::Ref<qel::TAudioSource> {
      Opened.emplace_back(name, startMs);
      auto it = Files.find(name);
      if (it == Files.end()) return nullptr;
      return qel::MakeRef<TPcmTestSource>(qel::kDeviceAudioFormat, it->second, startMs);
    };
  }

  qel::Ref<qel::TCompositeAudioSource> NewMixer(double durationMs, double startMs) {
    auto mixer = qel::MakeRef<qel::TCompositeAudioSource>(durationMs, startMs, 44100);
    mixer->CreateTrackSource = Opener();
    return mixer;
  }
};

// The left channel of the next ms of a source.
inline std::vector<int16_t> LeftOf(qel::TAudioSource& source, double ms) {
  return Channel(ReadSamples(source, qel::MsToBytes(source.Format(), ms), 17640), 2, 0);
}

// Frame index of a time at 44,100 Hz.
inline size_t Frame(double ms) { return static_cast<size_t>(ms * 44.1); }

}  // namespace qeltest
