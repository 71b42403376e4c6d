// The affine drawer that samples its source bilinearly in 16.16 fixed point, from "R8G8B8" or
// "A8R8G8B8" sources; a source with alpha is blended over the target by its alpha.
//
// A drawer belongs to one thread at a time.
#pragma once

#include "imaging/SysAffineDrawer.h"

namespace qel {

class TBilinearDrawer : public TImageDrawer {
  QEL_CLASS(TBilinearDrawer, TImageDrawer)
  using TImageDrawer::TImageDrawer;

  // False for no source or one without pixels.
  bool Prepare() override;

 private:
  void DrawEdgeCells24(const TMarker& cell, const TBitmapParams& target);
  void DrawCells24(const TMarker& cell, const TBitmapParams& target);
  void DrawEdgeCells32(const TMarker& cell, const TBitmapParams& target);
  void DrawCells32(const TMarker& cell, const TBitmapParams& target);
};

}  // namespace qel
