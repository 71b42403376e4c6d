// Decoding a 2400 x 1600 photograph-like JPEG (baseline 4:2:0, progressive 4:2:0, greyscale) at
// 1/1, 1/2, 1/4 and 1/8 size: our store's level decode beside libjpeg-turbo's own scaled decode
// (TurboJPEG), both with the fast integer DCT into a new bottom-up blue, green, red buffer. Ours
// gets its buffer as a DIB section, which comes cleared as the platform's do; clearing 11 MB is
// most of what separates the two at full size. After the runs the time of ours over theirs is
// printed as a ratio (below 1: ours is faster); on a busy machine run with
// --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true to compare medians.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/imaging/JpegEncode.h"
#include "UnitsMain.h"
#include "foundation/Units.h"
#include "foundation/kvStream.h"
#include "imaging/SysJpegLoader.h"

#ifdef QEL_BENCH_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif

namespace {

using namespace qel;

constexpr int kWidth = 2400, kHeight = 1600;

enum class Kind { Baseline420, Progressive420, Grey };

// Smooth shading with edges and fine texture, so that every block has AC coefficients to decode
// as a photograph's do.
std::string Encode(Kind kind) {
  test::JpegEncoding e;
  e.Width = kWidth;
  e.Height = kHeight;
  const bool grey = kind == Kind::Grey;
  e.Components = grey ? 1 : 3;
  e.Input = grey ? JCS_GRAYSCALE : JCS_RGB;
  e.Stored = grey ? JCS_GRAYSCALE : JCS_YCbCr;
  e.Quality = 85;
  e.Progressive = kind == Kind::Progressive420;
  e.Samples.resize(size_t(kWidth) * size_t(kHeight) * size_t(e.Components));
  uint8_t* out = e.Samples.data();
  uint32_t noise = 12345;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      noise = noise * 1103515245u + 12345u;
      const int grain = static_cast<int>((noise >> 16) & 15) - 8;
      const double shade = 128 + 90 * std::sin(x * 0.004 + y * 0.003) * std::cos(y * 0.006);
      const int edge = ((x / 160 + y / 120) & 1) ? 30 : -30;
      for (int k = 0; k < e.Components; ++k) {
        const int v = static_cast<int>(shade) + edge * (k == 1 ? -1 : 1) + grain + k * 20;
        *out++ = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }
  return test::EncodeJpeg(e);
}

const std::string& File(Kind kind) {
  static const std::string files[] = {Encode(Kind::Baseline420), Encode(Kind::Progressive420), Encode(Kind::Grey)};
  return files[static_cast<int>(kind)];
}

int LevelOf(int64_t denominator) {
  int level = 0;
  while ((int64_t{1} << level) < denominator) ++level;
  return level;
}

// The store keeps the file's bytes, as it does in the player; every iteration decodes the level
// anew (the store's cache is bypassed) and lets the bitmap go.
void DecodeQel(benchmark::State& state, Kind kind) {
  Ref<TStream> stream = MakeRef<TStringStream>(File(kind));
  Ref<TBitmapStore> store = LoadJpegStore(stream.get(), u"bench.jpg", {});
  if (!store) {
    state.SkipWithError("the store refused the file");
    return;
  }
  auto* jpeg = static_cast<TJpegBitmapStore*>(store.get());
  const int level = LevelOf(state.range(0));
  for (auto _ : state) {
    TMipLevelResult result;
    jpeg->GetSourceBitmap(result, level);
    benchmark::DoNotOptimize(result.Bitmap.get());
  }
  state.SetItemsProcessed(state.iterations() * (kWidth >> level) * (kHeight >> level));
}

#ifdef QEL_BENCH_HAVE_TURBOJPEG
void DecodeTurbo(benchmark::State& state, Kind kind) {
  const std::string& file = File(kind);
  tjhandle handle = tjInitDecompress();
  const tjscalingfactor factor{1, static_cast<int>(state.range(0))};
  const int width = TJSCALED(kWidth, factor), height = TJSCALED(kHeight, factor);
  const int rowBytes = (width * 3 + 3) & ~3;  // rows padded to 4 bytes, as a DIB's are
  for (auto _ : state) {
    auto* pixels = static_cast<unsigned char*>(std::malloc(size_t(rowBytes) * size_t(height)));
    if (tjDecompress2(handle, reinterpret_cast<const unsigned char*>(file.data()), file.size(), pixels, width,
                      rowBytes, height, TJPF_BGR, TJFLAG_FASTDCT | TJFLAG_BOTTOMUP) != 0)
      state.SkipWithError(tjGetErrorStr2(handle));
    benchmark::DoNotOptimize(pixels);
    std::free(pixels);
  }
  tjDestroy(handle);
  state.SetItemsProcessed(state.iterations() * width * height);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  return qel::bench::RunWithUnits(argc, argv, [] {
    const std::pair<const char*, Kind> kinds[] = {
        {"Baseline420", Kind::Baseline420}, {"Progressive420", Kind::Progressive420}, {"Grey", Kind::Grey}};
    for (const auto& [name, kind] : kinds) {
      for (int denominator : {1, 2, 4, 8}) {
        const std::string prefix = name;
        benchmark::RegisterBenchmark((prefix + "/Qel").c_str(), DecodeQel, kind)
            ->Arg(denominator)
            ->Unit(benchmark::kMillisecond);
  #ifdef QEL_BENCH_HAVE_TURBOJPEG
        benchmark::RegisterBenchmark((prefix + "/TurboJPEG").c_str(), DecodeTurbo, kind)
            ->Arg(denominator)
            ->Unit(benchmark::kMillisecond);
  #endif
      }
    }
  });
}
