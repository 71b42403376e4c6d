// The ICC colour transform, run by Little CMS, and the factory that makes it for any two
// profiles.
#pragma once

#include "imaging/kvColorProfile.h"

namespace qel {

class TICCColorTransform : public TColorTransform {
  QEL_CLASS(TICCColorTransform, TColorTransform)
  using TColorTransform::TColorTransform;

  // The whole bitmap in place, with the perceptual intent. A direct bitmap is transformed through
  // a system view of its rows; a profile lcms refuses, or a pixel format it is not given, leaves
  // the bitmap as it was. Thread-safe.
  void Apply(TBitmap* bitmap) override;
};

// Asks the factory installed before it first; otherwise a new TICCColorTransform. Either profile
// nil then is an assertion failure.
Ref<TColorTransform> ICCTransformFactory(TColorProfile* source, TColorProfile* dest);

void ICCColorProfileInit();
void ICCColorProfileDone();

}  // namespace qel
