// Row conversion, premultiplication, bilinear resizing and the affine drawer against libswscale
// (where the library has one): compare the pairs of lines as ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "UnitsMain.h"
#include "foundation/Units.h"
#include "imaging/SysBilinearDrawer.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/kvPixelFormat.h"

#ifdef QEL_BENCH_HAVE_SWSCALE
extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}
#endif

namespace {

// Each iteration of the row benchmarks converts one row of this many pixels, which is 11520 bytes
// at 3 bytes a pixel and 15360 at 4.
constexpr int kRowPixels = 3840;
constexpr int kSourceW = 4000, kSourceH = 3000, kDestW = 1920, kDestH = 1080;

// Fills n bytes from a linear congruential generator with a fixed seed, so every run converts the
// same data. The unsigned product wraps at 32 bits by design, and the top byte is taken because
// the low bits of such a generator repeat after very short periods.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t s = 12345;
  for (auto& b : v) b = uint8_t((s = s * 1664525u + 1013904223u) >> 24);
  return v;
}

// Buffers are sized from each format's own BytesPerPixel, and the converter is looked up once
// before the loop, so only ConvertRow8 is timed. Both callers run InitAllUnits before they read
// the format globals they pass in.
void ConvertRow(benchmark::State& state, qel::TPixelFormat* dest, qel::TPixelFormat* source) {
  const std::vector<uint8_t> in = Pattern(size_t(kRowPixels * source->BytesPerPixel));
  std::vector<uint8_t> out(size_t(kRowPixels * dest->BytesPerPixel));
  qel::TPixelConverter* c = qel::GetPixelConverter(dest, source);
  for (auto _ : state) {
    c->ConvertRow8(out.data(), in.data(), 0, 0, kRowPixels);
    benchmark::DoNotOptimize(out.data());
  }
  // Items are pixels, not rows, so the rate comes out in pixels per second, as in the swscale row
  // benchmark.
  state.SetItemsProcessed(state.iterations() * kRowPixels);
}

void BM_Qel_Row24To32(benchmark::State& state) {
  qel::InitAllUnits();
  ConvertRow(state, qel::pfA8R8G8B8, qel::pfR8G8B8);
}
BENCHMARK(BM_Qel_Row24To32)->Name("Row24To32/Qel/0");

// No reference library premultiplies straight alpha; the figure stands alone.
void BM_Qel_PremultiplyRow(benchmark::State& state) {
  qel::InitAllUnits();
  ConvertRow(state, qel::pfA8r8g8b8, qel::pfA8R8G8B8);
}
BENCHMARK(BM_Qel_PremultiplyRow)->Name("PremultiplyRow/Qel/0");

void BM_Qel_ResizeBilinear32(benchmark::State& state) {
  qel::InitAllUnits();
  std::vector<uint8_t> sourceBytes, destBytes;
  qel::TBitmapParams s, d;
  qel::AllocBitmapParams(s, kSourceW, kSourceH, 32, sourceBytes);
  qel::AllocBitmapParams(d, kDestW, kDestH, 32, destBytes);
  // The move assignment gives sourceBytes a new buffer, so a row pointer into the old one would
  // dangle. The loop below therefore sets every scan line again, at 4000 * 4 = 16000 bytes a row:
  // row 2 starts at byte 32000.
  sourceBytes = Pattern(sourceBytes.size());
  for (int y = 0; y < kSourceH; ++y) s.ScanLines[size_t(y)] = sourceBytes.data() + size_t(y) * kSourceW * 4;
  for (auto _ : state) {
    qel::ResizeBilinear32(d, s);
    benchmark::DoNotOptimize(destBytes.data());
  }
}
BENCHMARK(BM_Qel_ResizeBilinear32)->Name("ResizeBilinear32/Qel/0")->Unit(benchmark::kMillisecond);

// The affine drawer enlarging a 24-bit picture 3 times, as the control images do.
constexpr int kDrawSourceW = 640, kDrawSourceH = 480, kDrawW = 1920, kDrawH = 1440;

void BM_Qel_AffineEnlarge24(benchmark::State& state) {
  qel::InitAllUnits();
  qel::Ref<qel::TSysBitmap> source = qel::CreateSysBitmap(kDrawSourceW, kDrawSourceH, qel::pfR8G8B8);
  const std::vector<uint8_t> bytes = Pattern(size_t(kDrawSourceW) * kDrawSourceH * 3);
  // The pattern is packed at 640 * 3 = 1920 bytes a row, while the copy asks the bitmap for each
  // row's address and so assumes nothing about its row spacing.
  for (int y = 0; y < kDrawSourceH; ++y)
    std::copy_n(bytes.data() + size_t(y) * kDrawSourceW * 3, kDrawSourceW * 3, source->Row8(y));
  qel::Ref<qel::TSysBitmap> target = qel::CreateSysBitmap(kDrawW, kDrawH, qel::pfR8G8B8);
  auto drawer = qel::MakeRef<qel::TBilinearDrawer>(8, 8);
  drawer->SetImage(source.get());
  // The two vectors are the target steps for one source pixel across and down: 1920 / 640 = 3 and
  // 1440 / 480 = 3, with no rotation or shear. The casts to float keep the fraction if the sizes
  // are changed to ones that do not divide evenly.
  drawer->SetTransform({0, 0, kDrawW, kDrawH}, {0, 0}, {float(kDrawW) / kDrawSourceW, 0},
                       {0, float(kDrawH) / kDrawSourceH});
  for (auto _ : state) {
    drawer->Draw(target.get());
    benchmark::DoNotOptimize(target->Row8(0));
  }
}
BENCHMARK(BM_Qel_AffineEnlarge24)->Name("AffineEnlarge24/Qel/0")->Unit(benchmark::kMillisecond);

#ifdef QEL_BENCH_HAVE_SWSCALE
// Shared body of the swscale benchmarks: sbpp and dbpp are bytes per pixel and must agree with the
// formats sf and df, since buffer sizes and strides are computed from them. The context is built
// before the loop, so its set-up is not timed.
void Swscale(benchmark::State& state, int sw, int sh, AVPixelFormat sf, int dw, int dh, AVPixelFormat df, int sbpp,
             int dbpp, int flags) {
  SwsContext* ctx = sws_getContext(sw, sh, sf, dw, dh, df, flags, nullptr, nullptr, nullptr);
  if (!ctx) {
    state.SkipWithError("swscale context");
    return;
  }
  const std::vector<uint8_t> in = Pattern(size_t(sw) * size_t(sh) * size_t(sbpp));
  std::vector<uint8_t> out(size_t(dw) * size_t(dh) * size_t(dbpp));
  // swscale takes up to four planes. These packed formats use only the first, and the other
  // pointers and strides are zeroed by the initializer.
  const uint8_t* src[4] = {in.data()};
  int srcStride[4] = {sw * sbpp};
  uint8_t* dst[4] = {out.data()};
  int dstStride[4] = {dw * dbpp};
  for (auto _ : state) {
    // The slice starts at row 0 and is sh rows high, so one call converts the whole picture.
    sws_scale(ctx, src, srcStride, 0, sh, dst, dstStride);
    benchmark::DoNotOptimize(out.data());
  }
  sws_freeContext(ctx);
}

void BM_Swscale_Row24To32(benchmark::State& state) {
  // A picture one row high with equal widths leaves only the format change to do, so point
  // sampling is enough.
  Swscale(state, kRowPixels, 1, AV_PIX_FMT_BGR24, kRowPixels, 1, AV_PIX_FMT_BGRA, 3, 4, SWS_POINT);
  state.SetItemsProcessed(state.iterations() * kRowPixels);
}
BENCHMARK(BM_Swscale_Row24To32)->Name("Row24To32/Swscale/0");

void BM_Swscale_ResizeBilinear32(benchmark::State& state) {
  Swscale(state, kSourceW, kSourceH, AV_PIX_FMT_BGRA, kDestW, kDestH, AV_PIX_FMT_BGRA, 4, 4, SWS_BILINEAR);
}
BENCHMARK(BM_Swscale_ResizeBilinear32)->Name("ResizeBilinear32/Swscale/0")->Unit(benchmark::kMillisecond);

// The affine benchmark's transform is a pure enlargement by 3, so an ordinary bilinear resize
// between the same sizes does comparable work.
void BM_Swscale_AffineEnlarge24(benchmark::State& state) {
  Swscale(state, kDrawSourceW, kDrawSourceH, AV_PIX_FMT_BGR24, kDrawW, kDrawH, AV_PIX_FMT_BGR24, 3, 3, SWS_BILINEAR);
}
BENCHMARK(BM_Swscale_AffineEnlarge24)->Name("AffineEnlarge24/Swscale/0")->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) { return qel::bench::RunReporting(argc, argv); }
