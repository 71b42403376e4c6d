// The engine's main-loop step of one frame while a show plays, without the GPU: a painter that
// lays the frame's slides out as drawing would and draws nothing, a music recorder whose clock
// moves 1/60 s per frame. Generated shows of 10, 100 and 1,000 boxes a slide, and a frame inside
// a cross-fade, where two slides are updated. Aim: under 2 ms per step at 1,000 objects.
//
// "EngineStep/Qel/N" is the step; "EngineStep/SlideUpdate/N" brings one slide of the same
// boxes to the frame's time alone, the part of the step no engine can avoid, so the ratio is what
// the engine adds around it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "UnitsMain.h"
#include "app/winApplication.h"
#include "foundation/kvIni.h"
#include "foundation/kvStream.h"
#include "player/kvQelEngine2.h"
#include "qelmix/ShowMusicRecorder.h"

namespace {

using namespace qel;

constexpr double kFrameMs = 1000.0 / 60;
constexpr int32_t kSlideMs = 10000;

// The painter of a frame without the GPU: every slide's objects take the state they are drawn in.
class TLayoutPainter : public TFramePainter {
 public:
  bool CanRender() override { return true; }
  bool FullOffScreen() override { return false; }
  void BeginUnsharp() override {}
  void EndUnsharp(float) override {}
  void SubView(TViewSettings& v, const TViewSettings& s) override { v = s; }
  bool DrawWithView(TDrawItem* item, const TViewSettings&) override {
    if (auto* root = As<TRootItem>(item)) {
      root->Paint(*this);
      root->DrawDone();
    } else {
      Drawn(item);
    }
    return true;
  }
  void DrawTransition(TDrawItem* outgoing, TDrawItem* incoming, TTransitionState*, const TViewSettings&,
                      const TFloatPoint&) override {
    Drawn(outgoing);
    Drawn(incoming);
  }
  void FillBars(const TViewSettings&, TFColor) override {}

 private:
  static void Drawn(TDrawItem* item) {
    if (auto* object = As<TQelObject>(item)) object->CacheDrawState(true);
  }
};

// Boxes that move, turn, zoom and fade between two key points over the slide.
std::string BoxesText(int32_t objects) {
  std::string text = "object Container: Root\n";
  for (int32_t i = 0; i < objects; i++) {
    const std::string n = std::to_string(i);
    text += "  object b" + n + ": Box\n    Size=" + std::to_string(20 + i % 50) + ",20\n    FitMode=None\n" +
            "    object kp: KeyPoint\n      Time=0\n      Position=" + std::to_string(i % 100 - 50) + ",0\n    end\n" +
            "    object kp: KeyPoint\n      Time=" + std::to_string(kSlideMs) + "\n      Position=0," +
            std::to_string(i % 80 - 40) + "\n      Angle=90\n      ScaleX=150\n      Opacity=50\n    end\n  end\n";
  }
  return text + "end\n";
}

// Three slides of the boxes; with fadeMs, each slide enters by a cross-fade of that length.
std::string ShowText(int32_t objects, int32_t fadeMs) {
  std::string text = "[Main]\nopt_repeat=repeat\nopt_scr_width=1920\nopt_scr_height=1080\n";
  if (fadeMs > 0)
    text += "object TheEffect: AnEffect\n  time=" + std::to_string(fadeMs) +
            "\n  object fade: dissolve\n    checked=1\n  end\nend\n";
  text += "[Times]\nopt_slidescount=3\n";
  for (int i = 1; i <= 3; i++) text += "opt_synchpos" + std::to_string(i) + "=" + std::to_string(i * kSlideMs) + "\n";
  const std::string boxes = BoxesText(objects);
  for (int i = 1; i <= 3; i++) {
    text += "[Slide" + std::to_string(i) + "]\nbstyle=1\nbcolor=" + std::to_string(i * 60) + "\n";
    if (fadeMs > 0) text += "object TheEffect: AnEffect\n  ref=fade\nend\n";
    text += boxes;
  }
  return text;
}

Ref<TIniFile> ParseText(const std::string& text) {
  auto doc = MakeRef<TIniFile>();
  Ref<TStringStream> stream = MakeRef<TStringStream>(text);
  doc->LoadFromStream(*stream);
  return doc;
}

// An engine playing the show from `from`, the clock looping back there after `to`.
class TPlayingEngine {
 public:
  TPlayingEngine(const std::string& text, double from, double to) : from_(from), to_(to) {
    app_ = GetApplication() ? GetApplication() : InstallWinApplication();
    description_ = ParseText(text);
    source_ = MakeRef<TQelSource>(DefaultFileAccessor(), description_.get());
    recorder_ = MakeRef<qelmix::TRecordingPlayer>();
    qelmix::CurrentRecorder() = recorder_.get();
    previous_ = std::exchange(DefaultPlayerFactory, &qelmix::MakeCurrentRecorder);
    engine_ = MakeRef<TQelEngine>(app_, nullptr, true, 0);
    engine_->ManualMusicSteps = true;
    engine_->DrawController->Painter = &painter_;
    engine_->DrawController->SetViewRect({0, 0, 1920, 1080});
    engine_->EngineOpen(source_, from);
    engine_->SetPause(false);
    Restart();
  }
  ~TPlayingEngine() {
    engine_->StopAndWait();
    engine_.reset();
    app_->ProcessAllMessages();
    DefaultPlayerFactory = previous_;
    qelmix::CurrentRecorder() = nullptr;
  }

  // One frame: the clock moves on and the UI thread runs its messages and the step.
  void Frame() {
    recorder_->Now = recorder_->Now.load() + kFrameMs;
    app_->ProcessAllMessages();
    engine_->FrameStep(true);
  }
  bool Due() const { return engine_->LoaderTime() > to_ || !engine_->Active; }

  // Back to the start of the stretch, once the slides and the music are ready there.
  void Restart() {
    if (engine_->LoaderTime() != from_) engine_->SetPositionAsync(int32_t(from_));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!engine_->Active && std::chrono::steady_clock::now() < until) {
      engine_->StepMusic();
      app_->ProcessAllMessages();
      engine_->FrameStep(true);
      if (!engine_->Active) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    engine_->StepMusic();  // the music player takes the start
  }

 private:
  double from_, to_;
  TApplication* app_;
  Ref<TIniFile> description_;
  Ref<TQelSource> source_;
  Ref<qelmix::TRecordingPlayer> recorder_;
  TPlayerFactoryFunc previous_ = nullptr;
  TLayoutPainter painter_;
  Ref<TQelEngine> engine_;
};

void Play(benchmark::State& state, int32_t fadeMs, double from, double to) {
  TPlayingEngine playing(ShowText(int32_t(state.range(0)), fadeMs), from, to);
  for (auto _ : state) {
    playing.Frame();
    if (playing.Due()) {
      state.PauseTiming();
      playing.Restart();
      state.ResumeTiming();
    }
  }
}

void BM_EngineStep(benchmark::State& state) { Play(state, 0, 1000, kSlideMs - 1000); }

// Inside the cross-fade into the second slide: both slides are brought to their times.
void BM_EngineTransitionStep(benchmark::State& state) { Play(state, 2000, kSlideMs + 100, kSlideMs + 1900); }

void BM_SlideUpdate(benchmark::State& state) {
  Ref<TIniFile> doc = ParseText("[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=" + std::to_string(kSlideMs) +
                                "\n[S]\n" + BoxesText(int32_t(state.range(0))));
  Ref<TQelSlideHost> host = MakeRef<TQelSlideHost>(
      DefaultFileAccessor(), u"", [] { return TPoint{1920, 1080}; }, [](UStringView) { return nullptr; }, nullptr);
  Ref<TQelSlide> slide = MakeRef<TQelSlide>(host.get(), 1, nullptr);
  slide->SetSize(1920, 1080);
  slide->Load(TIniList::FindSection(doc.get(), u"Main"), TIniList::FindSection(doc.get(), u"S"),
              TIniList::FindSection(doc.get(), u"Times"), 0, 0, 0, false);
  double t = 1000;
  for (auto _ : state) {
    t += kFrameMs;
    if (t > kSlideMs - 1000) t = 1000;
    slide->UpdateAll(t, true);
    slide->CacheDrawState(true);
  }
}

}  // namespace

BENCHMARK(BM_EngineStep)->Name("EngineStep/Qel")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SlideUpdate)->Name("EngineStep/SlideUpdate")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineTransitionStep)->Name("EngineTransitionStep/Qel")->Arg(1000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) { return qel::bench::RunWithUnits(argc, argv); }
