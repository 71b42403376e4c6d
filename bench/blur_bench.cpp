// A gaussian blur of a 1920 x 1080 render target at a large radius, one frame per iteration,
// through the blur filter on the GPU, beside the same blur computed on the CPU by a plain
// separable filter over the frame's pixels.
#include <epoxy/gl.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "UnitsMain.h"
#include "foundation/Units.h"
#include "platform/win/win.h"
#include "render3d/Dev3DBlur.h"

using namespace qel;

namespace {

// The width divides evenly into the 24 stripes used on both sides, 80 pixels each.
constexpr int kW = 1920, kH = 1080;

// Everything is set up once and kept between frames. Each early return in the constructor leaves
// Filter null, which is how GaussianQel tells that there is nothing to draw with.
struct QelBlur {
  Ref<TRendererDevice> Device;
  Ref<T3DScreen> Screen;
  Ref<TRenderTargetManager> Pool;
  Ref<TRenderTargetTexture> Source;
  Ref<TBlurFilter> Filter;

  QelBlur() {
    if (!Is3DEngineAvailableHook() || !Get3DEngine()) return;
    Device = Get3DEngine()->CreateOffscreenDevice(kW, kH);
    Screen = MakeRef<T3DScreen>();
    Screen->SetDrawDevice(Device.get());
    if (!Screen->CanRender()) return;
    Pool = MakeRef<TRenderTargetManager>(true, false, true);
    Pool->SetSize({kW, kH});
    Source = Pool->Acquire(Screen.get());
    Filter = MakeRef<TBlurFilter>(Screen.get());
    // Stripes of colour to blur.
    Screen->BeginDraw();
    Screen->SetRenderTarget(Source.get(), 0, 0, true);
    Screen->SetViewSettings({{0, 0, kW, kH}, {0, 0, kW, kH}, {kW, kH}, {0, 0}, 0, 0});
    for (int i = 0; i < 24; ++i) {
      const float x0 = float(i * kW / 24), x1 = float((i + 1) * kW / 24);
      // The product wraps at 32 bits and its upper 24 bits become the colour, with full alpha:
      // stripe 0 is black, stripe 1 is 0xFF9E3779.
      const uint32_t c = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
      Screen->DrawGradientQuad({x0, 0, 0}, {x1, 0, 0}, {x0, kH, 0}, {x1, kH, 0}, c, c, c, c);
    }
    Screen->SetRenderTarget(nullptr, 0, 0, true);
    Screen->EndDraw(false);
  }

  // Blurs the same untouched Source each time. Reset and Setup run per frame, so their cost
  // counts, and the view read at the start is set again after the filter.
  void Frame(double radius) {
    Screen->BeginDraw();
    Screen->Clear(0, false);
    TViewSettings view;
    Screen->GetViewSettings(view);
    Filter->Reset();
    Filter->Setup(radius, {0, 0, kW, kH}, {0, 0, kW, kH}, false, false);
    Filter->Apply(Source.get(), view);
    Screen->SetViewSettings(view);
    Screen->EndDraw(false);
    // GL only queues the drawing; without this wait the row would time the submission and not the
    // blur.
    glFinish();
  }
};

void GaussianQel(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count; the
  // static keeps one device for all of them, alive until the program exits.
  static QelBlur blur;
  if (!blur.Filter) return state.SkipWithError("no GPU device");
  for (auto _ : state) blur.Frame(double(state.range(0)));
  state.SetItemsProcessed(state.iterations());
}

// The plain way: a gaussian of standard deviation radius / 3 cut at the radius, along rows then
// columns, over 8-bit RGBA at full resolution.
void GaussianSeparable(benchmark::State& state) {
  const int r = int(state.range(0));
  const double sigma = r / 3.0;
  std::vector<float> kernel(size_t(2 * r + 1));
  double sum = 0;
  // Stores the raw weights while summing them. At radius 60 sigma is 20, there are 121 weights,
  // and the outermost is exp(-3600 / 800), about 0.011.
  for (int k = -r; k <= r; ++k) sum += kernel[size_t(k + r)] = float(std::exp(-k * k / (2 * sigma * sigma)));
  // With weights that sum to 1 flat areas keep their value, and results stay within 0 to 255 for
  // the 8-bit store.
  for (float& k : kernel) k = float(k / sum);
  std::vector<uint8_t> image(size_t(kW) * kH * 4), out(image.size());
  // Pixel index / 80 numbers the stripes on through the rows, and the value wraps at 256: pixel 80
  // gets 37 in all four channels.
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t((i / 4 / (kW / 24)) * 37);
  std::vector<float> rows(image.size()), column(size_t(kW) * 4);
  for (auto _ : state) {
    for (int y = 0; y < kH; ++y) {
      const uint8_t* src = &image[size_t(y) * kW * 4];
      float* dst = &rows[size_t(y) * kW * 4];
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 4; ++c) {
          float s = 0;
          // Past the edges the border pixel repeats, so at x = 0 every k up to 0 reads pixel 0.
          for (int k = -r; k <= r; ++k) s += kernel[size_t(k + r)] * src[size_t(std::clamp(x + k, 0, kW - 1)) * 4 + c];
          dst[size_t(x) * 4 + size_t(c)] = s;
        }
    }
    for (int y = 0; y < kH; ++y) {
      std::fill(column.begin(), column.end(), 0.0f);
      // The vertical pass adds whole weighted rows into one line of sums, reading memory in order
      // instead of stepping down each column. The rows are still unrounded floats, so rounding
      // happens once, at the end.
      for (int k = -r; k <= r; ++k) {
        const float* src = &rows[size_t(std::clamp(y + k, 0, kH - 1)) * kW * 4];
        const float w = kernel[size_t(k + r)];
        for (size_t i = 0; i < column.size(); ++i) column[i] += w * src[i];
      }
      uint8_t* dst = &out[size_t(y) * kW * 4];
      for (size_t i = 0; i < column.size(); ++i) dst[i] = uint8_t(std::lround(column[i]));
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  // The static QelBlur still holds its device after the runs, hence LeftToExit.
  return qel::bench::RunWithUnits(argc, argv, [] {
    // The engine reads the monitors through the video driver.
    if (plat::VideoDriver().empty()) plat::VideoInit();
    for (int radius : {60}) {
      benchmark::RegisterBenchmark("GaussianBlur/Qel", GaussianQel)->Arg(radius)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("GaussianBlur/Separable", GaussianSeparable)->Arg(radius)->Unit(benchmark::kMillisecond);
    }
  }, qel::bench::TUnitsAtEnd::LeftToExit);
}
