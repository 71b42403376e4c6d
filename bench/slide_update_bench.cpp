// One frame of a playing slide of 1,000 boxes: every object brought to the frame's time and laid
// out (the update the engine runs before drawing). Aim: under 2 ms per frame.
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/Units.h"
#include "foundation/kvIni.h"
#include "foundation/kvStream.h"
#include "slides/kvQelBox.h"
#include "slides/kvQelSlideHost.h"

namespace {

using namespace qel;

constexpr int32_t kObjects = 1000;
constexpr double kFrameMs = 1000.0 / 60;

// Boxes that move, turn, zoom and fade between two key points over the 10 s slide.
std::string SlideText() {
  std::string text = "\xEF\xBB\xBF[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=10000\n[S]\nobject Container: Root\n";
  for (int32_t i = 0; i < kObjects; i++) {
    const std::string n = std::to_string(i);
    text += "  object b" + n + ": Box\n    GUID={" + n + "}\n    Size=" + std::to_string(20 + i % 50) + ",20\n" +
            "    object kp: KeyPoint\n      Time=0\n      Position=" + std::to_string(i % 100 - 50) + ",0\n    end\n" +
            "    object kp: KeyPoint\n      Time=10000\n      Position=0," + std::to_string(i % 80 - 40) +
            "\n      Angle=90\n      ScaleX=150\n      Opacity=50\n    end\n  end\n";
  }
  return text + "end\n";
}

void BM_SlideUpdate(benchmark::State& state) {
  Ref<TIniFile> doc = MakeRef<TIniFile>();
  Ref<TStringStream> stream = MakeRef<TStringStream>(SlideText());
  doc->LoadFromStream(*stream);
  Ref<TQelSlideHost> host = MakeRef<TQelSlideHost>(
      DefaultFileAccessor(), u"", [] { return TPoint{1920, 1080}; }, [](UStringView) { return nullptr; }, nullptr);
  Ref<TQelSlide> slide = MakeRef<TQelSlide>(host.get(), 1, nullptr);
  slide->SetSize(1920, 1080);
  slide->Load(TIniList::FindSection(doc.get(), u"Main"), TIniList::FindSection(doc.get(), u"S"),
              TIniList::FindSection(doc.get(), u"Times"), 0, 0, 0, false);
  slide->UpdateAll(0, true);
  double t = 0;
  for (auto _ : state) {
    t += kFrameMs;
    if (t > 10000) t = 0;
    slide->UpdateAll(t, true);
    slide->CacheDrawState(true);
    benchmark::DoNotOptimize(slide->GetChild(kObjects - 1)->Transform);
  }
}

}  // namespace

BENCHMARK(BM_SlideUpdate)->Name("SlideUpdate/1000")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  InitAllUnits();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  DoneAllUnits();
  return 0;
}
