/*
 * Blurs a picture's alpha by shrinking and enlarging it. Execute copies the alpha into a
 * zero-filled bitmap with a margin, resamples that into Small at 1 / Radius, and resamples Small
 * into Mask at Radius, passing the levels through ContourValueTable's table on this last step.
 * Progress is called from the copy loop and handed to both resampling passes.
 */
#include "slides/DropShadow2.h"

#include <cmath>
#include <vector>

#include "foundation/zuExceptions.h"
#include "imaging/Resample.h"
#include "imaging/kvColorUtils.h"
#include "imaging/kvPixelFormat.h"
#include "slides/kvQelSlideHost.h"

namespace qel {

namespace {
constexpr const char* kUnitName = "DropShadow2";
constexpr float kBSplineSupport = 2.0f;

void ResampleProgress(void* self, intptr_t, bool& stop) {
  auto* shadow = static_cast<TDropShadow*>(self);
  if (shadow->Progress) shadow->Progress(shadow, stop);
}
}  // namespace

// Stretches the 256 levels to 4,096 by linear interpolation: entry 100 lies at level 6.227, so it
// mixes 0.773 of Table[6] with 0.227 of Table[7].
std::vector<uint8_t> ContourValueTable(TCurvesData& curves) {
  if (curves.Index == 0) return {};
  curves.BuildTable();
  // The two ratios are single-precision constants, and the sums are single precision too.
  constexpr float kDown = 255.0f / 4095.0f, kUp = 4095.0f / 255.0f;
  std::vector<uint8_t> table(kResampleTableSize);
  for (int32_t i = 0; i < int32_t(kResampleTableSize) - 1; i++) {
    const int32_t pos = int32_t(float(i) * kDown);
    const int32_t next = std::min(pos + 1, 255);
    const float v = ((float(next) * kUp - float(i)) * float(curves.Table[size_t(pos)]) +
                     (float(i) - float(pos) * kUp) * float(curves.Table[size_t(next)])) *
                    kDown;
    table[size_t(i)] = uint8_t(std::clamp(std::nearbyint(v), 0.0f, 255.0f));
  }
  // With pos and next both 255 the two weights would cancel to about 0, so the last entry is set
  // directly.
  table[kResampleTableSize - 1] = curves.Table[255];
  return table;
}

bool TDropShadow::RowDone() {
  bool stop = false;
  if (Progress) Progress(this, stop);
  return !stop;
}

void TDropShadow::Execute(TBitmap* source) {
  const int32_t bpp = source ? source->BytesPerPixel() : 0;
  QEL_ASSERT(bpp == 1 || bpp == 4, "");
  Mask.reset();
  // Written as a negation so that a NaN radius becomes 1 too.
  if (!(Radius > 0)) Radius = 1;
  // A radius read from a show may be absurd; the padded picture must stay one the host makes.
  const double padded = std::nearbyint(Radius * 2.5);
  const double bigW = source->Width + 2 * padded, bigH = source->Height + 2 * padded;
  // Checked as doubles, before the conversion to integers; the negated test also refuses NaN and
  // infinity.
  if (!(bigW <= kMaxGeneratedSide && bigH <= kMaxGeneratedSide) ||
      !GeneratedSizeAllowed(int64_t(bigW), int64_t(bigH)))
    return;
  const int32_t pad = int32_t(padded);
  Ref<TSysBitmap> big = CreateSysBitmap(int32_t(bigW), int32_t(bigH), pfA8);
  big->FillRect(big->BoundsRect(), 0);
  std::vector<TFColorA> row32(bpp == 4 ? size_t(source->Width) : 0);
  for (int32_t y = 0; y < source->Height; y++) {
    uint8_t* out = big->Row8(y + pad) + pad;
    if (bpp == 4) {
      source->GetPixels32(row32, 0, 0, y, source->Width);
      for (int32_t x = 0; x < source->Width; x++) out[x] = row32[size_t(x)].A;
    } else {
      source->GetPixels8({out, size_t(source->Width)}, 0, 0, y, source->Width);
    }
    // Rows not copied stay 0, and the blur still runs on the whole bitmap.
    if (!RowDone()) break;
  }
  // For a 100 x 50 source and Radius 3 the margin is 8, the padded size 116 x 66 and Small 40 x
  // 23.
  Small = CreateSysBitmap(int32_t(std::nearbyint(bigW / Radius)) + 1, int32_t(std::nearbyint(bigH / Radius)) + 1, pfA8);
  Mask = CreateSysBitmap(big->Width, big->Height, pfA8);
  const TResampleProgress progress{&ResampleProgress, this};
  ResampleGray8(big.get(), Small.get(), &BSplineFilter, kBSplineSupport, float(1 / Radius), 0, {}, progress);
  big.reset();
  const std::vector<uint8_t> table = ContourValueTable(Curves);
  ResampleGray8(Small.get(), Mask.get(), &BSplineFilter, kBSplineSupport, float(Radius), 0, table, progress);
}

}  // namespace qel
