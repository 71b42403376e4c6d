// Tags that loaders attach to an image store to describe the picture beyond its pixels.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/kvByteString.h"

namespace qel {

// The store's bitmap is a grid of equal tiles, played as an animation one tile after another.
// Its creator fills the fields; afterwards it is only read.
class TTilesTag : public TRefObject {
  QEL_CLASS(TTilesTag, TRefObject)
 public:
  // Not attached anywhere: one reference for the caller.
  TTilesTag() = default;
  // Attached to the store's tags, which take over the one reference: the caller keeps the
  // pointer to fill the fields but does not release it. A nil store attaches nothing and leaves
  // the reference with the caller.
  template <class Store>
    requires requires(Store* s, TTilesTag* t) { s->AddTag(t); }
  explicit TTilesTag(Store* store) {
    if (store) store->AddTag(this);
  }

  int32_t TileCount = 0;
  int32_t Columns = 0, Rows = 0;
  int32_t TileWidth = 0, TileHeight = 0;  // pixels of one tile
  int32_t TotalDuration = 0;  // milliseconds of all tiles together
  int32_t TileDuration = 0;  // TotalDuration div TileCount
  TByteString Durations;  // every tile's milliseconds, in decimal, separated by commas
  int32_t LoopCount = 0;  // 0 repeats endlessly
};

}  // namespace qel
