// Key-frame evaluation as every frame of a playing slide asks it: one object with its 17 animated
// parameters and 50 key points evaluated at 60 fps steps over a 10 s slide, and 1,000 such objects
// for one frame. Beside it the plain path a programmer would write without cursors: for every
// parameter a binary search of the key-frame times and a linear step. Heap allocations inside the
// timed loops are counted through the global operator new; evaluation must make none.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "UnitsMain.h"
#include "foundation/SysObj.h"
#include "foundation/kvIni.h"
#include "slides/kvQelObjectProps.h"

using qel::bench::Allocations;

namespace {

using namespace qel;

constexpr int32_t kKeyPoints = 50;
constexpr int32_t kSlideMs = 10000;
constexpr double kFrameMs = 1000.0 / 60;
constexpr int32_t kObjects = 1000;

// An image block whose key points set every parameter, at uneven times, with values that differ
// from point to point; objects differ by a seed.
std::string ObjectBlock(int32_t seed) {
  std::string text = "  object o" + std::to_string(seed) + ": Image\n    GUID={" + std::to_string(seed) + "}\n";
  for (int32_t k = 0; k < kKeyPoints; k++) {
    const int32_t t = k * kSlideMs / kKeyPoints + (k * 37 + seed) % 90;
    auto v = [&](int32_t i) { return std::to_string((k * 13 + i * 7 + seed) % 200 - 50); };
    text += "    object kp: KeyPoint\n      Time=" + std::to_string(t) + "\n      Opacity=" + v(0) + "\n      Position=" +
            v(1) + "," + v(2) + "\n      ZPos=" + v(3) + "\n      ScaleX=" + v(4) + "\n      ScaleY=" + v(5) +
            "\n      Angle=" + v(6) + "\n      AngleX=" + v(7) + "\n      AngleY=" + v(8) + "\n      CenterPos=" + v(9) +
            "," + v(10) + "\n      Blur=" + v(11) + "\n      BlurDir=" + v(12) + "\n      Bokeh=" + v(13) +
            "\n      Zoom=" + std::to_string(100 + k % 3 * 50) + "\n      OffsX=" + v(15) + "\n      OffsY=" + v(16) +
            "\n    end\n";
  }
  return text + "  end\n";
}

struct TShow {
  Ref<TIniFile> Description;
  Ref<TQelObjectProps> Root;
};

TShow MakeShow(int32_t objects) {
  std::string text = "[Slide1]\nobject Container: Root\n";
  for (int32_t i = 0; i < objects; i++) text += ObjectBlock(i);
  text += "end\n";
  TShow show;
  show.Description = MakeRef<TIniFile>();
  Ref<TStringStream> stream = MakeRef<TStringStream>(text);
  show.Description->LoadFromStream(*stream);
  show.Root = MakeRef<TQelObjectProps>();
  show.Root->Read(*TIniList::FirstObject(TIniList::FindSection(show.Description.get(), u"Slide1")),
                  {kSlideMs, 0, 0});
  return show;
}

// The plain path's data: per object, the key-frame times and a row of 17 values per key frame.
struct TFlatObject {
  std::vector<double> Times;
  std::vector<float> Values;  // key frame k, row r at k * 17 + r
  float Out[kKeyFrameParamCount];

  explicit TFlatObject(const TQelObjectProps& props) {
    for (const Ref<TQelKeyFrame>& k : props.KeyFrames) {
      Times.push_back(k->Time);
      for (int32_t r = 0; r < kKeyFrameParamCount; r++) Values.push_back(k->Value(r));
    }
  }
  void Evaluate(double t) {
    const double tc = std::clamp(t, 0.0, double(kSlideMs));
    const size_t n = Times.size();
    for (int32_t r = 0; r < kKeyFrameParamCount; r++) {
      const size_t next = size_t(std::upper_bound(Times.begin(), Times.end(), tc) - Times.begin());
      if (next == 0 || next == n) {
        Out[r] = Values[(next == 0 ? 0 : n - 1) * kKeyFrameParamCount + size_t(r)];
        continue;
      }
      const size_t prev = next - 1;
      const double gap = Times[next] - Times[prev];
      const double f = gap > 0.0001 ? (tc - Times[prev]) / gap : 0;
      const double x0 = Values[prev * kKeyFrameParamCount + size_t(r)], x1 = Values[next * kKeyFrameParamCount + size_t(r)];
      Out[r] = float(x0 + (x1 - x0) * f);
    }
  }
};

// Evaluations per iteration, and a check that the loop allocated nothing.
void Finish(benchmark::State& state, uint64_t allocationsBefore, int64_t evaluationsPerIteration) {
  const uint64_t made = Allocations.load() - allocationsBefore;
  state.counters["allocs"] = benchmark::Counter(double(made));
  // Seconds per evaluation, printed with its SI prefix.
  state.counters["s/eval"] = benchmark::Counter(double(state.iterations() * evaluationsPerIteration),
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (made != 0) state.SkipWithError("evaluation allocated");
}

int32_t FramesPerSlide() { return int32_t(kSlideMs / kFrameMs) + 1; }

// One object played over the whole slide at 60 fps.
void BM_SlideOfFrames_Qel(benchmark::State& state) {
  TShow show = MakeShow(1);
  TQelObjectProps& object = *show.Root->Children[0];
  const int32_t frames = FramesPerSlide();
  for (int32_t f = 0; f < frames; f++) object.Evaluate(f * kFrameMs, false);  // warm
  const uint64_t before = Allocations.load();
  for (auto _ : state) {
    for (int32_t f = 0; f < frames; f++) {
      object.Evaluate(f * kFrameMs, false);
      benchmark::DoNotOptimize(object.Values);
    }
  }
  Finish(state, before, frames);
}

void BM_SlideOfFrames_Search(benchmark::State& state) {
  TShow show = MakeShow(1);
  TFlatObject object(*show.Root->Children[0]);
  const int32_t frames = FramesPerSlide();
  const uint64_t before = Allocations.load();
  for (auto _ : state) {
    for (int32_t f = 0; f < frames; f++) {
      object.Evaluate(f * kFrameMs);
      benchmark::DoNotOptimize(object.Out);
    }
  }
  Finish(state, before, frames);
}

// 1,000 objects for one frame; each iteration is the next frame of the slide, round and round.
void BM_FrameOfObjects_Qel(benchmark::State& state) {
  TShow show = MakeShow(kObjects);
  show.Root->Evaluate(0, true);
  const int32_t frames = FramesPerSlide();
  int32_t frame = 0;
  const uint64_t before = Allocations.load();
  for (auto _ : state) {
    show.Root->Evaluate(frame * kFrameMs, true);
    benchmark::DoNotOptimize(show.Root->Children[0]->Values);
    frame = (frame + 1) % frames;
  }
  Finish(state, before, kObjects + 1);
}

void BM_FrameOfObjects_Search(benchmark::State& state) {
  TShow show = MakeShow(kObjects);
  std::vector<TFlatObject> objects;
  for (const Ref<TQelObjectProps>& child : show.Root->Children) objects.emplace_back(*child);
  const int32_t frames = FramesPerSlide();
  int32_t frame = 0;
  const uint64_t before = Allocations.load();
  for (auto _ : state) {
    for (TFlatObject& o : objects) {
      o.Evaluate(frame * kFrameMs);
      benchmark::DoNotOptimize(o.Out);
    }
    frame = (frame + 1) % frames;
  }
  Finish(state, before, kObjects);
}

}  // namespace

BENCHMARK(BM_SlideOfFrames_Qel)->Name("Slide/Qel/50")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SlideOfFrames_Search)->Name("Slide/Search/50")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameOfObjects_Qel)->Name("Frame/Qel/1000")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameOfObjects_Search)->Name("Frame/Search/1000")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) { return qel::bench::RunWithUnits(argc, argv); }
