// Masked views, motion blur and layers of the drawing manager (T3DDrawer::DrawView, the motion-blur
// bracket and the layer calls, declared with the drawer in DrawManager3D3.h), and the sampling plan
// a slide follows to blur its motion.
#pragma once

#include <cstdint>
#include <vector>

namespace qel {

// One rendering of a motion-blurred slide: drawn at Offset into the shutter, then accumulated
// with (A, B).
struct TMotionBlurStep {
  double Offset;
  double A, B;
};

// The renderings for `samples` samples over a shutter of `shutter` at exposure `exposure`: every
// rendering adds itself scaled by 1 / exposure and the last scales the sum by exposure / samples,
// so N identical renderings accumulate to that rendering. Empty below 2 samples, for a shutter
// that is not positive, and for an exposure that is not positive (nothing to blur then).
std::vector<TMotionBlurStep> MotionBlurSchedule(int32_t samples, double shutter, double exposure);

}  // namespace qel
