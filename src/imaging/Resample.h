// Scaling of single-channel 8-bit bitmaps (alpha masks) with a reconstruction filter, in two
// separable passes through a 16-bit intermediate, and the table of named filters.
//
// No shared state: calls on different bitmaps may run on any threads at once.
#pragma once

#include <cstdint>
#include <span>

#include "foundation/kvEventUtils.h"
#include "foundation/UString.h"
#include "imaging/kvBitmap.h"

namespace qel {

// The weight of a sample at distance x; zero at and beyond the filter's support.
using TFilterProc = float (*)(float x);

float BoxFilter(float x);
float TriangleFilter(float x);
float HermiteFilter(float x);
float BellFilter(float x);
float BSplineFilter(float x);
float Lanczos3Filter(float x);
float MitchellFilter(float x);

struct TFilterEntry {
  UStringView Name;
  TFilterProc Filter;
  float Support;
};

// "Box", "Triangle", "Hermite", "Bell", "B-Spline", "Lanczos3", "Mitchell", in this order.
std::span<const TFilterEntry> FilterTable();

// Told after every weight list and every line of each pass; setting stop ends the whole call,
// leaving the target partly written.
using TResampleProgress = TEventMethod<void(intptr_t userValue, bool& stop)>;

// The output table, when given, maps the 16-bit result (as an index 0 .. 4095) to the byte.
constexpr size_t kResampleTableSize = 4096;
// Above this many taps per weight list the scale does not fit any bitmap; it is refused.
constexpr int64_t kMaxResampleTaps = int64_t(1) << 20;

// Fills the whole target from the source scaled by scale about the top-left corner, using the
// filter with the given support. Both bitmaps hold 1 byte per pixel and are system or direct
// bitmaps; the target's size is the caller's choice (normally the source's times the scale).
// A source under 2 x 2 raises TCommonException "Source bitmap too small". A scale that is not a
// positive number, a support that is not a number of at least 0, one giving more than
// kMaxResampleTaps taps, and an output table that is neither empty nor of kResampleTableSize
// entries are assertion failures.
void ResampleGray8(TBitmap* source, TBitmap* target, TFilterProc filter, float support, float scale,
                   intptr_t userValue, std::span<const uint8_t> outputTable, TResampleProgress progress);

}  // namespace qel
