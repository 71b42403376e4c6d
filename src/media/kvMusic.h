// Composite music descriptions turned into mixers.
#pragma once

#include <cstdint>

#include "foundation/UString.h"
#include "media/kvCompositeAudioSource.h"

namespace qel {

// A mixer at sampleRate positioned at startMs, one track per item with the item's envelopes;
// nil for a name that is not a description, a text that does not load, or a start at or past
// the mix's end. The description's main volume is not applied. An unset createTrackSource opens
// tracks with CreateSourceFromFile.
Ref<TAudioSource> CreateCompositeSource(UStringView name, double startMs, int32_t sampleRate,
                                        TCompositeAudioSource::TTrackSourceFunc createTrackSource);

}  // namespace qel
