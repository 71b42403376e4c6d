#include "media/kvMusic.h"

#include "media/kvCompositeClasses.h"

namespace qel {

Ref<TAudioSource> CreateCompositeSource(UStringView name, double startMs, int32_t sampleRate,
                                        TCompositeAudioSource::TTrackSourceFunc createTrackSource) {
  if (!IsCompositeFile(name)) return nullptr;
  auto params = MakeRef<TCompositeParams>();
  if (!params->LoadFromName(name) || startMs >= params->Duration) return nullptr;
  auto mixer = MakeRef<TCompositeAudioSource>(params->Duration, startMs, sampleRate);
  mixer->CreateTrackSource = std::move(createTrackSource);
  for (const Ref<TCompositeItem>& item : params->Items) {
    // Times are signed: an item placed before the start of the mix still plays its later part.
    TSourceItem* track = mixer->AddTrack(item->FileName, item->TimeLine, item->BeginTime, item->Duration);
    if (!track) continue;
    for (const Ref<TVolumeParams>& envelope : item->Envelopes->Params)
      if (!envelope->Points.empty()) track->AddEnvelope(envelope->ToEnvelope(1000));
  }
  return mixer;
}

}  // namespace qel
