// Frames the viewer presents per second for the demo show at 1920 x 1080: the engine's frame step
// and its drawing into the screen, the show's clock moving 1/60 s per frame, beside frames of the
// same screen drawing two full-screen textured quads (a slide's picture, and the other slide's in a
// transition). The show is build/demo/demo.qlshow (`make demo`), or the file QEL_DEMO_SHOW names;
// run from the source tree. Aim: within 1.3x.
#include <epoxy/gl.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "OffscreenScreen.h"
#include "UnitsMain.h"
#include "foundation/Units.h"
#include "platform/win/win.h"
#include "qelfx/TransitionFrame.h"
#include "qelshot/QelShotTool.h"

using namespace qel;

namespace {

constexpr int32_t kW = 1920, kH = 1080;
constexpr double kFrameMs = 1000.0 / 60;
// The demo's first 10 s: its opening slides and two transitions, before the pause.
constexpr int64_t kFrames = 600;

using Stage = bench::OffscreenScreen;

Stage& TheStage() {
  static Stage stage(kW, kH);
  return stage;
}

// The frame's work is done when the GPU has finished it, not when the calls return.
template <class F>
void Frame(Stage& s, F&& draw) {
  s.Screen->BeginDraw();
  s.Screen->Clear(0xFF000000, false);
  draw();
  s.Screen->EndDraw(false);
  glFinish();
}

void ViewerQel(benchmark::State& state) {
  Stage& s = TheStage();
  if (!s.Ready()) return state.SkipWithError("no GPU device");
  const char* named = std::getenv("QEL_DEMO_SHOW");
  qelshot::TOpenedShow show = qelshot::OpenShowForShots(named ? named : "build/demo/demo.qlshow");
  if (!show.Error.empty()) return state.SkipWithError(show.Error.c_str());
  qelshot::TShotSession session(*show.Source, kW, kH, s.Screen.get());
  if (!session.WaitUntilRunning()) return state.SkipWithError("the show did not start");
  session.Frame(false);
  for (auto _ : state) {
    session.Advance(kFrameMs, false);
    Frame(s, [&] { session.Engine().DrawFrame(true); });
  }
}

void ViewerQuads(benchmark::State& state) {
  Stage& s = TheStage();
  if (!s.Ready()) return state.SkipWithError("no GPU device");
  auto from = MakeRef<qelfx::TPictureTexture>(s.Screen.get(), qelfx::TestPicture(kW, kH, false));
  auto to = MakeRef<qelfx::TPictureTexture>(s.Screen.get(), qelfx::TestPicture(kW, kH, true));
  const TRect all{0, 0, kW, kH};
  auto draw = [&] {
    qelfx::DrawPicture(*s.Screen, *from, all);
    qelfx::DrawPicture(*s.Screen, *to, all);
  };
  // The pictures' uploads are made by the first frame, not the ones timed.
  Frame(s, draw);
  for (auto _ : state) Frame(s, draw);
}

}  // namespace

int main(int argc, char** argv) {
  return qel::bench::RunWithUnits(argc, argv, [] {
    benchmark::RegisterBenchmark("ViewerFrame/Qel/1080", ViewerQel)->Iterations(kFrames)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ViewerFrame/Quads/1080", ViewerQuads)->Iterations(kFrames)->Unit(benchmark::kMillisecond);
  }, qel::bench::TUnitsAtEnd::LeftToExit);
}
