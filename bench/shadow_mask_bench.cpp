// The generated pictures of slides: a drop shadow of a 1920 x 1080 silhouette and a 2048 x 2048
// soft rounded-rectangle mask, each beside the same blur done by a plain separable gaussian over
// the full-size alpha, which is what one would write without the reduce-and-enlarge blur.
#include <algorithm>
#include <cmath>
#include <vector>

#include "UnitsMain.h"
#include "foundation/Units.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvPixelFormat.h"
#include "package/kvFileAccessor.h"
#include "slides/MaskGenerator.h"
#include "slides/ShadowGenerator2.h"

using namespace qel;

namespace {

constexpr int kW = 1920, kH = 1080, kMask = 2048;
constexpr float kShadowSize = 16;

class TNoFiles : public TFileSource {
  QEL_CLASS(TNoFiles, TFileSource)

 public:
  Ref<TStream> OpenStream(const UString&) override { return nullptr; }
};

// A rounded shape covering most of the frame, with holes, as a picture's alpha.
Ref<TSysBitmap> Silhouette() {
  Ref<TSysBitmap> b = CreateSysBitmap(kW, kH, pfA8R8G8B8);
  for (int32_t y = 0; y < kH; y++)
    for (int32_t x = 0; x < kW; x++) {
      const bool inside = x > 100 && x < kW - 100 && y > 80 && y < kH - 80 && ((x / 160 + y / 120) % 5 != 0);
      b->Row32(y)[x] = {0, 0, 0, uint8_t(inside ? 255 : 0)};
    }
  return b;
}

Ref<TImage> SilhouettePicture(void*, TFileSource*, const UString& name) {
  static Ref<TSysBitmap> bitmap = Silhouette();
  if (name != u"silhouette") return nullptr;
  Ref<TSysBitmap> shared = bitmap;
  return ImageFromBitmap(Ref<TBitmap>(std::move(shared)), name);
}

void ShadowQel(benchmark::State& state) {
  Ref<TNoFiles> source = MakeRef<TNoFiles>();
  Ref<TCallbackHandle> handle = source->AddGenerator(&SilhouettePicture, nullptr);
  Ref<TFileAccessor> accessor = MakeRef<TFileAccessor>(source.get());
  TShadowParams p;
  p.SetRect(0, 0, kW, kH);
  p.SetSize(kShadowSize);
  p.Source = u"silhouette";
  for (auto _ : state) benchmark::DoNotOptimize(MakeRef<TShadowGenerator>()->Generate(p, accessor.get()));
}

void MaskQel(benchmark::State& state) {
  TMaskParams p;
  p.Kind = mk_RoundRect;
  p.Width = p.Height = kMask;
  p.Feather = 50;
  p.Size = 50;
  for (auto _ : state) benchmark::DoNotOptimize(MakeRef<TMaskGenerator>()->Generate(p));
}

// Rows then columns, a gaussian of standard deviation r / 3 cut at r, over 8-bit alpha at full
// size, padded by r on every side as the shadow is.
void SeparableBlur(benchmark::State& state, const std::vector<uint8_t>& alpha, int w, int h, int r) {
  const int pw = w + 2 * r, ph = h + 2 * r;
  std::vector<float> kernel(size_t(2 * r + 1));
  double sum = 0;
  const double sigma = r / 3.0;
  for (int k = -r; k <= r; ++k) sum += kernel[size_t(k + r)] = float(std::exp(-k * k / (2 * sigma * sigma)));
  for (float& k : kernel) k = float(k / sum);
  std::vector<float> rows(size_t(pw) * ph);
  std::vector<float> column(static_cast<size_t>(pw));
  std::vector<uint8_t> out(size_t(pw) * ph);
  for (auto _ : state) {
    std::fill(rows.begin(), rows.end(), 0.0f);
    for (int y = 0; y < h; ++y) {
      const uint8_t* src = &alpha[size_t(y) * w];
      float* dst = &rows[size_t(y + r) * pw];
      for (int x = 0; x < pw; ++x) {
        float s = 0;
        const int lo = std::max(0, x - 2 * r), hi = std::min(w - 1, x);
        for (int sx = lo; sx <= hi; ++sx) s += kernel[size_t(x - r - sx + r)] * src[sx];
        dst[x] = s;
      }
    }
    for (int y = 0; y < ph; ++y) {
      std::fill(column.begin(), column.end(), 0.0f);
      for (int k = -r; k <= r; ++k) {
        if (y + k < 0 || y + k >= ph) continue;
        const float* src = &rows[size_t(y + k) * pw];
        const float wk = kernel[size_t(k + r)];
        for (int x = 0; x < pw; ++x) column[size_t(x)] += wk * src[x];
      }
      uint8_t* dst = &out[size_t(y) * pw];
      for (int x = 0; x < pw; ++x) dst[x] = uint8_t(std::lround(column[size_t(x)]));
    }
    benchmark::DoNotOptimize(out.data());
  }
}

void ShadowSeparable(benchmark::State& state) {
  Ref<TSysBitmap> s = Silhouette();
  std::vector<uint8_t> alpha(size_t(kW) * kH);
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) alpha[size_t(y) * kW + size_t(x)] = s->Row32(y)[x].A;
  // The generator's blur reaches two radii (Size + 1) either side.
  SeparableBlur(state, alpha, kW, kH, int(2 * (kShadowSize + 1)));
}

void MaskSeparable(benchmark::State& state) {
  // The rounded rectangle's hard shape, blurred over its soft width (129 pixels at 1024; 257 here)
  // on either side of the edge.
  std::vector<uint8_t> alpha(size_t(kMask) * kMask, 0);
  for (int y = 128; y < kMask - 128; y++)
    for (int x = 128; x < kMask - 128; x++) alpha[size_t(y) * kMask + size_t(x)] = 255;
  SeparableBlur(state, alpha, kMask, kMask, 128);
}

}  // namespace

int main(int argc, char** argv) {
  return qel::bench::RunWithUnits(argc, argv, [] {
    benchmark::RegisterBenchmark("Shadow/Qel/1920", ShadowQel)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Shadow/Separable/1920", ShadowSeparable)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Mask/Qel/2048", MaskQel)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Mask/Separable/2048", MaskSeparable)->Unit(benchmark::kMillisecond);
  }, qel::bench::TUnitsAtEnd::LeftToExit);
}
