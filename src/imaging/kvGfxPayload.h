// The stream side of the packed graphics container: keeping the payload in memory and inflating
// it, with the progress of a partial-stream source carried over, so that decoding reports
// progress the way reading did.
#pragma once

#include <cstdint>

#include "foundation/kvStream.h"

namespace qel {

// The source from its position to its end as a memory copy, wrapped in a partial stream with the
// source's progress method and chunk size when the source is a partial stream. Nil when the copy
// comes up short.
Ref<TStream> CopyGfxPayload(TStream& source);
// The raw deflate data from the start of the payload, inflated into memory and wrapped in a
// partial stream over its whole length (with the payload's progress when it has one). Producing
// more than limit bytes raises EZDecompressionError, as do damaged data and a source that ends.
Ref<TStream> InflateGfxPayload(TStream& payload, int64_t limit);

}  // namespace qel
