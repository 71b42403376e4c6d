/*
 * Each target pixel is a weighted sum of source pixels. BuildLists turns the filter into one list
 * of source indices and weights per output position, and ResampleGray8 applies these lists along
 * the rows into a 16-bit buffer, then down the buffer's columns into the target. Both passes share
 * one list vector, so the vertical lists must not be built before the horizontal pass has
 * finished. The target stays untouched until the second pass, and a stop from the progress
 * callback returns at once.
 */
#include "imaging/Resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "foundation/zuExceptions.h"
#include "imaging/SysBilinearUtils.h"

namespace qel {

static constexpr const char* kUnitName = "Resample";

// Open at -0.5 and closed at 0.5, so a centre midway between two pixels takes just one: at 2.5,
// pixel 2 (x = 0.5) weighs 1 and pixel 3 (x = -0.5) weighs 0.
float BoxFilter(float x) { return x > -0.5f && x <= 0.5f ? 1.0f : 0.0f; }

float TriangleFilter(float x) {
  const float t = std::fabs(x);
  return t < 1.0f ? 1.0f - t : 0.0f;
}

float HermiteFilter(float x) {
  const float t = std::fabs(x);
  return t < 1.0f ? (2.0f * t - 3.0f) * t * t + 1.0f : 0.0f;
}

float BellFilter(float x) {
  const float t = std::fabs(x);
  if (t < 0.5f) return 0.75f - t * t;
  if (t < 1.5f) return 0.5f * (t - 1.5f) * (t - 1.5f);
  return 0.0f;
}

float BSplineFilter(float x) {
  const float t = std::fabs(x);
  if (t < 1.0f) return t * t * t / 2.0f - t * t + 2.0f / 3.0f;
  if (t < 2.0f) return (2.0f - t) * (2.0f - t) * (2.0f - t) / 6.0f;
  return 0.0f;
}

namespace {

float Sinc(float y) {
  if (y == 0.0f) return 1.0f;
  const float a = std::numbers::pi_v<float> * y;
  return std::sin(a) / a;
}

}  // namespace

// Negative between 1 and 2, so weighted sums can leave the source's range and need the clamping in
// ResampleGray8.
float Lanczos3Filter(float x) {
  const float t = std::fabs(x);
  return t < 3.0f ? Sinc(t) * Sinc(t / 3.0f) : 0.0f;
}

float MitchellFilter(float x) {
  const float t = std::fabs(x);
  const float t2 = t * t, t3 = t2 * t;
  if (t < 1.0f) return (7.0f * t3 - 12.0f * t2 + 16.0f / 3.0f) / 6.0f;
  if (t < 2.0f) return (-7.0f / 3.0f * t3 + 12.0f * t2 - 20.0f * t + 32.0f / 3.0f) / 6.0f;
  return 0.0f;
}

std::span<const TFilterEntry> FilterTable() {
  static constexpr TFilterEntry table[] = {
      {u"Box", BoxFilter, 0.5f},           {u"Triangle", TriangleFilter, 1.0f},
      {u"Hermite", HermiteFilter, 1.0f},   {u"Bell", BellFilter, 1.5f},
      {u"B-Spline", BSplineFilter, 2.0f},  {u"Lanczos3", Lanczos3Filter, 3.0f},
      {u"Mitchell", MitchellFilter, 2.0f},
  };
  return table;
}

namespace {

struct TWeightEntry {
  int32_t Index;  // source pixel
  float Weight;
};
using TWeightList = std::vector<TWeightEntry>;

// Reflects an index into 0 .. n - 1 (n at least 2) however far outside it lies: -j below the
// start, 2n - 1 - j past the end, repeated. The two reflections together repeat every 2n - 1.
int32_t MirrorIndex(int64_t j, int32_t n) {
  const int64_t period = 2 * int64_t{n} - 1;
  int64_t m = j % period;
  // The remainder takes the sign of j. With n = 5 the period is 9: j = -2 becomes 7 and returns 9
  // - 7 = 2, while j = 5 returns 4.
  if (m < 0) m += period;
  return static_cast<int32_t>(m >= n ? period - m : m);
}

class TResampler {
 public:
  TResampler(TFilterProc filter, float support, float scale, intptr_t userValue, TResampleProgress progress)
      : filter_(filter), scale_(scale), userValue_(userValue), progress_(progress) {
    shrinking_ = scale < 1.0f;
    // Shrinking stretches the filter over more source pixels, and BuildLists multiplies the
    // weights by the scale to make up for it. Triangle at scale 0.5 reaches 2 pixels; around an
    // even centre the weights are 0.25, 0.5 and 0.25, a sum of 1.
    reach_ = shrinking_ ? support / scale : support;
    QEL_ASSERT(std::isfinite(reach_) && 2.0 * reach_ + 1.0 <= double(kMaxResampleTaps), "");
  }

  // False when told to stop.
  bool Told() {
    bool stop = false;
    if (progress_) progress_(userValue_, stop);
    return !stop;
  }

  // The weight lists of outCount output positions over sourceCount source pixels.
  bool BuildLists(std::vector<TWeightList>& lists, int32_t outCount, int32_t sourceCount) {
    lists.assign(size_t(outCount), {});
    const float factor = shrinking_ ? scale_ : 1.0f;
    for (int32_t i = 0; i < outCount; ++i) {
      // Output pixel 0 is centred exactly on source pixel 0, without a half-pixel shift; at scale
      // 2, output 3 is centred on 1.5.
      const float center = static_cast<float>(i) / scale_;
      const double first = std::floor(double(center) - reach_), last = std::ceil(double(center) + reach_);
      // Indices must stay countable; only a scale far too small for any bitmap gets here.
      QEL_ASSERT(first > -2147483648.0 && last < 2147483647.0, "");
      TWeightList& list = lists[size_t(i)];
      list.reserve(size_t(2.0f * reach_ + 1.0f));
      for (int64_t j = int64_t(first); j <= int64_t(last); ++j) {
        const float d = center - static_cast<float>(j);
        const float weight = shrinking_ ? filter_(d * scale_) * factor : filter_(d);
        if (weight != 0.0f) list.push_back({MirrorIndex(j, sourceCount), weight});
      }
      if (!Told()) return false;
    }
    return true;
  }

 private:
  TFilterProc filter_;
  float scale_;
  intptr_t userValue_;
  TResampleProgress progress_;
  bool shrinking_ = false;
  float reach_ = 0.0f;  // the support in source pixels
};

// 255 becomes 65,525 and back to 255 again through kFromIntermediate.
constexpr float kToIntermediate = 256.9607849f;
// About 1/257: 65,525 becomes 254.96 and rounds to 255, and 65,535 also gives 255.
constexpr float kFromIntermediate = 0.0038910506f;

}  // namespace

void ResampleGray8(TBitmap* source, TBitmap* target, TFilterProc filter, float support, float scale,
                   intptr_t userValue, std::span<const uint8_t> outputTable, TResampleProgress progress) {
  QEL_ASSERT(source && target && filter, "");
  if (source->Width < 2 || source->Height < 2) throw TCommonException("Source bitmap too small");
  QEL_ASSERT(source->BytesPerPixel() == 1 && target->BytesPerPixel() == 1, "");
  QEL_ASSERT(scale > 0.0f && std::isfinite(scale) && support >= 0.0f && std::isfinite(support), "");
  QEL_ASSERT(outputTable.empty() || outputTable.size() == kResampleTableSize, "");
  TBitmapParams src, dst;
  // The condition itself fills src and dst, so this is not a mere check that could be dropped.
  QEL_ASSERT(BitmapParamsOf(source, src) && BitmapParamsOf(target, dst), "");

  TResampler resampler(filter, support, scale, userValue, progress);
  const int32_t srcW = src.Width, srcH = src.Height, outW = dst.Width, outH = dst.Height;
  std::vector<TWeightList> lists;
  if (!resampler.BuildLists(lists, outW, srcW)) return;

  // Output column by source row, so the vertical pass reads each column in one run.
  std::vector<uint16_t> middle(size_t(outW) * size_t(srcH));
  for (int32_t y = 0; y < srcH; ++y) {
    const uint8_t* row = src.ScanLines[size_t(y)];
    for (int32_t i = 0; i < outW; ++i) {
      float s = 0.0f;
      for (const TWeightEntry& e : lists[size_t(i)]) s += static_cast<float>(row[e.Index]) * e.Weight;
      // Cuts the overshoot of filters with negative weights, because converting a negative float
      // to uint16_t is undefined. The comparison also turns NaN into 0.
      s = s > 0.0f ? std::min(s, 255.0f) : 0.0f;
      middle[size_t(i) * size_t(srcH) + size_t(y)] = static_cast<uint16_t>(std::nearbyint(s * kToIntermediate));
    }
    if (!resampler.Told()) return;
  }

  if (!resampler.BuildLists(lists, outH, srcH)) return;
  for (int32_t i = 0; i < outW; ++i) {
    const uint16_t* column = middle.data() + size_t(i) * size_t(srcH);
    for (int32_t y = 0; y < outH; ++y) {
      float s = 0.0f;
      for (const TWeightEntry& e : lists[size_t(y)]) s += static_cast<float>(column[e.Index]) * e.Weight;
      s = s > 0.0f ? std::min(s, 65535.0f) : 0.0f;
      uint8_t value;
      // With a table the sum is rescaled to an index instead. A full-white column (65,525) with
      // weights summing to 1 gives 4094.4, hence entry 4094; the last entry takes sums from about
      // 65,527 up.
      if (outputTable.empty())
        value = static_cast<uint8_t>(std::min(std::nearbyint(s * kFromIntermediate), 255.0f));
      else
        value = outputTable[size_t(std::min(std::nearbyint(s * 4095.0f / 65535.0f), 4095.0f))];
      dst.ScanLines[size_t(y)][i] = value;
    }
    // This pass runs column by column, so a stop leaves columns 0 to i finished over their full
    // height.
    if (!resampler.Told()) return;
  }
}

}  // namespace qel
