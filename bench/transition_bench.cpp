// One 1920 x 1080 transition frame per effect type through the transition runner (the slide
// rendered into the runner's target, then drawn through the filter's triangles over the other
// slide), beside a frame of one plain textured quad over the screen. Under 16 ms a frame keeps
// 60 frames per second.
#include <epoxy/gl.h>

#include "OffscreenScreen.h"
#include "UnitsMain.h"
#include "foundation/Units.h"
#include "platform/win/win.h"
#include "qelfx/TransitionFrame.h"

using namespace qel;

namespace {

constexpr int32_t kW = 1920, kH = 1080;
constexpr TRect kRect{0, 0, kW, kH};
// Not one half: there the turning card stands edge-on and draws nothing.
constexpr float kProgress = 0.4f;

struct Stage : bench::OffscreenScreen {
  Ref<TRenderTargetManager> Pool;
  Ref<TCustomD3DEffecter> Runner;
  Ref<qelfx::TPictureTexture> From, To;

  Stage() : OffscreenScreen(kW, kH) {
    if (!OffscreenScreen::Ready()) return;
    Pool = MakeRef<TRenderTargetManager>(false, false, false);
    Pool->SetSize({kW, kH});
    Runner = MakeRef<TCustomD3DEffecter>(Screen.get(), Pool.get());
    Runner->SetRect(kRect);
    From = MakeRef<qelfx::TPictureTexture>(Screen.get(), qelfx::TestPicture(kW, kH, false));
    To = MakeRef<qelfx::TPictureTexture>(Screen.get(), qelfx::TestPicture(kW, kH, true));
  }
  bool Ready() const { return Screen && Screen->CanRender() && Runner; }
};

Stage& TheStage() {
  static Stage stage;
  return stage;
}

// The frame's work is done when the GPU has finished it, not when the calls return.
template <class F>
void Frames(benchmark::State& state, F&& draw) {
  Stage& s = TheStage();
  if (!s.Ready()) return state.SkipWithError("no GPU device");
  auto frame = [&] {
    s.Screen->BeginDraw();
    s.Screen->Clear(0xFF000000, false);
    draw(s);
    s.Screen->EndDraw(false);
    glFinish();
  };
  // Uploads, mip chains, targets and shaders are made by the first frame, not the ones timed.
  frame();
  for (auto _ : state) frame();
}

void TransitionQel(benchmark::State& state) {
  const int32_t type = int32_t(state.range(0));
  Ref<TDrawFilter> filter = CreateInitializedTransitionFilter(kRect, qelfx::EffectOf(type, 1), 1.0f, 0.05f, nullptr);
  if (!filter) return state.SkipWithError("no filter");
  Frames(state, [&](Stage& s) { qelfx::DrawTransitionFrame(*s.Screen, *s.Runner, *filter, *s.From, *s.To, kProgress); });
}

void TransitionQuad(benchmark::State& state) {
  Frames(state, [](Stage& s) { qelfx::DrawPicture(*s.Screen, *s.From, kRect); });
}

}  // namespace

int main(int argc, char** argv) {
  return qel::bench::RunWithUnits(argc, argv, [] {
    for (int32_t type = 1; type <= 11; ++type) {
      benchmark::RegisterBenchmark("Transition/Qel", TransitionQel)->Arg(type)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("Transition/Quad", TransitionQuad)->Arg(type)->Unit(benchmark::kMillisecond);
    }
  }, qel::bench::TUnitsAtEnd::LeftToExit);
}
