// The blur behind drop shadows: a silhouette's alpha, padded by 2.5 radii on every side, reduced
// by the radius with the cubic B-spline kernel and enlarged again, so that the cost follows the
// picture's area and not the radius; the contour curve reshapes the levels on the way back up.
//
// One caller at a time.
#pragma once

#include "foundation/SysObj.h"
#include "imaging/SysBitmap.h"
#include "slides/CurvesUnit.h"
#include "slides/GeneratorSupport.h"

namespace qel {

using TShadowProgress = TGeneratorProgress;

class TDropShadow : public TRefObject {
  QEL_CLASS(TDropShadow, TRefObject)
 public:
  explicit TDropShadow(TShadowProgress progress = {}) : Progress(progress) {}

  void SetRadius(double r) { Radius = r + 1; }
  // Fills Mask from a source of 1 or 4 bytes per pixel (other sizes: assertion). Mask stays nil
  // when the padded size is beyond what the slide host generates.
  void Execute(TBitmap* source);

  Ref<TSysBitmap> Small;
  double Radius = 3;
  TCurvesData Curves;
  Ref<TSysBitmap> Mask;
  TShadowProgress Progress;

 private:
  bool RowDone();
};

// The contour's 4096-entry output table for the resampler; empty for the linear preset.
std::vector<uint8_t> ContourValueTable(TCurvesData& curves);

}  // namespace qel
