// Turns a silhouette picture into its soft shadow: one colour, with the silhouette's alpha
// blurred and reshaped by a contour curve. Also the two path-name helpers of this unit.
//
// A producer is used by one caller at a time.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "imaging/kvImage.h"
#include "slides/DropShadow2.h"

namespace qel {

class TShadowProducer : public TRefObject {
  QEL_CLASS(TShadowProducer, TRefObject)
 public:
  explicit TShadowProducer(TShadowProgress progress = {});

  // The shadow picture, named like the silhouette picture: the mask's size, Color with the
  // blurred alpha. A silhouette without a 32-bit level 0 is an assertion failure; nil when the
  // blur's padded size is beyond what the slide host generates.
  Ref<TImage> Process(TImage* image);
  // Load a contour preset here before Process.
  TCurvesData& GetCurves() { return DropShadow->Curves; }

  Ref<TDropShadow> DropShadow;
  TShadowProgress Progress;
  uint32_t Color = 0xFF000000;  // ARGB
  double Radius = 0;

 protected:
  void Dispose() override;
};

// The last component of a path ("\" and "/" both separate); one trailing separator is ignored.
UString LastPathPart(UStringView path);
// The text before the last separator that stands before the final character, with that
// separator when keepSeparator is set; empty when there is none.
UString ParentPath(UStringView path, bool keepSeparator);

}  // namespace qel
